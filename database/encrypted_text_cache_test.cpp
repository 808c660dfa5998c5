/*
 * Checks what the two caches do when full, with a bound of two: EncryptedTextCache drops the entry
 * unused for longest, DecryptedTextCache empties itself. Expected cipher texts come from the
 * cipher directly.
 */
#include "database/encrypted_text_cache.h"

#include <gtest/gtest.h>

namespace {

TEST(EncryptedTextCache, GivesTheCipherTextAndForgetsTheOldestBeyondItsBound) {
  CFieldCipher cipher;
  EncryptedTextCache cache(2);
  CString direct;
  cipher.EncryptStr(u"example.com", direct);
  EXPECT_EQ(cache.Get(cipher, u"example.com"), direct.ToUtf8());
  cache.Get(cipher, u"a");
  cache.Get(cipher, u"example.com");  // now the most recent
  cache.Get(cipher, u"b");            // evicts "a"
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Get(cipher, u"example.com"), direct.ToUtf8());
  // The empty text takes a place like any other, so it pushes out "b" here.
  EXPECT_EQ(cache.Get(cipher, u""), "");
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(DecryptedTextCache, GivesThePlainTextStoresNothingForABadTextAndStartsAgainWhenFull) {
  CFieldCipher cipher;
  DecryptedTextCache cache(2);
  auto encrypted = [&](const char16_t* plain) {
    CString text;
    cipher.EncryptStr(plain, text);
    return text.ToUtf8();
  };
  const std::string a = encrypted(u"*.example.com"), b = encrypted(u"b"), c = encrypted(u"c");
  EXPECT_EQ(cache.Get(cipher, a.c_str()), CString(u"*.example.com"));
  EXPECT_EQ(cache.Get(cipher, a.c_str()), CString(u"*.example.com"));
  EXPECT_EQ(cache.size(), 1u);
  // Decryption throws before anything is stored, so the size stays at 1.
  EXPECT_ANY_THROW(cache.Get(cipher, "not a cipher text!"));
  EXPECT_EQ(cache.size(), 1u);
  cache.Get(cipher, b.c_str());
  EXPECT_EQ(cache.Get(cipher, c.c_str()), CString(u"c"));
  // The cache held two texts when the third came, so it was emptied first and holds only "c".
  EXPECT_EQ(cache.size(), 1u);
  // Decrypted anew, since the emptying took this text too.
  EXPECT_EQ(cache.Get(cipher, a.c_str()), CString(u"*.example.com"));
}

}  // namespace
