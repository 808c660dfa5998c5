// The group and user kinds of the Manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/admin_session_fixture.h"
#include "testing/required.h"

namespace {

using testing_support::AdminSession;

class Groups : public AdminSession {
 protected:
  LONG GroupId() {
    LONG id = -1;
    EXPECT_EQ(group()->get_ID(&id), S_OK);
    return id;
  }
  CString GroupName() {
    BSTR name = nullptr;
    EXPECT_EQ(group()->get_Name(&name), S_OK);
    CString text = BstrText(name);
    SysFreeString(name);
    return text;
  }
  // A stored group named `name`, current.
  LONG NewGroup(const char16_t* name) {
    IGroup* face = nullptr;
    EXPECT_EQ(manager_->CreateGroup(&face), S_OK);
    testing_support::Required(face, "the group face");
    CComBSTR text(name);
    EXPECT_EQ(face->put_Name(text.m_str), S_OK);
    face->Release();
    return GroupId();
  }
  HRESULT AddUser(const std::u16string& sid, const std::u16string& name, LONG* id = nullptr) {
    LONG ignored = 0;
    CComBSTR s(sid), n(name);
    return group()->AddUser(s.m_str, n.m_str, id != nullptr ? id : &ignored);
  }
  std::vector<LONG> UsersOfCurrentGroup() {
    IEnumUsers* users = nullptr;
    EXPECT_EQ(group()->EnumerateUsers(&users), S_OK);
    testing_support::Required(users, "the users' enumeration");
    std::vector<LONG> ids;
    for (;;) {
      IUser* user = reinterpret_cast<IUser*>(1);
      EXPECT_EQ(users->Next(&user), S_OK);
      if (user == nullptr) break;
      LONG id = 0;
      user->get_ID(&id);
      ids.push_back(id);
      user->Release();
    }
    users->Release();
    return ids;
  }
};

TEST_F(Groups, ANewGroupIsStoredByItsFirstNameUnderTheDefaultPolicyAndRenamedByTheNext) {
  const GUID standard = StorePolicy(u"Default");
  const int32_t policyId = object().CurrentPolicyId();
  ASSERT_EQ(manager_->put_PolicyDefault(standard), S_OK);
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->CreateGroup(&face), S_OK);
  EXPECT_EQ(GroupId(), 0);
  CComBSTR name(u"Accounting");
  ASSERT_EQ(face->put_Name(name.m_str), S_OK);
  const LONG id = GroupId();
  EXPECT_GT(id, 0);
  EXPECT_EQ(db_.Count("USysTable3 WHERE Field1=" + std::to_string(id) + " AND Field2=" + std::to_string(policyId) +
                      " AND Field3=" + db_.Enc(u"Accounting")),
            1);
  CComBSTR renamed(u"Finance");
  ASSERT_EQ(face->put_Name(renamed.m_str), S_OK);
  EXPECT_EQ(GroupId(), id);
  EXPECT_EQ(db_.Count("USysTable3"), 1);
  EXPECT_EQ(db_.DecStr(db_.StoredRow("USysTable3")[2].c_str()), u"Finance");
  face->Release();
}

TEST_F(Groups, LoadingAGroupEndsTheNewGroupStateSoTheNextNameRenamesIt) {
  const LONG stored = NewGroup(u"Stored");
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->CreateGroup(&face), S_OK);
  ASSERT_EQ(manager_->GetGroup(stored, &face), S_OK);
  face->Release();
  CComBSTR name(u"Renamed");
  ASSERT_EQ(group()->put_Name(name.m_str), S_OK);
  EXPECT_EQ(db_.Count("USysTable3"), 1) << "renamed, not inserted";
  EXPECT_EQ(GroupName(), u"Renamed");
  face->Release();
}

