#include "categoryclient/category_service_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "categoryclient/dns_test_messages.h"
#include "categoryclient/frame_format.h"
#include "categoryclient/service_state_events.h"
#include "categoryclient/update_check.h"
#include "platform/named_event.h"
#include "support/database_settings.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/scripted_peer.h"
#include "testing/soap_test_peer.h"
#include "testing/wait_until.h"

namespace {

using testing_support::CategoryService;
using testing_support::ScriptedTcpPeer;
using testing_support::ScriptedUdpPeer;
using testing_support::SetSetting;

void PutText(const char16_t* name, const CString& value) { SetSetting(TextSetting{name, u""}, value); }
void PutDword(const char16_t* name, DWORD value) { SetSetting(DwordSetting{name, 0}, value); }

void DeleteValue(const char16_t* name) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

bool ValueExists(const char16_t* name) { return !ReadProductRegString(name).IsEmpty(); }

// The state of a service-state event as another process of the product sees it.
bool Signalled(const char16_t* name) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
  if (event == nullptr) return false;
  const bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);
  return signalled;
}

void Switch(const char16_t* name, bool on) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
  ASSERT_NE(event, nullptr);
  if (on) {
    SetEvent(event);
  } else {
    ResetEvent(event);
  }
  CloseHandle(event);
}

// A DNS category server that counts the queries it gets and, when it answers, answers
// every one with the probe answer address (as a lookup, the one code 0).
class DnsPeer {
 public:
  explicit DnsPeer(bool answers)
      : peer_([this, answers](int fd, const std::vector<uint8_t>& query, const sockaddr_in& from) {
          ++queries_;
          if (!answers) return;
          const std::vector<uint8_t> reply = dns_test::ReplyTo(query, {dns_test::ARecord(127, 0, 0, 127)});
          sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }) {}

  uint16_t port() const { return peer_.port(); }
  int queries() const { return queries_.load(); }

 private:
  std::atomic<int> queries_{0};
  ScriptedUdpPeer peer_;
};

// A TCP peer that closes every connection at once: a web service or master server that
// does not answer.
class ClosingPeer {
 public:
  ClosingPeer() : peer_([](int) {}) {}
  uint16_t port() const { return peer_.port(); }

 private:
  ScriptedTcpPeer peer_;
};

void UseDns(uint16_t port) {
  PutText(kAddressDnsValueName, u"127.0.0.1");
  SetSetting(settings::kCategoryDnsPort, port);
}
void UseMaster(uint16_t port) {
  PutText(kMasterGmbValueName, u"127.0.0.1");
  PutDword(kMasterGmbPortValueName, port);
}
void UseWebService(uint16_t port, const CString& host = u"127.0.0.1") {
  SetSetting(settings::kWebServiceHost, host);
  SetSetting(settings::kWebServicePort, port);
}

// Servers of every kind that do not answer, and the settings pointing at them.
struct SilentServers {
  SilentServers() {
    UseDns(dns.port());
    UseWebService(web.port());
    UseMaster(master.port());
  }
  DnsPeer dns{false};
  ClosingPeer web;
  ClosingPeer master;
};

// Each case holds a share of the service-state events, as a filter object would.
class CategoryClient : public ::testing::Test {
 protected:
  void SetUp() override {
    events_.Acquire();
    SetSetting(settings::kDnsQueryTimeout, 100);
    SetSetting(settings::kNamespaceHost, u"ns.test");
  }
  void TearDown() override { events_.Release(); }

  // The client's companions, as the module context lends them.
  ServiceStateEvents events_;
  CEventLogWriter log_{kSourceTarnwick};

