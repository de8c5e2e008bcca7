# Build helpers shared by every area.

# Flags for the project's own targets only (third-party headers are included as SYSTEM).
function(qalt_target_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(QALT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(QALT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QALT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QALT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QALT_SANITIZE must be empty, address or thread, not '${QALT_SANITIZE}'")
endif()

# qalt_library(name SOURCES ... [DEPS ...]): one static library per area folder.
function(qalt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qalt_target_flags(${name})
endfunction()

# qalt_test(name SOURCES ... [DEPS ...]): a GoogleTest program registered with CTest.
function(qalt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  qalt_target_flags(${name})
  # Test code itself is not optimised: the code under test keeps its build type's flags, and
  # the heavily templated test bodies compile about a third faster.
  target_compile_options(${name} PRIVATE -O0)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# qalt_bench(name SOURCES ... [DEPS ...]): a Google Benchmark program (built, not run by ctest).
function(qalt_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  qalt_target_flags(${name})
endfunction()

# qalt_area_tests(out): the area's test sources, in its tests/ folder or its sub-folders' tests/.
function(qalt_area_tests out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc")
  list(FILTER found INCLUDE REGEX "/tests/[^/]+_test\\.cc$")
  list(FILTER found EXCLUDE REGEX "/node_modules/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# qalt_area(name [DEPS ...] [TEST_DEPS ...]): the usual shape of an area folder.
# Every .cc under the folder (outside tests/) goes into the static library `name`;
# every *_test.cc in a tests/ folder (the area's own or a sub-folder's) becomes a test program
# linking that library.
function(qalt_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(sources)
    qalt_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(NOT QALT_TESTS)
    return()
  endif()
  qalt_area_tests(tests)
  foreach(test IN LISTS tests)
    get_filename_component(test_name "${test}" NAME_WE)
    qalt_test(${name}_${test_name} SOURCES ${test} DEPS ${name} ${ARG_TEST_DEPS})
  endforeach()
endfunction()
