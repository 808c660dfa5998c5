// The Manager's current rows through the loaded library, as an administration program drives
// them: a group walk in the middle of making a policy or of a walk over the policies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "interfaces/group_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"

namespace {

using testing_support::TestDatabase;

constexpr const char16_t* kAdmin = u"S-1-5-21-10-20-30-500";

// Five policies, the first the default, and four groups spread over them.
class ManagerCursors : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    const int64_t action = db_.AddAction(true, true);
    for (int i = 0; i < 5; ++i) policies_.push_back(db_.AddPolicy(action, action, action));
    db_.SetDefaultPolicy(policies_[0]);
    for (int i = 0; i < 4; ++i) groups_.push_back(db_.AddGroup(policies_[static_cast<size_t>(i) % 2 == 0 ? 0 : 3]));

    ASSERT_EQ(testing_support::LogInManager(kAdmin, &manager_), S_OK);
  }
  void TearDown() override {
    if (manager_ != nullptr) manager_->Release();
  }

  static GUID GuidOf(IPolicy* policy) {
    _POLICY_INFO info{};
    EXPECT_EQ(policy->get_Params(&info), S_OK);
    SysFreeString(info.m_name);
    SysFreeString(info.m_description);
    return info.m_idPolicy;
  }
  // Every group walked to the end of the list.
  void WalkGroups() {
    IEnumGroups* groups = nullptr;
    ASSERT_EQ(manager_->EnumerateGroups(&groups), S_OK);
    int walked = 0;
    for (IGroup* group = nullptr; groups->Next(&group) == S_OK && group != nullptr; ++walked) group->Release();
    EXPECT_EQ(walked, 4);
    groups->Release();
  }
  void GetGroup(size_t i) {
    IGroup* group = nullptr;
    ASSERT_EQ(manager_->GetGroup(static_cast<LONG>(groups_[i]), &group), S_OK);
    group->Release();
  }
  std::string DefaultRow() { return Joined(db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(policies_[0]))); }
  static std::string Joined(const std::vector<std::string>& columns) {
    std::string row;
    for (const std::string& column : columns) row += column + "|";
    return row;
  }

  TestDatabase db_;
  std::vector<int64_t> policies_, groups_;
  IManager2* manager_ = nullptr;
};

TEST_F(ManagerCursors, AGroupLoadBetweenCreatePolicyAndItsParamsAddsThePolicyAndLeavesTheDefaultAsItWas) {
  struct Case {
    const char* between;
    std::function<void()> load;
  };
  const Case cases[] = {
      {"GetGroup", [this] { GetGroup(0); }},
      {"a group walk", [this] { WalkGroups(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    const std::string defaultRow = DefaultRow();
    const int64_t before = db_.Count("USysTable4");
    IPolicy* policy = nullptr;
    ASSERT_EQ(manager_->CreatePolicy(&policy), S_OK);
    c.load();
    GUID fresh{};
    CoCreateGuid(&fresh);
    CComBSTR name(u"Brand new"), description(u"made beside a group walk");
    _POLICY_INFO info{};
    info.m_idPolicy = fresh;
    info.m_name = name.m_str;
    info.m_description = description.m_str;
    info.m_idActionKnown = 1;
    info.m_idActionUnknown = 1;
    info.m_idActionIndefinite = 1;
    ASSERT_EQ(policy->put_Params(info), S_OK);
    policy->Release();

    EXPECT_EQ(db_.Count("USysTable4"), before + 1) << "a policy was added";
    EXPECT_EQ(db_.Count("USysTable4 WHERE Field18=" + db_.Enc(GuidToRegistryString(fresh))), 1);
    EXPECT_EQ(DefaultRow(), defaultRow) << "the default policy is as it was";
    IPolicy* standard = nullptr;
    ASSERT_EQ(manager_->GetPolicy(db_.PolicyGuid(policies_[0]), &standard), S_OK);
    ASSERT_NE(standard, nullptr) << "the default policy is found by its GUID";
    EXPECT_EQ(GuidOf(standard), db_.PolicyGuid(policies_[0]));
    standard->Release();
  }
}

TEST_F(ManagerCursors, APolicyWalkWithGroupLoadsBetweenItsStepsDeliversEveryPolicyOnce) {
  IEnumPolicy* walk = nullptr;
  ASSERT_EQ(manager_->EnumeratePolicy(&walk), S_OK);
  std::vector<GUID> delivered;
  // Bounded, so that a walk that never ends fails instead of hanging.
  for (size_t step = 0; step < 2 * policies_.size(); ++step) {
    IPolicy* policy = nullptr;
    ASSERT_EQ(walk->Next(&policy), S_OK);
    if (policy == nullptr) break;
    delivered.push_back(GuidOf(policy));
    policy->Release();
    GetGroup(step % groups_.size());
    WalkGroups();
  }
  walk->Release();
  std::vector<GUID> expected;
  for (const int64_t policy : policies_) expected.push_back(db_.PolicyGuid(policy));
  EXPECT_EQ(delivered, expected) << "each policy once, in the order of its rows";
}

}  // namespace
