// The policy kind of the Manager: lifecycle, column properties, the policy record and links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/admin_session_fixture.h"
#include "platform/text.h"

namespace {

using testing_support::AdminSession;

// Start value for BOOL results, unlike both 0 and 0x0000FFFF. Its upper half is set, so a getter
// that writes only the low 16 bits is noticed: true would read 0x7FFFFFFF and false would stay
// 0x7FFF0000.
constexpr BOOL kUntouched = 0x7FFF0000;

// Fixture that drives the Manager through its interfaces and checks the outcome in the database
// through `db_`. All faces belong to one object with a single current policy, so each call that
// stores, creates, gets or enumerates a policy changes what the later calls of a test work on.
class Policies : public AdminSession {
 protected:
  // One row in each per-policy table for `policy` (file types, links, lists, times, limits,
  // restrictions, processes, devices).
  void AddChildRows(int32_t policy) {
    // Policy ids stand in the tables as plain numbers, so they can be joined into the SQL as they
    // are; other values go through the Enc helpers first.
    const std::string id = std::to_string(policy);
    db_.Exec("INSERT INTO USysTable2(Field2,Field3,Field4,Field5) VALUES(" + id + "," + db_.EncInt(1) + "," +
             db_.EncInt(0) + "," + db_.EncInt(3600) + ")");
    // This helper call supplies the USysTable17 row, the only one here not written by an INSERT of
    // its own.
    db_.AddListRow(u"listed.example", -1, policy);
    db_.Exec("INSERT INTO USysTable6(Field1,Field2) VALUES(" + id + ",7)");
    db_.Exec("INSERT INTO USysTable23(Field1,Field2) VALUES(" + id + ",8)");
    db_.Exec("INSERT INTO USysTable21(Field1,Field2) VALUES(" + id + ",9)");
    db_.Exec("INSERT INTO USysTable30(Field2,Field3,Field4) VALUES(" + id + "," + db_.EncInt(1) + "," + db_.EncInt(2) +
             ")");
    db_.Exec("INSERT INTO USysTable28(Field2,Field3,Field4,Field5) VALUES(" + id + "," + db_.EncInt(1) + "," +
             db_.EncInt(10) + "," + db_.EncInt(20) + ")");
    db_.Exec("INSERT INTO USysTable34(Field2,Field3,Field4) VALUES(" + id + "," + db_.Enc(u"a.exe") + "," +
             db_.EncShort(1) + ")");
    db_.Exec("INSERT INTO USysTable35(Field2,Field3,Field4) VALUES(" + id + "," + db_.Enc(u"/dev/x") + "," +
             db_.EncShort(1) + ")");
    db_.Exec("INSERT INTO USysTable31(Field1,Field2,Field3) VALUES(" + id + ",4," + db_.EncInt(1) + ")");
  }
  // The column that holds the policy id differs from table to table, so each table name is paired
  // with its own column.
  struct Table {
    const char* name;
    const char* policyColumn;
  };
  // The eleven per-policy tables (USysTable33 gets its row from put_Params).
  static std::vector<Table> ChildTables() {
    return {{"USysTable2", "Field2"},  {"USysTable17", "Field6"}, {"USysTable6", "Field1"},  {"USysTable23", "Field1"},
            {"USysTable21", "Field1"}, {"USysTable30", "Field2"}, {"USysTable28", "Field2"}, {"USysTable34", "Field2"},
            {"USysTable35", "Field2"}, {"USysTable33", "Field2"}, {"USysTable31", "Field1"}};
  }
  int64_t RowsOf(const Table& t, int32_t policy) {
    return db_.Count(std::string(t.name) + " WHERE " + t.policyColumn + "=" + std::to_string(policy));
  }
  HRESULT GetPolicy(const GUID& guid, IPolicy** out) { return manager_->GetPolicy(guid, out); }
  // Ids handed out by the policy enumerator until the end.
  std::vector<int32_t> RestOfPolicies() {
    std::vector<int32_t> ids;
    for (;;) {
      // Starts non-null, so the loop ends only when Next itself writes null. The end of the list
      // is S_OK with a null pointer, not an error code.
      IPolicy* item = reinterpret_cast<IPolicy*>(1);
      EXPECT_EQ(policies()->Next(&item), S_OK);
      if (item == nullptr) break;
      // Next makes the delivered policy current, so its id is read from the object before the next
      // turn moves on.
      ids.push_back(object().CurrentPolicyId());
      item->Release();
    }
    return ids;
  }
};

TEST_F(Policies, PutParamsStoresANewPolicyOnceWithTheDefaultsAndItsRestrictionsRow) {
  IPolicy* face = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&face), S_OK);
  BOOL flag = kUntouched;
  EXPECT_EQ(face->get_StealthMode(&flag), E_FAIL) << "no row yet";
  // Counted before the put, so that the texts it adds can be told from rows already there.
  const int64_t strings = db_.Count("USysTable32");
  const GUID guid = NewGuid();
  _POLICY_INFO info = Info(guid, u"Office", u"For the office");
  // Neither 0 nor 1, to show that the column keeps the given number while get_Params reduces it to
  // 0 or 1.
  info.m_bDenyBanner = 7;
  ASSERT_EQ(face->put_Params(info), S_OK);
  const int32_t id = object().CurrentPolicyId();
  EXPECT_GT(id, 0);
  EXPECT_EQ(PolicyId(guid), id);
  // The vector counts from 0 and the columns from 1, so row[9] is Field10 and row[16] is Field17.
  const std::vector<std::string> row = db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(id));
  EXPECT_EQ(db_.DecInt(row[5].c_str()), 7) << "the flag byte as given";
  EXPECT_EQ(db_.DecInt(row[9].c_str()), 1) << "ViewHtmlInfo";
  EXPECT_EQ(db_.DecInt(row[12].c_str()), 1) << "DynamicFiltration";
  EXPECT_EQ(db_.DecInt(row[16].c_str()), 0) << "StealthMode";
  EXPECT_EQ(db_.DecShort(row[19].c_str()), 0) << "StandbyMode";
  EXPECT_EQ(db_.DecDouble(row[20].c_str()), 0.0) << "StandbyTime";
  // One row each for the name and the description.
  EXPECT_EQ(db_.Count("USysTable32"), strings + 2);
  // Encoded values are compared as stored, which works because equal numbers encode to equal text.
  // The new policy must have exactly one restrictions row, with 0 in both columns.
  EXPECT_EQ(db_.Count("USysTable33 WHERE Field2=" + std::to_string(id) + " AND Field3=" + db_.EncInt(0) +
                      " AND Field8=" + db_.EncInt(0)),
            1);
  _POLICY_INFO shown{};
  ASSERT_EQ(face->get_Params(&shown), S_OK);
  EXPECT_EQ(shown.m_bDenyBanner, 1) << "a flag reads 0 or 1";
  EXPECT_EQ(BstrText(shown.m_name), u"Office");
  // The strings from get_Params belong to the caller, who must free them.
  SysFreeString(shown.m_name);
  SysFreeString(shown.m_description);

  // The first put ended the new state, so the same face now updates its row. The policy id and the
  // number of texts must both stay as they were.
  ASSERT_EQ(face->put_Params(Info(guid, u"Office 2")), S_OK);
  EXPECT_EQ(db_.Count("USysTable4"), 1) << "the second put updates";
  EXPECT_EQ(object().CurrentPolicyId(), id);
  EXPECT_EQ(db_.Count("USysTable32"), strings + 2) << "the texts are rewritten under their ids";
  face->Release();
}

