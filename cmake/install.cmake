# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix, with GNUInstallDirs' folders:
#   lib/libyrv.so.N and its links; include/yrv/yrv.h and yrv/version.h;
#   lib/pkgconfig/yrv.pc; lib/cmake/yrv/ (find_package(yrv CONFIG): yrv::yrv)
#   bin/yrv, the tool, and share/man/man1/yrv.1, its manual page (YRV_MANUAL)
#   lib/libifyrv.so, the plug-in for Linux hosts, and include/ifyrv.h
#   lib/python3/dist-packages/yrv, the Python package and yrv-abi.json, with
#   its metadata (YRV_PYTHON_INSTALLDIR)
#   share/mime/packages/yrv.xml, the MIME type image/x-yrv, and in
#   share/applications each desktop's default viewer for it (*mimeapps.list)
#   bin/yrv-thumbnailer, its manual page and share/thumbnailers/yrv.thumbnailer
#   (adapters/thumbnailer/CMakeLists.txt)
#   the gdk-pixbuf loader in gdk-pixbuf's module folder and the entries of
#   eog and ristretto for YRV pictures (share/applications/yrv-open-*.desktop),
#   when the tree builds it (YRV_GDK_PIXBUF); the Qt image plug-in in each
#   Qt's plugins/imageformats (YRV_QT), and with Qt 5's, the entries of
#   lximage-qt and gwenview; the modules' folders as their toolkits name
#   them, taken relative to the toolkit's own prefix (adapters/*/CMakeLists.txt)
# The Python package and the MIME type with its lists are install
# components of their own (python, mime), which `cmake --install --component` installs from a tree
# that has built nothing (the Debian packages' arch-all part).
# Everything is relative to the prefix given at install time (--prefix, or
# CMAKE_INSTALL_PREFIX), and DESTDIR is honoured, so a distribution can
# package the tree.
include(CMakePackageConfigHelpers)

install(TARGETS yrv_shared EXPORT yrvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/yrv/yrv.h ${PROJECT_BINARY_DIR}/include-generated/yrv/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/yrv)

set(yrv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/yrv)
install(EXPORT yrvTargets NAMESPACE yrv:: DESTINATION ${yrv_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/yrvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/yrvConfig.cmake INSTALL_DESTINATION ${yrv_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/yrvConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/yrvConfig.cmake ${PROJECT_BINARY_DIR}/package/yrvConfigVersion.cmake
  DESTINATION ${yrv_cmake_dir})

# yrv.pc names the prefix the tree is installed to, which is known only at
# install time: it is written then, from the template, into the build tree,
# and installed from there.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(yrv_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(yrv_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(yrv_pc ${PROJECT_BINARY_DIR}/package/yrv.pc)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${yrv_pc_LIBDIR}\")
  set(includedir \"${yrv_pc_INCLUDEDIR}\")
  set(version \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/yrv.pc.in\" \"${yrv_pc}\" @ONLY)
")
install(FILES ${yrv_pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS yrv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(YRV_MANUAL)
  install(FILES ${YRV_MANUAL_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(TARGETS ifyrv LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ifyrv.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The Python package, pure Python over libyrv.so.1, where Debian's python3
# finds packages under both /usr and /usr/local (elsewhere, name the
# interpreter's site folder); with a dist-info folder, so that
# importlib.metadata and pip know it and its version.
set(YRV_PYTHON_INSTALLDIR lib/python3/dist-packages CACHE STRING
    "Where the Python package installs, relative to the install prefix (or absolute)")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/adapters/python/yrv DESTINATION ${YRV_PYTHON_INSTALLDIR} COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
# Beside it, yrv-abi.json, the C interface's layouts, from which the package
# makes its structs: the same for every architecture, so part of the
# arch-all package too. A tree that has built nothing (the Debian packages'
# arch-all part) builds it here, and only it.
set(yrv_abi_json ${PROJECT_BINARY_DIR}/yrv-abi.json)
install(CODE "
  if(NOT EXISTS \"${yrv_abi_json}\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${PROJECT_BINARY_DIR}\" --target yrv_abi_json
                    RESULT_VARIABLE yrv_abi_built)
    if(NOT yrv_abi_built EQUAL 0)
      message(FATAL_ERROR \"yrv-abi.json could not be built for the Python package\")
    endif()
  endif()
" COMPONENT python)
install(FILES ${yrv_abi_json} DESTINATION ${YRV_PYTHON_INSTALLDIR}/yrv COMPONENT python)
set(yrv_dist_info ${PROJECT_BINARY_DIR}/package/yrv-${PROJECT_VERSION}.dist-info)
file(CONFIGURE OUTPUT ${yrv_dist_info}/METADATA CONTENT "Metadata-Version: 2.1
Name: yrv
Version: ${PROJECT_VERSION}
Summary: Read and write YRV pictures through libyrv, with a Pillow plug-in
License: MIT
")
install(DIRECTORY ${yrv_dist_info} DESTINATION ${YRV_PYTHON_INSTALLDIR} COMPONENT python)

# The desktop: programs find these only in their own folders, which after an
# install to a prefix other than /usr must be made known (the README says
# how).
install(FILES ${PROJECT_SOURCE_DIR}/adapters/mime/yrv.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT mime)
# Which viewer opens a YRV picture on each desktop (adapters/open): the
# lists go with the MIME type; each viewer's entry with the module it
# reads them through, so that none is offered that cannot show them.
set(yrv_open ${PROJECT_SOURCE_DIR}/adapters/open)
install(FILES ${yrv_open}/mimeapps.list ${yrv_open}/xfce-mimeapps.list ${yrv_open}/lxqt-mimeapps.list
  ${yrv_open}/kde-mimeapps.list DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT mime)
if(TARGET yrv_pixbufloader)
  install(TARGETS yrv_pixbufloader LIBRARY DESTINATION ${YRV_GDK_PIXBUF_MODULEDIR})
  install(FILES ${yrv_open}/yrv-open-eog.desktop ${yrv_open}/yrv-open-ristretto.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
foreach(major 5 6)
  if(TARGET yrv_qt${major})
    install(TARGETS yrv_qt${major} LIBRARY DESTINATION ${YRV_QT${major}_PLUGINDIR}/imageformats)
  endif()
endforeach()
# Debian 12's lximage-qt and gwenview are Qt 5 programs.
if(TARGET yrv_qt5)
  install(FILES ${yrv_open}/yrv-open-lximage-qt.desktop ${yrv_open}/yrv-open-gwenview.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
