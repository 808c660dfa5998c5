/*
 * Tests the update check from the inside out: first the reply parser and the link builder alone,
 * then the DNS way against a scripted UDP peer, then the whole of GetUpdateTRV. The last group
 * uses the UpdateCheck fixture, which points the settings at local servers, and goes through Ask,
 * which turns the out parameters into a comparable Answer. Settings have to be in place before a
 * client or query reads them. LoggedMessages then shows whether the owner logged a failure.
 */
#include "categoryclient/update_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

#include "categoryclient/dns_format.h"
#include "categoryclient/dns_protocol.h"
#include "categoryclient/dns_test_messages.h"
#include "platform/event_log.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/scripted_peer.h"
#include "testing/soap_test_peer.h"

namespace {

using soap_test::Envelope;
using soap_test::Http;
using soap_test::WebPeer;
using testing_support::CategoryService;
using testing_support::Loopback;
using testing_support::ScriptedTcpPeer;
using testing_support::ScriptedUdpPeer;
using testing_support::SetSetting;

// The result and the updates are separate arguments, so a case can pair a refused result with a
// complete update and show that the result alone decides.
std::string UpdatesReply(const std::string& result, const std::string& updates) {
  return Envelope("<GetUpdatesResponse xmlns=\"http://ns.test/GMB\"><GetUpdatesResult>" + result +
                  "</GetUpdatesResult><updates>" + updates + "</updates></GetUpdatesResponse>");
}

std::string Info(const std::string& children) { return "<UpdateInfo>" + children + "</UpdateInfo>"; }

// The version 33620000 is 0x02010020, a value no default in these tests shares.
const std::string kFullInfo =
    Info("<Type>6</Type><Critical>true</Critical><Version>33620000</Version><FileLink>http://x/s.msi</FileLink>");

TEST(UpdateReply, ReadsTheFirstUpdateAndRefusesWhatIsIncomplete) {
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
    UpdateRecord expected;  // from a record that started as {-1, -1, false, "old"}
  };
  // "5x" shows that trailing letters are dropped, and the empty FileLink that an empty element
  // replaces "old" while a missing one fails. The two incomplete updates show the reading order:
  // without FileLink the type, critical flag and version are already written when it gives false,
  // and without Type nothing is.
  const Case cases[] = {
      {"no update", UpdatesReply("0", ""), true, {-1, -1, false, u"old"}},
      {"a full update", UpdatesReply("0", kFullInfo), true, {6, 33620000, true, u"http://x/s.msi"}},
      {"only the first update counts",
       UpdatesReply("0", kFullInfo + Info("<Type>1</Type><Critical>false</Critical><Version>1</Version>"
                                          "<FileLink>l</FileLink>")),
       true, {6, 33620000, true, u"http://x/s.msi"}},
      {"Critical other than \"true\"",
       UpdatesReply("0", Info("<Type>6</Type><Critical>True</Critical><Version>5x</Version><FileLink/>")), true,
       {6, 5, false, u""}},
      {"no FileLink keeps what came before it",
       UpdatesReply("0", Info("<Type>7</Type><Critical>true</Critical><Version>9</Version>")), false,
       {7, 9, true, u"old"}},
      {"no Type", UpdatesReply("0", Info("<Critical>true</Critical><Version>9</Version><FileLink>l</FileLink>")),
       false, {-1, -1, false, u"old"}},
      {"a result other than 0", UpdatesReply("1", kFullInfo), false, {-1, -1, false, u"old"}},
      {"a result of 00", UpdatesReply("00", kFullInfo), false, {-1, -1, false, u"old"}},
      {"no result", Envelope("<GetUpdatesResponse><updates>" + kFullInfo + "</updates></GetUpdatesResponse>"), false,
       {-1, -1, false, u"old"}},
      {"not XML", "<s:Envelope>", false, {-1, -1, false, u"old"}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, with values no reply carries, so a field that was left alone can be
    // told from one that was written.
    UpdateRecord record{-1, -1, false, u"old"};
    EXPECT_EQ(ParseGetUpdatesResponse(CString::FromUtf8(c.reply), record), c.ok) << c.what;
    EXPECT_EQ(record.type, c.expected.type) << c.what;
    EXPECT_EQ(record.version, c.expected.version) << c.what;
    EXPECT_EQ(record.critical, c.expected.critical) << c.what;
    EXPECT_EQ(record.fileLink, c.expected.fileLink) << c.what;
  }
}

TEST(SetupUrl, ShowsTheVersionInLowerCaseHexadecimal) {
  SetSetting(settings::kUpdateHost, u"upd.test");
  // The leading zero of 0x02010007 is not shown, so the name has seven digits.
  EXPECT_EQ(MakeSetupUrl(0x02010007), u"http://upd.test/download/OrvanexProSetup_2010007.msi");
  EXPECT_EQ(MakeSetupUrl(0), u"http://upd.test/download/OrvanexProSetup_0.msi");
  EXPECT_EQ(MakeSetupUrl(-1), u"http://upd.test/download/OrvanexProSetup_ffffffff.msi");
}

TEST(UpdateDns, TakesTheVersionFromTheFirstTwoRecords) {
  SetSetting(settings::kUpdateHost, u"upd.test");
  using Octets = std::vector<uint8_t>;
  struct Case {
    std::vector<Octets> records;
    bool ok;
    bool critical;
    int32_t version;
  };
  // The second case has 127 only in its second record; its version bytes 00 01 00 01 give
  // 0x00010001. In the third, four octets of 255 make -1, the 2 after 127 is not critical, and the
  // third record, which would say critical, is ignored. The last three fail for too few records or
  // no 127.
  const Case cases[] = {
      {{{127, 1, 2, 1}, {127, 0, 0, 7}}, true, true, 0x02010007},
      // 127 in the second record is enough.
      {{{10, 0, 0, 1}, {127, 0, 0, 1}}, true, false, 0x00010001},
      {{{127, 2, 255, 255}, {9, 9, 255, 255}, {127, 1, 0, 0}}, true, false, -1},
      {{{127, 1, 2, 1}}, false, false, 0},
      {{{10, 1, 2, 1}, {10, 0, 0, 7}}, false, false, 0},
      {{}, false, false, 0},
  };
  for (const Case& c : cases) {
    std::mutex m;
    std::string asked;
    uint16_t askedType = 0;
    ScriptedUdpPeer server([&](int fd, const std::vector<uint8_t>& query, const sockaddr_in& from) {
      std::vector<std::vector<uint8_t>> answers;
      // Answers keep the order of the case, which the version depends on.
      for (const Octets& o : c.records) answers.push_back(dns_test::ARecord(o[0], o[1], o[2], o[3]));
      const std::vector<uint8_t> reply = dns_test::ReplyTo(query, answers);
      {
        // The question is stored before the reply goes out, so it is there by the time the query
        // returns. The lock is needed because the handler and the test body both use these
        // variables.
        std::lock_guard<std::mutex> lock(m);
        DnsQuestion question;
        if (ReadDnsQuestion(query.data(), query.size(), question)) {
          asked = question.name;
          askedType = question.type;
        }
      }
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    });
    // Type 3 is a marker that the check at the end of the loop expects to find unchanged.
    UpdateRecord record{3, 0, false, u""};
    const bool ok = QueryUpdateByDns(record, Loopback(), server.port(), u"version.upd.test");
    EXPECT_EQ(ok, c.ok) << c.records.size();
    {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_EQ(asked, "version.upd.test");
      EXPECT_EQ(askedType, dns::kTypeA);
    }
    // After a failure the record holds nothing a caller may use, so its fields are not compared.
    if (!ok) continue;
    EXPECT_EQ(record.critical, c.critical);
    EXPECT_EQ(record.version, c.version);
    EXPECT_EQ(record.fileLink, MakeSetupUrl(c.version));
    EXPECT_EQ(record.type, 3) << "the DNS way leaves the type alone";
  }
}

// The administration object the check runs for, logging through a registered writer.
class Owner : public UpdateCheckOwner {
 public:
  explicit Owner(int32_t version = 0x02000000) : version_(version), log_(kSourceServiceTarnwick) { log_.Register(); }
  int32_t ComponentVersion() override { return version_; }
  CEventLogWriter& EventLog() override { return log_; }