  static bool Select(CCategoryServiceClient& client, const CString& proxyHost = CString(), DWORD proxyPort = 0) {
    return client.SelectCategoryServer(proxyHost, proxyPort, u"secure.proxy.invalid", 8443);
  }
  // The calls the gate turns away before the next one that selects.
  static void SkipToNextSelection(CCategoryServiceClient& client) {
    for (int i = 1; i < kSelectionInterval; ++i) ASSERT_FALSE(Select(client)) << "call " << i << " selected";
  }
  static CategoryClientSettings Settings(CCategoryServiceClient& client) {
    CategoryClientSettings s;
    EXPECT_TRUE(client.CopySettings(s));
    return s;
  }
  // Until the selection handed to the chooser thread is done.
  static bool ChoiceDone(CCategoryServiceClient& client) {
    CategoryClientSettings s;
    return testing_support::WaitUntil([&] { return client.CopySettings(s) && !s.choosing; });
  }
  static void ExpectOnline(bool online) {
    EXPECT_EQ(Signalled(kServiceOnlineEventName), online);
    EXPECT_EQ(Signalled(kServiceOfflineEventName), !online);
  }
};

TEST_F(CategoryClient, GateLetsTheFirstCallAndThenEveryThirtiethThrough) {
  DnsPeer dns(true);
  UseDns(dns.port());
  CCategoryServiceClient client(events_, log_);
  ASSERT_TRUE(Select(client));
  const int probes = dns.queries();
  EXPECT_GT(probes, 0);
  ExpectOnline(true);

  // Turned-away calls touch neither the probes, nor the product key, nor the events.
  Switch(kServiceOnlineEventName, false);
  DeleteValue(kAddressDnsValueName);
  SkipToNextSelection(client);
  EXPECT_EQ(dns.queries(), probes);
  EXPECT_FALSE(ValueExists(kAddressDnsValueName));
  EXPECT_FALSE(Signalled(kServiceOnlineEventName));

  UseDns(dns.port());
  EXPECT_TRUE(Select(client));
  EXPECT_GT(dns.queries(), probes);
  ExpectOnline(true);

  // The counter went back to 0, so the schedule repeats.
  const int after = dns.queries();
  SkipToNextSelection(client);
  EXPECT_EQ(dns.queries(), after);
  EXPECT_TRUE(Select(client));
  EXPECT_GT(dns.queries(), after);
}

TEST_F(CategoryClient, AnsweringDnsServerIsSelectedAndAskedInItsMode) {
  struct Case {
    std::vector<std::string> serviceArguments;
    DWORD mode;
  };
  const Case cases[] = {
      {{"example.com=5,12"}, kDnsModeBareName},
      // This service answers only names under the suffix, so lookups must append it.
      {{"--suffix", ".cat.test", "example.com=5,12"}, kDnsModeWithSuffix},
  };
  SetSetting(settings::kLookupSuffix, u".cat.test");
  for (const Case& c : cases) {
    CategoryService service(c.serviceArguments);
    UseDns(service.dnsPort());
    CCategoryServiceClient client(events_, log_);
    ASSERT_TRUE(Select(client)) << c.mode;
    const CategoryClientSettings s = Settings(client);
    EXPECT_EQ(s.state, kServerDns);
    EXPECT_EQ(s.dnsMode, c.mode);
    EXPECT_FALSE(IsEmptyAddress(s.dnsAddress));
    EXPECT_TRUE(IsEmptyAddress(s.masterAddress));
    ExpectOnline(true);
    CategoryCodes codes;
    ASSERT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kAnswered) << c.mode;
    EXPECT_EQ(codes, (CategoryCodes{5, 12}));
  }
}

