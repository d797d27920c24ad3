# SPDX-License-Identifier: MIT
# GoogleTest for the test programs: the distribution's libraries, or, where
# they do not fit the tree (a -m32 tree cannot link the 64-bit ones), built
# here from the distribution's sources with the tree's own flags.
# Included by every folder that has tests. The targets built from sources
# are made once; the distribution's are imported, which is per folder, so
# each folder finds them; and CMake's GoogleTest module keeps the path of
# its discovery script in a variable of the including folder, so each
# folder includes it.
option(YRV_GTEST_FROM_SOURCE "Build GoogleTest from its sources in this tree" OFF)
if(YRV_GTEST_FROM_SOURCE)
  get_property(yrv_gtest_made GLOBAL PROPERTY YRV_GTEST_MADE)
  if(NOT yrv_gtest_made)
    find_path(YRV_GTEST_SOURCE_DIR NAMES googletest/CMakeLists.txt
      PATHS /usr/src /usr/local/src PATH_SUFFIXES googletest NO_CMAKE_FIND_ROOT_PATH
      DOC "GoogleTest's source tree (Debian's googletest package puts it in /usr/src/googletest)")
    if(NOT YRV_GTEST_SOURCE_DIR)
      message(FATAL_ERROR "GoogleTest's sources were not found; install Debian's googletest package "
                          "(scripts/setup.sh does) or set YRV_GTEST_SOURCE_DIR")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${YRV_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    target_compile_options(gtest PRIVATE -w)
    target_compile_options(gtest_main PRIVATE -w)
    if(NOT TARGET GTest::gtest) # GoogleTest 1.11 and later name them itself
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    set_property(GLOBAL PROPERTY YRV_GTEST_MADE TRUE)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
