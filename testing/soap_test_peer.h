// A scripted web service for tests of the SOAP clients: HTTP replies and SOAP envelopes as
// the service writes them, and a peer that answers every request with one reply.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "testing/scripted_peer.h"

namespace soap_test {

inline std::string Http(const std::string& body, const std::string& extraHeaders = "", int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

inline std::string Envelope(const std::string& inner) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + inner + "</s:Body></s:Envelope>";
}

// The body of a request as it came.
inline std::string RequestBody(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// A web service that answers every request on a connection with `reply`, keeping what came.
class WebPeer {
 public:
  explicit WebPeer(std::string reply, bool closeAfter = false)
      : reply_(std::move(reply)), peer_([this, closeAfter](int fd) {
          for (;;) {
            const std::string request = testing_support::ReadHttpRequest(fd);
            if (request.empty()) return;
            {
              std::lock_guard<std::mutex> lock(m_);
              requests_.push_back(request);
            }
            SendAll(fd, reply_.data(), reply_.size());
            if (closeAfter) return;
          }
        }) {}

  uint16_t port() const { return peer_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
  }

 private:
  std::string reply_;
  std::mutex m_;
  std::vector<std::string> requests_;
  testing_support::ScriptedTcpPeer peer_;
};

}  // namespace soap_test
