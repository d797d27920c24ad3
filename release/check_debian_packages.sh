#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built Debian packages, before anything installs them: lintian finds no
# error and no warning in them (its informational notes are printed), and
# ifyrv-windows holds byte for byte the Windows modules that the win32 and
# win64 trees build and test under Wine, which the Windows archive ships.
# Usage: check_debian_packages.sh DEB_DIR BUILD_ROOT WORK_DIR
#   (BUILD_ROOT holds the trees: win32/, win64/)
set -euo pipefail
debs=$1 trees=$2 work=$3
fail=0
command -v lintian >/dev/null || { echo "lintian is missing (scripts/setup.sh installs it)"; exit 1; }
changes=$(find "$debs" -maxdepth 1 -name '*.changes' | head -n 1)
[ -n "$changes" ] || { echo "no .changes in $debs (the debian.build test makes it)"; exit 1; }

# lintian warns that it runs as root, which it may here: it only reads.
status=0
report=$(lintian --info --fail-on error,warning "$changes" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
if [ $status -ne 0 ]; then
  echo "lintian reports errors or warnings (exit status $status)"
  fail=1
fi

rm -rf "$work"
mkdir -p "$work"
dpkg-deb -x "$(find "$debs" -maxdepth 1 -name 'ifyrv-windows_*_all.deb')" "$work"
windows=$work/usr/share/ifyrv/windows
for pair in "ifyrv.spi=win32/plugin/ifyrv.spi" "ifyrv.sph=win64/plugin/ifyrv.sph" \
            "wic/x86/yrvwic.dll=win32/adapters/wic/yrvwic.dll" "wic/x64/yrvwic.dll=win64/adapters/wic/yrvwic.dll"; do
  packaged=$windows/${pair%%=*} built=$trees/${pair#*=}
  [ -f "$built" ] || { echo "$built is missing: build the Windows trees (scripts/build.sh win32 win64)"; fail=1; continue; }
  cmp -s "$packaged" "$built" || { echo "ifyrv-windows's ${pair%%=*} is not $built"; fail=1; }
done

[ $fail -eq 0 ] && echo "lintian: no errors or warnings; ifyrv-windows holds the Windows trees' modules"
exit $fail