TEST_F(Policies, PutParamsOnAStoredPolicyWritesTheManagersLanguageAndCanChangeTheGuid) {
  const GUID guid = StorePolicy(u"Office");
  const int32_t id = object().CurrentPolicyId();
  // Field4 of the policy row holds the id under which its name is kept in USysTable32; one such id
  // can have a row for each language.
  const std::string nameId = db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(id))[3];
  // Adds a name under language 1 by hand. The Manager here writes language 2, so the put below
  // must leave this row alone.
  db_.Exec("INSERT INTO USysTable32(Field2,Field3,Field4) VALUES(" + nameId + "," + db_.EncInt(1) + "," +
           db_.Enc(u"Офис") + ")");
  const GUID moved = NewGuid();
  ASSERT_EQ(policy()->put_Params(Info(moved, u"Bureau")), S_OK);
  // The GUID is an ordinary column of the row and the numeric id is its key: the new GUID finds
  // the old id, and the old GUID finds nothing, shown as 0.
  EXPECT_EQ(PolicyId(moved), id);
  EXPECT_EQ(PolicyId(guid), 0);
  EXPECT_EQ(db_.DecStr(db_.StoredRow("USysTable32 WHERE Field2=" + nameId + " AND Field3=" + db_.EncInt(2))[3].c_str()),
            u"Bureau");
  EXPECT_EQ(db_.DecStr(db_.StoredRow("USysTable32 WHERE Field2=" + nameId + " AND Field3=" + db_.EncInt(1))[3].c_str()),
            u"Офис");
}

