# Tests of order entry, report recovery and the order reply parsers, and the
# parser fuzzer (included at the end of CMakeLists.txt).
if(TARSEL_BUILD_TESTS)
  set(ZELMAR_ORDER_TESTS)
  foreach(t checks texts parsers reports)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_order_${t}.cpp)
      list(APPEND ZELMAR_ORDER_TESTS tests/test_order_${t}.cpp)
    endif()
  endforeach()
  if(ZELMAR_ORDER_TESTS)
    add_executable(order_tests ${ZELMAR_ORDER_TESTS})
    target_link_libraries(order_tests PRIVATE trade_test_support pushsim zelmarcore GTest::gtest_main)
    gtest_discover_tests(order_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
  endif()
endif()

# Fuzzer over every reply parser (clang only; not run by ctest). Configure a build folder of its own:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTARSEL_SANITIZE=address -DTARSEL_FUZZ=ON \
#     -DTARSEL_BUILD_TESTS=OFF -DTARSEL_BUILD_BENCHMARKS=OFF
#   cmake --build build-fuzz --target fuzz_reply_parsers
#   build-fuzz/bridge/fuzz_reply_parsers -max_total_time=60
option(TARSEL_FUZZ "Build the reply parser fuzzer (needs clang)" OFF)
if(TARSEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARSEL_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(zelmarcore PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(fuzz_reply_parsers fuzz/fuzz_reply_parsers.cpp)
  target_compile_options(fuzz_reply_parsers PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_reply_parsers PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_reply_parsers PRIVATE zelmarcore)
endif()
