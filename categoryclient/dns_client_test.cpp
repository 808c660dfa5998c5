/*
 * Tests the DNS category client against servers on the loopback interface. Scripted peers receive
 * the real query and reply with crafted datagrams or not at all, which covers stray, oversized and
 * missing answers; a category service plays the working server in the lookup and probe tests.
 * Tests of the log register the process's writer first, then read back the entries the lookup
 * wrote. Handlers run on the peer's thread, so the counters they touch are atomic.
 */
#include "categoryclient/dns_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "categoryclient/dns_format.h"
#include "categoryclient/dns_test_messages.h"
#include "platform/event_log.h"
#include "support/event_log_writer.h"
#include "testing/category_service.h"
#include "testing/scripted_peer.h"
#include "testing/wait_until.h"

namespace {

using dns_test::ARecord;
using dns_test::ReplyTo;
using testing_support::CategoryService;
using testing_support::Loopback;
using testing_support::ScriptedUdpPeer;
using testing_support::SetSetting;

// Sends from a fresh socket rather than the peer's, so the source port differs from the one
// queried even at 127.0.0.1. Linux lets any 127.x.x.x address be bound without setup.
void SendFrom(const char* address, const std::vector<uint8_t>& datagram, const sockaddr_in& to) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback();
  inet_pton(AF_INET, address, &a.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
}

// Sends through the peer's own socket, so the datagram comes from the endpoint that was asked and
// passes the source check.
void Send(int fd, const std::vector<uint8_t>& datagram, const sockaddr_in& to) {
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The process's writer "Tarnwick", as the category client lends it to its lookups.
CEventLogWriter& ProcessLog() {
  static CEventLogWriter writer(kSourceTarnwick);
  return writer;
}

LookupOutcome Lookup(uint16_t port, const CString& name, CategoryCodes& codes,
                     DWORD timeoutMs = settings::kDnsQueryTimeout.defaultValue) {
  return LookupCategoriesByDns(ProcessLog(), Loopback(), port, name, codes, timeoutMs);
}

TEST(DnsLookup, IgnoresDatagramsThatAreNotTheAnswerAndUsesTheAnswer) {
  ScriptedUdpPeer server([](int fd, const std::vector<uint8_t>& query, const sockaddr_in& client) {
    SendFrom("127.0.0.2", ReplyTo(query, {ARecord(127, 0, 0, 66)}), client);   // another address
    SendFrom("127.0.0.1", ReplyTo(query, {ARecord(127, 0, 0, 67)}), client);   // another port
    SendFrom("127.0.0.1", std::vector<uint8_t>(600, 0), client);          // oversized, from another port
    std::vector<uint8_t> wrongId = ReplyTo(query, {ARecord(127, 0, 0, 68)});
    wrongId[1] ^= 1;
    Send(fd, wrongId, client);
    std::vector<uint8_t> wrongQuestion = ReplyTo(query, {ARecord(127, 0, 0, 69)});
    // The header takes 12 bytes and byte 12 is the first label's length, so byte 13 is the first
    // letter: 'e' (0x65) becomes 'u' (0x75). Flipping 0x20 instead would change only the case,
    // which DNS names ignore.
    wrongQuestion[13] ^= 0x10;
    Send(fd, wrongQuestion, client);
    Send(fd, ReplyTo(query, {ARecord(127, 0, 0, 5)}), client);
  });
  CategoryCodes codes;
  EXPECT_EQ(Lookup(server.port(), u"example.com", codes), LookupOutcome::kAnswered);
  // The stray replies end in 66 to 69, so a lone 5 shows that only the last datagram was used.
  EXPECT_EQ(codes, CategoryCodes{5});
}

TEST(DnsLookup, FailsOnAnOversizedAnswerFromTheServer) {
  ScriptedUdpPeer server([](int fd, const std::vector<uint8_t>& query, const sockaddr_in& client) {
    std::vector<uint8_t> big = ReplyTo(query, {ARecord(127, 0, 0, 5)});
    // One byte more than the client's buffer holds. The valid reply sent after it must not rescue
    // the lookup, which ends at the oversized one.
    big.resize(dns::kMaxMessageSize + 1, 0);
    Send(fd, big, client);
    Send(fd, ReplyTo(query, {ARecord(127, 0, 0, 5)}), client);
  });
  CategoryCodes codes;
  EXPECT_EQ(Lookup(server.port(), u"example.com", codes), LookupOutcome::kTransportFailed);
}

TEST(DnsLookup, SilentServerFailsWhenTheTimeOutPasses) {
  std::atomic<int> queries{0};
  ScriptedUdpPeer server([&](int, const std::vector<uint8_t>&, const sockaddr_in&) { ++queries; });
  CategoryCodes codes;
  EXPECT_EQ(Lookup(server.port(), u"example.com", codes, 100), LookupOutcome::kTransportFailed);
  // Heard on the peer's own thread, maybe after the lookup gave up on it.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return queries.load() >= 1; }));
  EXPECT_EQ(queries.load(), 1) << "a query is sent once";
}

TEST(DnsLookup, WritesStartAndSuccessEntries) {
  ProcessLog().Register();
  ScriptedUdpPeer server([](int fd, const std::vector<uint8_t>& query, const sockaddr_in& client) {
    // The last two octets each give a code here: 3 stays 3 and 255 reads as -1.
    Send(fd, ReplyTo(query, {ARecord(127, 0, 3, 255)}), client);
  });
  CategoryCodes codes;
  ASSERT_EQ(Lookup(server.port(), u"news.example.com", codes), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, (CategoryCodes{3, -1}));
  const auto entries = ReadEventLog();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].message, u"Обработка ссылки <news.example.com> на DNS началась");
  EXPECT_EQ(entries[0].type, kEventInformation);
  EXPECT_EQ(entries[1].message, u"Обработка ссылки <news.example.com> на DNS завершилась успешно");
  EXPECT_EQ(entries[1].type, kEventSuccess);
  EXPECT_EQ(entries[1].source, u"Tarnwick");
  EXPECT_EQ(entries[1].eventId, kEventId);
  EXPECT_EQ(entries[1].userSid, GetCurrentUserSid().ToString());
}

