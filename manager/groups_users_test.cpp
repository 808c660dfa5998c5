// The group and user kinds of the Manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/admin_session_fixture.h"
#include "testing/required.h"

namespace {

using testing_support::AdminSession;

// Gives the tests a stored, named group and its users. The state under test is the Manager's
// current group, not the face pointer: CreateGroup, GetGroup and GetUserGroup switch it, and the
// helpers reach whichever group is current through group(). A test therefore has to make the right
// group current before it calls AddUser or UsersOfCurrentGroup.
class Groups : public AdminSession {
 protected:
  LONG GroupId() {
    // Starts at -1, which is neither the 0 of a group still being made nor the positive id of a
    // stored one, so a get_ID that writes nothing cannot pass for either.
    LONG id = -1;
    EXPECT_EQ(group()->get_ID(&id), S_OK);
    return id;
  }
  CString GroupName() {
    BSTR name = nullptr;
    EXPECT_EQ(group()->get_Name(&name), S_OK);
    CString text = BstrText(name);
    // The caller owns the BSTR, so it is freed here, after its text has been taken.
    SysFreeString(name);
    return text;
  }
  // A stored group named `name`, current.
  LONG NewGroup(const char16_t* name) {
    IGroup* face = nullptr;
    EXPECT_EQ(manager_->CreateGroup(&face), S_OK);
    testing_support::Required(face, "the group face");
    CComBSTR text(name);
    // The first name is what stores the group; CreateGroup alone leaves its id at 0.
    EXPECT_EQ(face->put_Name(text.m_str), S_OK);
    // The group stays current without this reference, so its id can still be read through group().
    face->Release();
    return GroupId();
  }
  // With no `id` given, a local takes the new user's id, so the method gets a valid place to write
  // to in either case.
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
      // The end is a null user with S_OK, not a special result. Starting from a non-null marker
      // makes sure that the null which ends the loop was written by Next and is not left over.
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
  // Read straight after StorePolicy, while the policy just stored is the current one.
  const int32_t policyId = object().CurrentPolicyId();
  // Has to come before the group is named, since the row takes its policy then. Without a default
  // the group is stored with policy 0, which other tests here count on.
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
  // Index 2 is Field3, the name, which is kept encrypted and has to be decrypted to compare.
  EXPECT_EQ(db_.DecStr(db_.StoredRow("USysTable3")[2].c_str()), u"Finance");
  face->Release();
}

TEST_F(Groups, LoadingAGroupEndsTheNewGroupStateSoTheNextNameRenamesIt) {
  const LONG stored = NewGroup(u"Stored");
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->CreateGroup(&face), S_OK);
  // Overwrites the pointer CreateGroup gave. The test counts on both calls giving the same face,
  // hence the two Release calls, one for each reference.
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
  // The last stored id still belongs to `previous`, so a write that went by it would change the
  // wrong group. The counts below show that no user was added and that its policy is still 0.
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
  // Makes the database itself refuse the rename, so the failure comes after the method has
  // accepted the name. The face must then go on showing the stored one.
  db_.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON USysTable3 BEGIN SELECT RAISE(ABORT,'refused'); END");
  CComBSTR name(u"New");
  EXPECT_TRUE(FAILED(group()->put_Name(name.m_str)));
  EXPECT_EQ(GroupName(), u"Old");
  // Both triggers share one name, so the first has to go before the second, which refuses inserts,
  // can be created.
  db_.Exec("DROP TRIGGER refuse");
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable3 BEGIN SELECT RAISE(ABORT,'refused'); END");
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->CreateGroup(&face), S_OK);
  EXPECT_TRUE(FAILED(face->put_Name(name.m_str)));
  EXPECT_EQ(GroupId(), 0) << "still new";
  db_.Exec("DROP TRIGGER refuse");
  // The same face tries again. Had the failed insert ended the new state, this name would have
  // renamed the old group: one row instead of two.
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

  // The prefix has 9 characters, so the SID has 120, of which 99 are stored. The user name is cut
  // from 300 to 255.
  const std::u16string longSid = u"S-1-5-21-" + std::u16string(111, u'7');
  LONG bob = 0;
  ASSERT_EQ(AddUser(longSid, std::u16string(300, u'b'), &bob), S_OK);
  const std::vector<std::string> row = db_.StoredRow("USysTable10 WHERE Field1=" + std::to_string(bob));
  EXPECT_EQ(db_.DecStr(row[1].c_str()), CString(longSid.substr(0, 99)));
  EXPECT_EQ(db_.DecStr(row[3].c_str()).GetLength(), 255);
  // The SID has to be cut before the duplicate check too: the full 120 characters would not match
  // the 99 stored, and the user would be added twice.
  EXPECT_EQ(AddUser(longSid, u"bob again"), E_FAIL) << "the cut SID is found again";
  EXPECT_EQ(UsersOfCurrentGroup(), std::vector<LONG>{bob});

  IGroup* face = nullptr;
  ASSERT_EQ(manager_->GetUserGroup(alice, &face), S_OK);
  EXPECT_EQ(GroupId(), first);
  face->Release();
  // A non-null marker shows that GetUserGroup writes null for an unknown user. That counts as
  // success, whereas GetGroup fails for an unknown id.
  face = reinterpret_cast<IGroup*>(1);
  EXPECT_EQ(manager_->GetUserGroup(9999, &face), S_OK);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(manager_->GetGroup(9999, &face), E_FAIL);
  EXPECT_EQ(face, nullptr);

  IUser* user = nullptr;
  // Makes the second group current again, since GetUserGroup had switched to alice's. The user
  // list checked after the removals depends on it.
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

  // Bob is already gone, so alice's row is the one that has to disappear with her group.
  ASSERT_EQ(manager_->RemoveGroup(first), S_OK);
  EXPECT_EQ(db_.Count("USysTable10"), 0) << "the group's users go with it";
  EXPECT_EQ(manager_->RemoveGroup(first), S_OK);
}

