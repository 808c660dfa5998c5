// The tests' world of a SystemProperty object: a database with a default policy that no group
// has, a policy of a group of two users, a policy of nobody, and loaded hives for the three
// users and for hives that are no user's.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "interfaces/enumerations.h"
#include "interfaces/system_interfaces.h"
#include "platform/com_object.h"
#include "platform/registry.h"
#include "systemproperty/system_property.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"
#include "testing/required.h"

namespace system_property_testing {

inline constexpr const char16_t* kFirstMember = u"S-1-5-21-10-20-30-1001";
inline constexpr const char16_t* kSecondMember = u"S-1-5-21-10-20-30-1002";
inline constexpr const char16_t* kLoner = u"S-1-5-21-10-20-30-1003";  // in no group
// Loaded hives that are no user's own.
inline constexpr const char16_t* kOtherHives[] = {u".DEFAULT", u"S-1-5-18", u"S-1-5-21-10-20-30-1001_Classes"};

inline ComPtr<ISystemProperty> NewSystemProperty() {
  ISystemProperty* object = nullptr;
  EXPECT_EQ(CreateComObject<CSystemProperty>(IID_ISystemProperty, reinterpret_cast<void**>(&object),
                                             testing_support::Services()),
            S_OK);
  return ComPtr<ISystemProperty>::Adopt(testing_support::Required(object, "the SystemProperty object"));
}

class SystemPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.AddSettingsRow(2);
    SetFilterStatus(Active);
    const int64_t action = db_.AddAction(true, false);
    byDefault_ = db_.AddPolicy(action, action, action);
    db_.SetDefaultPolicy(byDefault_);
    grouped_ = db_.AddPolicy(action, action, action);
    const int64_t group = db_.AddGroup(grouped_);
    db_.AddUser(kFirstMember, group);
    db_.AddUser(kSecondMember, group);
    nobodys_ = db_.AddPolicy(action, action, action);
    for (const char16_t* hive : {kFirstMember, kSecondMember, kLoner}) LoadHive(hive);
    for (const char16_t* hive : kOtherHives) LoadHive(hive);
    object_ = NewObject();
  }

  static void LoadHive(const CString& name) { ASSERT_EQ(RegLoadKeyW(HKEY_USERS, name.GetString(), nullptr), 0); }

  static ComPtr<ISystemProperty> NewObject() { return NewSystemProperty(); }
  template <class Face>
  ComPtr<Face> As(REFIID iid) {
    ComPtr<Face> face;
    EXPECT_EQ(object_.As(iid, &face), S_OK);
    testing_support::Required(face.get(), "the face asked for");
    return face;
  }

  void SetFilterStatus(int32_t status) { db_.Exec("UPDATE USysTable1 SET Field13=" + db_.EncInt(status)); }
  // The event-log switch on, for objects made afterwards.
  void LogErrors() { db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1)); }

  GUID Guid(int64_t policy) { return db_.PolicyGuid(policy); }

  // A REG_DWORD under HKEY_USERS\<hive>\<key>; nothing when the value or key is missing.
  static std::optional<DWORD> Value(const CString& hive, const char16_t* key, const char16_t* name) {
    CRegKey k;
    const CString path = hive + u"\\" + key;
    if (k.Open(HKEY_USERS, path.GetString(), KEY_READ) != 0) return std::nullopt;
    DWORD type = 0, data = 0, size = sizeof data;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != 0) return std::nullopt;
    EXPECT_EQ(type, REG_DWORD);
    return data;
  }
  static bool KeyExists(const CString& hive, const char16_t* key) {
    CRegKey k;
    const CString path = hive + u"\\" + key;
    return k.Open(HKEY_USERS, path.GetString(), KEY_READ) == 0;
  }

  testing_support::TestDatabase db_;
  int64_t byDefault_ = 0, grouped_ = 0, nobodys_ = 0;
  ComPtr<ISystemProperty> object_;
};

}  // namespace system_property_testing
