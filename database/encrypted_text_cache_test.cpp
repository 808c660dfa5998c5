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
  EXPECT_EQ(cache.Get(cipher, u""), "");
  cache.Clear();
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
