# The subsystems' order: a library includes and links only the folders before
# its own (and those of its rank). core and platform are below everything;
# the main window assembles the editor, so it may reach every folder.
# Programs (their sources are named by kovra_layer_program_sources) are the
# composition roots of their deliverables and are not checked.
set(KOVRA_LAYERS
    core=0 platform=0 app=1 params=2 geometry=3 project=4 render=5 sources=6 outputs=7 tools=8
    console=10 media=10 control=11 scheduler=11 pixelmap=12 devices=13 qml=14 network=15 netsync=15
    observer=16 ffgl=17 mainwindow=99)

function(_kovra_layer_rank folder out)
  set(rank "")
  foreach(entry ${KOVRA_LAYERS})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    if(name STREQUAL folder)
      list(GET pair 1 rank)
    endif()
  endforeach()
  set(${out} "${rank}" PARENT_SCOPE)
endfunction()

# Lists "file -> included file" for every include in srcdir that reaches a
# later folder. Files named in `skip` (paths below srcdir) are left out.
function(kovra_layer_include_violations srcdir skip out)
  file(GLOB_RECURSE files RELATIVE ${srcdir} ${srcdir}/*.h ${srcdir}/*.cpp)
  set(found)
  foreach(f ${files})
    if(f IN_LIST skip)
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" folder "${f}")
    _kovra_layer_rank(${folder} rank)
    if(rank STREQUAL "" OR rank EQUAL 99)
      continue()
    endif()
    file(STRINGS ${srcdir}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" target "${line}")
      string(REGEX MATCH "^[^/]+" tfolder "${target}")
      _kovra_layer_rank(${tfolder} trank)
      if(NOT trank STREQUAL "" AND trank GREATER rank)
        list(APPEND found "${f} -> ${target}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set_property(GLOBAL PROPERTY KOVRA_LAYER_LIBRARIES "")
set_property(GLOBAL PROPERTY KOVRA_LAYER_PROGRAM_SOURCES "")

# Called by kovra_library: remembers the library's folder and its DEPS.
function(kovra_layer_record name deps)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^\\.\\.")
    return()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  set_property(GLOBAL APPEND PROPERTY KOVRA_LAYER_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY KOVRA_LAYER_FOLDER_${name} ${folder})
  set_property(GLOBAL PROPERTY KOVRA_LAYER_DEPS_${name} "${deps}")
endfunction()

# A program's own sources (relative to the current folder), with the headers
# of the same names.
function(kovra_layer_program_sources)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(s ${ARGN})
    get_filename_component(base ${s} NAME_WE)
    set_property(GLOBAL APPEND PROPERTY KOVRA_LAYER_PROGRAM_SOURCES ${rel}/${s} ${rel}/${base}.h)
  endforeach()
endfunction()

# Fails the configuration on a link or an include that runs to a later folder.
function(kovra_check_layers)
  get_property(libs GLOBAL PROPERTY KOVRA_LAYER_LIBRARIES)
  set(bad)
  foreach(lib ${libs})
    get_property(folder GLOBAL PROPERTY KOVRA_LAYER_FOLDER_${lib})
    get_property(deps GLOBAL PROPERTY KOVRA_LAYER_DEPS_${lib})
    _kovra_layer_rank(${folder} rank)
    if(rank STREQUAL "" OR rank EQUAL 99)
      continue()
    endif()
    foreach(dep ${deps})
      get_property(dfolder GLOBAL PROPERTY KOVRA_LAYER_FOLDER_${dep})
      if(NOT dfolder)
        continue()
      endif()
      _kovra_layer_rank(${dfolder} drank)
      if(drank GREATER rank)
        list(APPEND bad "${lib} (${folder}) links ${dep} (${dfolder})")
      endif()
    endforeach()
  endforeach()
  get_property(skip GLOBAL PROPERTY KOVRA_LAYER_PROGRAM_SOURCES)
  kovra_layer_include_violations(${PROJECT_SOURCE_DIR}/src "${skip}" includes)
  list(APPEND bad ${includes})
  kovra_layer_report("${bad}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers-skip.txt "")
  foreach(f ${skip})
    file(APPEND ${CMAKE_BINARY_DIR}/layers-skip.txt "${f}\n")
  endforeach()
  add_custom_target(kovra_layers ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -DSKIP=${CMAKE_BINARY_DIR}/layers-skip.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/KovraLayersCheck.cmake
    COMMENT "Checking that no library reaches a later subsystem")
endfunction()

# Fails on any reach, naming each.
function(kovra_layer_report bad)
  if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "A library reaches a subsystem after its own (see cmake/KovraLayers.cmake):\n  ${text}")
  endif()
endfunction()
