# Shared build helpers: one static library per subsystem, one test binary per
# subsystem, benchmarks beside them.

find_program(KOVRA_CCACHE ccache)
if(KOVRA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Precompiled headers need these to be cacheable.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
      ${KOVRA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(KOVRA_PCH_CORE <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray>
    <QtCore/QVariant> <QtCore/QList> <QtCore/QVector> <QtCore/QHash> <QtCore/QMap>
    <QtCore/QDataStream> <QtCore/QDebug> <QtCore/QLoggingCategory> <QtCore/QMutex>
    <vector> <memory> <functional> <algorithm> <cstdint>)
set(KOVRA_PCH_GUI ${KOVRA_PCH_CORE} <QtGui/QColor> <QtGui/QImage> <QtCore/QPointF>
    <QtGui/QPolygonF> <QtGui/QTransform>)
set(KOVRA_PCH_WIDGETS ${KOVRA_PCH_GUI} <QtWidgets/QWidget>)
# Test programs: much of a test's own compile time is GoogleTest and
# GoogleMock. QtTest stays out: its header changes with the Qt modules a
# program links, which would make the header unusable for most of them.
set(KOVRA_PCH_TEST ${KOVRA_PCH_WIDGETS} <gtest/gtest.h> <gmock/gmock.h>
    <QtCore/QTemporaryDir> <QtCore/QDir> <QtCore/QFile> <QtCore/QProcess> <QtCore/QElapsedTimer>
    <QtCore/QTimer> <QtCore/QThread> <QtWidgets/QApplication>)

# Every target reuses one of three shared precompiled headers instead of
# building its own: a 110 MB header per target costs minutes and gigabytes.
# Executables compile with -fPIC too, since GCC refuses a header built with
# other PIC settings.
function(_kovra_pch_base kind qtlib)
  set(base kovra_pch_${kind})
  if(TARGET ${base})
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// precompiled header holder\n")
  endif()
  add_library(${base} OBJECT ${src})
  target_link_libraries(${base} PRIVATE ${qtlib})
  _kovra_warnings(${base})
  target_precompile_headers(${base} PRIVATE ${ARGN})
endfunction()

# Test and bench code: its debug sections are stripped at link anyway (see
# KOVRA_STRIP_TEST_DEBUG), so it is compiled without them; tests at -O1, as
# their own code is not what is measured. The libraries they test keep theirs.
function(_kovra_test_code target kind)
  if(KOVRA_STRIP_TEST_DEBUG)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  if(kind STREQUAL "test")
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endif()
endfunction()

# Every test program reuses the test header.
function(_kovra_pch_test target)
  if(NOT TARGET kovra_pch_test)
    set(src ${CMAKE_BINARY_DIR}/pch/test.cpp)
    if(NOT EXISTS ${src})
      file(WRITE ${src} "// precompiled header holder\n")
    endif()
    add_library(kovra_pch_test OBJECT ${src})
    target_link_libraries(kovra_pch_test PRIVATE Qt5::Widgets GTest::gtest GTest::gmock)
    _kovra_warnings(kovra_pch_test)
    _kovra_test_code(kovra_pch_test test)
    target_precompile_headers(kovra_pch_test PRIVATE ${KOVRA_PCH_TEST})
  endif()
  # The header is built for Qt Widgets: its module macro must match.
  target_link_libraries(${target} PRIVATE Qt5::Widgets)
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM kovra_pch_test)
endfunction()

function(_kovra_pch target)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs MATCHES "Qt5::Widgets")
    _kovra_pch_base(widgets Qt5::Widgets ${KOVRA_PCH_WIDGETS})
    set(base kovra_pch_widgets)
  elseif(libs MATCHES "Qt5::Gui")
    _kovra_pch_base(gui Qt5::Gui ${KOVRA_PCH_GUI})
    set(base kovra_pch_gui)
  else()
    _kovra_pch_base(core Qt5::Core ${KOVRA_PCH_CORE})
    set(base kovra_pch_core)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${base})
endfunction()

