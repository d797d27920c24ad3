#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The wheel as its users get it: built from the native tree with Debian's
# setuptools, offline; then installed with pip --no-index into two new
# virtual environments and tried there from a folder outside the sources,
# with no PYTHONPATH or YRV_LIBRARY (check_installed.py), and uninstalled:
#   - one of the Python first on PATH, without the system's packages: the
#     package alone, on the library it carries;
#   - one of Debian's python3 with the system's packages: Pillow's plug-in,
#     NumPy and mypy's view of the hints too.
# Usage: run.sh NATIVE_TREE WORK_FOLDER FIXTURES
set -euo pipefail
tree=$(cd "$1" && pwd) work=$2 fixtures=$(cd "$3" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source=$(cd "$here/../.." && pwd)
debian_python=/usr/bin/python3
path_python=$(command -v python3)
quiet=(env -u PYTHONPATH -u YRV_LIBRARY -u YRV_ABI -u LD_LIBRARY_PATH -u PYTHONHOME -u VIRTUAL_ENV
  PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PYTHONDONTWRITEBYTECODE=1)

rm -rf "$work" "$tree/adapters/python/setuptools"
mkdir -p "$work/run"
YRV_NATIVE_TREE=$tree "${quiet[@]}" "$debian_python" -m pip wheel -q --no-build-isolation --no-deps --no-index \
  -w "$work/dist" "$source"
version=$(sed -n 's/^#define YRV_VERSION_STRING "\(.*\)"$/\1/p' "$tree/include-generated/yrv/version.h")
wheel=$work/dist/yrv-$version-py3-none-linux_$(uname -m).whl
if [ ! -f "$wheel" ]; then
  echo "wheel: not made as $wheel; made: $(ls "$work/dist")" >&2
  exit 1
fi
for left in "$source/build" "$source"/*.egg-info; do
  if [ -e "$left" ]; then
    echo "wheel: the build left $left in the sources" >&2
    exit 1
  fi
done
expected="yrv/__init__.py yrv/_lib/libyrv.so.1 yrv/_lib/yrv-abi.json yrv/pillow.py yrv/py.typed
yrv-$version.dist-info/METADATA yrv-$version.dist-info/RECORD yrv-$version.dist-info/WHEEL
yrv-$version.dist-info/top_level.txt"
contents=$(unzip -Z1 "$wheel" | sort | tr '\n' ' ')
if [ "$contents" != "$(echo $expected | tr ' ' '\n' | sort | tr '\n' ' ')" ]; then
  echo "wheel: holds $contents" >&2
  exit 1
fi
if ! unzip -p "$wheel" "yrv-$version.dist-info/WHEEL" | grep -qx 'Root-Is-Purelib: false'; then
  echo "wheel: not marked as native code" >&2
  exit 1
fi
echo "wheel: $(basename "$wheel"), $(stat -c %s "$wheel") bytes"

# Installs, checks and uninstalls the wheel in the environment VENV; the
# environment's files after are those before.
try_in() {
  local venv=$1
  shift
  (cd "$venv" && find . | sort) > "$work/before"
  (cd "$work/run" && "${quiet[@]}" "$venv/bin/python" -m pip install -q --no-index --no-deps "$wheel")
  (cd "$work/run" && "${quiet[@]}" "$venv/bin/python" "$here/check_installed.py" "$fixtures" "$version" "$@")
  (cd "$work/run" && "${quiet[@]}" "$venv/bin/python" -m pip uninstall -q -y yrv)
  (cd "$venv" && find . | sort) > "$work/after"
  if ! diff "$work/before" "$work/after" >&2; then
    echo "wheel: the uninstall left files in $venv" >&2
    exit 1
  fi
}

echo "wheel: in a virtual environment of $path_python ($("$path_python" --version 2>&1)), alone"
"${quiet[@]}" "$path_python" -m venv "$work/alone"
try_in "$work/alone"
echo "wheel: in a virtual environment of $debian_python with the system's packages"
"${quiet[@]}" "$debian_python" -m venv --system-site-packages "$work/debian"
try_in "$work/debian" pillow numpy mypy
rm -rf "$work"
