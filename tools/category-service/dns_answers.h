// Answers of the local category service to DNS queries: the probe name with the probe
// answer address, the update name with the update offer, known hosts with their codes,
// anything else with "no such name".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/category-service/category_table.h"
#include "tools/category-service/update_offer.h"

// The ProbeAnswerAddress setting's default as octets: what the client expects for the probe
// name unless that setting says otherwise.
std::array<uint8_t, 4> DefaultProbeAddress();

struct DnsAnswerConfig {
  const CategoryTable* table = nullptr;
  // When set, only names under it are answered, and without it: the lookup-suffix mode.
  std::string suffix;
  std::array<uint8_t, 4> probeAddress = DefaultProbeAddress();
  const UpdateOffer* update = nullptr;
};

// The reply to one query datagram; false for a datagram that is not a query of one
// question (it gets no reply).
bool AnswerDnsQuery(const uint8_t* query, size_t length, const DnsAnswerConfig& config, std::vector<uint8_t>& reply);

// The records that carry `codes`: runs of codes an A record can carry go three to a record
// 127.x.y.z, the others into TXT records (whose readers keep only their low 8 bits).
struct DnsRecordData {
  uint16_t type;
  std::vector<uint8_t> data;
};
std::vector<DnsRecordData> EncodeCategoryRecords(const std::vector<int32_t>& codes);
