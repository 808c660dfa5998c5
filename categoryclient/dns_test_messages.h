// Builds DNS answer datagrams for tests, a record per call, and replies to queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "categoryclient/dns_format.h"

namespace dns_test {

class Answer {
 public:
  // A reply header and one question for `name` (dotted) of `type`.
  explicit Answer(uint16_t id = 0x1234, const std::string& name = "example.com", uint16_t type = dns::kTypeTxt,
                  uint16_t flags = 0x8180) {
    U16(id);
    U16(flags);
    U16(1);
    U16(0);
    U16(0);
    U16(0);
    Name(name);
    U16(type);
    U16(dns::kClassIn);
  }

  // A record whose owner is a pointer to the question's name.
  Answer& Record(uint16_t type, const std::vector<uint8_t>& data) {
    U16(0xC00C);
    return Rest(type, data);
  }
  Answer& A(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Record(dns::kTypeA, {a, b, c, d}); }
  Answer& Txt(const std::string& text) {
    std::vector<uint8_t> data{static_cast<uint8_t>(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    return Record(dns::kTypeTxt, data);
  }
  // A record whose owner name is written out in labels.
  Answer& RecordNamed(const std::string& owner, uint16_t type, const std::vector<uint8_t>& data) {
    Name(owner);
    return Rest(type, data);
  }
  Answer& Raw(const std::vector<uint8_t>& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  // Overrides ANCOUNT (by default the number of records added).
  Answer& Count(uint16_t n) {
    count_ = n;
    fixedCount_ = true;
    return *this;
  }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b = bytes_;
    const uint16_t n = fixedCount_ ? count_ : records_;
    b[6] = static_cast<uint8_t>(n >> 8);
    b[7] = static_cast<uint8_t>(n);
    return b;
  }

 private:
  void U16(uint16_t v) { dns::AppendU16(bytes_, v); }
  void Name(const std::string& name) {
    size_t start = 0;
    while (start < name.size()) {
      size_t dot = name.find('.', start);
      if (dot == std::string::npos) dot = name.size();
      bytes_.push_back(static_cast<uint8_t>(dot - start));
      bytes_.insert(bytes_.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
      start = dot + 1;
    }
    bytes_.push_back(0);
  }
  Answer& Rest(uint16_t type, const std::vector<uint8_t>& data) {
    U16(type);
    U16(dns::kClassIn);
    U16(0);
    U16(60);
    U16(static_cast<uint16_t>(data.size()));
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    ++records_;
    return *this;
  }

  std::vector<uint8_t> bytes_;
  uint16_t records_ = 0;
  uint16_t count_ = 0;
  bool fixedCount_ = false;
};

// The query turned into its answer, with `records` appended (each written out in full, its
// owner a pointer to the question).
inline std::vector<uint8_t> ReplyTo(std::vector<uint8_t> query, const std::vector<std::vector<uint8_t>>& records) {
  query[2] = 0x81;
  query[3] = 0x80;
  query[7] = static_cast<uint8_t>(records.size());
  for (const auto& r : records) query.insert(query.end(), r.begin(), r.end());
  return query;
}

// An A record for ReplyTo.
inline std::vector<uint8_t> ARecord(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a, b, c, d};
}

}  // namespace dns_test
