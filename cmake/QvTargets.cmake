# Test programs carry ThreadSanitizer's suppressions for the libraries we
# call (empty in other builds); a test tool built with add_executable adds
# ${QV_TSAN_SUPPRESSIONS} to its sources.
set(QV_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/support/TsanSuppressions.cpp)

# qv_add_gtest(name SOURCES ... [LIBS ...] [FIXTURES ...] [PROGRAMS ...]
# [LOCKS ...] [TIMEOUT s]): one GoogleTest program, its cases registered one
# by one with CTest. FIXTURES names the CTest fixtures (servers started by
# setup tests) its cases need; LOCKS the CTest resource locks its cases take,
# so that cases touching one machine-wide thing never run at once. PROGRAMS lists MACRO=target pairs: the programs the tests
# run, built first, their paths given to the code as MACRO. Test programs
# include the shared test helpers as "support/..." and the headers beside
# them by plain name.
function(qv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;FIXTURES;PROGRAMS;LOCKS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${QV_TSAN_SUPPRESSIONS})
  target_link_libraries(${name} PRIVATE qvrapi GTest::gtest GTest::gtest_main ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE QV_CATALOG_DIR="${QV_CATALOG_DIR}")
  foreach(program ${ARG_PROGRAMS})
    string(REPLACE "=" ";" pair ${program})
    list(GET pair 0 macro)
    list(GET pair 1 target)
    add_dependencies(${name} ${target})
    target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${target}>")
  endforeach()
  set(properties TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "NLSPATH=${QV_CATALOG_DIR}/%N")
  if(ARG_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  if(ARG_LOCKS)
    list(APPEND properties RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
  # Parameter values print as raw bytes for case structs, which would put
  # addresses into test names; the index names a case well enough.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${properties})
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
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
