# The layers of the trade bridge, their sources and the check of their boundaries: one list for both builds
# (bridge/CMakeLists.txt on Linux, bridge/windows/CMakeLists.txt for Windows).
#
# Layers, lowest first. A layer's headers sit beside its sources in src/<layer>/, and the layer sees only its
# own folder, the folders of the layers it links (ZELMAR_DEPS_<layer>, and theirs in turn) and the public
# header folder include/.
#   ZELMAR_SOURCES_<layer>  the layer's sources that every platform builds
#   ZELMAR_POSIX_<layer>    the layer's platform seams on POSIX; another platform puts in its own
#   ZELMAR_PUSH_CLIENT      the transport sources that make the push client (the Windows build puts them, with
#                           its socket, into a library of their own)
# Every path is absolute.
set(ZELMAR_LAYERS net transport wire session orders queries adapter capi)

set(ZELMAR_DEPS_net)
set(ZELMAR_SOURCES_net)
set(ZELMAR_POSIX_net src/net/PushSocket_posix.cpp src/net/NameResolver_posix.cpp)

set(ZELMAR_DEPS_transport net)
set(ZELMAR_SOURCES_transport
  src/transport/PushPacket.cpp src/transport/PacketReader.cpp src/transport/ReportSequencer.cpp
  src/transport/SendLedger.cpp src/transport/SendBacklog.cpp src/transport/PushClient.cpp
  src/transport/PushClientReceive.cpp src/transport/LogWriter.cpp src/transport/DebugLog.cpp)
set(ZELMAR_POSIX_transport src/transport/LogFileOpener_posix.cpp)
set(ZELMAR_PUSH_CLIENT
  src/transport/PushPacket.cpp src/transport/PacketReader.cpp src/transport/ReportSequencer.cpp
  src/transport/SendLedger.cpp src/transport/SendBacklog.cpp src/transport/PushClient.cpp
  src/transport/PushClientReceive.cpp)

set(ZELMAR_DEPS_wire)
set(ZELMAR_SOURCES_wire
  src/wire/TextUtil.cpp src/wire/RecordLayout.cpp src/wire/ReplyBody.cpp src/wire/ParseQueryReply.cpp
  src/wire/ParseOrderReply.cpp)
set(ZELMAR_POSIX_wire)

set(ZELMAR_DEPS_session wire transport)
set(ZELMAR_SOURCES_session
  src/session/BridgeSettings.cpp src/session/HttpDownload.cpp src/session/ErrMsg.cpp src/session/Flavour.cpp
  src/session/LibrarySigner.cpp src/session/Certificates.cpp
  src/session/RequestIdRegistry.cpp src/session/QueryThrottle.cpp src/session/SessionLog.cpp
  src/session/ConnectionState.cpp src/session/AccountTables.cpp src/session/ProductFiles.cpp
  src/session/Zelmar.cpp src/session/ZelmarProcs.cpp)
set(ZELMAR_POSIX_session
  src/session/FileDownloader_curl.cpp src/session/SigningLibrary.cpp src/session/Signer_cgcrypt.cpp)

set(ZELMAR_DEPS_orders session)
set(ZELMAR_SOURCES_orders
  src/orders/OrderChecks.cpp src/orders/ZelmarOrder.cpp src/orders/ZelmarOrderFutures.cpp
  src/orders/ZelmarOrderForeign.cpp src/orders/ZelmarOrderStock.cpp src/orders/ZelmarOrderSubBrokerage.cpp
  src/orders/ZelmarReport.cpp)
set(ZELMAR_POSIX_orders)

set(ZELMAR_DEPS_queries session)
set(ZELMAR_SOURCES_queries src/queries/ZelmarQuery.cpp)
set(ZELMAR_POSIX_queries)

set(ZELMAR_DEPS_adapter orders queries)
set(ZELMAR_SOURCES_adapter
  src/adapter/QORAPIFactory.cpp src/adapter/qorZelmar.cpp src/adapter/ReturnedTexts.cpp src/adapter/ConvertJson.cpp
  src/adapter/ConvertOrders.cpp src/adapter/ConvertFutures.cpp src/adapter/ConvertSecurities.cpp
  src/adapter/ConvertSubBrokerage.cpp src/adapter/ConvertRaw.cpp)
set(ZELMAR_POSIX_adapter)

set(ZELMAR_DEPS_capi adapter)
set(ZELMAR_SOURCES_capi src/capi/pyZelmar.cpp)
set(ZELMAR_POSIX_capi)

set(ZELMAR_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
foreach(layer ${ZELMAR_LAYERS})
  list(TRANSFORM ZELMAR_SOURCES_${layer} PREPEND ${ZELMAR_SOURCE_DIR}/)
  list(TRANSFORM ZELMAR_POSIX_${layer} PREPEND ${ZELMAR_SOURCE_DIR}/)
endforeach()
list(TRANSFORM ZELMAR_PUSH_CLIENT PREPEND ${ZELMAR_SOURCE_DIR}/)

# The folders a layer's own sources see of their own: its folder and the public header folder (the layers it
# links add theirs).
# zelmar_layer_and_below(<layer> <out>): the layer and every layer it links, directly or not, lowest first.
function(zelmar_layer_and_below layer out)
  set(todo ${layer})
  set(seen)
  while(todo)
    list(POP_FRONT todo l)
    if(NOT l IN_LIST seen)
      list(APPEND seen ${l})
      list(APPEND todo ${ZELMAR_DEPS_${l}})
    endif()
  endwhile()
  set(result)
  foreach(l ${ZELMAR_LAYERS})
    if(l IN_LIST seen)
      list(APPEND result ${l})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(zelmar_layer_folders layer out)
  set(${out} ${ZELMAR_SOURCE_DIR}/src/${layer} ${ZELMAR_SOURCE_DIR}/include PARENT_SCOPE)
endfunction()

# zelmar_layer_probes(<prefix>): the layer boundaries, checked by the build. For each layer a probe compiled with
# exactly what the target <prefix><layer> gives its users must reach every header of that layer and none of a
# higher layer's. The probes are object libraries <prefix>layer_check_<layer>.
function(zelmar_layer_probes prefix)
  set(higher_headers)
  set(layers ${ZELMAR_LAYERS})
  list(REVERSE layers)
  foreach(layer ${layers})
    file(GLOB own CONFIGURE_DEPENDS ${ZELMAR_SOURCE_DIR}/src/${layer}/*.h)
    set(probe "// Generated from bridge/layers.cmake: what the layer ${layer} may include.\n")
    foreach(h ${own})
      get_filename_component(name ${h} NAME)
      string(APPEND probe "#if !__has_include(\"${name}\")\n#error \"${layer} misses its own ${name}\"\n#endif\n")
    endforeach()
    foreach(h ${higher_headers})
      get_filename_component(name ${h} NAME)
      get_filename_component(dir ${h} DIRECTORY)
      get_filename_component(other ${dir} NAME)
      string(APPEND probe "#if __has_include(\"${name}\")\n#error \"${layer} reaches ${other}/${name}\"\n#endif\n")
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/layer_probe/${layer}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${probe}" @ONLY)
    add_library(${prefix}layer_check_${layer} OBJECT ${file})
    target_link_libraries(${prefix}layer_check_${layer} PRIVATE ${prefix}${layer})
    list(APPEND higher_headers ${own})
  endforeach()
endfunction()
