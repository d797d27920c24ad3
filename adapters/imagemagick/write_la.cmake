# SPDX-License-Identifier: MIT
# Writes the coder's .la file: YRV_LA_INSTALLED (yes or no), YRV_LA_LIBDIR
# (the folder the module is in once installed; empty in the build tree) and
# OUTPUT. Run at install time, so that libdir is the prefix the tree is
# installed to, not the one it was configured with: libltdl tries libdir
# before the .la file's own folder, and a stale one there would load
# another copy of the module.
configure_file(${CMAKE_CURRENT_LIST_DIR}/yrv.la.in ${OUTPUT} @ONLY)
