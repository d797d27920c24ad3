# SPDX-License-Identifier: MIT
# The libraries of the Windows build of the yrv tool, under the targets the
# Linux build finds (PNG::PNG, JPEG::JPEG, GIF::GIF, ZLIB::ZLIB,
# CLI11::CLI11, nlohmann_json::nlohmann_json), so cli/ links them alike.
#
# Debian has a mingw-w64 build of zlib (libz-mingw-w64-dev) and none of
# libpng, giflib or libjpeg-turbo. Those three are compiled here, as static
# libraries, from Debian's own source packages with Debian's patches, which
# scripts/fetch-sources.sh (run by scripts/setup.sh) keeps in build/sources.
# That is the same libpng 1.6, zlib 1.2.13, giflib 5.2 and libjpeg-turbo 2.1
# the Linux tool links, so both tools read the same pictures the same way and
# write the same PNG bytes, and Debian's security fixes come with them; a
# different PNG library (lodepng, stb's) would compress differently, so
# the two tools' files would differ, and it would read PNGs differently too.
#
# Each library is its sources compiled as one target, not its own build
# system run inside this one: libpng's configuration is its prebuilt default,
# which is what Debian's build makes (the zlib version filled in); giflib has
# none; libjpeg-turbo's two configuration headers come from its templates
# with the values Debian's build gives (the libjpeg 6.2 interface,
# arithmetic coding, memory sources), without its SIMD code, which needs
# nasm and computes the same results in the integer transforms the tool
# uses. Their own warnings are theirs: they compile with -w.
include_guard(GLOBAL)

set(YRV_DEBIAN_SOURCES "${PROJECT_SOURCE_DIR}/build/sources" CACHE PATH
  "Debian's libpng1.6, giflib and libjpeg-turbo sources, unpacked (scripts/fetch-sources.sh)")
foreach(package libpng1.6 giflib libjpeg-turbo)
  if(NOT EXISTS "${YRV_DEBIAN_SOURCES}/${package}/.unpacked")
    message(FATAL_ERROR "The Windows build of the yrv tool needs Debian's ${package} sources in "
      "${YRV_DEBIAN_SOURCES}/${package}; run scripts/setup.sh (or scripts/fetch-sources.sh), which fetch them once")
  endif()
  # A new version fetched reconfigures the tree.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${YRV_DEBIAN_SOURCES}/${package}/.unpacked")
endforeach()
set(yrv_generated "${PROJECT_BINARY_DIR}/windows-tool-libraries")

# zlib: the static library only, so that the tool imports no zlib1.dll.
find_library(YRV_MINGW_ZLIB NAMES libz.a DOC "The mingw-w64 zlib, static (libz-mingw-w64-dev)")
find_path(YRV_MINGW_ZLIB_INCLUDE NAMES zlib.h)
if(NOT YRV_MINGW_ZLIB OR NOT YRV_MINGW_ZLIB_INCLUDE)
  message(FATAL_ERROR "The mingw-w64 zlib was not found; install Debian's libz-mingw-w64-dev (scripts/setup.sh does)")
endif()
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION "${YRV_MINGW_ZLIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${YRV_MINGW_ZLIB_INCLUDE}")

# libpng.
set(png "${YRV_DEBIAN_SOURCES}/libpng1.6")
file(STRINGS "${YRV_MINGW_ZLIB_INCLUDE}/zlib.h" zlib_vernum REGEX "^#define ZLIB_VERNUM ")
string(REGEX REPLACE ".*ZLIB_VERNUM +" "" zlib_vernum "${zlib_vernum}")
file(READ "${png}/scripts/pnglibconf.h.prebuilt" pnglibconf)
string(REPLACE "#define PNG_ZLIB_VERNUM 0 /* unknown */" "#define PNG_ZLIB_VERNUM ${zlib_vernum}" pnglibconf
  "${pnglibconf}")
file(CONFIGURE OUTPUT "${yrv_generated}/png/pnglibconf.h" CONTENT "${pnglibconf}" @ONLY)
add_library(yrv_mingw_png STATIC EXCLUDE_FROM_ALL)
foreach(name png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite
             pngwtran pngwutil)
  target_sources(yrv_mingw_png PRIVATE "${png}/${name}.c")
endforeach()
target_include_directories(yrv_mingw_png SYSTEM PUBLIC "${png}" "${yrv_generated}/png")
target_link_libraries(yrv_mingw_png PUBLIC ZLIB::ZLIB)
add_library(PNG::PNG ALIAS yrv_mingw_png)