TEST_F(CategoryClient, SilentDnsFallsToTheWebServiceThroughTheProxyHandedIn) {
  DnsPeer dns(false);
  UseDns(dns.port());
  CategoryService service({"example.com=7,-1"});
  // The web service's host resolves nowhere: only the proxy reaches it.
  UseWebService(80, u"web.category-service.invalid");
  CCategoryServiceClient client(events_, log_);
  ASSERT_TRUE(Select(client, u"127.0.0.1", service.httpPort()));
  const CategoryClientSettings s = Settings(client);
  EXPECT_EQ(s.state, kServerRemote);
  EXPECT_EQ(s.dnsMode, kDnsModeNone);
  EXPECT_TRUE(IsEmptyAddress(s.dnsAddress));
  EXPECT_TRUE(IsEmptyAddress(s.masterAddress));
  EXPECT_EQ(s.proxies.proxyHost, u"127.0.0.1");
  EXPECT_EQ(s.proxies.secureProxyPort, 8443u);
  EXPECT_TRUE(client.webServiceUsable());
  ExpectOnline(true);
  CategoryCodes codes;
  ASSERT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, (CategoryCodes{7, -1}));
}

TEST_F(CategoryClient, ChosenMasterServerKeepsTheWebServiceOutForGood) {
  SilentServers silent;
  CategoryService service({"example.com=9"});
  UseMaster(service.framePort());
  CCategoryServiceClient client(events_, log_);
  ASSERT_TRUE(Select(client));
  const CategoryClientSettings s = Settings(client);
  EXPECT_EQ(s.state, kServerRemote);
  EXPECT_FALSE(IsEmptyAddress(s.masterAddress));
  EXPECT_FALSE(client.webServiceUsable());
  CategoryCodes codes;
  ASSERT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, CategoryCodes{9});

  // The web service answers now and the master server does not: the next selection finds
  // nothing, because it no longer asks the web service.
  UseWebService(service.httpPort());
  UseMaster(silent.master.port());
  SkipToNextSelection(client);
  EXPECT_FALSE(Select(client));
  EXPECT_EQ(Settings(client).state, kServerNone);
  ExpectOnline(false);
}

TEST_F(CategoryClient, NothingAnsweringSignalsOfflineOnlyOnTheChange) {
  SilentServers silent;
  Switch(kServiceOnlineEventName, true);
  CCategoryServiceClient client(events_, log_);
  EXPECT_FALSE(Select(client));
  const CategoryClientSettings s = Settings(client);
  EXPECT_EQ(s.state, kServerNone);
  EXPECT_TRUE(IsEmptyAddress(s.dnsAddress));
  EXPECT_TRUE(IsEmptyAddress(s.masterAddress));
  ExpectOnline(false);

  // Offline is signalled already, so a second failure switches nothing.
  Switch(kServiceOnlineEventName, true);
  SkipToNextSelection(client);
  EXPECT_FALSE(Select(client));
  EXPECT_TRUE(Signalled(kServiceOnlineEventName));
  EXPECT_TRUE(Signalled(kServiceOfflineEventName));
}

TEST_F(CategoryClient, LookupWithoutServerReselectsOnlyOnTheSchedule) {
  SilentServers silent;
  CCategoryServiceClient client(events_, log_);
  ASSERT_FALSE(Select(client));
  // Heard on the peer's own thread, maybe after the selection gave up on them: the bare
  // probe name, then the name with the suffix.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return silent.dns.queries() >= 2; }));
  const int probes = silent.dns.queries();
  CategoryCodes codes;
  for (int i = 1; i < kSelectionInterval; ++i) {
    ASSERT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kNoServer);
  }
  EXPECT_EQ(silent.dns.queries(), probes);
  // The thirtieth call of the shared counter selects, beside the caller, and the lookup
  // still fails.
  EXPECT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kNoServer);
  ASSERT_TRUE(ChoiceDone(client));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return silent.dns.queries() > probes; }));
}

