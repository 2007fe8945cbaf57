# tavrin_unity(TARGET): compiles the target's .cpp files in batches of TAVRIN_UNITY_BATCH. Each
# batch is one file that includes its members by their path in the tree (not an absolute path),
# so a batch compiles to the same thing in every clone and the compiler cache is shared between
# clones and worktrees. CMake's own unity builds write absolute paths.
function(tavrin_unity target)
  if(NOT TAVRIN_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batches "")
  set(content "")
  set(count 0)
  set(index 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    if(rel MATCHES "^\\.\\.")
      continue()  # made in the build folder
    endif()
    set_source_files_properties("${abs}" PROPERTIES HEADER_FILE_ONLY ON)
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL TAVRIN_UNITY_BATCH)
      set(file "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
      file(CONFIGURE OUTPUT "${file}" CONTENT "${content}")
      list(APPEND batches "${file}")
      set(content "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "${content}")
    list(APPEND batches "${file}")
  endif()
  target_sources(${target} PRIVATE ${batches})
endfunction()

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
  tavrin_unity(${name})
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
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/test_pch.cpp CONTENT "// The precompiled header's own file.\n")
  add_library(test_pch OBJECT ${PROJECT_BINARY_DIR}/test_pch.cpp)
  target_link_libraries(test_pch PRIVATE core GTest::gtest GTest::gmock)
  target_include_directories(test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  # Named by its path in the tree, as the unity batches are, so every clone builds the same header.
  target_precompile_headers(test_pch PRIVATE [["cmake/pch/tests.h"]])
endfunction()
