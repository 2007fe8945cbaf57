#pragma once
// A TLS listener with a freshly made self-signed certificate for 127.0.0.1: everything about
// it is right except that nobody trusts its issuer. It takes one connection and lets the
// client give up on the certificate.
#include <cstdint>
#include <thread>

struct ssl_ctx_st;

namespace tavrin::test {

class SelfSignedTlsListener {
 public:
  SelfSignedTlsListener();
  ~SelfSignedTlsListener();
  uint16_t port() const { return port_; }

 private:
  ssl_ctx_st* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tavrin::test
