#pragma once
// The WebSocket at /rpc: JSON-RPC text frames in, answers and notifications out through one
// queue (Beast allows one write at a time).
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

namespace tavrin {

struct BridgeContext;

// Takes over an HTTP connection whose upgrade request passed the checks.
void startWebSocketSession(boost::beast::tcp_stream stream,
                           boost::beast::http::request<boost::beast::http::empty_body> upgrade,
                           BridgeContext& context);

}  // namespace tavrin