TEST_F(Groups, ANewGroupRefusesTheWritesThatWouldLandOnThePreviousGroup) {
  const LONG previous = NewGroup(u"Previous");
  const GUID other = StorePolicy(u"Other");
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->CreateGroup(&face), S_OK);
  EXPECT_EQ(AddUser(u"S-1-5-21-1-2-3-500", u"eve"), E_FAIL);
  EXPECT_EQ(face->SetPolicy(other), E_FAIL);
  IEnumUsers* users = nullptr;
  EXPECT_EQ(face->EnumerateUsers(&users), E_FAIL);
  EXPECT_EQ(db_.Count("USysTable10"), 0);
  EXPECT_EQ(db_.Count("USysTable3 WHERE Field1=" + std::to_string(previous) + " AND Field2=0"), 1);
  face->Release();
}

TEST_F(Groups, AFailedNameLeavesTheFaceAsStoredAndTheGroupNew) {
  NewGroup(u"Old");
  const LONG stored = GroupId();
  db_.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON USysTable3 BEGIN SELECT RAISE(ABORT,'refused'); END");
  CComBSTR name(u"New");
  EXPECT_TRUE(FAILED(group()->put_Name(name.m_str)));
  EXPECT_EQ(GroupName(), u"Old");
  db_.Exec("DROP TRIGGER refuse");
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable3 BEGIN SELECT RAISE(ABORT,'refused'); END");
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->CreateGroup(&face), S_OK);
  EXPECT_TRUE(FAILED(face->put_Name(name.m_str)));
  EXPECT_EQ(GroupId(), 0) << "still new";
  db_.Exec("DROP TRIGGER refuse");
  ASSERT_EQ(face->put_Name(name.m_str), S_OK);
  EXPECT_NE(GroupId(), stored);
  EXPECT_EQ(db_.Count("USysTable3"), 2) << "inserted, the old group untouched";
  face->Release();
}

TEST_F(Groups, UsersAreAddedOncePerSidCutAsStoredAndListedByTheirGroup) {
  const LONG first = NewGroup(u"First");
  LONG alice = 0;
  ASSERT_EQ(AddUser(u"S-1-5-21-1-2-3-1001", u"alice", &alice), S_OK);
  const LONG second = NewGroup(u"Second");
  EXPECT_EQ(AddUser(u"S-1-5-21-1-2-3-1001", u"alice again"), E_FAIL) << "a SID is in one group only";
  EXPECT_EQ(UsersOfCurrentGroup(), std::vector<LONG>{}) << "an empty group ends at once";
  CComBSTR name(u"Second group");
  ASSERT_EQ(group()->put_Name(name.m_str), S_OK) << "no transaction was left open";

  const std::u16string longSid = u"S-1-5-21-" + std::u16string(111, u'7');
  LONG bob = 0;
  ASSERT_EQ(AddUser(longSid, std::u16string(300, u'b'), &bob), S_OK);
  const std::vector<std::string> row = db_.StoredRow("USysTable10 WHERE Field1=" + std::to_string(bob));
  EXPECT_EQ(db_.DecStr(row[1].c_str()), CString(longSid.substr(0, 99)));
  EXPECT_EQ(db_.DecStr(row[3].c_str()).GetLength(), 255);
  EXPECT_EQ(AddUser(longSid, u"bob again"), E_FAIL) << "the cut SID is found again";
  EXPECT_EQ(UsersOfCurrentGroup(), std::vector<LONG>{bob});

  IGroup* face = nullptr;
  ASSERT_EQ(manager_->GetUserGroup(alice, &face), S_OK);
  EXPECT_EQ(GroupId(), first);
  face->Release();
  face = reinterpret_cast<IGroup*>(1);
  EXPECT_EQ(manager_->GetUserGroup(9999, &face), S_OK);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(manager_->GetGroup(9999, &face), E_FAIL);
  EXPECT_EQ(face, nullptr);

  IUser* user = nullptr;
  ASSERT_EQ(manager_->GetGroup(second, &face), S_OK);
  IEnumUsers* users = nullptr;
  ASSERT_EQ(face->EnumerateUsers(&users), S_OK);
  ASSERT_EQ(users->Next(&user), S_OK);
  BSTR sid = nullptr;
  ASSERT_EQ(user->get_SID(&sid), S_OK);
  EXPECT_EQ(BstrText(sid), CString(longSid.substr(0, 99)));
  SysFreeString(sid);
  user->Release();
  users->Release();
  ASSERT_EQ(face->RemoveUser(bob), S_OK);
  ASSERT_EQ(face->RemoveUser(bob), S_OK) << "a user that is not there";
  EXPECT_EQ(UsersOfCurrentGroup(), std::vector<LONG>{});
  face->Release();

  ASSERT_EQ(manager_->RemoveGroup(first), S_OK);
  EXPECT_EQ(db_.Count("USysTable10"), 0) << "the group's users go with it";
  EXPECT_EQ(manager_->RemoveGroup(first), S_OK);
}

