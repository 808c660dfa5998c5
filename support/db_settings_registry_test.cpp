#include "support/db_settings_registry.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/database_settings.h"
#include "support/product_key.h"

namespace {

constexpr uint8_t kMaterial[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xBF};

std::vector<uint8_t> Value(const char16_t* name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return {};
  DWORD size = 0;
  std::vector<uint8_t> data;
  if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size);
  }
  RegCloseKey(key);
  return data;
}

void SetDbPath() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string path = u"/tmp/policy.db";
  RegSetValueExW(key, kDbValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * 2));
  RegCloseKey(key);
}

TEST(DbSettingsRegistry, TheLoaderGetsThePasswordBack) {
  SetDbPath();
  CFieldCipher cipher;
  ASSERT_TRUE(StoreDbSettingsInRegistry(cipher, kMaterial, u"Пароль 1"));
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    EXPECT_EQ(Value(kKeyMaterialValueName, view), std::vector<uint8_t>(std::begin(kMaterial), std::end(kMaterial)))
        << "stored as made";
    const std::vector<uint8_t> settings = Value(kSettingsValueName, view);
    ASSERT_FALSE(settings.empty());
    EXPECT_EQ(settings.back(), 0) << "text and one zero byte";
  }
  DatabaseSettingsStore store;
  ASSERT_TRUE(store.Load());
  const DatabaseSettings s = store.Get();
  EXPECT_EQ(Value(kSettingsValueName, KEY_WOW64_64KEY).size(), s.settingsText.size() + 1);
  CFieldCipher reader;
  ASSERT_TRUE(s.KeyCipher(reader));
  // Both are keyed with the password now: they encrypt alike.
  const int32_t v = 42;
  char a[45], b[45];
  cipher.EncryptInt(&v, a, sizeof a);
  reader.EncryptInt(&v, b, sizeof b);
  EXPECT_STREQ(a, b);
}

TEST(DbSettingsRegistry, RefusesPasswordsTheValueCannotCarryAndChangesNothing) {
  SetDbPath();
  CFieldCipher cipher;
  EXPECT_FALSE(StoreDbSettingsInRegistry(cipher, kMaterial, u""));
  EXPECT_FALSE(StoreDbSettingsInRegistry(cipher, kMaterial, CString(u'p', 371)));
  EXPECT_TRUE(Value(kKeyMaterialValueName, KEY_WOW64_64KEY).empty());
  EXPECT_TRUE(Value(kSettingsValueName, KEY_WOW64_64KEY).empty());
  ASSERT_TRUE(StoreDbSettingsInRegistry(cipher, kMaterial, CString(u'p', 370)));
  EXPECT_EQ(Value(kSettingsValueName, KEY_WOW64_64KEY).size(), 1017u);
}

TEST(DbSettingsRegistry, AValueThatCannotBeWrittenIsAFailure) {
  const std::u16string tooLong = u"SOFTWARE\\" + std::u16string(300, u'k');
  EXPECT_FALSE(WriteRegistryBinary(tooLong.c_str(), kKeyMaterialValueName, kMaterial, KEY_WOW64_64KEY));
  EXPECT_TRUE(WriteRegistryBinary(kProductKeyPath, kKeyMaterialValueName, kMaterial, KEY_WOW64_32KEY));
}

}  // namespace
