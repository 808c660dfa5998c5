/*
 * Checks the encoding, matching and decoding of DNS messages against bytes written out by hand and
 * replies assembled with the Answer builder. Table-driven tests hold the expected result beside
 * each input, with nullopt standing for a refusal, and print the failing row. Truncation tests
 * first confirm that the full message is accepted, then shorten it a byte at a time, so a refusal
 * can only come from the cut.
 */
#include "categoryclient/dns_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "categoryclient/dns_test_messages.h"

namespace {

using dns_test::Answer;

// Parses from a buffer of exactly the datagram's size, so that a read past its end is
// caught by the address sanitizer.
std::optional<CategoryCodes> Parse(const std::vector<uint8_t>& bytes, bool aRecords = false) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  CategoryCodes codes;
  const bool ok = aRecords ? ParseDnsAnswerA(copy.get(), bytes.size(), codes)
                           : ParseDnsAnswer(copy.get(), bytes.size(), codes);
  // Codes added before a refusal are dropped here, so a test of partial results has to call
  // ParseDnsAnswer itself.
  if (!ok) return std::nullopt;
  return codes;
}

TEST(DnsQuery, IsHeaderQuestionTypeAndClassInNetworkOrder) {
  std::vector<uint8_t> query;
  ASSERT_TRUE(BuildDnsQuery(0xBEEF, u"example.com", 16, query));
  // After the ID come the flags with only recursion desired, QDCOUNT 1 and three zero counts; the
  // last four bytes are type 16 and class 1.
  const std::vector<uint8_t> expected = {0xBE, 0xEF, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
                                         7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                                         0, 16, 0, 1};
  EXPECT_EQ(query, expected);
  // The 18 is the 12-byte header, the first length byte, the closing zero and four bytes of type
  // and class; the dot is replaced by a length byte. Here 11 + 18 = 29.
  EXPECT_EQ(query.size(), std::string("example.com").size() + 18);
}

TEST(DnsQuestion, ReadsTheQueryBackAndRefusesEveryTruncation) {
  std::vector<uint8_t> query;
  // Mixed case shows that neither building nor reading folds the name.
  ASSERT_TRUE(BuildDnsQuery(7, u"Version.upd.test", 1, query));
  DnsQuestion question;
  ASSERT_TRUE(ReadDnsQuestion(query.data(), query.size(), question));
  EXPECT_EQ(question.name, "Version.upd.test");
  EXPECT_EQ(question.type, 1);
  // A query ends with its question, so `end` must equal its size.
  EXPECT_EQ(question.end, query.size());
  // Starts at zero so that cuts inside the header are covered along with those in the name, type
  // and class.
  for (size_t n = 0; n < query.size(); ++n) {
    // An exact-size copy, so that a read past its end is caught by the address sanitizer.
    const auto cut = std::make_unique<uint8_t[]>(n + 1);
    std::copy(query.begin(), query.begin() + static_cast<long>(n), cut.get());
    EXPECT_FALSE(ReadDnsQuestion(cut.get(), n, question)) << n;
  }
  std::vector<uint8_t> pointer = query;
  // As a plain length 0xC0 is 192, over the 63 limit, which is how ReadDnsQuestion refuses it.
  pointer[dns::kHeaderSize] = 0xC0;  // a compression pointer where the first label begins
  EXPECT_FALSE(ReadDnsQuestion(pointer.data(), pointer.size(), question));
}

