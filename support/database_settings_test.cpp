#include "support/database_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/product_key.h"

namespace {

class ProductKey : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKeyPath);  // every case starts without values
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override { RegCloseKey(key_); }

  void Set(const char16_t* name, DWORD type, const void* data, size_t size) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
  }
  void SetPath(const std::u16string& path) { Set(kDbValueName, REG_SZ, path.c_str(), (path.size() + 1) * 2); }
  void SetSettings(const std::string& bytes) { Set(kSettingsValueName, REG_BINARY, bytes.data(), bytes.size()); }
  void SetKeyMaterial(const std::vector<uint8_t>& bytes) {
    Set(kKeyMaterialValueName, REG_BINARY, bytes.data(), bytes.size());
  }
  void WriteAll() {
    SetPath(u"/var/lib/brenvik/policy.db");
    SetSettings(std::string("c2V0dGluZ3M=", 12) + '\0');
    SetKeyMaterial({4, 3, 2, 1});
  }

  HKEY key_ = nullptr;
  DatabaseSettingsStore store_;
};

TEST_F(ProductKey, LoadsPathTextAndReversedKeyMaterial) {
  WriteAll();
  ASSERT_TRUE(store_.Load());
  const DatabaseSettings s = store_.Get();
  EXPECT_EQ(s.databasePath, CString(u"/var/lib/brenvik/policy.db"));
  EXPECT_EQ(s.connectionString,
            CString(u"Provider=MSDASQL.1;Extended Properties=\"DRIVER=SQLite3 ODBC Driver;Database=/var/lib/brenvik/"
                    u"policy.db;LongNames=0;Timeout=1000;NoTXN=0;SyncPragma=NORMAL;StepAPI=0;\""));
  EXPECT_EQ(s.settingsText, "c2V0dGluZ3M=");
  ASSERT_TRUE(s.HasKeyMaterial());
  EXPECT_EQ(*s.keyBlob, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(s.keyBlobLength(), 4u);

  // Reloading the same values keeps the generation: texts made under it stay valid.
  ASSERT_TRUE(store_.Load());
  const DatabaseSettings again = store_.Get();
  EXPECT_EQ(*again.keyBlob, *s.keyBlob);
  EXPECT_EQ(again.keyGeneration, s.keyGeneration);
  SetKeyMaterial({9, 9, 9});
  ASSERT_TRUE(store_.Load());
  EXPECT_NE(store_.Get().keyGeneration, s.keyGeneration);
  EXPECT_EQ(*s.keyBlob, (std::vector<uint8_t>{1, 2, 3, 4})) << "a copy keeps its own block";
}

TEST_F(ProductKey, PathMustEndWithin260Characters) {
  WriteAll();
  ASSERT_TRUE(store_.Load());
  const std::u16string fits(259, u'p');
  SetPath(fits);
  ASSERT_TRUE(store_.Load());
  EXPECT_EQ(store_.Get().databasePath.GetLength(), 259);
  SetPath(std::u16string(260, u'q'));
  EXPECT_FALSE(store_.Load());
  EXPECT_EQ(store_.Get().databasePath, CString(fits)) << "nothing changed";
  // A path that names the placeholder goes in as it is.
  SetPath(u"/tmp/?DB_FULL_NAME.db");
  ASSERT_TRUE(store_.Load());
  EXPECT_NE(store_.Get().connectionString.Find(u"Database=/tmp/?DB_FULL_NAME.db;"), -1);
}

TEST_F(ProductKey, SettingsTextStopsAtItsZeroByteOrTakesAllBytes) {
  WriteAll();
  SetSettings(std::string("abc\0def", 7));
  ASSERT_TRUE(store_.Load());
  EXPECT_EQ(store_.Get().settingsText, "abc");
  SetSettings("no-terminator");
  ASSERT_TRUE(store_.Load());
  EXPECT_EQ(store_.Get().settingsText, "no-terminator");
  SetSettings(std::string(1025, 'x'));
  EXPECT_FALSE(store_.Load()) << "larger than the 1024-byte buffer";
}

TEST_F(ProductKey, MissingValuesFailTheLoad) {
  const CString before = store_.Get().databasePath;
  EXPECT_FALSE(store_.Load()) << "no DB value";
  SetPath(u"/db");
  EXPECT_FALSE(store_.Load()) << "no Settings value";
  EXPECT_EQ(store_.Get().databasePath, before) << "nothing changed";
  SetSettings(std::string("text\0", 5));
  EXPECT_FALSE(store_.Load()) << "no key material";
  const DatabaseSettings s = store_.Get();
  EXPECT_EQ(s.databasePath, CString(u"/db")) << "the texts are replaced all the same";
  EXPECT_FALSE(s.HasKeyMaterial());
  SetKeyMaterial({});
  EXPECT_TRUE(store_.Load());
  EXPECT_FALSE(store_.Get().HasKeyMaterial()) << "an empty block holds no key material";
}

TEST_F(ProductKey, RegistryReaders) {
  WriteAll();
  EXPECT_EQ(ReadProductRegString(kDbValueName), CString(u"/var/lib/brenvik/policy.db"));
  EXPECT_EQ(ReadProductRegString(u"AddressDNS"), CString());
  const DWORD port = 8080;
  Set(u"MasterGMBPort", REG_DWORD, &port, sizeof port);
  DWORD out = 0;
  EXPECT_TRUE(ReadRegDword(HKEY_LOCAL_MACHINE, kProductKeyPath, u"MasterGMBPort", &out));
  EXPECT_EQ(out, 8080u);
  const uint64_t wide = 1;
  Set(u"Wide", REG_QWORD, &wide, sizeof wide);
  EXPECT_FALSE(ReadRegDword(HKEY_LOCAL_MACHINE, kProductKeyPath, u"Wide", &out)) << "longer than 4 bytes";
  EXPECT_FALSE(ReadRegDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", u"x", &out));
}

}  // namespace
