# cmake -DSRC=dir [-DSKIP=file] -P KovraLayersCheck.cmake
cmake_minimum_required(VERSION 3.25)
# The build-time half of the layer check: every build greps the includes again,
# so that an edited file cannot reach a later subsystem unnoticed.
include(${CMAKE_CURRENT_LIST_DIR}/KovraLayers.cmake)
set(skip)
if(SKIP AND EXISTS ${SKIP})
  file(STRINGS ${SKIP} skip)
endif()
kovra_layer_include_violations(${SRC} "${skip}" bad)
kovra_layer_report("${bad}")