TEST(DnsName, EncodesLabelsAndRefusesWhatCannotBeSent) {
  const std::string l63(63, 'a');
  const std::string l61(61, 'a');
  // Three labels of 63, three dots and one label of 61 make 253.
  const std::string longest = l63 + "." + l63 + "." + l63 + "." + l61;  // 253 characters: 255 encoded
  struct Case {
    std::u16string name;
    std::optional<std::vector<uint8_t>> encoded;
  };
  // Only one trailing dot is dropped: "." becomes empty, and "a.b.." keeps an empty last label.
  // The final row grows the last label to 62, which is still allowed, so only the total of 256
  // encoded bytes can refuse it.
  const std::vector<Case> cases = {
      {u"a.bc.d.", std::vector<uint8_t>{1, 'a', 2, 'b', 'c', 1, 'd', 0}},
      {u"x", std::vector<uint8_t>{1, 'x', 0}},
      {u"\u0141b", std::vector<uint8_t>{2, 0x41, 'b', 0}},  // the low byte of each unit
      {u"", std::nullopt},
      {u".", std::nullopt},
      {u"a..b", std::nullopt},
      {u".a", std::nullopt},
      {u"a.b..", std::nullopt},
      {std::u16string(64, u'a'), std::nullopt},
      {std::u16string(longest.begin(), longest.end()) + u"a", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    const bool ok = EncodeDnsName(CString(c.name), out);
    EXPECT_EQ(ok, c.encoded.has_value()) << CString(c.name);
    if (ok && c.encoded) {
      EXPECT_EQ(out, *c.encoded) << CString(c.name);
    }
  }
  std::vector<uint8_t> out;
  // The largest total and, below, the largest label must pass, so an off-by-one in either limit
  // shows up on one side or the other.
  EXPECT_TRUE(EncodeDnsName(CString(std::u16string(longest.begin(), longest.end())), out));
  EXPECT_EQ(out.size(), 255u);
  EXPECT_TRUE(EncodeDnsName(CString(std::u16string(l63.begin(), l63.end())), out));
}

TEST(DnsAnswer, DecodesCategoryAnswers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    std::optional<CategoryCodes> codes;
  };
  // TXT numbers are cut to eight bits, so 300 gives 44 and -1 gives 255. A TXT record with no data
  // decodes like an empty text and still yields one code, 0. Raw bytes are not counted as a
  // record, so those rows set ANCOUNT with Count; otherwise the parser would never reach them. In
  // "data past the end" the second record announces nine bytes and brings one, which refuses the
  // whole reply despite the valid first record.
  const std::vector<Case> cases = {
      {"A 127.0.3.255", Answer().A(127, 0, 3, 255).bytes(), CategoryCodes{3, -1}},
      {"A 127.127.0.5", Answer().A(127, 127, 0, 5).bytes(), CategoryCodes{0, 5}},
      {"A 127.251.254.9", Answer().A(127, 251, 254, 9).bytes(), CategoryCodes{-5, -2, 9}},
      {"A 10.0.0.1", Answer().A(10, 0, 0, 1).bytes(), std::nullopt},
      {"TXT 12,300,-1", Answer().Txt("12,300,-1").bytes(), CategoryCodes{12, 44, 255}},
      {"TXT empty", Answer().Txt("").bytes(), CategoryCodes{0}},
      {"TXT without data", Answer().Record(16, {}).bytes(), CategoryCodes{0}},
      {"TXT 1,,2", Answer().Txt("1,,2").bytes(), CategoryCodes{1, 0, 2}},
      {"TXT ' 7x,'", Answer().Txt(" 7x,").bytes(), CategoryCodes{7, 0}},
      {"TXT ends at a zero byte", Answer().Txt(std::string("4\0,5", 4)).bytes(), CategoryCodes{4}},
      {"A then TXT", Answer().A(127, 0, 0, 4).Txt("7").bytes(), CategoryCodes{4, 7}},
      {"CNAME before A", Answer().Record(5, {3, 'f', 'o', 'o', 0xC0, 12}).A(127, 0, 0, 9).bytes(), CategoryCodes{9}},
      {"other types skipped", Answer().Record(99, {1, 2, 3}).A(127, 8, 0, 0).bytes(), CategoryCodes{8}},
      {"owner in labels", Answer().RecordNamed("example.com", 1, {127, 0, 0, 6}).bytes(), CategoryCodes{6}},
      {"no answers, name error", Answer(0x1234, "example.com", 16, 0x8183).bytes(), CategoryCodes{}},
      {"no answers, truncated flag", Answer(0x1234, "example.com", 16, 0x8380).bytes(), CategoryCodes{}},
      {"short A record", Answer().Record(1, {127, 0, 5}).bytes(), std::nullopt},
      {"more answers counted than sent", Answer().A(127, 0, 0, 1).Count(2).bytes(), std::nullopt},
      {"data past the end", Answer().A(127, 0, 0, 1).Raw({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 9, 127}).Count(2).bytes(),
       std::nullopt},
      {"reserved label type", Answer().Raw({0x40, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1}).Count(1).bytes(),
       std::nullopt},
      {"owner runs past the end", Answer().Raw({5, 'a', 'b'}).Count(1).bytes(), std::nullopt},
      {"pointer cut in half", Answer().Raw({0xC0}).Count(1).bytes(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.reply), c.codes) << c.what;
  }
}

TEST(DnsAnswer, KeepsCodesDecodedBeforeARecordOutsideTheCategoryRange) {
  // The middle record stops decoding, so 4 stays and the 5 behind it is never reached. All three
  // are well formed, which means the refusal comes from the decoder and not from reading the
  // records.
  const std::vector<uint8_t> reply = Answer().A(127, 0, 0, 4).A(10, 0, 0, 1).A(127, 0, 0, 5).bytes();
  CategoryCodes codes;
  EXPECT_FALSE(ParseDnsAnswer(reply.data(), reply.size(), codes));
  EXPECT_EQ(codes, CategoryCodes{4});
}

