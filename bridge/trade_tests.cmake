# Tests of the trade object (included at the end of CMakeLists.txt).
if(TARSEL_BUILD_TESTS)
  add_library(trade_test_support STATIC
    tests/trade_support/HttpFake.cpp
    tests/trade_support/TradeTestUtil.cpp)
  target_include_directories(trade_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(trade_test_support PUBLIC zelmarcore OpenSSL::Crypto Threads::Threads)

  set(ZELMAR_TRADE_TESTS
    tests/test_errmsg.cpp
    tests/test_record_layout.cpp)
  foreach(t zelmar_helpers cgcrypt zelmar_cert zelmar_session_log zelmar_login)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_${t}.cpp)
      list(APPEND ZELMAR_TRADE_TESTS tests/test_${t}.cpp)
    endif()
  endforeach()
  add_executable(trade_tests ${ZELMAR_TRADE_TESTS})
  target_link_libraries(trade_tests PRIVATE trade_test_support pushsim zelmarcore GTest::gtest_main)
  gtest_discover_tests(trade_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
