// The newest setup the local category service offers, if any: its web service answers
// GetUpdates with it, and its DNS server answers A queries of the update name with two
// records that carry it (127.c.v3.v2 and 127.0.v1.v0, where c is 1 for a critical update
// and v3..v0 are the version's bytes, most significant first).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct UpdateOffer {
  bool offered = false;
  int32_t version = 0;
  bool critical = false;
  std::string fileLink;
  // The name whose A records carry the offer; empty: DNS does not offer it.
  std::string lookupName;
};

// Reads "VERSION,CRITICAL,LINK": a 32-bit decimal version, 0 or 1, and the rest as the
// download link. False, with the reason in `error`, for a text that does not read.
bool ParseUpdateOffer(const std::string& text, UpdateOffer& offer, std::string& error);

// The A records' data of an offer.
std::vector<std::array<uint8_t, 4>> UpdateOfferRecords(const UpdateOffer& offer);