function(_kovra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_compile_definitions(${target} PRIVATE QT_USE_QSTRINGBUILDER)
endfunction()

# kovra_library(name SOURCES ... [DEPS ...] [SHARED])
function(kovra_library name)
  cmake_parse_arguments(K "SHARED" "" "SOURCES;DEPS" ${ARGN})
  if(K_SHARED)
    add_library(${name} SHARED ${K_SOURCES})
  else()
    add_library(${name} STATIC ${K_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${K_DEPS})
  kovra_layer_record(${name} "${K_DEPS}")
  _kovra_warnings(${name})
  _kovra_pch(${name})
endfunction()

# kovra_test(name SOURCES ... LIBS ... [GL] [TIMEOUT s] [ENV_MODIFICATION entry]
#            [LOCK resource])
# ENV_MODIFICATION: one entry of CTest's ENVIRONMENT_MODIFICATION, e.g.
# "LD_LIBRARY_PATH=path_list_prepend:dir" for libraries the program loads by
# name.
# GL tests run on the X display (Xvfb in CI); the others on Qt's offscreen
# platform. The binary's main() creates a QApplication before the tests run.
# Tests of one LOCK never run at the same time (the display's clipboard).
function(kovra_test name)
  cmake_parse_arguments(K "GL;NO_QT_MAIN" "TIMEOUT;ENV_MODIFICATION;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} GTest::gtest GTest::gmock Threads::Threads kovra_test_xserver)
  if(NOT K_NO_QT_MAIN)
    target_link_libraries(${name} PRIVATE kovra_test_main)
  endif()
  target_compile_definitions(${name} PRIVATE
      KOVRA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      KOVRA_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  _kovra_warnings(${name})
  _kovra_test_code(${name} test)
  _kovra_pch_test(${name})
  # Shared support sources compile once, into their library (see
  # kovra_test_support), unless this program builds with a sanitizer.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kovra_test_share_support [[${name}]])")
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 300)
  endif()
  if(K_GL)
    set(env "KOVRA_TEST_GL=1")
  else()
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  set(more)
  if(K_ENV_MODIFICATION)
    set(more ENVIRONMENT_MODIFICATION "${K_ENV_MODIFICATION}")
  endif()
  if(K_LOCK)
    list(APPEND more RESOURCE_LOCK ${K_LOCK})
  endif()
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${K_TIMEOUT} ${more})
  # For kovra_thread_tests.
  set_target_properties(${name} PROPERTIES KOVRA_TEST_ENV "${env}" KOVRA_TEST_TIMEOUT ${K_TIMEOUT}
                        KOVRA_TEST_MORE "${more}")
endfunction()

# kovra_thread_tests(target [SERIAL] TESTS Suite.Name|Suite.* ...)
# The focused thread tests of a kovra_test binary: tests whose point is a race
# between threads (the clock or render thread, a decoder, a receive or send
# thread against the interface). In a ThreadSanitizer build each one is also
# registered as "thread.Suite.Name" with the label "thread", halting on the
# checker's first report, and the target thread_tests builds every binary
# that has one. The test command (scripts/run-tests.sh, so CI) builds only
# thread_tests in build-tsan/ and runs `ctest -L thread` there: to put a test
# under the checker in CI, name it here, next to its binary. SERIAL: they run
# alone (peers whose timing the checker's load breaks).
function(kovra_thread_tests target)
  cmake_parse_arguments(K "SERIAL" "" "TESTS" ${ARGN})
  if(NOT KOVRA_SANITIZE STREQUAL "thread")
    return()
  endif()
  get_target_property(env ${target} KOVRA_TEST_ENV)
  get_target_property(timeout ${target} KOVRA_TEST_TIMEOUT)
  get_target_property(more ${target} KOVRA_TEST_MORE)
  if(NOT more)
    set(more)
  endif()
  if(K_SERIAL)
    list(APPEND more RUN_SERIAL TRUE)
  endif()
  foreach(t ${K_TESTS})
    add_test(NAME thread.${t} COMMAND ${target} --gtest_filter=${t})
    # The checker is several times slower: twice the binary's bound.
    math(EXPR bound "${timeout} * 2")
    # A report from a child process, and a name that matches no test, fail too.
    set_tests_properties(thread.${t} PROPERTIES LABELS thread TIMEOUT ${bound}
        ENVIRONMENT "${env};TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
        FAIL_REGULAR_EXPRESSION "WARNING: ThreadSanitizer:;0 tests from 0 test suites ran" ${more})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KOVRA_THREAD_TEST_TARGETS ${target})
endfunction()

# kovra_bench(name SOURCES ... LIBS ...): built in CI, run by hand.
function(kovra_bench name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  _kovra_warnings(${name})
  _kovra_test_code(${name} bench)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds every listed subfolder that has a CMakeLists.txt, so that subsystems
# can land one at a time.
function(kovra_add_existing_subdirs)
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# kovra_test_support(name SOURCES ... LIBS ...): a static library of test
# support sources that many test programs list. A program that lists one of
# them links the library instead of compiling the source again.
function(kovra_test_support name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${K_SOURCES})
  target_link_libraries(${name} PUBLIC ${K_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE KOVRA_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  _kovra_warnings(${name})
  _kovra_test_code(${name} test)
  _kovra_pch_test(${name})
  foreach(s ${K_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    set_property(GLOBAL PROPERTY KOVRA_TEST_SUPPORT_${abs} ${name})
  endforeach()
endfunction()

function(_kovra_test_share_support target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options MATCHES "-fsanitize")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(kept)
  set(libs)
  foreach(s ${sources})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${dir})
    get_property(lib GLOBAL PROPERTY KOVRA_TEST_SUPPORT_${abs})
    if(lib)
      list(APPEND libs ${lib})
    else()
      list(APPEND kept ${s})
    endif()
  endforeach()
  if(libs)
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
    list(REMOVE_DUPLICATES libs)
    target_link_libraries(${target} PRIVATE ${libs})
  endif()
endfunction()
