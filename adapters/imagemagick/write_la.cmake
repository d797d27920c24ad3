# SPDX-License-Identifier: MIT
# Writes the coder's .la file, the libtool file that ImageMagick's module
# loader (libltdl) opens to find yrv.so beside it: YRV_LA_INSTALLED (yes or
# no), YRV_LA_LIBDIR (the folder the module is in once installed; empty in
# the build tree) and OUTPUT. At install time, so that libdir is the prefix
# the tree is installed to, not the one it was configured with: libltdl
# tries libdir before the .la file's own folder, and a stale one there
# would load another copy of the module.
file(WRITE "${OUTPUT}" "# yrv.la - the YRV coder module's libtool file
dlname='yrv.so'
library_names='yrv.so'
old_library=''
inherited_linker_flags=''
dependency_libs=''
weak_library_names=''
current=0
age=0
revision=0
installed=${YRV_LA_INSTALLED}
shouldnotlink=yes
dlopen=''
dlpreopen=''
libdir='${YRV_LA_LIBDIR}'
")
