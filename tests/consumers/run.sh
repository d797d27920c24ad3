#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Another project's view of libyrv: installs the build tree into a prefix of
# its own, then builds the README's examples against that prefix only, the C
# one through pkg-config and the C++ one through find_package(yrv CONFIG),
# and runs both on a fixture.
#   run.sh BUILD_TREE README WORK_DIR C_COMPILER CXX_COMPILER GENERATOR FIXTURE EXPECTED_LINE
# The examples are taken from the README by their "<!-- example: NAME -->"
# markers, so the README shows what is tested. The C++ project's build tree
# is kept in WORK_DIR between runs, so a run after the first only rebuilds.
set -euo pipefail
build=$1
readme=$2
work=$3
cc=$4
cxx=$5
generator=$6
fixture=$7
expected=$8

fail() {
  echo "consumers: $*" >&2
  exit 1
}

# The fenced block after the marker line, without its fences.
example() {
  local text
  text=$(awk -v marker="<!-- example: $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$readme")
  [ -n "$text" ] || fail "no example $1 in $readme"
  printf '%s\n' "$text"
}

# Writes a file only when its text changed, so the kept build stays current.
put() {
  if ! cmp -s "$2" <(printf '%s\n' "$1"); then
    printf '%s\n' "$1" > "$2"
  fi
}

prefix=$work/prefix
rm -rf "$prefix"
mkdir -p "$work/c" "$work/cmake"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || fail "install failed; see $work/install.log"
pc=$(find "$prefix" -name yrv.pc)
[ -n "$pc" ] || fail "no yrv.pc under $prefix"
libdir=$(dirname "$(dirname "$pc")")

check() {
  local name=$1
  shift
  local output
  output=$("$@") || fail "$name failed on $fixture"
  [ "$output" = "$expected" ] || fail "$name printed '$output', not '$expected'"
  echo "consumers: $name: $output"
}

# C through pkg-config, strictly C99: the header must be plain C.
put "$(example yrvshow.c)" "$work/c/yrvshow.c"
read -r -a flags <<< "$(PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR= pkg-config --cflags --libs yrv)"
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/c/yrvshow" "$work/c/yrvshow.c" "${flags[@]}"
check "yrvshow (pkg-config)" env LD_LIBRARY_PATH="$libdir" "$work/c/yrvshow" "$fixture"

# C++ through the CMake package; CMake links it with the prefix's library
# on its run path.
put "$(example CMakeLists.txt)" "$work/cmake/CMakeLists.txt"
put "$(example yrvsize.cpp)" "$work/cmake/yrvsize.cpp"
if [ ! -f "$work/cmake-build/CMakeCache.txt" ]; then
  cmake -S "$work/cmake" -B "$work/cmake-build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" > "$work/cmake-configure.log" ||
    fail "the CMake example does not configure; see $work/cmake-configure.log"
fi
cmake --build "$work/cmake-build" > "$work/cmake-build.log" || fail "the CMake example does not build; see $work/cmake-build.log"
check "yrvsize (find_package)" "$work/cmake-build/yrvsize" "$fixture"
