# Test programs carry ThreadSanitizer's suppressions for the libraries we
# call (empty in other builds); a test tool built with add_executable adds
# ${QV_TSAN_SUPPRESSIONS} to its sources.
set(QV_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/support/TsanSuppressions.cpp)

# qv_add_gtest(name SOURCES ... [LIBS ...]): one GoogleTest program, its
# cases registered one by one with CTest.
function(qv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} ${QV_TSAN_SUPPRESSIONS})
  target_link_libraries(${name} PRIVATE qvrapi GTest::gtest GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE QV_CATALOG_DIR="${QV_CATALOG_DIR}")
  # Shared test helpers: #include "support/CapturePrinter.h".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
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

# qv_add_fuzzer(name SOURCES ...): a libFuzzer target, built only with
# QV_FUZZ in a clang tree. tools/fuzz.sh runs every qv_*_fuzz it finds,
# with the seeds of the corpus/ folder beside its source.
function(qv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QV_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address -g)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE qvrapi ${ARG_LIBS})
endfunction()
