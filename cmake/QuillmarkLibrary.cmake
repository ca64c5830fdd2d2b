# quillmark_area(NAME DEPS ...): one static library per area, built from the sources in
# src/NAME, linked only against the areas and packages it names, so the layering is visible
# here and a cycle fails to configure.
function(quillmark_area name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  set(target quillmark_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(quillmark::${name} ALIAS ${target})
endfunction()

# quillmark_tests(NAME DEPS ...): one GoogleTest binary per area from tests/NAME.
function(quillmark_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(target ${name}_tests)
  add_executable(${target} ${sources} ${support})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} quillmark_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    QUILLMARK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILLMARK_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    QUILLMARK_BINARY="$<TARGET_FILE:quillmark>")
  gtest_discover_tests(${target} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
