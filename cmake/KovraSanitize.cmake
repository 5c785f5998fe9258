# -DKOVRA_SANITIZE=thread builds every library and program with
# ThreadSanitizer. Qt's locks, wait conditions, queued calls and thread ends
# are made visible to it by src/platform/tsan/qtsync.cpp, linked into every
# program, which also carries the suppressions (src/platform/tsan/suppressions.txt).
set(KOVRA_SANITIZE "" CACHE STRING "Sanitizer for the whole build: empty or \"thread\"")

if(KOVRA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The programs of their own that some tests build under the checker are
  # the whole suite's work now.
  set(KOVRA_TSAN_MIDI OFF CACHE BOOL "" FORCE)
  set(KOVRA_TSAN_SYNCBUS OFF CACHE BOOL "" FORCE)
elseif(KOVRA_SANITIZE)
  message(FATAL_ERROR "KOVRA_SANITIZE: only \"thread\" is known, not \"${KOVRA_SANITIZE}\"")
endif()

function(_kovra_sanitize_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${t} PRIVATE $<TARGET_OBJECTS:kovra_tsan_qt>)
      # A program without Qt of its own (the crash symbol writer) needs it for those hooks.
      target_link_libraries(${t} PRIVATE Qt5::Core)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subdirs})
    _kovra_sanitize_programs(${s})
  endforeach()
endfunction()

# Called once every program is defined.
function(kovra_sanitize_finish)
  if(NOT KOVRA_SANITIZE STREQUAL "thread")
    return()
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/src/platform/tsan)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/suppressions.txt)
  file(READ ${dir}/suppressions.txt text)
  file(WRITE ${CMAKE_BINARY_DIR}/tsan/tsan_suppressions.inc "R\"kovra(${text})kovra\"\n")
  # The called_from_lib libraries, kept loaded once a GL context is made.
  string(REGEX MATCHALL "called_from_lib:[^\n]+" libs "${text}")
  set(pinned "")
  foreach(l ${libs})
    string(REPLACE "called_from_lib:" "" l "${l}")
    string(APPEND pinned "\"${l}\",\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/tsan/tsan_pinned_libraries.inc "${pinned}")
  add_library(kovra_tsan_qt OBJECT ${dir}/qtsync.cpp)
  target_include_directories(kovra_tsan_qt PRIVATE ${CMAKE_BINARY_DIR}/tsan)
  target_link_libraries(kovra_tsan_qt PRIVATE Qt5::Core)
  _kovra_sanitize_programs(${PROJECT_SOURCE_DIR})
  # The focused thread tests' binaries (kovra_thread_tests), and nothing else.
  get_property(thread_targets GLOBAL PROPERTY KOVRA_THREAD_TEST_TARGETS)
  add_custom_target(thread_tests)
  if(thread_targets)
    list(REMOVE_DUPLICATES thread_targets)
    add_dependencies(thread_tests ${thread_targets})
  endif()
endfunction()