// The web service and the master server swallowed their transport failures, so a lookup
// after the server choice never dropped the transport object nor chose again.
TEST_F(CategoryClient, ATransportFailureAfterTheChoiceChoosesAgain) {
  for (const bool master : {false, true}) {
    auto service = std::make_unique<CategoryService>(std::vector<std::string>{"example.com=4"});
    DnsPeer dns(false);
    UseDns(dns.port());
    if (master) {
      UseWebService(ClosingPeer().port());  // nobody there by the time it is asked
      UseMaster(service->framePort());
    } else {
      UseWebService(service->httpPort());
    }
    CCategoryServiceClient client(events_, log_);
    ASSERT_TRUE(Select(client)) << master;
    CategoryCodes codes;
    ASSERT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kAnswered) << master;
    service.reset();  // the chosen server goes away
    for (int i = 1; i < kSelectionInterval; ++i) {
      ASSERT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kTransportFailed) << master;
    }
    EXPECT_EQ(Settings(client).state, kServerRemote) << "re-selections follow the 30-call schedule";
    EXPECT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kTransportFailed) << master;
    ASSERT_TRUE(ChoiceDone(client));
    EXPECT_EQ(Settings(client).state, kServerNone) << "the thirtieth call chose again and found nothing";
    ExpectOnline(false);
  }
}

TEST_F(CategoryClient, MissingServerValuesFallBackToTheirDefaults) {
  CategoryService service({"example.com=4"});
  {
    // "AddressDNS" missing: the default is used and written back.
    SetSetting(settings::kDefaultDnsServer, u"127.0.0.1");
    SetSetting(settings::kCategoryDnsPort, service.dnsPort());
    CCategoryServiceClient client(events_, log_);
    ASSERT_TRUE(Select(client));
    EXPECT_EQ(ReadProductRegString(kAddressDnsValueName), u"127.0.0.1");
    EXPECT_EQ(Settings(client).state, kServerDns);
  }
  SilentServers silent;
  {
    // "MasterGMB" missing: the default is used and nothing is written.
    DeleteValue(kMasterGmbValueName);
    SetSetting(settings::kDefaultMasterServer, u"127.0.0.1");
    PutDword(kMasterGmbPortValueName, service.framePort());
    CCategoryServiceClient client(events_, log_);
    ASSERT_TRUE(Select(client));
    EXPECT_FALSE(ValueExists(kMasterGmbValueName));
    EXPECT_EQ(Settings(client).masterServerName, u"127.0.0.1");
  }
  {
    // "MasterGMBPort" missing: port 0, which no master server answers on.
    UseMaster(service.framePort());
    DeleteValue(kMasterGmbPortValueName);
    CCategoryServiceClient client(events_, log_);
    EXPECT_FALSE(Select(client));
    EXPECT_EQ(Settings(client).masterPort, 0u);
  }
}

// A selection held the settings while it probed, so every lookup, and with it every URL
// check, waited up to the read time-out for servers that did not answer.
TEST_F(CategoryClient, ASelectionUnderWayFailsLookupsAtOnce) {
  SetSetting(settings::kDnsQueryTimeout, 30000);
  std::promise<void> probed, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // Holds back its answer to the first probe until the test lets it go.
  ScriptedUdpPeer dns([&](int fd, const std::vector<uint8_t>& query, const sockaddr_in& from) {
    if (first.exchange(false)) {
      probed.set_value();
      // Bounded, so that a lookup that waits for the selection fails the test, not hangs it.
      released.wait_for(std::chrono::seconds(20));
    }
    const std::vector<uint8_t> reply = dns_test::ReplyTo(query, {dns_test::ARecord(127, 0, 0, 127)});
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  });
  UseDns(dns.port());
  CCategoryServiceClient client(events_, log_);
  std::future<bool> selection = std::async(std::launch::async, [&] { return Select(client); });
  probed.get_future().wait();

  // The probe is held until these calls are done: one that waited for it would answer only
  // once its wait for the settings ran out, not that a selection is under way.
  CategoryCodes codes;
  CategoryClientSettings copy;
  UpdateRecord update;
  const LookupOutcome lookup = client.GetCategoriesForUrl(u"example.com", codes);
  const bool copied = client.CopySettings(copy);
  const bool checked = QueryUpdate(update, 1, client);
  release.set_value();
  EXPECT_EQ(lookup, LookupOutcome::kChoosing) << "nobody waited for the probes";
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copy.choosing);
  EXPECT_EQ(copy.state, kServerNone);
  EXPECT_FALSE(checked);

  ASSERT_TRUE(selection.get());
  EXPECT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, CategoryCodes{0}) << "the probe answer as a lookup: 127 is the octet of code 0";
}

