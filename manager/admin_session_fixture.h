// A Manager object logged in as the administration program on a test database with a
// settings row, and helpers that make policies through its faces.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "interfaces/group_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "manager/manager.h"
#include "platform/com_object.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"
#include "testing/required.h"

namespace testing_support {

class AdminSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    BeforeLogin();
    ASSERT_EQ(CreateComObject<CManager>(IID_IManager2, reinterpret_cast<void**>(&manager_), Services()), S_OK);
    CComBSTR user(u"S-1-5-21-10-20-30-1001");
    CComBSTR gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
    BOOL accepted = 0;
    ASSERT_EQ(static_cast<IAuthorize*>(&object())->Authorize(user, gui, &accepted), S_OK);
    ASSERT_EQ(accepted, kBoolResultTrue);
  }
  void TearDown() override {
    if (manager_ != nullptr) manager_->Release();
  }
  // What a fixture puts into the database before the login.
  virtual void BeforeLogin() {}

  CManager& object() { return *static_cast<CManager*>(manager_); }
  IPolicy* policy() { return static_cast<IPolicy*>(&object()); }
  IEnumPolicy* policies() { return static_cast<IEnumPolicy*>(&object()); }
  IGroup* group() { return static_cast<IGroup*>(&object()); }

  static GUID NewGuid() {
    GUID guid{};
    CoCreateGuid(&guid);
    return guid;
  }
  // A record whose texts the fixture keeps alive.
  _POLICY_INFO Info(const GUID& guid, const char16_t* name, const char16_t* description = u"about") {
    name_ = CComBSTR(name);
    description_ = CComBSTR(description);
    _POLICY_INFO info{};
    info.m_idPolicy = guid;
    info.m_name = name_.m_str;
    info.m_description = description_.m_str;
    info.m_bAllowCookies = 1;
    info.m_idActionKnown = 1;
    info.m_idActionUnknown = 2;
    info.m_idActionIndefinite = 3;
    return info;
  }
  // A new policy stored through CreatePolicy and put_Params; it is the current policy.
  GUID StorePolicy(const char16_t* name) {
    const GUID guid = NewGuid();
    IPolicy* face = nullptr;
    EXPECT_EQ(manager_->CreatePolicy(&face), S_OK);
    Required(face, "the policy face");
    EXPECT_EQ(face->put_Params(Info(guid, name)), S_OK);
    face->Release();
    return guid;
  }
  int32_t PolicyId(const GUID& guid) {
    return static_cast<int32_t>(db_.Count("USysTable4 WHERE Field18=" + db_.Enc(GuidToRegistryString(guid))) > 0
                                    ? std::stoi(db_.StoredRow("USysTable4 WHERE Field18=" +
                                                              db_.Enc(GuidToRegistryString(guid)))[0])
                                    : 0);
  }
  // The name of the current policy as get_Params shows it.
  CString CurrentName() {
    _POLICY_INFO info{};
    EXPECT_EQ(policy()->get_Params(&info), S_OK);
    CString name = BstrText(info.m_name);
    SysFreeString(info.m_name);
    SysFreeString(info.m_description);
    return name;
  }
  GUID CurrentGuid() {
    _POLICY_INFO info{};
    EXPECT_EQ(policy()->get_Params(&info), S_OK);
    SysFreeString(info.m_name);
    SysFreeString(info.m_description);
    return info.m_idPolicy;
  }

  TestDatabase db_;
  IManager2* manager_ = nullptr;

 private:
  CComBSTR name_{u""};
  CComBSTR description_{u""};
};

}  // namespace testing_support
