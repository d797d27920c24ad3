#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release takes debian/changelog from CHANGELOG.md
# (debian_changelog.py), and refuses a tree whose newest CHANGELOG.md
# section is not the project's version: a release must never ship packages
# that say another version than the files in them. Runs that step alone on
# copies of the two files, as they are and changed each way a release can
# go wrong, without building anything.
# Usage: check_changelog_version.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
script=$source_dir/release/debian_changelog.py
version=$(sed -n 's/^project(ifyrv VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "check_changelog_version: no version in $source_dir/CMakeLists.txt" >&2; exit 1; }
other=$(awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }' <<<"$version") # the next release
export SOURCE_DATE_EPOCH=1700000000

failures=0
fail() {
  echo "check_changelog_version: $*" >&2
  failures=$((failures + 1))
}

# A fresh copy of the two files the step reads, in WORK_DIR/NAME.
copy() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1"
  cp "$source_dir/CMakeLists.txt" "$source_dir/CHANGELOG.md" "$work/$1/"
  echo "$work/$1"
}

# try NAME take VERSION [FILE SED_SCRIPT]...: the step, on a copy with those
# edits, writes debian/changelog with VERSION as its newest entry;
# try NAME refuse NEWEST [FILE SED_SCRIPT]...: it refuses, naming NEWEST as
# CHANGELOG.md's newest section.
try() {
  local name=$1 expected=$2 shown=$3 dir out status=0
  shift 3
  dir=$(copy "$name")
  while [ $# -gt 0 ]; do
    sed -i "$2" "$dir/$1"
    shift 2
  done
  out=$(/usr/bin/python3 "$script" "$dir" 2>"$dir/stderr") || status=$?
  case $expected in
    take)
      if [ "$status" -ne 0 ]; then
        fail "$name: refused ($(cat "$dir/stderr"))"
      elif [ "$(head -n 1 <<<"$out")" != "ifyrv ($shown) unstable; urgency=medium" ]; then
        fail "$name: the newest entry is not $shown: $(head -n 1 <<<"$out")"
      fi
      ;;
    refuse)
      if [ "$status" -eq 0 ]; then
        fail "$name: taken, though the newest section is $shown and the project's version is not"
      elif ! grep -qF "newest section is $shown," "$dir/stderr"; then
        fail "$name: refused, but not for its newest section $shown: $(cat "$dir/stderr")"
      fi
      ;;
  esac
}

# As the tree is.
try as-is take "$version"
# Both moved on together: the step follows the version, not a fixed one.
try both-bumped take "$other" CHANGELOG.md "s/^## $version\$/## $other/" \
  CMakeLists.txt "s/^project(ifyrv VERSION $version /project(ifyrv VERSION $other /"
# The newest section names another version.
try section-renamed refuse "$other" CHANGELOG.md "s/^## $version\$/## $other/"
# A section for the next release is written before the version is raised.
try section-ahead refuse "$other" CHANGELOG.md "0,/^## $version\$/s//## $other\n\n- Next.\n\n## $version/"
# The version is raised and CHANGELOG.md says nothing of it.
try version-ahead refuse "$version" CMakeLists.txt "s/^project(ifyrv VERSION $version /project(ifyrv VERSION $other /"
# No section at all.
try no-section refuse missing CHANGELOG.md "/^## /d"

[ "$failures" -eq 0 ] || exit 1
echo "check_changelog_version: CHANGELOG.md's newest section must be the version ($version), and is"
