/*
 * Pins the cipher's output to fixed texts and checks its length rules, its round trips and its
 * refusals. Most tests run on a fixture whose cipher is keyed through SetPassword before each
 * test, so they also depend on that path; those about key derivation and refused passwords build
 * ciphers of their own. The fixed texts guard compatibility: a change to the key split, the
 * padding, the byte reversal or the encrypted terminator breaks them even where encrypting and
 * decrypting still agree with each other.
 */
#include "support/field_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/exceptions.h"

namespace {

constexpr uint8_t kKeyMaterial[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr const char* kSettingsText = "zbT9sO2+IoqUUSdau/w9iL9T+oWFA9lrIUlQw1GFuUI9VX/BobhP6w==";

// A cipher keyed as the database keys it: the settings text decrypted under the key
// material gives the password "Secret1".
class KeyedCipher : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on with a cipher that
  // was not keyed.
  void SetUp() override { ASSERT_TRUE(cipher.SetPassword(kSettingsText, kKeyMaterial, sizeof kKeyMaterial)); }

  std::string Int(int32_t v) {
    char out[45];
    // Four bytes pad to 8, then 16, then 24, which Base64 writes as 32 characters whatever the
    // number is.
    EXPECT_EQ(cipher.EncryptInt(&v, out, sizeof out), 32);
    return out;
  }

  CFieldCipher cipher;
};

// Vectors computed independently (OpenSSL's DES-CBC and MD5).
TEST_F(KeyedCipher, ReproducesReferenceVectors) {
  EXPECT_EQ(Int(1), "wfBRIBIa6YGmQCUYPihn8GUMNXmMYc3Q");
  CString out;
  // Five characters and the terminator are 12 bytes, padded to 16, 24 and 32, so 44 characters.
  // The 11 characters of the next text make 24 bytes, already whole blocks, and grow to 32, 40 and
  // 48, so 64.
  EXPECT_EQ(cipher.EncryptStr(CString(u"a.b.c"), out), 44);
  EXPECT_EQ(out, CString(u"qcuL6rpJp4xD8//10Ft7zgTcEa92Hvv2AQurXy/TaDQ="));
  EXPECT_EQ(cipher.EncryptStr(CString(u"Привет, мир"), out), 64);
  EXPECT_EQ(out, CString(u"2Y+No7X1eV3W7RfkSUk4QF4t5M41JRHrsr7dUnFwLs/DjbvRr0REF/Emmr8SU8jr"));
}

TEST(FieldCipher, SmallKeyMaterialDerivesFromEmptyParts) {
  struct Case {
    std::vector<uint8_t> material;
    const char* encryptedOne;
  };
  // One and two bytes split into 0, 0 and the rest, so two of the keys come from empty parts; 16
  // bytes split into 5, 5 and 6 and use all three.
  const Case cases[] = {
      {{0x07}, "ryR4Q7RCy0U+4uhKN2UN4YyyQnXkYAmB"},
      {{0x42, 0x00}, "2Ygyipr5mfYSJbVygUGqA7ECDhF7afoU"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "dGffzPj0PAV2EBiERHMztfKml9bMEZBd"},
  };
  for (const auto& c : cases) {
    CFieldCipher cipher;
    ASSERT_TRUE(cipher.SetKey(c.material.data(), static_cast<uint32_t>(c.material.size())));
    const int32_t one = 1;
    char out[45];
    ASSERT_EQ(cipher.EncryptInt(&one, out, sizeof out), 32);
    EXPECT_STREQ(out, c.encryptedOne) << c.material.size();
  }
  // Until it is keyed, an instance works under the built-in material.
  CFieldCipher fresh;
  const int32_t one = 1;
  char out[45];
  fresh.EncryptInt(&one, out, sizeof out);
  EXPECT_STREQ(out, "2Ygyipr5mfYSJbVygUGqA7ECDhF7afoU");
}

TEST_F(KeyedCipher, TextLengthsFollowTheBlockRule) {
  char out[64];
  const uint8_t b = 1;
  const int16_t s = -2;
  const double d = 45000.5;
  EXPECT_EQ(cipher.EncryptByte(&b, out), 32);
  EXPECT_EQ(cipher.EncryptShort(&s, out, 42), 32);
  // Eight bytes fill a block and so gain a whole one: 16, 24, then 32 bytes make 44 characters.
  // With the NUL that is 45, so a capacity of 44 must give 0 and an emptied output.
  EXPECT_EQ(cipher.EncryptDouble(&d, out, 52), 44);
  EXPECT_EQ(cipher.EncryptDouble(&d, out, 44), 0) << "no room for the terminator";
  EXPECT_STREQ(out, "");
  struct Len {
    int chars;
    int text;
  };
  // The step between 2 and 3 characters is the block boundary: with the terminator they are 6 and
  // 8 bytes, and the 8 take an extra block of padding. For 511 characters, 1024 bytes grow to
  // 1048, which gives 1400.
  for (const Len& l : {Len{1, 32}, Len{2, 32}, Len{3, 44}, Len{6, 44}, Len{49, 160}, Len{511, 1400}}) {
    CString plain(u'x', l.chars), cipherText;
    EXPECT_EQ(cipher.EncryptStr(plain, cipherText), l.text) << l.chars;
    EXPECT_EQ(cipherText.GetLength(), l.text);
  }
}

TEST_F(KeyedCipher, WidthOf1677HoldsTexts618CharactersLong) {
  std::vector<char> column(1677);
  const std::u16string fits(618, u'a'), tooLong(619, u'a');
  // With its terminator the text is 1238 bytes, which pad to 1240, 1248 and 1256 and encode to
  // 1676 characters, so the NUL takes the last place. One character more makes 1240 bytes, which
  // gain a full block in the first round and end as 1688 characters.
  EXPECT_EQ(cipher.Encrypt(fits.c_str(), column.data(), 619 * 2, 1677), 1676);
  EXPECT_EQ(cipher.Encrypt(tooLong.c_str(), column.data(), 620 * 2, 1677), 0);
  EXPECT_EQ(column[0], 0);
  // The formula in whole numbers: (16 * 28 + 10) / 10 is 458 / 10, rounded down to 45.
  EXPECT_EQ(EncryptedWidth(4), 45u);
  EXPECT_EQ(EncryptedWidth(2), 42u);
  EXPECT_EQ(EncryptedWidth(8), 52u);
  EXPECT_EQ(EncryptedWidth(1024), 1677u);
}

TEST_F(KeyedCipher, RoundTripsIntegersAndTexts) {
  for (int32_t v : {0, -1, 0x7FFFFFFF, INT32_MIN}) {
    char out[45];
    cipher.EncryptInt(&v, out, sizeof out);
    // Starts from a value that is none of those tested, so a Decrypt that wrote nothing would show
    // even for 0.
    int32_t back = 12345;
    cipher.Decrypt(out, &back, sizeof back);
    EXPECT_EQ(back, v);
  }
  CString text;
  cipher.EncryptStr(CString(u"Политика по умолчанию"), text);
  EXPECT_EQ(cipher.DecryptStr(text), CString(u"Политика по умолчанию"));
  EXPECT_EQ(cipher.DecryptStr(""), CString());
}

TEST_F(KeyedCipher, DecryptValueReadsEachWidthAndOnlyTheZeroFormForgivesAnEmptyColumn) {
  char text[52];
  const double d = -2.5;
  cipher.EncryptDouble(&d, text, sizeof text);
  EXPECT_EQ(cipher.DecryptValue<double>(text), d);
  const int16_t s = -7;
  cipher.EncryptShort(&s, text, sizeof text);
  EXPECT_EQ(cipher.DecryptValue<int16_t>(text), s);
  EXPECT_EQ(cipher.DecryptValueOrZero<int16_t>(text), s);
  EXPECT_THROW(cipher.DecryptValue<int32_t>(""), QEB::ExceptionCrypto);
  EXPECT_EQ(cipher.DecryptValueOrZero<int32_t>(""), 0);
  EXPECT_EQ(cipher.DecryptValueOrZero<int32_t>(nullptr), 0);
  // Only the empty or null text is forgiven: this one decodes to two bytes, not a whole block, and
  // still throws.
  EXPECT_THROW(cipher.DecryptValueOrZero<int32_t>("abc"), QEB::ExceptionCrypto);
}

TEST_F(KeyedCipher, DifferentPasswordsGiveDifferentTexts) {
  CFieldCipher other;
  const std::u16string pw = u"Secret2";
  // Keyed by the UTF-16 bytes without a terminator, as SetPassword does. The 14 bytes split into
  // 4, 4 and 6, and the character that differs from "Secret1" lies in the last part, so a single
  // differing key has to be enough to change the text.
  other.SetKey(reinterpret_cast<const uint8_t*>(pw.data()), static_cast<uint32_t>(pw.size() * 2));
  const int32_t v = 1;
  char a[45], b[45];
  other.EncryptInt(&v, b, sizeof b);
  cipher.EncryptInt(&v, a, sizeof a);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(Int(1), Int(1));
}

TEST_F(KeyedCipher, BadCipherTextsRaiseTheirErrors) {
  int32_t v = 0;
  auto code = [&](const char* text) -> int64_t {
    try {
      cipher.Decrypt(text, &v, sizeof v);
    } catch (const QEB::ExceptionCrypto& e) {
      EXPECT_EQ(e.message, CString(u"Decrypt Error"));
      // The exception carries the code unsigned; the cast brings back the -1 it was raised with.
      // The 99 below stands for nothing thrown.
      return static_cast<int32_t>(e.code);
    }
    return 99;
  };
  EXPECT_EQ(code(""), 0);
  EXPECT_EQ(code("abc"), -1);  // two bytes, not a whole block
  EXPECT_EQ(code("wfBRIBIa6YGmQCUYPihn8GUMNXmMYc3R"), -1);  // damaged last character
  // A stored value longer than the destination is refused, not copied past it.
  CString longText;
  // This text decrypts correctly to 46 bytes under the same keys, so the refusal comes from the
  // size check and not from the padding.
  cipher.EncryptStr(CString(u"longer than four bytes"), longText);
  EXPECT_EQ(code(longText.ToUtf8().c_str()), -1);
  EXPECT_THROW(cipher.DecryptStr("not cipher text"), QEB::ExceptionCrypto);
  // With a null output as well, the error path must skip emptying it and still throw.
  EXPECT_THROW(cipher.Encrypt(nullptr, nullptr, 4, 45), QEB::ExceptionCrypto);
}

TEST_F(KeyedCipher, Base64BlanksInsideTheTextAreIgnored) {
  int32_t v = 0;
  cipher.Decrypt("wfBRIBIa6Y Gm\nQCUYPihn8G\r\nUMNXmMYc3Q", &v, sizeof v);
  EXPECT_EQ(v, 1);
}

// The exact decryption gives a text only for the very cipher text EncryptStr makes of it:
// a lookup by the plain text must match just where one by the cipher text does.
TEST_F(KeyedCipher, ExactDecryptionGivesBackOnlyTheTextsOwnCipherText) {
  std::string host;
  cipher.EncryptStr(std::u16string_view(u"www.example.com"), host);
  std::u16string plain;
  ASSERT_TRUE(cipher.DecryptExactStr(host, &plain));
  EXPECT_EQ(plain, u"www.example.com");
  EXPECT_TRUE(cipher.DecryptExactStr("", &plain));
  EXPECT_EQ(plain, u"");
  std::string lastBitSet = host;
  // The character before the padding carries unused low bits; another letter with the same
  // high bits decodes to the same bytes.
  const size_t last = lastBitSet.find_last_not_of('=');
  lastBitSet[last] = static_cast<char>(lastBitSet[last] ^ 1);
  // Each entry fails at its own check. The number's bytes 00 00 07 00 read as the units 0 and 7,
  // so the last one is no terminator; the cut text still encodes back to itself, but its 54 bytes
  // are not whole blocks.
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"a blank inside", host.substr(0, 8) + " " + host.substr(8)},
      {"a line feed after", host + "\n"},
      {"unused bits set", lastBitSet},
      {"the cipher text of a number that is no text", Int(0x70000)},
      {"a cut text", host.substr(0, host.size() - 4)},
      {"not Base64", "****"},
  };
  for (const auto& r : refused) {
    std::u16string out;
    EXPECT_FALSE(cipher.DecryptExactStr(r.text, &out)) << r.name;
  }
  // The decryption that stored texts go through still reads the first two.
  EXPECT_EQ(cipher.DecryptStr((host + "\n").c_str()), CString(u"www.example.com"));
}

TEST(FieldCipher, SetPasswordRefusesWhatCannotKeyTheDatabase) {
  CFieldCipher cipher;
  EXPECT_FALSE(cipher.SetPassword("damaged", kKeyMaterial, sizeof kKeyMaterial));
  EXPECT_FALSE(cipher.SetPassword("", kKeyMaterial, sizeof kKeyMaterial)) << "an empty password keys nothing";
  // 15 bytes split into 5, 5 and 5, so the first two keys equal those of the full material and
  // only the third is wrong. Two rounds therefore decrypt properly, and the mistake has to be
  // caught after them.
  EXPECT_FALSE(cipher.SetPassword(kSettingsText, kKeyMaterial, 15)) << "wrong key material";
}

TEST(FieldCipher, ReverseBytes) {
  uint8_t b[] = {1, 2, 3, 4};
  CFieldCipher::ReverseBytes(b, 4);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[3], 1);
}

}  // namespace
