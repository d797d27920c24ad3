# SPDX-License-Identifier: MIT
# Writes a loaders.cache for the tests: QUERY (gdk-pixbuf-query-loaders) on
# MODULE and on the modules in SYSTEM_DIR (when given) other than a YRV one,
# with PRELOAD (a sanitizer's runtime) preloaded when given. Fails unless
# the cache names MODULE's format, so a module that does not load stops the
# build here.
set(modules "")
if(SYSTEM_DIR)
  file(GLOB modules ${SYSTEM_DIR}/*.so)
  list(FILTER modules EXCLUDE REGEX "yrv")
endif()
set(run ${QUERY})
if(PRELOAD)
  set(run ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0 ${QUERY})
endif()
execute_process(COMMAND ${run} ${modules} ${MODULE}
  OUTPUT_VARIABLE cache ERROR_VARIABLE errors RESULT_VARIABLE status)
string(FIND "${cache}" "\"${MODULE}\"" at)
if(NOT status EQUAL 0 OR at EQUAL -1 OR NOT cache MATCHES "\"image/x-yrv\"")
  message(FATAL_ERROR "gdk-pixbuf-query-loaders did not take ${MODULE}:\n${errors}")
endif()
file(WRITE ${OUTPUT} "${cache}")
