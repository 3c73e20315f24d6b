# Layer libraries and their tests.
#
# Every layer is one library. A layer's headers are reached as
# "<prefix>/<file>.h" (for example "engine/foundation/ACRExcept.h") through an
# include root that holds that layer alone, so a layer sees only the headers of
# the layers it links: an include that goes the wrong way does not compile.

set(QUELLIN_LAYER_ROOT "${CMAKE_BINARY_DIR}/layers")

# quellin_layer(<target> <prefix> [DEPS <libs...>])
# Builds <target> from the .cpp files of the calling folder (not below it).
function(quellin_layer target prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  set(root "${QUELLIN_LAYER_ROOT}/${target}")
  get_filename_component(link_parent "${root}/${prefix}" DIRECTORY)
  file(MAKE_DIRECTORY "${link_parent}")
  if(NOT EXISTS "${root}/${prefix}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${prefix}" SYMBOLIC)
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${root}")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The seconds CTest gives a test before it stops it and fails it: far beyond what any test
# takes (a few seconds; the slowest under the sanitizers a few minutes), so that only a test
# that hangs meets it, and the run goes on with the next test.
if(QUELLIN_SANITIZE)
  set(quellin_default_test_timeout 2700)
else()
  set(quellin_default_test_timeout 900)
endif()
set(QUELLIN_TEST_TIMEOUT ${quellin_default_test_timeout} CACHE STRING
    "Seconds a test may run before CTest stops it")

# quellin_test(<target> LABEL <label> SOURCES <files...> LIBS <libs...> [TIMEOUT <seconds>])
# One GoogleTest executable; each of its tests becomes a CTest test carrying
# <label> and a time-out (QUELLIN_TEST_TIMEOUT unless given). Tests of a layer
# build together through the target tests_<label>.
function(quellin_test target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${QUELLIN_TEST_TIMEOUT})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    QUELLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests"
    QUELLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  add_dependencies(tests_${ARG_LABEL} ${target})
endfunction()

# quellin_storage_tsan_test(<target> <test source>)
# A test of the disk store's threads once more under ThreadSanitizer, with the store, the
# page cache and the engine's locks compiled into it so that they are instrumented (the locks
# take their light mutex with atomics, which the sanitizer sees only in instrumented code,
# whoever calls them). ThreadSanitizer cannot join the AddressSanitizer build, so there is
# none in that build. The in-memory and temporary table stores need the whole table core;
# the disk store's threads do not.
function(quellin_storage_tsan_test target source)
  if(QUELLIN_SANITIZE)
    return()
  endif()
  set(tables_src "${CMAKE_SOURCE_DIR}/src/engine/tables")
  file(GLOB storage_src CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/engine/storage/*.cpp")
  list(FILTER storage_src EXCLUDE REGEX "/ACR(Memory|Temporary)(RecordManager|TableData|TableStream)\\.cpp$")
  quellin_test(${target} LABEL engine
    SOURCES ${source} ${storage_src} "${tables_src}/ACRPage.cpp" "${tables_src}/ACRPageIndex.cpp"
            "${tables_src}/ACRPageManager.cpp" "${tables_src}/ACRPageCacheLock.cpp"
            "${CMAKE_SOURCE_DIR}/src/engine/foundation/ACRCriticalSection.cpp"
    LIBS engine_tables engine_foundation)
  target_include_directories(${target} PRIVATE
    "${QUELLIN_LAYER_ROOT}/engine_tables" "${QUELLIN_LAYER_ROOT}/engine_storage")
  target_compile_options(${target} PRIVATE -fsanitize=thread -g)
  target_link_options(${target} PRIVATE -fsanitize=thread)
endfunction()
