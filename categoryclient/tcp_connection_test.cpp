/*
 * Checks the connection against a scripted peer on the loopback address, in both directions.
 * Capture runs a client action and returns the raw bytes the peer got, which the send tests
 * compare with frames assembled by hand. Exchange sends a fixed request, lets the peer answer as a
 * test wishes and folds the result or exception of Receive into an Outcome; Reply is the form of
 * it for a fixed run of bytes. The expected frames are a 12-byte header, then a 16-byte digest
 * unless the flags have 4, then a 4-byte trailer if they have 8, then the payload.
 */
#include "categoryclient/tcp_connection.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "categoryclient/frame_format.h"
#include "categoryclient/md5_checksum.h"
#include "platform/socket.h"
#include "support/exceptions.h"
#include "testing/scripted_peer.h"

namespace {

using tcp_connection::BuildFrame;
using tcp_connection::CTcpConnection;
using testing_support::Loopback;
using testing_support::ScriptedTcpPeer;

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Low byte first, as the frame's integers travel: U32(12) gives 0C 00 00 00.
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Md5(const Bytes& data) {
  Bytes digest(16);
  tcp_connection::MD5::CMD5Checksum().GetMD5(data.data(), data.size(), digest.data());
  return digest;
}

// Everything a client sends, as the peer received it until the client closed.
Bytes Capture(const std::function<void(CTcpConnection&)>& use) {
  // The peer's handler fills this under the lock, but the return below reads it without one. That
  // relies on the peer having ended with the inner scope, so the scope must stay.
  Bytes seen;
  std::mutex m;
  {
    ScriptedTcpPeer peer([&](int fd) {
      uint8_t buffer[4096];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        std::lock_guard<std::mutex> lock(m);
        seen.insert(seen.end(), buffer, buffer + n);
      }
    });
    CTcpConnection c(Loopback(), peer.port());
    EXPECT_TRUE(c.Connect());
    use(c);
    // Closing makes the peer's recv return 0, which ends its loop; without it the handler would go
    // on waiting for bytes.
    c.Close();
  }
  return seen;
}

TEST(MD5Checksum, GivesTheStandardDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& [input, hex] : cases) {
    const Bytes digest = Md5(Text(input));
    std::string got;
    for (const uint8_t b : digest) {
      // Two digits and the terminating null. The padding in the format matters: the second byte of
      // the digest of "abc" is 0x01 and must show as "01".
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      got += two;
    }
    EXPECT_EQ(got, hex) << input;
  }
}

TEST(TcpConnectionSend, WritesTheFrameBytesExactly) {
  const Bytes liveness = Capture([](CTcpConnection& c) { c.Send(nullptr, 0, 8, 13, 174); });
  // Flags 13 are 8 + 4 + 1: the 4 leaves out the digest and the 8 adds the trailer, which holds
  // type 8, version 1 and id 174 (0xAE) with its low byte first. That makes 12 + 4 = 16 bytes.
  EXPECT_EQ(liveness, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 8, 1, 0xAE, 0x00}));

  const Bytes payload = Text("<msg id=\"789\" host=\"a\"/>");
  const Bytes request = Capture([&](CTcpConnection& c) { c.Send(payload.data(), uint32_t(payload.size()), 2, 12, 0); });
  EXPECT_EQ(request, Cat({U32(uint32_t(payload.size())), U32(0), U32(12), {2, 1, 0, 0}, payload}));

  const Bytes digested = Capture([&](CTcpConnection& c) { c.Send(payload.data(), uint32_t(payload.size()), 2, 0, 0); });
  // Flags 0 turn both choices round: the digest is present and the trailer is not, so type 2 does
  // not appear in the bytes at all.
  EXPECT_EQ(digested, Cat({U32(uint32_t(payload.size())), U32(0), U32(0), Md5(payload), payload}));

  const Bytes empty = Capture([&](CTcpConnection& c) { c.Send(nullptr, 0, 2, 0, 0); });
  EXPECT_EQ(empty, Cat({U32(0), U32(0), U32(0), Bytes(16, 0)})) << "no payload: a digest of zeros";
}