 private:
  int32_t version_;
  CEventLogWriter log_;
};

struct Answer {
  HRESULT hr;
  INT version;
  VARIANT_BOOL critical;
  bool urlNull;
  std::u16string url;
};

Answer Ask(CCategoryServiceClient& client, Owner& owner) {
  // Starting values that no answer gives: VARIANT_TRUE is -1 and VARIANT_FALSE is 0, so a critical
  // of 7 or a version of -7 means the parameter was never written.
  Answer a{E_UNEXPECTED, -7, 7, false, u""};
  // An out parameter is written, never freed, by the callee.
  BSTR stale = SysAllocString(u"stale");
  BSTR url = stale;
  a.hr = GetUpdateTRV(owner, &a.version, &a.critical, &url, client);
  // Kept apart from the text, because a null url and an empty one would both leave `url` empty
  // here.
  a.urlNull = url == nullptr;
  if (url != nullptr) a.url.assign(url, SysStringLen(url));
  // If the call left the parameter alone, `url` still is `stale`, and freeing both would free one
  // string twice.
  if (url != stale) SysFreeString(url);
  SysFreeString(stale);
  return a;
}

std::vector<std::u16string> LoggedMessages() {
  std::vector<std::u16string> messages;
  // Each entry must be an error from the owner's source, so an entry written by the client through
  // the fixture's own writer would fail the test that reads the log.
  for (const EventLogRecord& r : ReadEventLog()) {
    EXPECT_EQ(r.source, kSourceServiceTarnwick);
    EXPECT_EQ(r.type, kEventError);
    messages.push_back(r.message);
  }
  return messages;
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSetting(settings::kNamespaceHost, u"ns.test");
    SetSetting(settings::kUpdateHost, u"upd.test");
    SetSetting(settings::kUpdateLookupName, u"version.upd.test");
    // Short, so that a lookup with no answer does not hold up the tests.
    SetSetting(settings::kDnsQueryTimeout, 100);
  }
  static void UseWebService(uint16_t port) {
    SetSetting(settings::kWebServiceHost, u"127.0.0.1");
    SetSetting(settings::kWebServicePort, port);
  }
  static void UseDns(uint16_t port) {
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, port);
  }

  // The client's companions, as the module context lends them.
  ServiceStateEvents events_;
  // Its source differs from the one Owner logs under, which lets LoggedMessages tell the two
  // writers apart.
  CEventLogWriter log_{kSourceTarnwick};
};