# giflib: the library's files of its Makefile (LIBOBJECTS).
set(gif "${YRV_DEBIAN_SOURCES}/giflib")
add_library(yrv_mingw_gif STATIC EXCLUDE_FROM_ALL)
foreach(name dgif_lib egif_lib gifalloc gif_err gif_hash openbsd-reallocarray)
  target_sources(yrv_mingw_gif PRIVATE "${gif}/${name}.c")
endforeach()
target_include_directories(yrv_mingw_gif SYSTEM PUBLIC "${gif}")
add_library(GIF::GIF ALIAS yrv_mingw_gif)

# libjpeg-turbo: its JPEG_SOURCES with arithmetic coding, and the stand-in
# for the SIMD code.
function(yrv_configure_jpeg source output)
  file(STRINGS "${source}/CMakeLists.txt" version REGEX "^set\\(VERSION ")
  string(REGEX REPLACE "^set\\(VERSION ([0-9.]+)\\).*" "\\1" VERSION "${version}")
  file(STRINGS "${source}/CMakeLists.txt" years REGEX "^set\\(COPYRIGHT_YEAR ")
  string(REGEX REPLACE "^set\\(COPYRIGHT_YEAR \"([0-9-]+)\"\\).*" "\\1" COPYRIGHT_YEAR "${years}")
  string(REPLACE "." ";" parts "${VERSION}")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 revision)
  math(EXPR LIBJPEG_TURBO_VERSION_NUMBER "${major} * 1000000 + ${minor} * 1000 + ${revision}")
  set(JPEG_LIB_VERSION 62)
  set(C_ARITH_CODING_SUPPORTED 1)
  set(D_ARITH_CODING_SUPPORTED 1)
  set(MEM_SRCDST_SUPPORTED 1)
  set(BITS_IN_JSAMPLE 8)
  file(READ "${source}/.unpacked" BUILD)
  string(STRIP "${BUILD}" BUILD)
  set(INLINE "__inline__ __attribute__((always_inline))")
  set(THREAD_LOCAL "__thread")
  set(CMAKE_PROJECT_NAME libjpeg-turbo)
  set(SIZE_T ${CMAKE_SIZEOF_VOID_P})
  # HAVE_BUILTIN_CTZL stays unset: libjpeg-turbo would count a size_t's zero
  # bits with __builtin_ctzl, and an unsigned long is 4 bytes on 64-bit
  # Windows, the only one yrv.exe is built for.
  foreach(header jconfig jconfigint jversion)
    configure_file("${source}/${header}.h.in" "${output}/${header}.h")
  endforeach()
endfunction()
set(jpeg "${YRV_DEBIAN_SOURCES}/libjpeg-turbo")
yrv_configure_jpeg("${jpeg}" "${yrv_generated}/jpeg")
add_library(yrv_mingw_jpeg STATIC EXCLUDE_FROM_ALL)
foreach(name jcapimin jcapistd jccoefct jccolor jcdctmgr jchuff jcicc jcinit jcmainct jcmarker jcmaster jcomapi
             jcparam jcphuff jcprepct jcsample jctrans jdapimin jdapistd jdatadst jdatasrc jdcoefct jdcolor jddctmgr
             jdhuff jdicc jdinput jdmainct jdmarker jdmaster jdmerge jdphuff jdpostct jdsample jdtrans jerror jfdctflt
             jfdctfst jfdctint jidctflt jidctfst jidctint jidctred jquant1 jquant2 jutils jmemmgr jmemnobs jaricom
             jcarith jdarith jsimd_none)
  target_sources(yrv_mingw_jpeg PRIVATE "${jpeg}/${name}.c")
endforeach()
target_include_directories(yrv_mingw_jpeg SYSTEM PUBLIC "${jpeg}" "${yrv_generated}/jpeg")
add_library(JPEG::JPEG ALIAS yrv_mingw_jpeg)

foreach(library yrv_mingw_png yrv_mingw_gif yrv_mingw_jpeg)
  target_compile_options(${library} PRIVATE -w)
endforeach()

# The header-only libraries: Debian's, which hold no code of an
# architecture, through an include root of their own folders alone, so that
# no other Linux header can reach a Windows compile.
set(host_headers "${yrv_generated}/host-headers")
foreach(folder CLI nlohmann)
  if(NOT EXISTS "/usr/include/${folder}")
    message(FATAL_ERROR "/usr/include/${folder} is missing; install libcli11-dev and nlohmann-json3-dev "
                        "(scripts/setup.sh does)")
  endif()
  if(NOT EXISTS "${host_headers}/${folder}")
    file(MAKE_DIRECTORY "${host_headers}")
    file(CREATE_LINK "/usr/include/${folder}" "${host_headers}/${folder}" SYMBOLIC)
  endif()
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${host_headers}")