TEST_F(Policies, AGuidInUseOrNullIsRefusedAndWritesNothing) {
  const GUID first = StorePolicy(u"First");
  const GUID second = StorePolicy(u"Second");
  // Taken after both policies are stored, so any row left behind by a refused call shows up as a
  // difference.
  const int64_t policies = db_.Count("USysTable4"), strings = db_.Count("USysTable32");
  IPolicy* face = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&face), S_OK);
  EXPECT_EQ(face->put_Params(Info(first, u"Clash")), E_INVALIDARG);
  EXPECT_EQ(face->put_Params(Info(GUID_NULL, u"Null")), E_INVALIDARG);
  EXPECT_EQ(db_.Count("USysTable4"), policies);
  EXPECT_EQ(db_.Count("USysTable32"), strings);
  // A refusal must not use up the new state: the same face can still insert once it is given a
  // free GUID.
  EXPECT_EQ(face->put_Params(Info(NewGuid(), u"Third")), S_OK) << "still a new policy";
  EXPECT_EQ(db_.Count("USysTable4"), policies + 1);
  face->Release();

  ASSERT_EQ(GetPolicy(second, &face), S_OK);
  // Here the policy is already stored, so the clash is with another row's GUID. The refused values
  // must reach neither the row nor the cached copy that the face shows.
  EXPECT_EQ(face->put_Params(Info(first, u"Second")), E_INVALIDARG);
  EXPECT_EQ(PolicyId(second), object().CurrentPolicyId());
  EXPECT_EQ(CurrentGuid(), second) << "the face shows what is stored";
  // The GUID meant for the copy is already taken, so this is refused although the base exists.
  EXPECT_EQ(manager_->CreatePolicyOnBase(first, second, &face), E_INVALIDARG);
  EXPECT_EQ(db_.Count("USysTable4"), policies + 1);
  face->Release();
}

TEST_F(Policies, AFailedInsertLeavesTheNewPolicyNewAndAFailedUpdateLeavesTheCacheAsStored) {
  // The trigger lets the policy row through and fails the restrictions row that belongs to the
  // same put. ABORT undoes only the failing statement, so USysTable4 can end up empty only if the
  // whole transaction is rolled back.
  db_.Exec("CREATE TRIGGER refuse33 BEFORE INSERT ON USysTable33 BEGIN SELECT RAISE(ABORT,'refused'); END");
  IPolicy* face = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&face), S_OK);
  EXPECT_TRUE(FAILED(face->put_Params(Info(NewGuid(), u"Office"))));
  EXPECT_EQ(db_.Count("USysTable4"), 0) << "rolled back whole";
  // No id may remain from the rolled-back insert, or later calls would address a row that does not
  // exist.
  EXPECT_EQ(object().CurrentPolicyId(), 0);
  db_.Exec("DROP TRIGGER refuse33");
  // Succeeds only if the failed put left the policy marked as new; an update would find no row to
  // change.
  ASSERT_EQ(face->put_Params(Info(NewGuid(), u"Office")), S_OK) << "the policy was still new";
  EXPECT_EQ(db_.Count("USysTable4"), 1);

  db_.Exec("CREATE TRIGGER refuse4 BEFORE UPDATE ON USysTable4 BEGIN SELECT RAISE(ABORT,'refused'); END");
  EXPECT_TRUE(FAILED(face->put_Params(Info(NewGuid(), u"Renamed"))));
  // The cache may take over the new values only after the database has accepted them, so the old
  // name must still show.
  EXPECT_EQ(CurrentName(), u"Office");
  face->Release();
}

TEST_F(Policies, GetPolicyPositionsTheOneCursorAndAnUnknownGuidLeavesNoPolicy) {
  const GUID first = StorePolicy(u"First");
  const GUID second = StorePolicy(u"Second");
  IPolicy* a = nullptr;
  IPolicy* b = nullptr;
  ASSERT_EQ(GetPolicy(first, &a), S_OK);
  ASSERT_EQ(GetPolicy(second, &b), S_OK);
  // `a` was obtained for the first policy, but both pointers lead to the same object, whose
  // current policy is whichever was asked for last.
  EXPECT_EQ(CurrentName(), u"Second") << "both pointers show the second";
  // GetPolicy leaves its cursor on a row that counts as not yet delivered, so the first Next
  // returns the second policy itself rather than skipping it.
  EXPECT_EQ(RestOfPolicies(), std::vector<int32_t>{PolicyId(second)}) << "once, then the end";
  a->Release();
  b->Release();

  // Starts non-null to prove that the call writes null. An unknown GUID is reported by that null
  // together with S_OK, so callers must test the pointer and not just the result code.
  IPolicy* none = reinterpret_cast<IPolicy*>(1);
  EXPECT_EQ(GetPolicy(NewGuid(), &none), S_OK);
  EXPECT_EQ(none, nullptr);
  // The failed search also drops the policy that was current before; otherwise the getter below
  // would answer for the second policy.
  EXPECT_EQ(object().CurrentPolicyId(), 0);
  BOOL flag = kUntouched;
  EXPECT_EQ(policy()->get_StealthMode(&flag), E_FAIL);
  EXPECT_EQ(flag, kUntouched);
}

