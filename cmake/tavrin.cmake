# tavrin_test(NAME SOURCES... LIBS ...): one test executable per subsystem, each case known to CTest.
function(tavrin_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(${name} REUSE_FROM test_pch)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAVRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT "TAVRIN_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# The precompiled headers every test program shares (GoogleTest, GoogleMock, JSON, fmt). Tests
# compile with the core's settings, so one precompiled header serves them all.
function(tavrin_test_pch)
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/test_pch.cpp "// The precompiled header's own file.\n")
  add_library(test_pch OBJECT ${PROJECT_BINARY_DIR}/test_pch.cpp)
  target_link_libraries(test_pch PRIVATE core GTest::gtest GTest::gmock)
  target_include_directories(test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/tests.h)
endfunction()
