#pragma once
// One accepted HTTP connection: checks every request, then serves the UI files, /media,
// /upload, or hands a /rpc upgrade to a WebSocket session.
#include <boost/asio/ip/tcp.hpp>

namespace tavrin {

struct BridgeContext;

// `socket` runs on its own strand.
void startHttpSession(boost::asio::ip::tcp::socket socket, BridgeContext& context);

}  // namespace tavrin