TEST_F(Policies, TheEnumeratorWalksSkipsAndResetsOverEveryPolicy) {
  std::vector<int32_t> ids;
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    StorePolicy(name);
    ids.push_back(object().CurrentPolicyId());
  }
  // Storing a policy closes the cursor, so enumeration fails until a list is opened again.
  EXPECT_EQ(policies()->Next(nullptr), E_FAIL) << "no cursor after put_Params";
  EXPECT_EQ(policies()->Skip(1), E_FAIL);
  IEnumPolicy* all = nullptr;
  ASSERT_EQ(manager_->EnumeratePolicy(&all), S_OK);
  EXPECT_EQ(RestOfPolicies(), ids);
  struct Case {
    ULONG skip;
    std::vector<int32_t> rest;
  };
  // With three policies, skipping 1 leaves B and C and skipping 2 leaves C. Skipping 3 or 9 runs
  // to or past the end, which still returns S_OK and leaves nothing to deliver.
  for (const Case& c : {Case{0, ids}, Case{1, {ids[1], ids[2]}}, Case{2, {ids[2]}}, Case{3, {}}, Case{9, {}}}) {
    // The previous round read the cursor to its end, so each case has to start again from the
    // first row.
    ASSERT_EQ(all->Reset(), S_OK);
    EXPECT_EQ(all->Skip(c.skip), S_OK);
    EXPECT_EQ(RestOfPolicies(), c.rest) << "skip " << c.skip;
  }
  all->Release();
  IPolicy* face = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&face), S_OK);
  // Creating a policy closes the cursor as well, even though the list was open just before.
  EXPECT_EQ(policies()->Next(&face), E_FAIL);
  // Reset needs no open cursor: it opens the full list itself, where Next and Skip would fail.
  EXPECT_EQ(policies()->Reset(), S_OK) << "opens the list of all";
  EXPECT_EQ(RestOfPolicies(), ids);
  face->Release();
}

TEST_F(Policies, TheDefaultPolicyIsSetReadAndNeverRemoved) {
  const GUID first = StorePolicy(u"First");
  const GUID second = StorePolicy(u"Second");
  GUID shown = GUID_NULL;
  EXPECT_EQ(manager_->get_PolicyDefault(&shown), E_FAIL) << "none chosen yet";
  // Removing a policy moves its groups to the default policy, so without a default there is
  // nowhere to move them.
  EXPECT_EQ(manager_->RemovePolicy(second), E_INVALIDARG) << "nothing is removed while there is no default";
  EXPECT_EQ(manager_->put_PolicyDefault(NewGuid()), DB_E_BADVALUES);
  ASSERT_EQ(manager_->put_PolicyDefault(first), S_OK);
  // A second choice on purpose: the default is one row that is overwritten, so the count below
  // must stay 1.
  ASSERT_EQ(manager_->put_PolicyDefault(second), S_OK);
  EXPECT_EQ(db_.Count("USysTable9"), 1) << "overwritten, not added";
  ASSERT_EQ(manager_->get_PolicyDefault(&shown), S_OK);
  EXPECT_EQ(shown, second);
  EXPECT_EQ(manager_->RemovePolicy(second), E_INVALIDARG);
  // With a default chosen, an unknown GUID gets a result code of its own, different from the
  // refusal to remove the default.
  EXPECT_EQ(manager_->RemovePolicy(NewGuid()), DB_E_BADVALUES);
  EXPECT_EQ(db_.Count("USysTable4"), 2);
}

TEST_F(Policies, RemovingAPolicyRemovesItsRowsInEveryTableAndItsNamesAndMovesItsGroups) {
  const GUID kept = StorePolicy(u"Kept");
  const int32_t keptId = object().CurrentPolicyId();
  // The kept policy gets the same child rows as the removed one, so a delete that ignored the
  // policy id would be caught.
  AddChildRows(keptId);
  ASSERT_EQ(manager_->put_PolicyDefault(kept), S_OK);
  const GUID removed = StorePolicy(u"Removed");
  const int32_t removedId = object().CurrentPolicyId();
  AddChildRows(removedId);
  // The group starts under the policy to be removed and must end under the default, with its own
  // id unchanged.
  const int64_t group = db_.AddGroup(removedId);
  const int64_t strings = db_.Count("USysTable32");
  ASSERT_EQ(manager_->RemovePolicy(removed), S_OK);
  EXPECT_EQ(PolicyId(removed), 0);
  for (const Table& t : ChildTables()) {
    EXPECT_EQ(RowsOf(t, removedId), 0) << t.name;
    EXPECT_EQ(RowsOf(t, keptId), 1) << t.name;
  }
  EXPECT_EQ(db_.Count("USysTable32"), strings - 2) << "its name and description";
  EXPECT_EQ(db_.Count("USysTable3 WHERE Field2=" + std::to_string(keptId) + " AND Field1=" + std::to_string(group)), 1);
  // The removed policy was stored last. If new ids were the highest remaining id plus one, the
  // next policy would get the removed id back.
  StorePolicy(u"Next");
  EXPECT_GT(object().CurrentPolicyId(), removedId) << "ids never come back";
}

