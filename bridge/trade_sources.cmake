# Trade object sources and the libraries they need (included by CMakeLists.txt).
list(APPEND ZELMAR_TRADE_SOURCES
  src/TextUtil.cpp
  src/BridgeSettings.cpp
  src/HttpDownload.cpp
  src/ErrMsg.cpp
  src/RecordLayout.cpp
  src/SigningLibrary.cpp
  src/Zelmar.cpp
  src/ReplyBody.cpp
  src/ParseQueryReply.cpp
  src/ZelmarQuery.cpp
  src/ParseOrderReply.cpp
  src/ZelmarOrder.cpp
  src/ZelmarReport.cpp
)
set(ZELMAR_TRADE_LIBS CGCrypt CURL::libcurl nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS})
