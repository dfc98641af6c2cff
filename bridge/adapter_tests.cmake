# Tests of the adapter, the JSON converters and the exported functions (included by CMakeLists.txt).
if(TARSEL_BUILD_TESTS)
  add_executable(adapter_tests
    tests/test_convert_goldens.cpp
    tests/test_convert_edges.cpp
    tests/test_convert_raw.cpp
    tests/test_exports.cpp)
  target_include_directories(adapter_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(adapter_tests PRIVATE trade_test_support pushsim zelmarcore nlohmann_json::nlohmann_json GTest::gtest_main)
  gtest_discover_tests(adapter_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()

# Benchmark of the converters (a program, not a test).
if(TARSEL_BUILD_BENCHMARKS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_convert.cpp)
  add_executable(bench_convert bench/bench_convert.cpp)
  target_link_libraries(bench_convert PRIVATE zelmarcore nlohmann_json::nlohmann_json)
endif()
if(TARSEL_BUILD_BENCHMARKS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_reports.cpp)
  add_executable(bench_reports bench/bench_reports.cpp)
  target_include_directories(bench_reports PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(bench_reports PRIVATE pushsim zelmarcore Threads::Threads)
endif()