TEST_F(Policies, ACopyOnABaseTakesItsTenChildTablesButNotItsFileTypes) {
  const GUID base = StorePolicy(u"Base");
  const int32_t baseId = object().CurrentPolicyId();
  AddChildRows(baseId);
  IPolicy* face = reinterpret_cast<IPolicy*>(1);
  const int64_t strings = db_.Count("USysTable32");
  // The new GUID is free but the base is unknown. Nothing of the copy may remain, neither its row
  // nor its texts.
  EXPECT_EQ(manager_->CreatePolicyOnBase(NewGuid(), NewGuid(), &face), DB_E_NOTFOUND);
  EXPECT_EQ(db_.Count("USysTable4"), 1);
  EXPECT_EQ(db_.Count("USysTable32"), strings) << "rolled back whole";
  const GUID copy = NewGuid();
  ASSERT_EQ(manager_->CreatePolicyOnBase(copy, base, &face), S_OK);
  const int32_t copyId = object().CurrentPolicyId();
  EXPECT_EQ(PolicyId(copy), copyId);
  _POLICY_INFO info{};
  ASSERT_EQ(face->get_Params(&info), S_OK);
  EXPECT_EQ(info.m_idPolicy, copy);
  EXPECT_EQ(info.m_idBasePolicy, base);
  // The copy does not take its base's name or description; both hold this placeholder until
  // put_Params sets them.
  EXPECT_EQ(BstrText(info.m_name), u"[indefinite]");
  EXPECT_EQ(BstrText(info.m_description), u"[indefinite]");
  EXPECT_EQ(info.m_bStandard, 0);
  SysFreeString(info.m_name);
  SysFreeString(info.m_description);
  for (const Table& t : ChildTables()) {
    // Exactly one row in each copied table. For USysTable33 this also shows that the base's
    // restrictions row is not joined by a second, default one.
    EXPECT_EQ(RowsOf(t, copyId), std::string(t.name) == "USysTable31" ? 0 : 1) << t.name;
  }
  // The failing call must leave `face` as it is, because the pointer is still released at the end
  // of the test.
  EXPECT_EQ(policies()->Next(&face), E_FAIL) << "the copy leaves no cursor";
  IPolicy* fresh = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&fresh), S_OK);
  // `face` and `fresh` lead to the same object, so a new policy makes it current for both of them.
  EXPECT_EQ(object().CurrentPolicyId(), 0) << "the face no longer addresses the copy";
  fresh->Release();
  face->Release();
}

// The column properties: what each stores and reads back, and where a missing row differs.
TEST_F(Policies, EveryFlagStoresOneOnlyForVariantTrueAndReadsBackAsAWholeBool) {
  StorePolicy(u"Flags");
  const std::string row = "USysTable4 WHERE Field1=" + std::to_string(object().CurrentPolicyId());
  // One entry per property, with its setter and getter as member pointers, so all six go through
  // the same checks.
  struct Flag {
    const char* name;
    int column;  // 1-based, as StoredRow counts
    HRESULT (IPolicy::*put)(BOOL);
    HRESULT (IPolicy::*get)(BOOL*);
  };
  const Flag flags[] = {
      {"ViewHtmlInfo", 10, &IPolicy::put_ViewHtmlInfo, &IPolicy::get_ViewHtmlInfo},
      {"PostQuery", 11, &IPolicy::put_PostQuery, &IPolicy::get_PostQuery},
      {"ProcessingURL", 12, &IPolicy::put_ProcessingURL, &IPolicy::get_ProcessingURL},
      {"ContentFiltering", 14, &IPolicy::put_ContentFiltering, &IPolicy::get_ContentFiltering},
      {"StealthMode", 17, &IPolicy::put_StealthMode, &IPolicy::get_StealthMode},
      {"SafeSearchRedirect", 22, &IPolicy::put_SafeSearchRedirect, &IPolicy::get_SafeSearchRedirect},
  };
  struct Put {
    BOOL value;
    int32_t stored;
  };
  for (const Flag& f : flags) {
    // The first two values both have 0xFFFF, VARIANT_TRUE, in their low 16 bits and are stored as
    // 1. The value 1 is not VARIANT_TRUE and is stored as 0, although C++ would treat it as true.
    for (const Put& p : {Put{static_cast<BOOL>(0xFFFFFFFF), 1}, Put{0x0000FFFF, 1}, Put{1, 0}, Put{0, 0}}) {
      const std::vector<std::string> before = db_.StoredRow(row);
      ASSERT_EQ((policy()->*f.put)(p.value), S_OK) << f.name;
      const std::vector<std::string> after = db_.StoredRow(row);
      EXPECT_EQ(db_.DecInt(after[f.column - 1].c_str()), p.stored) << f.name << " put " << p.value;
      // If the stored value was the same before, no column changes and the loop has nothing to
      // check; any column that does change must be the property's own.
      for (int changed : testing_support::ChangedColumns(before, after)) EXPECT_EQ(changed, f.column) << f.name;
      BOOL read = kUntouched;
      ASSERT_EQ((policy()->*f.get)(&read), S_OK) << f.name;
      EXPECT_EQ(read, p.stored != 0 ? 0x0000FFFF : 0) << f.name << ": the whole BOOL is written";
    }
    // Writes a number that the setter cannot produce, to check the getter alone. No WHERE is
    // needed, as this test has a single policy.
    db_.Exec("UPDATE USysTable4 SET Field" + std::to_string(f.column) + "=" + db_.EncInt(5));
    BOOL read = 0;
    ASSERT_EQ((policy()->*f.get)(&read), S_OK);
    EXPECT_EQ(read, 0x0000FFFF) << f.name << ": any stored value but 0 is true";
  }
}

