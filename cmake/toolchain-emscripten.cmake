# SPDX-License-Identifier: MIT
# The web tree's toolchain: emscripten's own toolchain file, from the
# emscripten whose emcc is on PATH (Debian's emscripten package puts it in
# /usr/share/emscripten; an emsdk keeps the same layout), so that the
# preset names no installation. EMSCRIPTEN, as emscripten's own file reads
# it, names another.
if(DEFINED ENV{EMSCRIPTEN})
  set(yrv_emscripten_root "$ENV{EMSCRIPTEN}")
else()
  find_program(yrv_emcc emcc)
  if(NOT yrv_emcc)
    message(FATAL_ERROR "emcc not found: the web tree needs emscripten (scripts/setup.sh installs Debian's)")
  endif()
  # Debian's emcc is a link into the emscripten folder.
  file(REAL_PATH "${yrv_emcc}" yrv_emcc)
  get_filename_component(yrv_emscripten_root "${yrv_emcc}" DIRECTORY)
endif()
include("${yrv_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")

# Debian's emscripten runs its JavaScript tools (the optimizer of a linked
# program's JavaScript) with the machine's node, which finds Debian's
# node-acorn only through NODE_PATH when it is not Debian 12's own node.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
  set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
endif()