// The first selection of a Filter object ran on the constructing thread, which waited seconds
// for servers that did not answer; it now runs beside it, and is waited for only so long.
TEST_F(CategoryClient, AStartedChoiceIsWaitedForOnlySoLong) {
  SetSetting(settings::kDnsQueryTimeout, 30000);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScriptedUdpPeer dns([&](int fd, const std::vector<uint8_t>& query, const sockaddr_in& from) {
    released.wait_for(std::chrono::seconds(20));
    const std::vector<uint8_t> reply = dns_test::ReplyTo(query, {dns_test::ARecord(127, 0, 0, 127)});
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  });
  UseDns(dns.port());
  CCategoryServiceClient client(events_, log_);
  // The probe is held until the test lets it go: a start that waited for the choice would
  // come back only with a server chosen.
  EXPECT_FALSE(client.StartServerChoice(u"", 0, u"", 0, 100)) << "not chosen within the wait";
  CategoryCodes codes;
  EXPECT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kChoosing);
  release.set_value();
  ASSERT_TRUE(ChoiceDone(client));
  EXPECT_EQ(Settings(client).state, kServerDns);
  ExpectOnline(true);
  // The gate is the same: the next call that starts a choice is turned away.
  EXPECT_FALSE(client.StartServerChoice(u"", 0, u"", 0, 0));
  EXPECT_FALSE(Settings(client).choosing);

  // A server that answers is chosen within the wait: one as long as only a hang lasts, which
  // ends with the choice.
  CCategoryServiceClient quick(events_, log_);
  DnsPeer answering(true);
  UseDns(answering.port());
  EXPECT_TRUE(quick.StartServerChoice(u"", 0, u"", 0, 10 * 60 * 1000));
}

enum class Transport { kDns, kWebService, kMasterServer };

class CategoryClientUnderLoad : public CategoryClient, public ::testing::WithParamInterface<Transport> {};

// Lookups of many threads through one client, while another thread keeps calling for
// selections that drop the transport object under them: every lookup gets its own answer,
// or, while a selection is under way, none at once. Each thread's first lookup comes before
// the selections start, so that some lookups meet a chosen server however the threads run.
TEST_P(CategoryClientUnderLoad, ConcurrentLookupsEachGetTheirAnswer) {
  constexpr int kHosts = 12;
  constexpr int kThreads = 8;
  constexpr int kLookupsPerThread = 30;
  std::vector<std::string> entries;
  for (int h = 0; h < kHosts; ++h) {
    entries.push_back("host" + std::to_string(h) + ".example=" + std::to_string(h + 1) + "," + std::to_string(100 + h));
  }
  CategoryService service(entries);
  DnsPeer silentDns(false);
  ClosingPeer closed;
  switch (GetParam()) {
    case Transport::kDns:
      UseDns(service.dnsPort());
      break;
    case Transport::kWebService:
      UseDns(silentDns.port());
      UseWebService(service.httpPort());
      break;
    case Transport::kMasterServer:
      UseDns(silentDns.port());
      UseWebService(closed.port());
      UseMaster(service.framePort());
      break;
  }
  CCategoryServiceClient client(events_, log_);
  ASSERT_TRUE(Select(client));

  std::atomic<int> answered{0}, choosing{0}, wrong{0};
  // The selections start once every thread has looked up once, so that some lookups meet
  // none under way however the threads are scheduled.
  std::latch firstLookupsDone(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLookupsPerThread; ++i) {
        if (i == 1) firstLookupsDone.count_down();
        const int h = (t + i) % kHosts;
        CategoryCodes codes;
        const LookupOutcome outcome =
            client.GetCategoriesForUrl(CString::FromUtf8("host" + std::to_string(h) + ".example"), codes);
        if (outcome == LookupOutcome::kChoosing) ++choosing;
        if (outcome != LookupOutcome::kAnswered) continue;
        ++answered;
        if (codes != CategoryCodes{h + 1, 100 + h}) ++wrong;
      }
    });
  }
  std::thread selector([&] {
    firstLookupsDone.wait();
    for (int i = 0; i < 2 * kSelectionInterval; ++i) Select(client);
  });
  for (std::thread& t : threads) t.join();
  selector.join();
  EXPECT_EQ(answered.load() + choosing.load(), kThreads * kLookupsPerThread);
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, CategoryClientUnderLoad,
                         ::testing::Values(Transport::kDns, Transport::kWebService, Transport::kMasterServer),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           switch (info.param) {
                             case Transport::kDns:
                               return "Dns";
                             case Transport::kWebService:
                               return "WebService";
                             case Transport::kMasterServer:
                               return "MasterServer";
                           }
                           return "Unknown";
                         });

