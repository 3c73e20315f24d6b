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

# quellin_test(<target> LABEL <label> SOURCES <files...> LIBS <libs...> [DISPLAY])
# One GoogleTest executable; each of its tests becomes a CTest test carrying
# <label>. Tests of a layer build together through the target tests_<label>.
function(quellin_test target)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    QUELLIN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests"
    QUELLIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60)
  add_dependencies(tests_${ARG_LABEL} ${target})
endfunction()
