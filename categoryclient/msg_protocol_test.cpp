/*
 * Drives the category request and the liveness check over real sockets on the loopback address,
 * and the reply parser directly on text. MasterPeer reads one request, keeps it under a mutex and
 * sends back bytes fixed at its construction, so a test can compare both the outcome and what was
 * sent. The last tests use the local category service and a port that nobody listens on.
 */
#include "categoryclient/msg_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <mutex>
#include <optional>

#include "categoryclient/frame.h"
#include "categoryclient/frame_format.h"
#include "platform/socket.h"
#include "support/exceptions.h"
#include "testing/category_service.h"
#include "testing/scripted_peer.h"

namespace {

using testing_support::Loopback;
using testing_support::ScriptedTcpPeer;
using Bytes = std::vector<uint8_t>;

// A master server that reads one request frame, keeps it, and answers with `reply`.
class MasterPeer {
 public:
  explicit MasterPeer(Bytes reply)
      : reply_(std::move(reply)), peer_([this](int fd) {
          tcp_connection::ReceivedFrame frame;
          Bytes payload;
          try {
            tcp_connection::ReadFrame(
                [fd](uint8_t* b, size_t n) {
                  // An ExactReader can report a short read only by throwing. The handler below
                  // ends the exchange whatever the code, so its value does not matter.
                  if (!ReceiveExactly(fd, b, n)) throw QEB::ExceptionSocket(0);
                },
                nullptr, frame, payload);
          } catch (const QEB::ExceptionSocket&) {
            return;
          }
          {
            // The request is stored before the reply goes out, so a client that has received its
            // reply finds it in request().
            std::lock_guard<std::mutex> lock(m_);
            request_ = frame;
            requestPayload_ = payload;
          }
          SendAll(fd, reply_.data(), reply_.size());
          // A reply cut short then shows as the peer closing, not as silence.
          if (!reply_.empty()) shutdown(fd, SHUT_WR);
          // With an empty reply nothing is sent or shut down, so the client sees silence until its
          // own timeout.
          testing_support::DrainUntilClosed(fd);
        }) {}

  uint16_t port() const { return peer_.port(); }
  // Empty until a whole frame has been read, which lets a test tell a missing request from one
  // with zero fields.
  std::optional<tcp_connection::ReceivedFrame> request() {
    std::lock_guard<std::mutex> lock(m_);
    return request_;
  }
  std::string requestText() {
    std::lock_guard<std::mutex> lock(m_);
    return std::string(requestPayload_.begin(), requestPayload_.end());
  }

