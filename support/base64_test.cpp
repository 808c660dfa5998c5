/*
 * Checks the Base64 functions against literal texts and counts, through two helpers that size a
 * buffer, run the call and cut the buffer to the count it reports.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "support/exceptions.h"

namespace {

std::string Encode(const std::string& in) {
  // The filler lies outside the Base64 alphabet, so a character counted but not written would show
  // up in the comparison.
  std::string out(Base64EncodedLength(static_cast<int32_t>(in.size())), '?');
  int32_t n = static_cast<int32_t>(out.size());
  EXPECT_TRUE(Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()), out.data(), &n));
  out.resize(n);
  return out;
}

std::string Decode(const std::string& in, size_t capacity = 64) {
  std::string out(capacity, '\0');
  size_t n = 0;
  if (!Base64Decode(in.c_str(), in.size(), reinterpret_cast<uint8_t*>(out.data()), capacity, &n)) return "<fail>";
  out.resize(n);
  return out;
}

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
  EXPECT_EQ(Encode(""), "");
  EXPECT_EQ(Encode("f"), "Zg==");
  EXPECT_EQ(Encode("fo"), "Zm8=");
  EXPECT_EQ(Encode("foo"), "Zm9v");
  EXPECT_EQ(Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64EncodedLength(24), 32);
  EXPECT_EQ(Base64EncodedLength(32), 44);
  // 4 * 0x20000000 is 0x80000000, one past the limit, which makes this the smallest count that
  // throws.
  EXPECT_THROW(Base64EncodedLength(0x20000000), QEB::ExceptionCrypto);
  char small[3];
  int32_t n = 3;
  EXPECT_FALSE(Base64Encode(reinterpret_cast<const uint8_t*>("f"), 1, small, &n));
}

TEST(Base64, DecodingSkipsNonAlphabetCharactersAndPartialGroups) {
  EXPECT_EQ(Decode("Zm9v YmFy"), "foobar");
  EXPECT_EQ(Decode("Zm9\r\nvYmFy=="), "foobar");
  EXPECT_EQ(Decode("Zm8="), "fo");
  EXPECT_EQ(Decode("Zm8"), "fo");
  EXPECT_EQ(Decode("Z"), "");  // one character carries no whole byte
  // The explicit size 9 keeps the NUL inside the string; a bare literal would already end at it.
  EXPECT_EQ(Decode(std::string("Zm9v\0YmFy", 9)), "foo");
  EXPECT_EQ(Decode("Zm9vYmFy", 5), "<fail>");
}

}  // namespace