// What a peer was sent and will never answer, told once it came.
class Arrival {
 public:
  void Came() {
    if (!came_.exchange(true)) promise_.set_value();
  }
  void Wait() const { future_.wait(); }

 private:
  std::atomic<bool> came_{false};
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

uint16_t QueryType(const std::vector<uint8_t>& query) {
  return query.size() < 4 ? 0 : static_cast<uint16_t>(query[query.size() - 4] << 8 | query[query.size() - 3]);
}

// Category servers of which one takes in what it is sent and never answers: the probe of
// `silent`, or, with `lookups`, the lookups of `silent` once it answered its probe. The
// servers probed before it refuse at once; those after it count what reaches them.
class SwallowingServers {
 public:
  SwallowingServers(Transport silent, bool lookups)
      : dns_([this, silent, lookups](int fd, const std::vector<uint8_t>& query, const sockaddr_in& from) {
          ++dnsQueries;
          const bool probe = QueryType(query) == dns::kTypeA;
          if (silent == Transport::kDns && (!probe || !lookups)) {
            swallowed.Came();
            return;
          }
          const bool answers = silent == Transport::kDns;
          const std::vector<uint8_t> reply =
              dns_test::ReplyTo(query, {dns_test::ARecord(answers ? 127 : 10, 0, 0, answers ? 127 : 1)});
          sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }),
        web_([this, silent, lookups](int fd) {
          for (;;) {
            const std::string request = testing_support::ReadHttpRequest(fd);
            if (request.empty()) return;
            ++webRequests;
            if (silent != Transport::kWebService) return;  // refused at once
            if (lookups && request.find("<CheckServer") != std::string::npos) {
              const std::string ok = soap_test::Http(
                  soap_test::Envelope("<CheckServerResponse><CheckServerResult>0</CheckServerResult></CheckServerResponse>"));
              SendAll(fd, ok.data(), ok.size());
              continue;
            }
            swallowed.Came();
            testing_support::DrainUntilClosed(fd);
            return;
          }
        }),
        master_([this, silent, lookups](int fd) {
          ++masterConnections;
          uint8_t head[frame::kHeaderSize + frame::kTrailerSize];
          if (silent != Transport::kMasterServer || !ReceiveExactly(fd, head, frame::kHeaderSize)) return;
          const uint32_t flags = head[8] | head[9] << 8 | head[10] << 16 | static_cast<uint32_t>(head[11]) << 24;
          if (lookups && flags == frame::kLivenessFlags) {
            // The liveness frame answered by itself: flags, type and id as they came.
            if (ReceiveExactly(fd, head + frame::kHeaderSize, frame::kTrailerSize)) SendAll(fd, head, sizeof head);
            return;
          }
          swallowed.Came();
          testing_support::DrainUntilClosed(fd);
        }) {
    UseDns(dns_.port());
    UseWebService(web_.port());
    UseMaster(master_.port());
    // Waits only a failing test sees to their end.
    constexpr DWORD kPatienceMs = 60000;
    for (const DwordSetting& timeout : kTimeouts) SetSetting(timeout, kPatienceMs);
  }
  // The tests after it in the process find the time-outs at their defaults again.
  ~SwallowingServers() {
    for (const DwordSetting& timeout : kTimeouts) DeleteValue(timeout.name);
  }

