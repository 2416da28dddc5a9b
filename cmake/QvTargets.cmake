# qv_add_gtest(name SOURCES ... [LIBS ...]): one GoogleTest program, its
# cases registered one by one with CTest.
function(qv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qvrapi GTest::gtest GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE QV_CATALOG_DIR="${QV_CATALOG_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "NLSPATH=${QV_CATALOG_DIR}/%N")
endfunction()

# qv_add_benchmark(name SOURCES ...): a Google Benchmark program; never a test.
function(qv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QV_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qvrapi benchmark::benchmark ${ARG_LIBS})
endfunction()