TEST(DnsLookup, UnsendableNameWritesTheFailureEntryAndSendsNothing) {
  ProcessLog().Register();
  std::atomic<int> queries{0};
  ScriptedUdpPeer server([&](int, const std::vector<uint8_t>&, const sockaddr_in&) { ++queries; });
  CategoryCodes codes;
  // A DNS label holds at most 63 characters, so 64 make the name unsendable: the exchange stops
  // before sendto, and the lookup still logs its start and failure.
  EXPECT_EQ(Lookup(server.port(), CString(std::u16string(64, u'a')) + u".com", codes), LookupOutcome::kTransportFailed);
  const auto entries = ReadEventLog();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].message, u"Сбой при обращении к ДНС. Запрос на DNS не был отправлен.");
  EXPECT_EQ(entries[1].type, kEventError);
  EXPECT_EQ(queries.load(), 0);
}

TEST(DnsLookup, AsksTheCategoryServiceAndGetsItsCodes) {
  CategoryService service({"example.com=3,-1,12,300", "empty.example=", "--suffix", ".cat.test"});
  CategoryCodes codes;
  // Upper case here, and a trailing dot in the next lookup, must not matter to the match.
  ASSERT_EQ(Lookup(service.dnsPort(), u"EXAMPLE.com.cat.test", codes), LookupOutcome::kAnswered);
  EXPECT_EQ(codes, (CategoryCodes{3, -1, 12, 44})) << "300 travels in a TXT record, of which 8 bits are kept";
  codes.clear();
  EXPECT_EQ(Lookup(service.dnsPort(), u"empty.example.cat.test.", codes), LookupOutcome::kAnswered);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(Lookup(service.dnsPort(), u"unknown.example.cat.test", codes), LookupOutcome::kAnswered)
      << "no such name is an answer";
  EXPECT_TRUE(codes.empty());
}

TEST(DnsProbe, GivesTheModeTheServerAnswersIn) {
  SetSetting(settings::kLookupSuffix, u".cat.test");
  SetSetting(settings::kProbeAnswerAddress, u"127.0.0.77");
  struct Case {
    std::vector<std::string> arguments;
    DWORD mode;
  };
  // With a suffix set, the service does not give the expected answer to the bare name, so the
  // probe goes on to its second query and returns 2. An address ending in 78 differs from the
  // setting's 77 and gives 0 in both forms.
  const Case cases[] = {
      {{"--probe-address", "127.0.0.77"}, 1},
      {{"--probe-address", "127.0.0.77", "--suffix", ".cat.test"}, 2},
      {{"--probe-address", "127.0.0.78"}, 0},
      {{"--probe-address", "127.0.0.78", "--suffix", ".cat.test"}, 0},
  };
  for (const Case& c : cases) {
    CategoryService service(c.arguments);
    sockaddr_in address{};
    EXPECT_EQ(ProbeCategoryDnsServer(&address, u"127.0.0.1", service.dnsPort()), c.mode) << c.arguments.size();
    // Holds for mode 0 too, since the address is kept once the host resolves.
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  }
}

TEST(DnsProbe, FailsWhenTheServerNameDoesNotResolve) {
  sockaddr_in address;
  // Nonzero beforehand, so the zero checked below can only come from the probe's clearing; the
  // empty host name fails before a query is sent.
  address.sin_port = 77;
  EXPECT_EQ(ProbeCategoryDnsServer(&address, u"", 53), 0u);
  EXPECT_EQ(address.sin_port, 0) << "the address is cleared first";
}

TEST(ResolveHostAddress, GivesTheIpv4AddressAndRefusesNonAscii) {
  sockaddr_in address{};
  ASSERT_TRUE(ResolveHostAddress(u"127.0.0.1", &address));
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_FALSE(ResolveHostAddress(u"", &address));
  EXPECT_FALSE(ResolveHostAddress(u"h\u00f6st", &address));
}

}  // namespace