TEST(TcpConnectionSend, CompressedFrameCarriesBothLengthsAndTheDigestOfWhatTravels) {
  const Bytes payload = Text(std::string(300, 'x') + "tail");
  const Bytes frame = Capture([&](CTcpConnection& c) { c.Send(payload.data(), uint32_t(payload.size()), 0, 2, 0); });
  // With flags 2 alone the payload starts at 12 + 16 = 28: header and digest, no trailer. The
  // assertion also guards the fixed offsets used below.
  ASSERT_GE(frame.size(), 28u);
  const tcp_connection::FrameHeader h = tcp_connection::DecodeFrameHeader(frame.data());
  EXPECT_EQ(h.flags, 2u);
  EXPECT_EQ(h.uncompressedLength, payload.size());
  ASSERT_EQ(frame.size(), 28u + h.payloadLength);
  const Bytes packed(frame.begin() + 28, frame.end());
  EXPECT_EQ(Bytes(frame.begin() + 12, frame.begin() + 28), Md5(packed));
  Bytes unpacked(payload.size());
  // In and out for zlib: the room available before the call, the bytes written after it. The
  // buffer is exactly as long as the original 304 bytes.
  uLongf size = unpacked.size();
  ASSERT_EQ(uncompress(unpacked.data(), &size, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(unpacked, payload);
}

// What Receive made of a reply.
struct Outcome {
  // The kind is part of the comparison, so a socket code never passes for a zlib code of the same
  // number.
  enum Kind { kPayload, kSocket, kDeCompress } kind;
  uint32_t code = 0;
  Bytes payload;
  bool operator==(const Outcome& o) const { return kind == o.kind && code == o.code && payload == o.payload; }
};

// Used by the test framework to print a mismatch. A payload shows as its size, since the largest
// one would flood the output, and a negative zlib code shows unsigned: -3 prints as 4294967293.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.kind == Outcome::kPayload ? "payload of " : o.kind == Outcome::kSocket ? "socket " : "zlib ")
            << (o.kind == Outcome::kPayload ? o.payload.size() : o.code);
}

Outcome Payload(const Bytes& p) { return {Outcome::kPayload, 0, p}; }
Outcome Socket(uint32_t code) { return {Outcome::kSocket, code, {}}; }
Outcome DeCompress(int code) { return {Outcome::kDeCompress, static_cast<uint32_t>(code), {}}; }

// Sends a request frame (type 2, id 0) and receives what `serve` writes back once it has
// read the request.
Outcome Exchange(const std::function<void(int fd)>& serve, const tcp_connection::ConnectionTimeouts& timeouts = {}) {
  const Bytes request = Text("r");
  ScriptedTcpPeer peer([&](int fd) {
    // Header, trailer and one payload byte, with no room for a digest, so this size is right only
    // while kRequestFlags asks for none and for no compression.
    Bytes in(frame::kHeaderSize + frame::kTrailerSize + request.size());
    if (!ReceiveExactly(fd, in.data(), in.size())) return;
    serve(fd);
    // Keeps the handler running until the client closes. If the stream ended when `serve`
    // returned, a silent server could show as code 0, the peer closing, and not as a time-out,
    // code 1.
    testing_support::DrainUntilClosed(fd);
  });
  CTcpConnection c(Loopback(), peer.port(), timeouts);
  EXPECT_TRUE(c.Connect());
  try {
    c.Send(request.data(), uint32_t(request.size()), frame::kRequestType, frame::kRequestFlags, frame::kRequestId);
    Bytes out;
    c.Receive(out);
    return Payload(out);
  } catch (const QEB::ExceptionSocket& e) {
    return Socket(e.code);
  } catch (const QEB::ExceptionDeCompress& e) {
    return DeCompress(static_cast<int>(e.code));
  }
}

// Writes the reply and ends the stream, so that a short reply shows as the peer closing.
Outcome Reply(const Bytes& bytes) {
  return Exchange([&](int fd) {
    SendAll(fd, bytes.data(), bytes.size());
    shutdown(fd, SHUT_WR);
  });
}

Bytes Packed(const Bytes& p) { return tcp_connection::CompressPayload(p.data(), p.size()); }

TEST(TcpConnectionReceive, RefusesFaultyFrames) {
  const Bytes hello = Text("hello");
  const Bytes echo = {2, 1, 0, 0};
  const Bytes packed = Packed(hello);
  // Exactly at the limit, so that this case and the one a byte over it pin the boundary from both
  // sides.
  const Bytes big(frame::kMaxPayloadLength, 'b');
  struct Case {
    const char* what;
    Bytes reply;
    Outcome outcome;
  };
  // Several replies stop right after the header or trailer. Their codes 1 and 2, where a closed
  // stream would give 0, show that the frame is refused before its payload is read. "Inflates past
  // its length" declares 4 bytes for the 5 of "hello". The last case sends 8 of the 12 header
  // bytes, so ReadExact meets the end of the stream and gives 0.
  const std::vector<Case> cases = {
      {"plain with digest and echo", BuildFrame(hello.data(), 5, 0, 8, 2, 0), Payload(hello)},
      {"compressed with digest", BuildFrame(packed.data(), uint32_t(packed.size()), 5, 10, 2, 0), Payload(hello)},
      {"largest payload", Cat({U32(uint32_t(big.size())), U32(0), U32(12), echo, big}), Payload(big)},
      {"payload over the limit", Cat({U32(frame::kMaxPayloadLength + 1), U32(0), U32(12), echo}), Socket(2)},
      {"inflates past the limit", Cat({U32(5), U32(frame::kMaxUncompressedLength + 1), U32(14), echo}), Socket(2)},
      {"compressed without a length", Cat({U32(5), U32(0), U32(14)}), Socket(1)},
      {"length without compression", Cat({U32(5), U32(5), U32(12), echo, hello}), Socket(1)},
      {"digest mismatch", Cat({U32(5), U32(0), U32(8), Bytes(16, 7), echo, hello}), Socket(1)},
      {"empty payload, digest not checked", Cat({U32(0), U32(0), U32(8), Bytes(16, 7), echo}), Payload({})},
      {"echo of another id", Cat({U32(5), U32(0), U32(12), {2, 1, 1, 0}, hello}), Socket(1)},
      {"echo of another type", Cat({U32(5), U32(0), U32(12), {3, 1, 0, 0}, hello}), Socket(1)},
      {"echo of version 2", Cat({U32(5), U32(0), U32(12), {2, 2, 0, 0}, hello}), Socket(1)},
      {"bad zlib data", BuildFrame(hello.data(), 5, 10, 10, 2, 0), DeCompress(Z_DATA_ERROR)},
      {"inflates past its length", BuildFrame(packed.data(), uint32_t(packed.size()), 4, 10, 2, 0),
       DeCompress(Z_BUF_ERROR)},
      {"peer closes inside the frame", Cat({U32(5), U32(0)}), Socket(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Reply(c.reply), c.outcome) << c.what;
}

TEST(TcpConnectionReceive, ReadsAFrameThatArrivesInPieces) {
  const Bytes hello = Text("hello, in pieces");
  const Bytes frame = BuildFrame(hello.data(), uint32_t(hello.size()), 0, 8, 2, 0);
  const Outcome got = Exchange([&](int fd) {
    const int on = 1;
    // Turns off the merging of small writes, so the 48 bytes (12 header, 16 digest, 4 trailer, 16
    // payload) tend to arrive one by one and ReadExact has to loop.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (const uint8_t b : frame) {
      SendAll(fd, &b, 1);
      // Only spreads the bytes over several reads; the outcome does not depend on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(got, Payload(hello));
}

TEST(TcpConnectionReceive, SilentServerTimesOutWithCode1) {
  tcp_connection::ConnectionTimeouts timeouts;
  // Shortened to keep the test quick. The peer reads the request and writes nothing, so the first
  // wait of ReadExact runs out.
  timeouts.receiveMs = 100;
  EXPECT_EQ(Exchange([](int) {}, timeouts), Socket(1));
}

TEST(TcpConnection, RefusedConnectionFailsInConnectOrSend) {
  uint16_t port;
  {
    // The peer lives just long enough to supply a port number; once the scope ends, its listener
    // is expected to be gone.
    ScriptedTcpPeer closed([](int) {});
    port = closed.port();
  }
  CTcpConnection c(Loopback(), port);
  // Connect may still return true here, because a refused attempt also makes the socket writable.
  // The refusal then has to surface as an exception from Send or Receive, and either way counts.
  bool failed = !c.Connect();
  if (!failed) {
    try {
      c.Send(nullptr, 0, 8, 13, 174);
      Bytes out;
      c.Receive(out);
    } catch (const QEB::ExceptionSocket&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
}

}  // namespace