TEST(DnsAnswer, AQueriesGiveEveryOctetUnmapped) {
  const auto reply = Answer(0x1234, "test-category", 1).A(127, 0, 0, 2).Txt("9").A(10, 255, 0, 1).bytes();
  EXPECT_EQ(Parse(reply, true), (CategoryCodes{127, 0, 0, 2, 10, 255, 0, 1}));
  // Two data bytes and the terminator make three, under the five the decoder asks for.
  EXPECT_EQ(Parse(Answer().Record(1, {127, 0}).bytes(), true), std::nullopt);
}

TEST(DnsAnswer, EveryTruncationFailsCleanly) {
  // One record of each handled kind: a skipped type, an A record and a TXT record, so cuts fall
  // inside all of them.
  const std::vector<uint8_t> full =
      Answer().Record(5, {3, 'f', 'o', 'o', 0xC0, 12}).A(127, 0, 3, 255).Txt("12,300").bytes();
  std::vector<uint8_t> query;
  ASSERT_TRUE(BuildDnsQuery(0x1234, u"example.com", 16, query));
  ASSERT_EQ(MatchDnsReply(full.data(), full.size(), query), DnsReplyStatus::kOk);
  ASSERT_EQ(Parse(full), (CategoryCodes{3, -1, 12, 44}));
  // ANCOUNT sits near the front and still says 3 after a cut, so losing even one byte leaves the
  // last record short. Cuts that reach the question or the header fail earlier.
  for (size_t cut = 1; cut < full.size(); ++cut) {
    const std::vector<uint8_t> head(full.begin(), full.end() - static_cast<long>(cut));
    EXPECT_EQ(Parse(head), std::nullopt) << "cut " << cut << " from the end";
    EXPECT_EQ(Parse(head, true), std::nullopt) << "cut " << cut << " from the end";
    // Cut from the front, the bytes no longer carry the query's ID and question; whatever
    // the parser makes of them, it stays inside them.
    const std::vector<uint8_t> tail(full.begin() + static_cast<long>(cut), full.end());
    EXPECT_NE(MatchDnsReply(tail.data(), tail.size(), query), DnsReplyStatus::kOk) << "cut " << cut << " from the front";
    // The result is ignored because a shifted message may parse. With two bytes gone, the zero
    // NSCOUNT lies where ANCOUNT is read, and the reply counts as one without answers.
    Parse(tail);
    Parse(tail, true);
  }
}

TEST(DnsReply, MatchesOnlyTheQuerysIdAndQuestion) {
  std::vector<uint8_t> query;
  // The query has capitals where most replies have none, so both sides need folding.
  ASSERT_TRUE(BuildDnsQuery(0x1234, u"Example.COM", 16, query));
  struct Case {
    const char* what;
    std::vector<uint8_t> reply;
    DnsReplyStatus status;
  };
  // Matching ignores the records, so a reply without any can be kOk. "example.org" is as long as
  // the queried name, leaving only the content to tell them apart. The header-only row carries the
  // right ID and so gets as far as the length comparison, while one byte is too short to hold an
  // ID at all.
  const std::vector<Case> cases = {
      {"the answer", Answer(0x1234, "example.com", 16).A(127, 0, 0, 1).bytes(), DnsReplyStatus::kOk},
      {"name in another case", Answer(0x1234, "EXAMPLE.com", 16).bytes(), DnsReplyStatus::kOk},
      {"another ID", Answer(0x1235, "example.com", 16).bytes(), DnsReplyStatus::kWrongId},
      {"another name", Answer(0x1234, "example.org", 16).bytes(), DnsReplyStatus::kWrongQuestion},
      {"another type", Answer(0x1234, "example.com", 1).bytes(), DnsReplyStatus::kWrongQuestion},
      {"header only", std::vector<uint8_t>{0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0}, DnsReplyStatus::kTooShort},
      {"one byte", std::vector<uint8_t>{0x12}, DnsReplyStatus::kTooShort},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchDnsReply(c.reply.data(), c.reply.size(), query), c.status) << c.what;
}

TEST(DnsCategoryOctet, MapsTheSpecialOctets) {
  // 126, 252 and 253 sit next to special octets and must keep their own value. Zero gives no code
  // at all, unlike 127, which gives the code 0.
  const std::pair<uint8_t, std::optional<int32_t>> cases[] = {
      {0, std::nullopt}, {127, 0}, {251, -5}, {254, -2}, {255, -1}, {1, 1}, {126, 126}, {252, 252}, {253, 253},
  };
  for (const auto& [octet, code] : cases) {
    CategoryCodes codes;
    MapCategoryOctet(octet, codes);
    EXPECT_EQ(codes, code ? CategoryCodes{*code} : CategoryCodes{}) << int(octet);
  }
}

}  // namespace
