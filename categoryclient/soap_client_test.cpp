/*
 * Tests the SOAP client against local peers that record requests and send scripted replies, and
 * against the category service of the test support. The fixture's settings point the client at a
 * peer, and since Connect reads them, they have to be set before the first call. The SoapReply
 * tests need no network: they hand reply texts straight to the parsing functions. The rest cover
 * the exact bytes sent, reply framing, time-outs, proxy choice, calls out of order and use by
 * several threads.
 */
#include "categoryclient/soap_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "categoryclient/soap_format.h"
#include "platform/socket.h"
#include "support/exceptions.h"
#include "testing/category_service.h"
#include "testing/scripted_peer.h"
#include "testing/soap_test_peer.h"

namespace {

using soap_test::Envelope;
using soap_test::Http;
using soap_test::WebPeer;
using testing_support::ScriptedTcpPeer;
using testing_support::SetSetting;

// Spelled out rather than built from the soap constants, so that a changed constant shows up as a
// difference in the bytes sent.
const char* const kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<soap:Body>";
const char* const kEnvelopeEnd = "</soap:Body></soap:Envelope>";

// The result and the Category elements go in unescaped, so a test can place any markup or
// malformed number there.
std::string CategoriesReply(const std::string& result, const std::string& ids) {
  return Envelope("<GetUrlCategoriesResponse xmlns=\"http://ns.test/GMB\"><GetUrlCategoriesResult>" + result +
                  "</GetUrlCategoriesResult><categories>" + ids + "</categories></GetUrlCategoriesResponse>");
}

const std::string kCheckServerOk =
    Envelope("<CheckServerResponse><CheckServerResult>0</CheckServerResult></CheckServerResponse>");

class SoapClient : public ::testing::Test {
 protected:
  // Fixes the namespace host, which makes the namespace and the SOAPAction in the expected
  // requests predictable.
  void SetUp() override { SetSetting(settings::kNamespaceHost, u"ns.test"); }
  static void UseWebService(uint16_t port, const CString& host = u"127.0.0.1") {
    SetSetting(settings::kWebServiceHost, host);
    SetSetting(settings::kWebServicePort, port);
  }
};

// Starts at the first line break, which skips the request line, and stops at the blank line that
// ends the headers. "POST ...", "A: 1" and "B: 2" give the set {"A: 1", "B: 2"}, so the order of
// the headers does not matter to the tests.
std::set<std::string> HeaderLines(const std::string& request) {
  std::set<std::string> lines;
  const size_t end = request.find("\r\n\r\n");
  for (size_t p = request.find("\r\n"); p < end; p = request.find("\r\n", p + 2)) {
    lines.insert(request.substr(p + 2, request.find("\r\n", p + 2) - p - 2));
  }
  return lines;
}

TEST_F(SoapClient, PostsTheExactRequest) {
  WebPeer web(Http(kCheckServerOk));
  UseWebService(web.port());
  ASSERT_TRUE(CheckServer(u"", 0));
  const auto requests = web.requests();
  // The probe must cost one request, with no second try.
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  EXPECT_EQ(r.substr(0, r.find("\r\n")), "POST /main.svc HTTP/1.1");
  const std::string body = std::string(kEnvelopeStart) + "<CheckServer xmlns=\"http://ns.test/GMB\"></CheckServer>" +
                           kEnvelopeEnd;
  EXPECT_EQ(soap_test::RequestBody(r), body);
  const std::set<std::string> headers = HeaderLines(r);
  for (const std::string& expected : {
           std::string("Content-Type: text/xml; charset=\"utf-8\""),
           std::string("SOAPAction: \"http://ns.test/GMB/WebGMB/CheckServer\""),
           std::string("User-Agent: OrvanexRequest"),
           std::string("Accept: text/*, application/soap+xml"),
           "Host: 127.0.0.1:" + std::to_string(web.port()),
           "Content-Length: " + std::to_string(body.size()),
       }) {
    EXPECT_EQ(headers.count(expected), 1u) << expected;
  }
  // Searching backwards from position 0 can match only at the start of the line, so this fails
  // only for a header that begins with "Expect:".
  for (const std::string& h : headers) EXPECT_NE(h.rfind("Expect:", 0), 0u) << h;
}

// The address holds & and <, which would break the XML if they went out unescaped. The reply's
// code 3 shows that the exchange also completes.
TEST_F(SoapClient, SendsTheAddressAsCharacterData) {
  WebPeer web(Http(CategoriesReply("0", "<Category><Id>3</Id></Category>")));
  UseWebService(web.port());
  CSoapCategoryClient client;
  CategoryCodes codes;
  ASSERT_EQ(client.GetUrlCategories(u"a&b<c.com", codes, u"", 0), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, CategoryCodes{3});
  const std::string r = web.requests().at(0);
  EXPECT_EQ(soap_test::RequestBody(r),
            std::string(kEnvelopeStart) +
                "<GetUrlCategories xmlns=\"http://ns.test/GMB\"><URL>a&amp;b&lt;c.com</URL></GetUrlCategories>" +
                kEnvelopeEnd);
  EXPECT_EQ(HeaderLines(r).count("SOAPAction: \"http://ns.test/GMB/WebGMB/GetUrlCategories\""), 1u);
}

TEST(SoapReply, CheckServerTakesOnlyTheSingleCharacterZero) {
  auto reply = [](const std::string& result) {
    return CString::FromUtf8(
        Envelope("<CheckServerResponse><CheckServerResult>" + result + "</CheckServerResult></CheckServerResponse>"));
  };
  EXPECT_TRUE(ReadCheckServerReply(reply("0")));
  for (const char* result : {" 0", "00", "", "1"}) EXPECT_FALSE(ReadCheckServerReply(reply(result))) << result;
  // The result is "0", but the envelope's prefix is "soap" where the result path asks for "s", so
  // no result is found.
  EXPECT_FALSE(ReadCheckServerReply(u"<soap:Envelope><soap:Body><CheckServerResponse><CheckServerResult>0"
                                    u"</CheckServerResult></CheckServerResponse></soap:Body></soap:Envelope>"));
  EXPECT_FALSE(ReadCheckServerReply(CString::FromUtf8(Envelope("<CheckServerResponse/>"))));
  EXPECT_FALSE(ReadCheckServerReply(u"not xml"));
  EXPECT_FALSE(ReadCheckServerReply(u""));
}

TEST(SoapReply, UrlCategoriesReadTheResultAsANumber) {
  struct Case {
    std::string reply;
    bool ok;
    CategoryCodes codes;
  };
  // The third Id is not a number and is expected as 0, so a bad code keeps its place in the list
  // instead of being dropped.
  const std::string ids = "<Category><Id>12</Id></Category><Category><Id>7</Id></Category><Category><Id>x</Id>"
                          "</Category>";
  // Results that read as 0 are accepted: "00", " -0" and even the empty text. A result of 1, a
  // missing result element and an envelope with the wrong prefix are refused.
  const Case cases[] = {
      {CategoriesReply("0", ids), true, {12, 7, 0}},
      {CategoriesReply("00", ""), true, {}},
      {CategoriesReply("", ""), true, {}},
      {CategoriesReply(" -0", "<Category><Id>-1</Id></Category>"), true, {-1}},
      {CategoriesReply("1", ids), false, {42}},
      {Envelope("<GetUrlCategoriesResponse/>"), false, {42}},
      {"<soap:Envelope><soap:Body><GetUrlCategoriesResponse><GetUrlCategoriesResult>0</GetUrlCategoriesResult>"
       "</GetUrlCategoriesResponse></soap:Body></soap:Envelope>",
       false, {42}},
  };
  for (const Case& c : cases) {
    // The 42 is a marker: refused replies must leave it in place, while accepted ones replace it,
    // even with an empty list.
    CategoryCodes codes{42};
    EXPECT_EQ(ReadUrlCategoriesReply(CString::FromUtf8(c.reply), soap::kUrlCategoriesResultPath, soap::kCategoryPath,
                                     codes),
              c.ok)
        << c.reply;
    EXPECT_EQ(codes, c.codes) << c.reply;
  }
}

// The client never looks at the HTTP status, so a 500 with a good body counts as an answer. A
// Content-Length of 0 is an error while reading, invalid UTF-8 decodes to the empty text and so
// fails to parse, and the padded reply exceeds the 1 MiB limit by the length of the good one. Only
// whether the lookup was answered is compared, not which failure it was.
TEST_F(SoapClient, ReadsRepliesWhateverTheirFramingAndStatus) {
  const std::string good = CategoriesReply("0", "<Category><Id>9</Id></Category>");
  struct Case {
    const char* what;
    std::string reply;
    bool close;
    bool ok;
  };
  const Case cases[] = {
      {"with a length", Http(good), false, true},
      {"without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + good, true, true},
      {"a fault status", Http(good, "", 500), false, true},
      {"a length of 0", Http(""), false, false},
      {"invalid UTF-8", Http("\xC0\xAF" + good), false, false},
      {"over the size cap", Http(good + std::string(kMaxSoapReplyBytes, ' ')), false, false},
  };
  for (const Case& c : cases) {
    WebPeer web(c.reply, c.close);
    UseWebService(web.port());
    CSoapCategoryClient client;
    CategoryCodes codes;
    EXPECT_EQ(client.GetUrlCategories(u"example.com", codes, u"", 0) == LookupOutcome::kAnswered, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(codes, CategoryCodes{9}) << c.what;
    }
  }
}

TEST_F(SoapClient, SilentServerFailsAfterTheRequestTimeOut) {
  // Set before the client is built, because the time limits are read when the internet handle is
  // opened. The peer accepts and reads but never replies, so only this limit of 200 ends the call.
  SetSetting(settings::kWebServiceRequestTimeout, 200);
  ScriptedTcpPeer silent([](int fd) { testing_support::DrainUntilClosed(fd); });
  UseWebService(silent.port());
  CSoapCategoryClient client;
  CategoryCodes codes;
  EXPECT_EQ(client.GetUrlCategories(u"example.com", codes, u"", 0), LookupOutcome::kTransportFailed);
  EXPECT_FALSE(client.IsConnected()) << "a failed call disconnects";
  EXPECT_FALSE(CheckServer(u"", 0));
}

// The two peers answer with different codes, 1 from the web service and 2 from the proxy, so the
// code tells which way a request went.
TEST_F(SoapClient, UsesOnlyTheProxyItIsGiven) {
  WebPeer web(Http(CategoriesReply("0", "<Category><Id>1</Id></Category>")));
  WebPeer proxy(Http(CategoriesReply("0", "<Category><Id>2</Id></Category>")));
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Names the proxy in the usual environment variables, so a client that honoured them would
  // return code 2 in the direct lookups.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, proxyUrl.c_str(), 1);
  UseWebService(web.port());
  CSoapCategoryClient client;
  CategoryCodes codes;
  ASSERT_EQ(client.GetUrlCategories(u"example.com", codes, u"127.0.0.1", 0), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, CategoryCodes{1}) << "a proxy without a port is no proxy, and the environment's is not used";
  ASSERT_EQ(client.GetUrlCategories(u"example.com", codes, u"", proxy.port()), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, CategoryCodes{1}) << "a port without a host is no proxy";
  EXPECT_TRUE(client.IsConnected());
  ASSERT_EQ(client.GetUrlCategories(u"example.com", codes, u"127.0.0.1", proxy.port()), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, CategoryCodes{2});
  const auto viaProxy = proxy.requests();
  ASSERT_EQ(viaProxy.size(), 1u);
  // A request through a proxy carries the full address of the target, not just its path.
  EXPECT_EQ(viaProxy[0].substr(0, viaProxy[0].find("\r\n")),
            "POST http://127.0.0.1:" + std::to_string(web.port()) + "/main.svc HTTP/1.1");
  // Two direct lookups reached the web service; the third went to the proxy, which answered it
  // itself.
  EXPECT_EQ(web.requests().size(), 2u);
  client.SetProxy(u"127.0.0.1", proxy.port());
  EXPECT_TRUE(client.IsConnected()) << "the same proxy touches nothing";
  // The port only has to differ. SetProxy opens a new internet handle but does not connect, so
  // nothing has to listen there.
  client.SetProxy(u"127.0.0.1", proxy.port() + 1);
  EXPECT_FALSE(client.IsConnected()) << "another proxy drops the connection";
}

// The constructor opens only the internet handle. Send therefore finds no connection and
// ReadResponse no request, and both raise code 1 before any network traffic.
TEST_F(SoapClient, CallsOutOfOrderRaiseCode1) {
  CSoapClient client(u"", 0);
  try {
    client.Send(u"action", u"<x/>");
    ADD_FAILURE() << "Send without a connection";
  } catch (const QEB::ExceptionHttpConnection& e) {
    EXPECT_EQ(e.code, 1u);
  }
  try {
    CString reply;
    client.ReadResponse(reply);
    ADD_FAILURE() << "ReadResponse without a request";
  } catch (const QEB::ExceptionHttpConnection& e) {
    EXPECT_EQ(e.code, 1u);
  }
}

TEST_F(SoapClient, UnreachableWebServiceGivesFalse) {
  uint16_t port;
  {
    // The peer lives just long enough to obtain a port, and once it is gone nothing is expected to
    // listen there.
    ScriptedTcpPeer gone([](int) {});
    port = gone.port();
  }
  UseWebService(port);
  EXPECT_FALSE(CheckServer(u"", 0));
  // A malformed host name has to end as a plain false too, without an exception reaching the
  // caller.
  UseWebService(80, u"bad host/name");
  EXPECT_FALSE(CheckServer(u"", 0));
  CSoapCategoryClient client;
  CategoryCodes codes;
  EXPECT_EQ(client.GetUrlCategories(u"example.com", codes, u"", 0), LookupOutcome::kTransportFailed);
}

TEST_F(SoapClient, TheCategoryServiceAnswersBothOperations) {
  testing_support::CategoryService service({"example.com=5,12,-1,300"});
  service.UseAsWebService();
  EXPECT_TRUE(CheckServer(u"", 0));
  CSoapCategoryClient client;
  CategoryCodes codes;
  // The address differs in case from the service's entry and is still found. The codes -1 and 300
  // show that the client passes numbers on without a range check.
  ASSERT_EQ(client.GetUrlCategories(u"EXAMPLE.com", codes, u"", 0), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, (CategoryCodes{5, 12, -1, 300}));
  // An unknown address is answered with an empty list, which also clears the four codes left from
  // the lookup before.
  ASSERT_EQ(client.GetUrlCategories(u"unknown.example", codes, u"", 0), LookupOutcome::kAnswered);
  EXPECT_TRUE(codes.empty());
  // Through the service as a proxy to a web-service host that does not resolve.
  SetSetting(settings::kWebServiceHost, u"gmb.example.invalid");
  // The new proxy makes SetProxy disconnect, so this call connects again and picks up the changed
  // host. As that name cannot resolve, an answer proves that the request went through the proxy.
  ASSERT_EQ(client.GetUrlCategories(u"example.com", codes, u"127.0.0.1", service.httpPort()), LookupOutcome::kAnswered);
  EXPECT_EQ(codes.size(), 4u);
}

// All threads use one client and thus one set of handles, and only the lock in GetUrlCategories
// keeps their exchanges apart. A mixed-up reply or a failed call would leave the count below 6 x
// 15 = 90.
TEST_F(SoapClient, SharedCategoryClientServesThreadsOneCallAtATime) {
  testing_support::CategoryService service({"example.com=5"});
  service.UseAsWebService();
  CSoapCategoryClient client;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        CategoryCodes codes;
        if (client.GetUrlCategories(u"example.com", codes, u"", 0) == LookupOutcome::kAnswered &&
            codes == CategoryCodes{5})
          ++answered;
      }
    });
  }
  // The threads hold references to the client and the counter, so they must end before the count
  // is read and the locals go.
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 90);
}

}  // namespace
