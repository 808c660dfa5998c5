/*
 * Checks that the service's answers mean to the client's decoders what was put into them. Table
 * entries and update offers are first parsed alone, from good input and from lists that must be
 * refused. The DNS and SOAP tests then go full circle: a request is answered from a table or offer
 * held in memory, and the client's parser decodes the reply. No socket is opened, so only the
 * message bytes are under test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "categoryclient/dns_protocol.h"
#include "categoryclient/update_check.h"
#include "testing/temp_folder.h"
#include "tools/category-service/category_table.h"
#include "tools/category-service/dns_answers.h"
#include "tools/category-service/soap_service.h"
#include "tools/category-service/update_offer.h"

namespace {

TEST(CategoryTable, ReadsEntriesAndRefusesWhatDoesNotRead) {
  CategoryTable table;
  std::string error;
  EXPECT_TRUE(table.Add("Example.COM=5,-1,300", error));
  EXPECT_TRUE(table.Add("none.example=", error));
  ASSERT_NE(table.Find("example.com"), nullptr);
  EXPECT_EQ(*table.Find("EXAMPLE.com"), (std::vector<int32_t>{5, -1, 300}));
  // An empty list makes a known host without codes, unlike the null that Find gives for an unknown
  // host.
  EXPECT_TRUE(table.Find("none.example")->empty());
  EXPECT_EQ(table.Find("other.example"), nullptr);
  // In turn: no '=', an empty host, a non-number, an empty code in the middle, an empty code at
  // the end, a value beyond 32 bits, and a space, which the number parser does not skip.
  for (const char* bad : {"x", "=5", "h=a", "h=1,,2", "h=1,", "h=99999999999", "h= 1"}) {
    EXPECT_FALSE(table.Add(bad, error)) << bad;
  }
}

TEST(CategoryTable, LoadsAFileOfEntriesSkippingCommentsAndBlankLines) {
  testing_support::TempFolder folder;
  std::ofstream(folder.File("table")) << "# hosts\r\n\nexample.com=5,12\r\nnone.example=\n";
  CategoryTable table;
  std::string error;
  ASSERT_TRUE(table.Load(folder.File("table"), error)) << error;
  EXPECT_EQ(*table.Find("example.com"), (std::vector<int32_t>{5, 12}));
  EXPECT_TRUE(table.Find("none.example")->empty());
  // The first line is good, so the refusal has to come from the second.
  std::ofstream(folder.File("bad")) << "example.com=5\nbroken\n";
  EXPECT_FALSE(table.Load(folder.File("bad"), error));
  EXPECT_FALSE(table.Load(folder.File("missing"), error));
}

// What the client's decoder makes of the service's answer for `codes`.
std::vector<int32_t> RoundTrip(const std::vector<int32_t>& codes) {
  CategoryTable table;
  std::string entry = "h.example=";
  for (size_t i = 0; i < codes.size(); ++i) entry += (i ? "," : "") + std::to_string(codes[i]);
  std::string error;
  EXPECT_TRUE(table.Add(entry, error)) << error;
  DnsAnswerConfig config;
  config.table = &table;
  std::vector<uint8_t> query, reply;
  // Type 16 is TXT, yet the reply may hold A records too: for a host from the table the service
  // ignores the question's type.
  EXPECT_TRUE(BuildDnsQuery(7, u"h.example", 16, query));
  EXPECT_TRUE(AnswerDnsQuery(query.data(), query.size(), config, reply));
  EXPECT_EQ(MatchDnsReply(reply.data(), reply.size(), query), DnsReplyStatus::kOk);
  CategoryCodes decoded;
  EXPECT_TRUE(ParseDnsAnswer(reply.data(), reply.size(), decoded));
  return decoded;
}

TEST(CategoryServiceDns, AnswersDecodeToTheTableCodes) {
  struct Case {
    std::vector<int32_t> codes;
    std::vector<int32_t> decoded;  // codes that only TXT carries keep their low 8 bits
  };
  // In the last case 300 comes back as 300 - 256 = 44, 1000 as 1000 - 768 = 232 and -7 as 256 - 7
  // = 249. The codes of the case before it fit in 8 bits, so they survive in either record type.
  const Case cases[] = {
      {{}, {}},
      {{0}, {0}},
      {{5, 12, -1}, {5, 12, -1}},
      {{-5, -2, -1, 0, 1, 250, 252, 253}, {-5, -2, -1, 0, 1, 250, 252, 253}},
      {{127, 251, 254, 255}, {127, 251, 254, 255}},
      {{3, 300, 4, 1000, -7}, {3, 44, 4, 232, 249}},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.codes), c.decoded) << c.codes.size();
  // More codes than a datagram holds: the answer stays within 512 bytes and is cut.
  const std::vector<int32_t> decoded = RoundTrip(std::vector<int32_t>(400, 300));
  // "300" and 63 times ",300" fill one 255-byte string, so a TXT record takes 64 codes. Header and
  // question need 27 bytes and each such record 268, so a second one would end at 563 and is left
  // out.
  EXPECT_FALSE(decoded.empty());
  EXPECT_LT(decoded.size(), 400u);
  EXPECT_EQ(decoded, std::vector<int32_t>(decoded.size(), 44));
}

TEST(CategoryServiceUpdates, OfferReadsAsVersionCriticalAndLink) {
  UpdateOffer offer;
  std::string error;
  // Only the first two commas separate fields; the one inside the link belongs to the link.
  ASSERT_TRUE(ParseUpdateOffer("33620000,1,http://dl.test/a,b.msi", offer, error)) << error;
  EXPECT_TRUE(offer.offered);
  EXPECT_EQ(offer.version, 33620000);
  EXPECT_TRUE(offer.critical);
  EXPECT_EQ(offer.fileLink, "http://dl.test/a,b.msi");
  for (const char* bad : {"", "1", "1,1", ",1,l", "x,1,l", "1,2,l", "1,,l", "99999999999,0,l"}) {
    // A fresh offer for each input, so that `offered` can only be true if the refused text set it.
    UpdateOffer other;
    EXPECT_FALSE(ParseUpdateOffer(bad, other, error)) << bad;
    EXPECT_FALSE(other.offered) << bad;
  }
}

TEST(CategoryServiceUpdates, BothWaysCarryTheOfferAsTheClientReadsIt) {
  UpdateOffer offer;
  std::string error;
  ASSERT_TRUE(ParseUpdateOffer("-16711423,1,http://dl.test/s.msi", offer, error)) << error;  // 0xff010101
  offer.lookupName = "version.upd.test";

  CategoryTable table;
  const SoapAnswer answer = AnswerSoapRequest(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><GetUpdates "
      "xmlns=\"http://ns.test/GMB\"><clientType>6</clientType><clientVersion>1</clientVersion></GetUpdates>"
      "</soap:Body></soap:Envelope>",
      table, offer);
  ASSERT_EQ(answer.status, 200);
  UpdateRecord record;
  ASSERT_TRUE(ParseGetUpdatesResponse(CString::FromUtf8(answer.body), record)) << answer.body;
  EXPECT_EQ(record.type, 6);
  EXPECT_EQ(record.version, offer.version);
  EXPECT_TRUE(record.critical);
  EXPECT_EQ(record.fileLink, u"http://dl.test/s.msi");

  DnsAnswerConfig config;
  config.table = &table;
  config.update = &offer;
  std::vector<uint8_t> query, reply;
  // The name differs from lookupName in case and must still match. Type 1 (A) is required, since
  // the update name is not answered for other types.
  ASSERT_TRUE(BuildDnsQuery(7, u"Version.UPD.test", 1, query));
  ASSERT_TRUE(AnswerDnsQuery(query.data(), query.size(), config, reply));
  CategoryCodes octets;
  ASSERT_TRUE(ParseDnsAnswerA(reply.data(), reply.size(), octets));
  // The version 0xff010101 is split over two records: ff 01 ends the first and 01 01 the second.
  EXPECT_EQ(octets, (CategoryCodes{127, 1, 0xff, 0x01, 127, 0, 0x01, 0x01}));
}

}  // namespace