TEST_F(Policies, NumbersDatesAndTextsRoundTripAndTextsAreCutOnACharacterBoundary) {
  StorePolicy(u"Values");
  ASSERT_EQ(policy()->put_DynamicFiltration(-7), S_OK);
  LONG number = 0;
  ASSERT_EQ(policy()->get_DynamicFiltration(&number), S_OK);
  EXPECT_EQ(number, -7);
  struct Mode {
    int32_t put, read;
  };
  // The mode is kept in 16 bits with a sign: 65537 is 0x10001 and loses its upper half, giving 1,
  // while 0xFFFF reads back as -1.
  for (const Mode& m : {Mode{Shutdown, Shutdown}, Mode{65537, 1}, Mode{0xFFFF, -1}}) {
    ASSERT_EQ(policy()->put_StandbyMode(static_cast<EnumStandbyMode>(m.put)), S_OK);
    EnumStandbyMode mode = Online;
    ASSERT_EQ(policy()->get_StandbyMode(&mode), S_OK);
    EXPECT_EQ(static_cast<int32_t>(mode), m.read) << m.put;
  }
  // The fraction .75 is exact in binary, so the value can be compared for equality after the round
  // trip.
  ASSERT_EQ(policy()->put_StandbyTime(45000.75), S_OK);
  DATE time = 0;
  ASSERT_EQ(policy()->get_StandbyTime(&time), S_OK);
  EXPECT_EQ(time, 45000.75);

  // One character made of two UTF-16 units, used to place the cut in the middle of it.
  const std::u16string pair = u"\U0001F600";
  struct Text {
    HRESULT (IPolicy::*put)(BSTR);
    HRESULT (IPolicy::*get)(BSTR*);
    size_t limit;
  };
  for (const Text& t : {Text{&IPolicy::put_TextOnBlockPage, &IPolicy::get_TextOnBlockPage, 2047},
                        Text{&IPolicy::put_UrlRedirect, &IPolicy::get_UrlRedirect, 511}}) {
    struct Case {
      std::u16string put, read;
    };
    // Lengths count UTF-16 units. With limit 511, 510 letters plus the pair make 512 units; a cut
    // at 511 would leave half a character, so the whole pair goes and 510 letters remain. With 509
    // letters the total is exactly 511 and the pair stays.
    const Case cases[] = {
        {std::u16string(t.limit + 900, u'x'), std::u16string(t.limit, u'x')},
        {std::u16string(t.limit, u'y'), std::u16string(t.limit, u'y')},
        {std::u16string(t.limit - 1, u'z') + pair, std::u16string(t.limit - 1, u'z')},
        {std::u16string(t.limit - 2, u'z') + pair, std::u16string(t.limit - 2, u'z') + pair},
        {u"", u""},
    };
    for (const Case& c : cases) {
      CComBSTR text(c.put);
      ASSERT_EQ((policy()->*t.put)(text.m_str), S_OK);
      BSTR read = nullptr;
      ASSERT_EQ((policy()->*t.get)(&read), S_OK);
      // Even the empty text comes back as an allocated string of length 0, not as null.
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(std::u16string(read, SysStringLen(read)), c.read) << c.put.size();
      SysFreeString(read);
    }
    ASSERT_EQ((policy()->*t.put)(nullptr), S_OK) << "a null text is the empty text";
  }
}