TEST_F(UpdateCheck, AsksTheWebServiceWithClientTypeAndVersion) {
  WebPeer web(Http(UpdatesReply("0", kFullInfo)));
  UseWebService(web.port());
  UpdateRecord record;
  // An empty host and port 0 mean no proxy, so the request goes straight to the peer.
  ASSERT_TRUE(QueryUpdateBySoap(0x02000000, record, u"", 0));
  EXPECT_EQ(record.version, 33620000);
  const std::vector<std::string> requests = web.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string body = soap_test::RequestBody(requests[0]);
  // The version travels in decimal: 0x02000000 is 33554432. The match covers the whole body
  // element, so the order of the two children and the namespace are checked as well.
  EXPECT_NE(body.find("<soap:Body><GetUpdates xmlns=\"http://ns.test/GMB\"><clientType>6</clientType>"
                      "<clientVersion>33554432</clientVersion></GetUpdates></soap:Body>"),
            std::string::npos)
      << body;
  EXPECT_NE(requests[0].find("SOAPAction: \"http://ns.test/GMB/WebGMB/GetUpdates\"\r\n"), std::string::npos);
}

TEST_F(UpdateCheck, WebServiceAnswerReachesTheCaller) {
  struct Case {
    std::vector<std::string> serviceArguments;
    INT version;
    VARIANT_BOOL critical;
    std::u16string url;
  };
  // No DNS server is selected in this test, so both answers must come from the web service alone.
  // In the second case the record keeps its defaults, and the url must be empty but not null.
  const Case cases[] = {
      {{"--update", "33620000,1,http://dl.test/setup.msi"}, 33620000, VARIANT_TRUE, u"http://dl.test/setup.msi"},
      // An answer without an update: version 0 and an empty link, not a failure.
      {{}, 0, VARIANT_FALSE, u""},
  };
  for (const Case& c : cases) {
    CategoryService service(c.serviceArguments);
    UseWebService(service.httpPort());
    CCategoryServiceClient client(events_, log_);
    Owner owner;
    const Answer a = Ask(client, owner);
    EXPECT_EQ(a.hr, S_OK) << c.version;
    EXPECT_EQ(a.version, c.version);
    EXPECT_EQ(a.critical, c.critical) << c.version;
    EXPECT_FALSE(a.urlNull) << c.version;
    EXPECT_EQ(a.url, c.url);
  }
  EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(UpdateCheck, DnsServerAnswersWhenTheWebServiceFails) {
  struct Case {
    const char* what;
    std::vector<std::string> serviceArguments;
    std::string webReply;  // empty: the web service closes the connection unanswered
  };
  SetSetting(settings::kLookupSuffix, u".cat.test");
  // The service is given version 33619975, which is 0x02010007, and a link. DNS records have no
  // place for the link, so the expected url is the one MakeSetupUrl builds from the UpdateHost
  // setting.
  const std::vector<std::string> offer = {"--update", std::to_string(0x02010007) + ",1,http://ignored.test/",
                                          "--update-name", "version.upd.test"};
  std::vector<std::string> withSuffix = offer;
  withSuffix.insert(withSuffix.end(), {"--suffix", ".cat.test"});
  // The second reply fails only at its missing FileLink, after critical false and version 1 were
  // stored. The expected VARIANT_TRUE and 0x02010007 show that the DNS answer replaces them.
  const Case cases[] = {
      {"web service unreachable, names as they are", offer, ""},
      {"an update without FileLink, names with the suffix", withSuffix,
       Http(UpdatesReply("0", Info("<Type>6</Type><Critical>false</Critical><Version>1</Version>")))},
  };
  for (const Case& c : cases) {
    CategoryService service(c.serviceArguments);
    UseDns(service.dnsPort());
    WebPeer web(c.webReply, true);
    UseWebService(web.port());
    CCategoryServiceClient client(events_, log_);
    // The DNS way needs a selected server. Without this call the first check would end in the
    // default answer, as the next test shows.
    ASSERT_TRUE(client.SelectCategoryServer(u"", 0, u"", 0)) << c.what;
    Owner owner;
    const Answer a = Ask(client, owner);
    EXPECT_EQ(a.hr, S_OK) << c.what;
    EXPECT_EQ(a.version, 0x02010007) << c.what;
    EXPECT_EQ(a.critical, VARIANT_TRUE) << c.what;
    EXPECT_EQ(a.url, u"http://upd.test/download/OrvanexProSetup_2010007.msi") << c.what;
  }
  // Falling back to DNS is not an error, so nothing may be logged when it succeeds.
  EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(UpdateCheck, WithoutADnsServerTheClientSelectsAndTheDefaultIsAnswered) {
  CategoryService service({"--update", "33620000,0,http://dl.test/s.msi", "--update-name", "version.upd.test"});
  // Its handler returns without answering, so the SOAP call fails and the check has to turn to
  // DNS.
  ScriptedTcpPeer closing([](int) {});
  UseWebService(closing.port());
  UseDns(service.dnsPort());
  CCategoryServiceClient client(events_, log_);  // nothing selected yet
  Owner owner;
  const Answer a = Ask(client, owner);
  // The failed check still returns S_OK; the default version, the null url and the single log
  // entry are what mark it.
  EXPECT_EQ(a.hr, S_OK);
  EXPECT_EQ(a.version, kDefaultUpdateVersion);
  EXPECT_EQ(a.critical, VARIANT_FALSE);
  EXPECT_TRUE(a.urlNull);
  EXPECT_EQ(LoggedMessages(), std::vector<std::u16string>{kUpdateFailedMessage});

  // The failed check let the client select, so the next one finds the DNS server.
  CategoryClientSettings s;
  ASSERT_TRUE(client.CopySettings(s));
  EXPECT_EQ(s.state, kServerDns);
  // Same client, no explicit selection in between: the version now comes from the server that the
  // failed check selected. Here 33620000 travels as the bytes 02 01 in one record and 00 20 in the
  // other.
  const Answer again = Ask(client, owner);
  EXPECT_EQ(again.version, 33620000);
  EXPECT_EQ(again.critical, VARIANT_FALSE);
}

TEST_F(UpdateCheck, NullOutPointerGivesEPointer) {
  CCategoryServiceClient client(events_, log_);
  Owner owner;
  INT version = 0;
  VARIANT_BOOL critical = 0;
  BSTR url = nullptr;
  // Each call has one null pointer and two valid ones, so every part of the condition is tested by
  // itself. No server is started, because the refusal comes before any query.
  EXPECT_EQ(GetUpdateTRV(owner, nullptr, &critical, &url, client), E_POINTER);
  EXPECT_EQ(GetUpdateTRV(owner, &version, nullptr, &url, client), E_POINTER);
  EXPECT_EQ(GetUpdateTRV(owner, &version, &critical, nullptr, client), E_POINTER);
}

}  // namespace
