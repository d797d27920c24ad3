#!/usr/bin/env bash
# Configures and builds the project's trees under build/:
#   native    the Linux library, tools and tests (gcc, warnings as errors)
#   sanitize  the same tests under AddressSanitizer and UBSan (clang)
#   win32     ifyrv.spi and the Windows host check (mingw-w64, run under Wine)
#   win64     ifyrv.sph, the 64-bit module, and its check under 64-bit Wine
#   fuzz      the fuzz targets with libFuzzer, ASan and UBSan (clang), alone
#   tsan      the thread tests under ThreadSanitizer (clang), alone
#   m32       the native tests as a 32-bit program (gcc -m32), as the plug-in is
# Usage: scripts/build.sh [tree...]   (default: all of them)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=(native sanitize win32 win64 fuzz tsan m32)

configure() {
  local tree=$1
  shift
  if [ ! -f "build/$tree/build.ninja" ]; then
    cmake -S . -B "build/$tree" -G Ninja -DYRV_WERROR=ON -DYRV_TEST_PREFIX="$tree." "$@" >/dev/null
  fi
}

for tree in "${trees[@]}"; do
  targets=()
  case "$tree" in
    native) configure native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ ;;
    sanitize) configure sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DYRV_SANITIZE=address,undefined ;;
    win32) configure win32 -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" ;;
    win64) configure win64 -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake" ;;
    # These three trees only exist for their tests: -O1 compiles much faster
    # than -O2 -g, runs the tests nearly as fast, and line tables are enough
    # for the sanitizers' reports. The fuzz and tsan trees build only what
    # they test.
    fuzz) configure fuzz -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        "-DCMAKE_C_FLAGS=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" \
        -DYRV_SANITIZE=fuzzer-no-link,address,undefined -DYRV_LIBFUZZER=ON -DYRV_BUILD_TESTS=OFF
      targets=(--target yrv_fuzzers) ;;
    tsan) configure tsan -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        "-DCMAKE_C_FLAGS=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" \
        -DYRV_SANITIZE=thread -DYRV_ONLY_THREAD_TESTS=ON
      targets=(--target yrv_thread_tests) ;;
    m32) configure m32 -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
        "-DCMAKE_C_FLAGS=-m32 -O1" "-DCMAKE_CXX_FLAGS=-m32 -O1" -DYRV_BUNDLED_GTEST=ON ;;
    *) echo "build: unknown tree '$tree'" >&2; exit 2 ;;
  esac
  echo "build: $tree" >&2
  cmake --build "build/$tree" "${targets[@]}"
done