TEST_F(Policies, AMissingRowAnswersPerPropertyAndNoPolicyAnswersEFail) {
  IPolicy* face = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&face), S_OK);
  BOOL flag = kUntouched;
  LONG number = 0;
  BSTR text = nullptr;
  EXPECT_EQ(face->get_ViewHtmlInfo(&flag), E_FAIL);
  EXPECT_EQ(face->put_ViewHtmlInfo(VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(face->put_DynamicFiltration(1), E_FAIL);
  EXPECT_EQ(face->get_TextOnBlockPage(&text), E_FAIL);
  face->Release();

  StorePolicy(u"Gone");
  // The object still holds the policy's id, so the calls below reach the database and find no row.
  // That differs from the new policy above, where there is no id to look for.
  db_.Exec("DELETE FROM USysTable4");  // removed by another object
  struct Getter {
    const char* name;
    HRESULT (IPolicy::*get)(BOOL*);
    HRESULT expected;
  };
  // Two getters answer S_OK for the missing row and the other four E_FAIL, but none writes its
  // result. A caller that sees S_OK may therefore still hold its own start value.
  for (const Getter& g : {Getter{"ViewHtmlInfo", &IPolicy::get_ViewHtmlInfo, S_OK},
                          Getter{"PostQuery", &IPolicy::get_PostQuery, S_OK},
                          Getter{"ProcessingURL", &IPolicy::get_ProcessingURL, E_FAIL},
                          Getter{"ContentFiltering", &IPolicy::get_ContentFiltering, E_FAIL},
                          Getter{"StealthMode", &IPolicy::get_StealthMode, E_FAIL},
                          Getter{"SafeSearchRedirect", &IPolicy::get_SafeSearchRedirect, E_FAIL}}) {
    flag = kUntouched;
    EXPECT_EQ((policy()->*g.get)(&flag), g.expected) << g.name;
    EXPECT_EQ(flag, kUntouched) << g.name;
  }
  struct Putter {
    const char* name;
    HRESULT (IPolicy::*put)(BOOL);
    HRESULT expected;
  };
  // The setters are split in a similar way: S_OK from the first two does not mean that a row was
  // changed.
  for (const Putter& p : {Putter{"ViewHtmlInfo", &IPolicy::put_ViewHtmlInfo, S_OK},
                          Putter{"PostQuery", &IPolicy::put_PostQuery, S_OK},
                          Putter{"StealthMode", &IPolicy::put_StealthMode, E_FAIL},
                          Putter{"ContentFiltering", &IPolicy::put_ContentFiltering, E_FAIL}}) {
    EXPECT_EQ((policy()->*p.put)(VARIANT_TRUE), p.expected) << p.name;
  }
  EXPECT_EQ(policy()->get_DynamicFiltration(&number), E_FAIL);
  EXPECT_EQ(policy()->get_TextOnBlockPage(&text), S_OK);
  EXPECT_EQ(text, nullptr) << "left as the caller passed it";
  EXPECT_EQ(policy()->get_UrlRedirect(&text), E_FAIL);
  EXPECT_EQ(policy()->put_UrlRedirect(nullptr), E_FAIL);
  EXPECT_EQ(policy()->put_StandbyMode(Standby), S_OK);
  // None of the setters above may bring the deleted row back.
  EXPECT_EQ(db_.Count("USysTable4"), 0);
}

TEST_F(Policies, LinksAreStoredByTheCurrentPolicyAndRefusedWhileItIsNew) {
  IPolicy* face = nullptr;
  ASSERT_EQ(manager_->CreatePolicy(&face), S_OK);
  struct Link {
    const char* table;
    HRESULT (IPolicy::*add)(LONG);
    HRESULT (IPolicy::*remove)(LONG);
  };
  // The three link kinds behave alike and differ only in table and methods, so one loop covers
  // them.
  const Link links[] = {{"USysTable6", &IPolicy::AddCategory, &IPolicy::RemoveCategory},
                        {"USysTable23", &IPolicy::AddServicePorts, &IPolicy::RemoveServicePorts},
                        {"USysTable21", &IPolicy::AddExtension, &IPolicy::RemoveExtension}};
  for (const Link& l : links) {
    // A new policy has id 0 until it is stored; a link written now would belong to no policy.
    EXPECT_EQ((face->*l.add)(5), E_FAIL) << l.table << ": nothing under id 0";
    EXPECT_EQ(db_.Count(l.table), 0);
  }
  EXPECT_EQ(face->BlockFileType(4), E_FAIL);
  EXPECT_EQ(db_.Count("USysTable31"), 0);
  ASSERT_EQ(face->put_Params(Info(NewGuid(), u"Linked")), S_OK);
  const std::string id = std::to_string(object().CurrentPolicyId());
  for (const Link& l : links) {
    EXPECT_EQ((face->*l.add)(5), S_OK);
    EXPECT_EQ((face->*l.add)(5), S_OK);
    EXPECT_EQ((face->*l.add)(6), S_OK);
    EXPECT_EQ(db_.Count(std::string(l.table) + " WHERE Field1=" + id + " AND Field2=5"), 2) << "twice is twice";
    // Adding 5, 5 and 6 gave three rows. Removing 5 deletes both of its rows at once, so only the
    // row for 6 is left to count.
    EXPECT_EQ((face->*l.remove)(5), S_OK);
    EXPECT_EQ((face->*l.remove)(99), S_OK) << "a link that is not there";
    EXPECT_EQ(db_.Count(std::string(l.table) + " WHERE Field1=" + id), 1) << l.table;
  }
  BOOL blocked = kUntouched;
  // No row exists for this file type, and that is an error rather than "not blocked"; the result
  // stays untouched.
  EXPECT_EQ(face->GetActionFileType(0, &blocked), E_FAIL);
  EXPECT_EQ(blocked, kUntouched);
  // Unblocking a type that has no row inserts one holding 0, so the getter can answer from then
  // on.
  ASSERT_EQ(face->UnblockFileType(4), S_OK);
  EXPECT_EQ(face->GetActionFileType(4, &blocked), S_OK);
  EXPECT_EQ(blocked, 0) << "a row of 0, written whole";
  ASSERT_EQ(face->BlockFileType(4), S_OK);
  blocked = kUntouched;
  EXPECT_EQ(face->GetActionFileType(4, &blocked), S_OK);
  EXPECT_EQ(blocked, 0x0000FFFF);
  EXPECT_EQ(db_.Count("USysTable31 WHERE Field1=" + id), 1) << "updated, not added";
  face->Release();
}

TEST_F(Policies, ThePolicyFaceHandsOutEachOfItsFaces) {
  StorePolicy(u"Faces");
  IWorkTimes* times = nullptr;
  IListUrls* lists = nullptr;
  ITrafficLimit* limit = nullptr;
  IEnumCategories* categories = nullptr;
  IEnumServicePorts* ports = nullptr;
  IEnumExtension* extensions = nullptr;
  ASSERT_EQ(policy()->get_WorkTimes(&times), S_OK);
  ASSERT_EQ(policy()->get_ListUrls(&lists), S_OK);
  ASSERT_EQ(policy()->get_TrafficLimit(&limit), S_OK);
  ASSERT_EQ(policy()->EnumerateCategories(&categories), S_OK);
  ASSERT_EQ(policy()->EnumerateServicePorts(&ports), S_OK);
  ASSERT_EQ(policy()->EnumerateExtension(&extensions), S_OK);
  INT count = 0;
  EXPECT_EQ(times->get_CountTimeParts(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(lists->GetCountBlackURLs(&count), S_OK);
  EXPECT_EQ(count, 0);
  // A missing result pointer is reported as an error of its own and is not written through.
  EXPECT_EQ(policy()->get_WorkTimes(nullptr), E_POINTER);
  // Starts non-null to show that the refused call clears it. The list is reached through the
  // policy face instead.
  IListUrls* managers = reinterpret_cast<IListUrls*>(1);
  EXPECT_EQ(manager_->get_ListUrls(&managers), E_NOINTERFACE) << "the manager's own stays retired";
  EXPECT_EQ(managers, nullptr);
  // Each getter handed out a counted reference, which the test must give back.
  for (IUnknown* face : std::initializer_list<IUnknown*>{times, lists, limit, categories, ports, extensions}) {
    face->Release();
  }
  // The manager's object answers for these policy, group and user interfaces itself, so a client
  // can get from one face to another by QueryInterface.
  for (const IID* iid : {&IID_IPolicy, &IID_IEnumPolicy, &IID_IWorkTimes, &IID_IListUrls, &IID_ITrafficLimit,
                         &IID_IGroup, &IID_IEnumGroups, &IID_IUser, &IID_IEnumUsers, &IID_IEnumCategories,
                         &IID_IEnumServicePorts, &IID_IEnumExtension}) {
    IUnknown* face = nullptr;
    EXPECT_EQ(manager_->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK) << CString(GuidToRegistryString(*iid)).ToUtf8();
    // EXPECT_EQ does not stop the test, so after a failed query the pointer may still be null
    // here.
    if (face != nullptr) face->Release();
  }
}

}  // namespace
