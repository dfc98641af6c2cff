# Adapter, factory, JSON converters and the exported C functions (included by CMakeLists.txt).
list(APPEND ZELMAR_ADAPTER_SOURCES
  src/QORAPIFactory.cpp
  src/qorZelmar.cpp
  src/ConvertJson.cpp
  src/ConvertOrders.cpp
  src/ConvertFutures.cpp
  src/ConvertSecurities.cpp
  src/ConvertSubBrokerage.cpp
  src/ConvertRaw.cpp
  src/pyZelmar.cpp
)