// A group load gives the policy cache the group's policy id and nothing else: the policy
// cursor, the row the policy face shows and a policy being made stay the policy calls' own.
TEST_F(Groups, AGroupLoadSetsOnlyThePolicyIdOfThePolicyCache) {
  const GUID a = StorePolicy(u"A");
  const GUID b = StorePolicy(u"B");
  const LONG id = NewGroup(u"Group");
  EXPECT_EQ(group()->SetPolicy(NewGuid()), S_OK) << "an unknown policy changes nothing";
  EXPECT_EQ(db_.Count("USysTable3 WHERE Field2=0"), 1);
  ASSERT_EQ(group()->SetPolicy(b), S_OK);
  IPolicy* held = nullptr;
  // Loads A while the group has B, so that the cached policy id and the row the face shows differ
  // after the GetGroup below.
  ASSERT_EQ(manager_->GetPolicy(a, &held), S_OK);
  IGroup* face = nullptr;
  ASSERT_EQ(manager_->GetGroup(id, &face), S_OK);
  EXPECT_EQ(object().CurrentPolicyId(), PolicyId(b)) << "the work times and lists work on the group's policy";
  EXPECT_EQ(CurrentGuid(), a) << "the row loaded last is still what the face shows";
  EXPECT_EQ(CurrentName(), u"A");
  // The face shows A but the cached id is B's, so writing these values by id would put A's GUID
  // into B's row. The call is refused instead.
  EXPECT_EQ(held->put_Params(Info(a, u"A renamed")), E_INVALIDARG) << "A's GUID is never given to B";
  EXPECT_GT(PolicyId(a), 0);

  IEnumGroups* groups = nullptr;
  ASSERT_EQ(manager_->EnumerateGroups(&groups), S_OK);
  IPolicy* made = nullptr;
  // Begun before Next is called, so that Next sets the cached policy id while a policy without a
  // row is being made.
  ASSERT_EQ(manager_->CreatePolicy(&made), S_OK);
  IGroup* next = nullptr;
  ASSERT_EQ(groups->Next(&next), S_OK);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(object().CurrentPolicyId(), PolicyId(b)) << "Next sets the group's policy id too";
  next->Release();
  const GUID fresh = NewGuid();
  // Must insert a third row. If Next had ended the new state, the values would have gone into B's
  // row, as that is the id in the cache.
  ASSERT_EQ(made->put_Params(Info(fresh, u"Fresh")), S_OK) << "the policy being made is still new";
  EXPECT_GT(PolicyId(fresh), PolicyId(b));
  EXPECT_EQ(db_.Count("USysTable4"), 3);
  EXPECT_EQ(groups->Next(&next), S_OK);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(groups->Next(&next), S_OK) << "the group enumerator stays at its end";
  EXPECT_EQ(groups->Skip(0), S_OK);
  ASSERT_EQ(groups->Reset(), S_OK);
  // Skipping past the single group is no error; the following Next just reports the end.
  EXPECT_EQ(groups->Skip(5), S_OK);
  EXPECT_EQ(groups->Next(&next), S_OK);
  EXPECT_EQ(next, nullptr);
  groups->Release();
  made->Release();

  IPolicy* ofGroup = nullptr;
  ASSERT_EQ(face->get_Policy(&ofGroup), S_OK) << "the group's policy face loads the whole row";
  ASSERT_NE(ofGroup, nullptr);
  EXPECT_EQ(CurrentGuid(), b);
  EXPECT_EQ(CurrentName(), u"B");
  ofGroup->Release();
  face->Release();
  held->Release();
}

