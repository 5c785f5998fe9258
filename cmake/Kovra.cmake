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

function(_kovra_pch target)
  set(pch ${KOVRA_PCH_CORE})
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(libs MATCHES "Qt5::Widgets")
    set(pch ${KOVRA_PCH_WIDGETS})
  elseif(libs MATCHES "Qt5::Gui")
    set(pch ${KOVRA_PCH_GUI})
  endif()
  target_precompile_headers(${target} PRIVATE ${pch})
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
  _kovra_warnings(${name})
  _kovra_pch(${name})
endfunction()

# kovra_test(name SOURCES ... LIBS ... [GL] [TIMEOUT s])
# GL tests run on the X display (Xvfb in CI); the others on Qt's offscreen
# platform. The binary's main() creates a QApplication before the tests run.
function(kovra_test name)
  cmake_parse_arguments(K "GL;NO_QT_MAIN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT K_NO_QT_MAIN)
    target_link_libraries(${name} PRIVATE kovra_test_main)
  endif()
  target_compile_definitions(${name} PRIVATE
      KOVRA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      KOVRA_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  _kovra_warnings(${name})
  _kovra_pch(${name})
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 300)
  endif()
  if(K_GL)
    set(env "KOVRA_TEST_GL=1")
  else()
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${K_TIMEOUT})
endfunction()

# kovra_bench(name SOURCES ... LIBS ...): built in CI, run by hand.
function(kovra_bench name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} benchmark::benchmark Threads::Threads)
  _kovra_warnings(${name})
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
