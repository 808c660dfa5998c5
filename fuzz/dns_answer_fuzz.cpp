// DNS answers as they come off the network: matching against a query, reading the
// question, record reading and both decoders.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "categoryclient/dns_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> query = [] {
    std::vector<uint8_t> q;
    BuildDnsQuery(0x1234, u"example.com", 16, q);
    return q;
  }();
  MatchDnsReply(data, size, query);
  DnsQuestion question;
  ReadDnsQuestion(data, size, question);
  std::vector<DnsAnswerRecord> records;
  ReadDnsAnswerRecords(data, size, records);
  CategoryCodes codes;
  ParseDnsAnswer(data, size, codes);
  codes.clear();
  ParseDnsAnswerA(data, size, codes);
  return 0;
}