// A policy being made has no row: its face's own methods write into no other policy, not
// into the one whose id a group load gave the cache meanwhile.
TEST_F(Groups, ANewPolicysFaceWritesNothingIntoTheGroupsPolicyAGroupLoadPointedItAt) {
  const GUID b = StorePolicy(u"B");
  const LONG id = NewGroup(u"Group");
  ASSERT_EQ(group()->SetPolicy(b), S_OK);
  const std::string row = "USysTable4 WHERE Field1=" + std::to_string(PolicyId(b));
  // B's whole row is kept to compare with later, so a change in any column would show.
  const std::vector<std::string> before = db_.StoredRow(row);
  IPolicy* made = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&made), S_OK);
  IGroup* face = nullptr;
  // Puts B's id into the cache while `made` has no row: the state in which a write by cached id
  // would hit B.
  ASSERT_EQ(manager_->GetGroup(id, &face), S_OK);
  EXPECT_EQ(made->put_PostQuery(0), E_FAIL);
  EXPECT_EQ(made->put_StandbyMode(Standby), E_FAIL);
  EXPECT_EQ(made->AddCategory(7), E_FAIL);
  EXPECT_EQ(made->BlockFileType(2), E_FAIL);
  BOOL blocked = 0;
  // Reading is refused as well, since the answer would be B's setting and not that of the policy
  // being made.
  EXPECT_EQ(made->GetActionFileType(2, &blocked), E_FAIL);
  EXPECT_EQ(db_.StoredRow(row), before);
  EXPECT_EQ(db_.Count("USysTable6"), 0);
  EXPECT_EQ(db_.Count("USysTable31"), 0);
  const GUID fresh = NewGuid();
  // Storing the policy gives the face a row of its own; the calls refused above then succeed and
  // still leave B as it was.
  ASSERT_EQ(made->put_Params(Info(fresh, u"Fresh")), S_OK);
  EXPECT_EQ(made->put_PostQuery(0), S_OK) << "stored, the face writes its own row";
  EXPECT_EQ(made->AddCategory(7), S_OK);
  EXPECT_EQ(db_.Count("USysTable6 WHERE Field1=" + std::to_string(PolicyId(fresh))), 1);
  EXPECT_EQ(db_.StoredRow(row), before);
  made->Release();
  face->Release();
}

TEST_F(Groups, AGroupNameIsCutOnACharacterBoundary) {
  // The last character takes two UTF-16 units, 1024 in all. A cut after 1023 would leave half of
  // it, so both units have to go and 1022 letters remain.
  const std::u16string name = std::u16string(1022, u'g') + u"\U0001F600";
  const LONG id = NewGroup(reinterpret_cast<const char16_t*>(name.c_str()));
  EXPECT_EQ(db_.DecStr(db_.StoredRow("USysTable3 WHERE Field1=" + std::to_string(id))[2].c_str()),
            CString(std::u16string(1022, u'g')));
  // The face shows the name as cut, not as passed in.
  EXPECT_EQ(GroupName(), CString(std::u16string(1022, u'g')));
}

}  // namespace