 private:
  Bytes reply_;
  std::mutex m_;
  std::optional<tcp_connection::ReceivedFrame> request_;
  Bytes requestPayload_;
  // Declared last because its handler uses the members above: they are constructed before it and
  // destroyed after it.
  ScriptedTcpPeer peer_;
};

// A reply frame to the category request carrying `xml`, compressed as the server sends it.
Bytes ReplyFrame(const std::string& xml, uint32_t extraFlags = 0) {
  // Without extra flags these are 2 + 8 = 10, so the frame also has a digest, at bytes 12 to 27.
  return tcp_connection::BuildOutgoingFrame(reinterpret_cast<const uint8_t*>(xml.data()), uint32_t(xml.size()),
                                            frame::kFlagCompressed | frame::kFlagTrailer | extraFlags,
                                            frame::kRequestType, frame::kRequestId);
}

TEST(MsgRequest, EscapesTheHostIntoOneWellFormedElement) {
  const CString host(u"a\"b<c&d'e>");
  EXPECT_EQ(MakeMsgRequestText(host), CString(u"<msg id=\"789\" host=\"a&quot;b&lt;c&amp;d&apos;e&gt;\"/>"));
  XmlDocument document;
  ASSERT_TRUE(document.loadXML(MakeMsgRequestText(host)));
  CString back;
  // Reading the attribute back proves that the escaping loses nothing, which the literal
  // comparison alone does not.
  ASSERT_TRUE(document.documentElement().getAttribute(u"host", back));
  EXPECT_EQ(back, host);
}

TEST(MsgRequest, SendsTheRequestFrameAndJudgesTheReply) {
  struct Case {
    const char* reply;
    bool ok;
    CategoryCodes codes;
  };
  // `codes` is what the caller's vector holds afterwards, also for refused replies. {42} means
  // that the parser never got as far as replacing it; the reply with id 788 did, and still fails.
  const Case cases[] = {
      {"<msg id=\"789\" res=\"true\"><cat>5</cat><cat>12</cat><cat>-1</cat></msg>", true, {5, 12, -1}},
      {"<msg id=\"789\"/>", true, {}},
      {"<msg id=\"789\"><cat>x</cat><cat> 7</cat></msg>", true, {0, 7}},
      {"<msg id=\"788\"><cat>5</cat></msg>", false, {5}},
      {"<msg id=\"789\" auth=\"false\"><cat>5</cat></msg>", false, {42}},
      {"<msg id=\"789\" error=\"true\"/>", false, {42}},
      {"<msg id=\"789\"><error id=\"789\" code=\"0\"/></msg>", false, {42}},
      {"<msg><cat>5</cat></msg>", false, {42}},
      {"<msg id=\"789\"><cat>5</cat></msg><msg id=\"789\"/>", false, {42}},
      {"<error id=\"789\" code=\"0\"/>", true, {42}},  // codes left as they were
      {"<error id=\"789\" code=\"3\" text=\"busy\"/>", false, {42}},
      {"<error id=\"789\"/>", false, {42}},
      {"not xml", false, {42}},
      {"\xC0\xAF<msg id=\"789\"/>", false, {42}},
  };
  for (const Case& c : cases) {
    MasterPeer master(ReplyFrame(c.reply));
    // A marker value that no reply contains, so codes left alone differ from codes replaced by an
    // empty list.
    CategoryCodes codes{42};
    EXPECT_EQ(SendMsgRequest(CMsgXPaths(), Loopback(), master.port(), u"ex\"<.com", codes),
              c.ok ? LookupOutcome::kAnswered : LookupOutcome::kRefused)
        << c.reply;
    EXPECT_EQ(codes, c.codes) << c.reply;
    const auto request = master.request();
    ASSERT_TRUE(request.has_value());
    // 12 is 4 + 8: no digest, but a trailer.
    EXPECT_EQ(request->flags, 12u);
    EXPECT_EQ(request->type, 2);
    EXPECT_EQ(request->id, 0);
    EXPECT_EQ(master.requestText(), "<msg id=\"789\" host=\"ex&quot;&lt;.com\"/>");
  }
}

TEST(MsgRequest, ReplyWithTheLivenessFlagFails) {
  MasterPeer master(ReplyFrame("<msg id=\"789\"><cat>5</cat></msg>", frame::kFlagLiveness));
  CategoryCodes codes;
  EXPECT_EQ(SendMsgRequest(CMsgXPaths(), Loopback(), master.port(), u"example.com", codes), LookupOutcome::kRefused);
}

TEST(MsgRequest, EmptyReplyAndBrokenFramesFail) {
  const std::string hello = "<msg id=\"789\"/>";
  Bytes badDigest = ReplyFrame(hello);
  // Byte 12 is the first of the digest, right behind the header, so the payload no longer matches
  // it.
  badDigest[12] ^= 1;
  // In turn: a valid frame without a payload, a frame with a wrong digest, and five bytes, which
  // end inside the 12-byte header.
  const Bytes replies[] = {
      tcp_connection::BuildFrame(nullptr, 0, 0, frame::kFlagTrailer, frame::kRequestType, frame::kRequestId),
      badDigest,
      Bytes(5, 0),
  };
  for (const Bytes& reply : replies) {
    MasterPeer master(reply);
    CategoryCodes codes;
    // Only "not answered" is asked for, since the cases fail at different stages: the first frame
    // is sound and fails as a message, the other two fail as frames.
    EXPECT_NE(SendMsgRequest(CMsgXPaths(), Loopback(), master.port(), u"example.com", codes), LookupOutcome::kAnswered);
  }
  CategoryCodes codes;
  // Cut to 16 bits this port would be 80, so the test shows that it is rejected and not shortened.
  EXPECT_EQ(SendMsgRequest(CMsgXPaths(), Loopback(), 65536 + 80, u"example.com", codes),
            LookupOutcome::kTransportFailed)
      << "port beyond 16 bits";
}

TEST(MsgReply, ReportsRefusalsAndErrors) {
  const CMsgXPaths paths;
  struct Case {
    const char* reply;
    bool ok;
    int32_t messageId, errorId, code;
    const char16_t* text;
  };
  // `ok` is the parser's return value, not success of the request: several rows are true with a
  // nonzero code. In the third row the error sits inside <msg>, so the message id stays 0 although
  // the element says 789.
  const Case cases[] = {
      {"<msg id=\"789\" error=\"true\"/>", false, 0, 0, 0x1000, u""},
      {"<msg auth=\"false\"/>", true, 0, 0, 0x1001, u""},
      {"<msg id=\"789\"><error id=\"5\" code=\"7\" text=\"no\"/></msg>", true, 0, 5, 7, u"no"},
      {"<error id=\"789\" code=\"0\"/>", true, 789, 789, 0, u""},
      {"<error id=\"12\" code=\"9\" text=\"t\"/>", true, 12, 12, 9, u"t"},
      {"<error/>", false, 0, 0, 0, u""},
  };
  for (const Case& c : cases) {
    MsgReply reply;
    CategoryCodes codes;
    EXPECT_EQ(ParseMsgReply(paths, CString::FromUtf8(c.reply), reply, codes), c.ok) << c.reply;
    EXPECT_EQ(reply.messageId, c.messageId) << c.reply;
    EXPECT_EQ(reply.errorId, c.errorId) << c.reply;
    EXPECT_EQ(reply.code, c.code) << c.reply;
    EXPECT_EQ(reply.text, CString(c.text)) << c.reply;
  }
}

TEST(CheckMasterServer, AliveOnlyForAnEmptyLivenessEcho) {
  const Bytes x = {'x'};
  struct Case {
    const char* what;
    Bytes reply;
    bool alive;
  };
  // Flags 13 are 1 + 4 + 8, the liveness frame; 12 lacks only the liveness bit. Each failing row
  // with a frame departs from the good one in a single respect.
  const Case cases[] = {
      {"empty liveness echo", tcp_connection::BuildFrame(nullptr, 0, 0, 13, 8, 174), true},
      {"with a payload", tcp_connection::BuildFrame(x.data(), 1, 0, 13, 8, 174), false},
      {"echo of id 175", tcp_connection::BuildFrame(nullptr, 0, 0, 13, 8, 175), false},
      {"without the liveness flag", tcp_connection::BuildFrame(nullptr, 0, 0, 12, 8, 174), false},
      {"nothing", {}, false},
  };
  tcp_connection::ConnectionTimeouts timeouts;
  // Bounds the wait in the "nothing" case, where the peer stays silent and keeps the connection
  // open.
  timeouts.receiveMs = 200;
  for (const Case& c : cases) {
    MasterPeer master(c.reply);
    EXPECT_EQ(CheckMasterServer(Loopback(), master.port(), timeouts), c.alive) << c.what;
    const auto request = master.request();
    ASSERT_TRUE(request.has_value()) << c.what;
    EXPECT_EQ(request->flags, 13u);
    EXPECT_EQ(request->type, 8);
    EXPECT_EQ(request->id, 174);
  }
}

TEST(MasterServer, TheCategoryServiceAnswersLookupsAndTheLivenessCheck) {
  // The second entry has no codes after the equals sign: a known host with an empty list.
  testing_support::CategoryService service({"example.com=5,12,-1,300", "quiet.example="});
  EXPECT_TRUE(CheckMasterServer(Loopback(), service.framePort()));
  CategoryCodes codes;
  // The capital letter differs from the entry above, so the lookup has to match hosts regardless
  // of case.
  ASSERT_EQ(SendMsgRequest(CMsgXPaths(), Loopback(), service.framePort(), u"Example.com", codes),
            LookupOutcome::kAnswered);
  EXPECT_EQ(codes, (CategoryCodes{5, 12, -1, 300}));
  EXPECT_EQ(SendMsgRequest(CMsgXPaths(), Loopback(), service.framePort(), u"quiet.example", codes),
            LookupOutcome::kAnswered);
  // The vector still held four codes from the lookup before, so this also shows that an empty
  // answer replaces them.
  EXPECT_TRUE(codes.empty());
}

TEST(MasterServer, NobodyListeningGivesFalse) {
  uint16_t port;
  {
    // The peer is destroyed at the end of this block, which leaves a port number that was just in
    // use but has no listener.
    ScriptedTcpPeer gone([](int) {});
    port = gone.port();
  }
  CategoryCodes codes;
  EXPECT_FALSE(CheckMasterServer(Loopback(), port));
  EXPECT_EQ(SendMsgRequest(CMsgXPaths(), Loopback(), port, u"example.com", codes), LookupOutcome::kTransportFailed);
}

}  // namespace