TEST_F(Groups, AGroupsPolicyIsLoadedWholeSoAHeldPolicyFaceNeverMixesTwoPolicies) {
  const GUID a = StorePolicy(u"A");
  const GUID b = StorePolicy(u"B");
  const LONG id = NewGroup(u"Group");
  EXPECT_EQ(group()->SetPolicy(NewGuid()), S_OK) << "an unknown policy changes nothing";
  EXPECT_EQ(db_.Count("USysTable3 WHERE Field2=0"), 1);
  ASSERT_EQ(group()->SetPolicy(b), S_OK);
  IPolicy* held = nullptr;
  ASSERT_EQ(manager_->GetPolicy(a, &held), S_OK);
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->GetGroup(id, &face), S_OK);
  EXPECT_EQ(CurrentGuid(), b) << "the group's policy, GUID and all";
  EXPECT_EQ(CurrentName(), u"B");
  ASSERT_EQ(held->put_Params(Info(b, u"B renamed")), S_OK);
  EXPECT_EQ(PolicyId(a), PolicyId(a) > 0 ? PolicyId(a) : -1) << "A keeps its GUID";
  EXPECT_GT(PolicyId(a), 0);

  IEnumGroups* groups = nullptr;
  ASSERT_EQ(manager_->EnumerateGroups(&groups), S_OK);
  ASSERT_EQ(manager_->GetPolicy(a, &held), S_OK);
  IGroup* next = nullptr;
  ASSERT_EQ(groups->Next(&next), S_OK);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(CurrentGuid(), b) << "Next loads the group's policy too";
  next->Release();
  EXPECT_EQ(groups->Next(&next), S_OK);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(groups->Next(&next), S_OK) << "the group enumerator stays at its end";
  EXPECT_EQ(groups->Skip(0), S_OK);
  ASSERT_EQ(groups->Reset(), S_OK);
  EXPECT_EQ(groups->Skip(5), S_OK);
  EXPECT_EQ(groups->Next(&next), S_OK);
  EXPECT_EQ(next, nullptr);
  groups->Release();

  IPolicy* ofGroup = nullptr;
  ASSERT_EQ(face->get_Policy(&ofGroup), S_OK);
  ASSERT_NE(ofGroup, nullptr);
  EXPECT_EQ(CurrentName(), u"B renamed");
  ofGroup->Release();
  face->Release();
  held->Release();
  held->Release();
}

TEST_F(Groups, AGroupNameIsCutOnACharacterBoundary) {
  const std::u16string name = std::u16string(1022, u'g') + u"\U0001F600";
  const LONG id = NewGroup(reinterpret_cast<const char16_t*>(name.c_str()));
  EXPECT_EQ(db_.DecStr(db_.StoredRow("USysTable3 WHERE Field1=" + std::to_string(id))[2].c_str()),
            CString(std::u16string(1022, u'g')));
  EXPECT_EQ(GroupName(), CString(std::u16string(1022, u'g')));
}

}  // namespace