  Arrival swallowed;
  std::atomic<int> dnsQueries{0};
  std::atomic<int> webRequests{0};
  std::atomic<int> masterConnections{0};

 private:
  static constexpr DwordSetting kTimeouts[] = {settings::kDnsQueryTimeout, settings::kWebServiceConnectTimeout,
                                               settings::kWebServiceRequestTimeout, settings::kMasterConnectTimeout,
                                               settings::kMasterReceiveTimeout};
  ScriptedUdpPeer dns_;
  ScriptedTcpPeer web_;
  ScriptedTcpPeer master_;
};

const char* Named(Transport t) {
  return t == Transport::kDns ? "dns" : t == Transport::kWebService ? "web service" : "master server";
}

// With no server answering, the module's unload (and every exit of a host) waited for the
// probes of the server choice: seconds, up to the sum of their time-outs. The stop ends the
// probe in flight, asks no later server, and publishes nothing of what it did not find.
TEST_F(CategoryClient, AStopEndsTheProbeInFlightAndPublishesNothing) {
  for (const Transport silent : {Transport::kDns, Transport::kWebService, Transport::kMasterServer}) {
    Switch(kServiceOnlineEventName, false);
    Switch(kServiceOfflineEventName, false);
    SwallowingServers servers(silent, false);
    CCategoryServiceClient client(events_, log_);
    EXPECT_FALSE(client.StartServerChoice(u"", 0, u"", 0, 0));
    servers.swallowed.Wait();
    client.Stop();
    const CategoryClientSettings s = Settings(client);
    EXPECT_EQ(s.state, kServerNone) << Named(silent);
    EXPECT_FALSE(s.choosing) << Named(silent) << ": the choice ended with the stop";
    EXPECT_EQ(servers.dnsQueries.load(), silent == Transport::kDns ? 1 : 2) << Named(silent);
    EXPECT_EQ(servers.webRequests.load(), silent == Transport::kDns ? 0 : 1) << Named(silent);
    EXPECT_EQ(servers.masterConnections.load(), silent == Transport::kMasterServer ? 1 : 0) << Named(silent);
    EXPECT_FALSE(Signalled(kServiceOnlineEventName)) << Named(silent);
    EXPECT_FALSE(Signalled(kServiceOfflineEventName)) << Named(silent) << ": a stopped probe found nothing out";
    CategoryCodes codes;
    EXPECT_EQ(client.GetCategoriesForUrl(u"example.com", codes), LookupOutcome::kStopped) << Named(silent);
    EXPECT_FALSE(client.StartServerChoice(u"", 0, u"", 0, 0)) << Named(silent);
  }
}

TEST_F(CategoryClient, AStopEndsTheLookupsInFlight) {
  for (const Transport silent : {Transport::kDns, Transport::kWebService, Transport::kMasterServer}) {
    SwallowingServers servers(silent, true);
    CCategoryServiceClient client(events_, log_);
    ASSERT_TRUE(Select(client)) << Named(silent);
    std::future<LookupOutcome> lookup = std::async(std::launch::async, [&] {
      CategoryCodes codes;
      return client.GetCategoriesForUrl(u"example.com", codes);
    });
    servers.swallowed.Wait();
    client.Stop();
    EXPECT_EQ(lookup.get(), LookupOutcome::kStopped) << Named(silent);
    EXPECT_NE(Settings(client).state, kServerNone) << Named(silent) << ": the choice stands";
    ExpectOnline(true);
  }
}

}  // namespace
