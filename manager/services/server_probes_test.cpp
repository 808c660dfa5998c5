/*
 * Runs the DNS and web service probes against loopback peers and checks three things: the returned
 * HRESULT, the traffic the peers saw and the warnings written to the event log. The fixture writes
 * addresses and ports into the settings and the tests then call the probe, so one test can move
 * from peer to peer by calling UseDns or UseWebService again. Warnings pile up within a test,
 * which is why a closing check may list the entries of several failed probes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "manager/services/services_session_fixture.h"
#include "support/product_key.h"
#include "support/settings.h"
#include "testing/category_service.h"
#include "testing/process_objects.h"
#include "testing/scripted_peer.h"
#include "testing/soap_test_peer.h"
#include "testing/wait_until.h"

namespace {

using testing_support::CategoryService;
using testing_support::ServicesSession;
using testing_support::SetSetting;

// Both texts repeat the literals of server_probes.cpp, which are local to that file, so a change
// of wording has to be made in both places.
constexpr const char16_t* kDnsWarning =
    u"DNS сервер НЕ доступен\nПроверьте порт 53 или подождите некоторое время, возможно сервер не отвечает сейчас.";
constexpr const char16_t* kWebWarning =
    u"ГМБ сервер НЕ доступен\nПроверьте порт 8080 или подождите некоторое время, возможно сервер не отвечает сейчас.";

// A result of 0 is the one the probe accepts; the proxy peer below sends this reply itself, so a
// probe that goes through it succeeds.
const std::string kCheckServerAnswer = soap_test::Http(
    soap_test::Envelope("<CheckServerResponse><CheckServerResult>0</CheckServerResult></CheckServerResponse>"));

// A DNS server that hears every query and answers none.
class SilentDns {
 public:
  // The handler only counts and sends nothing back, so each query has to run into its timeout.
  SilentDns() : peer_([this](int, const std::vector<uint8_t>&, const sockaddr_in&) { ++queries_; }) {}
  uint16_t port() const { return peer_.port(); }
  int queries() const { return queries_; }

 private:
  // Declared before the peer, so it is constructed first and destroyed last: the handler, which
  // runs on the peer's thread, never touches a dead counter. That thread is also why it is atomic.
  std::atomic<int> queries_{0};
  testing_support::ScriptedUdpPeer peer_;
};

class ServerProbes : public ServicesSession {
 protected:
  // The base set-up runs first, so these values have the last word. The small query timeout keeps
  // the tests with a silent server short.
  void BeforeLogin() override {
    ServicesSession::BeforeLogin();
    SetSetting(settings::kDnsQueryTimeout, 150);
    SetSetting(settings::kNamespaceHost, u"ns.test");
  }
  // Changes settings only; a server that the client has already selected still takes precedence in
  // the DNS probe.
  static void UseDns(uint16_t port) {
    SetSetting(TextSetting{kAddressDnsValueName, u""}, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, port);
  }
  static void UseWebService(uint16_t port) {
    SetSetting(settings::kWebServiceHost, u"127.0.0.1");
    SetSetting(settings::kWebServicePort, port);
  }
  std::vector<std::u16string> Warnings() const { return Entries(kEventWarning); }
};

TEST_F(ServerProbes, TheDnsServerAnswersTheBareNameOrOnlyTheNameWithTheSuffix) {
  CategoryService service;
  UseDns(service.dnsPort());
  EXPECT_EQ(probes()->CheckStandartDNSServer(), S_OK);

  // This server answers only names that carry the suffix, so success here means the query for the
  // bare name failed and the second form was tried.
  CategoryService suffixOnly({"--suffix", ".cat.test"});
  SetSetting(settings::kLookupSuffix, u".cat.test");
  UseDns(suffixOnly.dnsPort());
  EXPECT_EQ(probes()->CheckStandartDNSServer(), S_OK);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(ServerProbes, AfterASelectionTheDnsProbeAsksTheServerTheClientChose) {
  CategoryService service;
  UseDns(service.dnsPort());
  // The selection has to happen while the settings still name the answering server; they are
  // pointed at the silent one only afterwards, so S_OK with no query there shows which of the two
  // the probe used.
  ASSERT_TRUE(testing_support::Services().categoryClient.SelectCategoryServer(u"", 0, u"", 0));
  SilentDns silent;
  UseDns(silent.port());
  EXPECT_EQ(probes()->CheckStandartDNSServer(), S_OK) << "the client's choice, not the product key's value now";
  EXPECT_EQ(silent.queries(), 0);
}

TEST_F(ServerProbes, ASilentOrWronglyAnsweringDnsServerIsUnreachableWithTheWarning) {
  SilentDns silent;
  UseDns(silent.port());
  EXPECT_EQ(probes()->CheckStandartDNSServer(), E_ABORT);
  // Heard on the peer's own thread, maybe after the probe gave up on them.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return silent.queries() >= 2; }));
  // Checked after the wait because the count may lag behind the probe; equality then also catches
  // a third query.
  EXPECT_EQ(silent.queries(), 2) << "the bare name, then the name with the suffix";

  // This server does answer, but with an address the probe does not accept, so a reply alone is
  // not enough for S_OK.
  CategoryService wrong({"--probe-address", "127.0.0.1"});
  UseDns(wrong.dnsPort());
  EXPECT_EQ(probes()->CheckStandartDNSServer(), E_ABORT);
  EXPECT_EQ(Warnings(), (std::vector<std::u16string>{kDnsWarning, kDnsWarning}));
}

TEST_F(ServerProbes, TheWebServiceAnswersZeroOrIsUnreachableWithTheWarning) {
  CategoryService service;
  UseWebService(service.httpPort());
  EXPECT_EQ(probes()->CheckStandartGMBServer(), S_OK);
  EXPECT_TRUE(Warnings().empty());

  // A well-formed answer with result 1 counts as unreachable, and the single request checked below
  // shows that the probe does not repeat it.
  soap_test::WebPeer refusing(soap_test::Http(
      soap_test::Envelope("<CheckServerResponse><CheckServerResult>1</CheckServerResult></CheckServerResponse>")));
  UseWebService(refusing.port());
  EXPECT_EQ(probes()->CheckStandartGMBServer(), E_ABORT);
  EXPECT_EQ(refusing.requests().size(), 1u);

  // The handler writes nothing, so the probe gets a connection but no HTTP answer.
  testing_support::ScriptedTcpPeer closing([](int) {});
  UseWebService(closing.port());
  EXPECT_EQ(probes()->CheckStandartGMBServer(), E_ABORT);
  EXPECT_EQ(Warnings(), (std::vector<std::u16string>{kWebWarning, kWebWarning}));
}

TEST_F(ServerProbes, TheWebProbeGoesThroughTheHttpProxyOnlyWithAnAddressAndAPort) {
  CategoryService service;
  UseWebService(service.httpPort());
  soap_test::WebPeer proxy(kCheckServerAnswer);
  const std::string proxyPort = std::to_string(proxy.port());

  // Three incomplete set-ups come first: an address with port 0, a port with an empty address, and
  // a complete HTTPS proxy while the HTTP one still lacks its address. The proxy would answer
  // successfully too, so S_OK proves nothing about the route; the empty request list afterwards
  // does, for all three.
  CComBSTR address(u"127.0.0.1"), none(u"");
  ASSERT_EQ(manager_->PutHttpProxy(address, 0), S_OK);
  EXPECT_EQ(probes()->CheckStandartGMBServer(), S_OK);
  ASSERT_EQ(manager_->PutHttpProxy(none, proxy.port()), S_OK);
  EXPECT_EQ(probes()->CheckStandartGMBServer(), S_OK);
  ASSERT_EQ(manager_->PutHttpsProxy(address, proxy.port()), S_OK);
  EXPECT_EQ(probes()->CheckStandartGMBServer(), S_OK) << "the HTTPS proxy is not the probe's";
  EXPECT_TRUE(proxy.requests().empty());

  ASSERT_EQ(manager_->PutHttpProxy(address, proxy.port()), S_OK);
  EXPECT_EQ(probes()->CheckStandartGMBServer(), S_OK);
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The proxy has received the request for the service's own path, so the probe was routed through
  // it and not merely answered.
  EXPECT_NE(proxy.requests()[0].find("/main.svc"), std::string::npos);
}

TEST_F(ServerProbes, ProbesNeedNoLoginChangeNoSelectionAndWriteNothingWhileLoggingIsOff) {
  CategoryService service;
  SilentDns silent;
  UseDns(silent.port());
  UseWebService(service.httpPort());
  CCategoryServiceClient& client = testing_support::Services().categoryClient;
  CategoryClientSettings before;
  // Copied before any probe runs, to be compared with the client's state after probes from two
  // managers.
  ASSERT_TRUE(client.CopySettings(before));

  // The flag is stored encrypted and is cleared before the second manager is created, so that
  // manager starts with logging off.
  db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(0));
  ComPtr<IManager2> quiet = OtherManager();
  // The cast goes through CManager because the two interfaces are separate bases of it, and a
  // static_cast straight from one to the other would not compile.
  ICheckServer* quietProbes = static_cast<ICheckServer*>(static_cast<CManager*>(quiet.get()));
  EXPECT_EQ(quietProbes->CheckStandartDNSServer(), E_ABORT);
  EXPECT_EQ(quietProbes->CheckStandartGMBServer(), S_OK);
  EXPECT_TRUE(Warnings().empty()) << "the entries are not forced";

  // This manager is created directly and never logged in. The smart pointer takes over the
  // reference that creation returned, and the raw pointer stays usable while it lives.
  IManager2* fresh = nullptr;
  ASSERT_EQ(CreateComObject<CManager>(IID_IManager2, reinterpret_cast<void**>(&fresh), testing_support::Services()),
            S_OK);
  ComPtr<IManager2> loggedOut = ComPtr<IManager2>::Adopt(fresh);
  ICheckServer* loggedOutProbes = static_cast<ICheckServer*>(static_cast<CManager*>(fresh));
  EXPECT_EQ(loggedOutProbes->CheckStandartGMBServer(), S_OK);
  EXPECT_EQ(loggedOutProbes->CheckStandartDNSServer(), E_ABORT);

  CategoryClientSettings after;
  ASSERT_TRUE(client.CopySettings(after));
  EXPECT_EQ(after.state, before.state);
  EXPECT_EQ(after.dnsMode, before.dnsMode);
  EXPECT_EQ(after.dnsServerName, before.dnsServerName);
}

TEST_F(ServerProbes, TheRetiredProbesFailAtOnceWithoutTrafficOrEntry) {
  SilentDns silent;
  CComBSTR address(u"127.0.0.1");
  EXPECT_EQ(probes()->CheckDNSServer(address, silent.port()), E_FAIL);
  EXPECT_EQ(probes()->CheckGMBServer(address, silent.port()), E_FAIL);
  // A null address and a negative port get the same E_FAIL as usable arguments.
  EXPECT_EQ(probes()->CheckDNSServer(nullptr, -1), E_FAIL);
  EXPECT_EQ(silent.queries(), 0);
  EXPECT_TRUE(Warnings().empty());
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
