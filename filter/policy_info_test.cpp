/*
 * Runs get_PolicyInfo against a test database and compares what the handed-out faces and the
 * Filter object's own face answer with what was stored. Flags, texts and GUIDs are fixed in a face
 * when it is handed out, so a test stores those columns first and asks for a new face after
 * changing them. Counts and lists go back to the database at each call. Strings a face returns
 * belong to the test, which frees them. Failures are checked three ways: the HRESULT, the out
 * values left behind and the start of the event log entry.
 */
#include "filter/policy_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter_fixture.h"
#include "support/oledb_ids.h"
#include "support/sql_helpers.h"

namespace {

using testing_support::Text;

// The two SIDs differ only in their last number, so a lookup that compared less than the whole
// text would mix the users up.
constexpr const char16_t* kUser = u"S-1-5-21-1-2-3-1001";
constexpr const char16_t* kOther = u"S-1-5-21-1-2-3-1002";

// The text a GUID column holds before it is encrypted; get_GUID and get_GUIDBase must turn it back
// into the same value.
CString GuidText(const GUID& id) {
  CString text;
  GuidToString(text, id);
  return text;
}

// Adds the ways to reach a face and read it. The static helpers take either kind of face, so a
// handed-out one and the object's own can be compared through the same calls.
class PolicyInfo : public testing_support::FilterFixture {
 protected:
  // The face get_PolicyInfo hands out for `sid`; null when the call fails (its HRESULT in `hr`).
  ComPtr<IPolicyInfo> Info(const CString& sid, HRESULT* hr = nullptr) {
    CComBSTR usid(sid.str());
    // Null beforehand, so a failing call that writes no pointer still gives a null face.
    IPolicyInfo* info = nullptr;
    const HRESULT result = filter()->get_PolicyInfo(usid, &info);
    if (hr != nullptr) *hr = result;
    // Adopts the reference the call already counted; one more would keep the face, and through
    // owner_ its Filter object, alive for good.
    return ComPtr<IPolicyInfo>::Adopt(info);
  }
  // The Filter object's own face.
  ComPtr<IPolicyInfo> OwnFace() {
    // The face is another interface of the Filter object itself, so holding it holds the whole
    // object, unlike a face from Info().
    IPolicyInfo* info = nullptr;
    EXPECT_EQ(filter()->QueryInterface(IID_IPolicyInfo, reinterpret_cast<void**>(&info)), S_OK);
    return ComPtr<IPolicyInfo>::Adopt(testing_support::Required(info, "the policy-info face"));
  }
  static std::u16string BlockText(IPolicyInfo* info) {
    BSTR text = nullptr;
    EXPECT_EQ(info->get_TextOnBlockPage(&text), S_OK);
    // Copied before the free, as the BSTR is gone afterwards.
    std::u16string out = Text(text);
    SysFreeString(text);
    return out;
  }
  static LONG Dynamic(IPolicyInfo* info) {
    // No test stores -1, so a getter that returns S_OK without writing its value is noticed.
    LONG value = -1;
    EXPECT_EQ(info->get_DynamicFiltration(&value), S_OK);
    return value;
  }
  static bool Get(IPolicyInfo* info, HRESULT (IPolicyInfo::*getter)(VARIANT_BOOL*)) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an unwritten value fails the check
    // below. So does a C++ true copied over as 1.
    VARIANT_BOOL value = 7;
    EXPECT_EQ((info->*getter)(&value), S_OK);
    EXPECT_TRUE(value == VARIANT_TRUE || value == VARIANT_FALSE);
    return value == VARIANT_TRUE;
  }
  // Field15 is what get_TextOnBlockPage shows. Most tests use it as a label that tells which
  // policy a face was read from.
  void SetBlockText(int64_t policy, const CString& text) { SetPolicyColumn(policy, 15, db_.Enc(text)); }
  // A list through a BSTR list method, the strings freed.
  static std::vector<std::u16string> Strings(HRESULT (IPolicyInfo::*list)(INT*, BSTR*), IPolicyInfo* info,
                                             INT capacity, HRESULT* hr = nullptr, INT* count = nullptr) {
    // One slot even for a capacity of 0 or less: a negative size would convert to a huge one, and
    // data() of an empty vector may be null.
    std::vector<BSTR> buffer(capacity > 0 ? capacity : 1, nullptr);
    // Carries the capacity in and the number of elements out.
    INT n = capacity;
    const HRESULT result = (info->*list)(&n, buffer.data());
    if (hr != nullptr) *hr = result;
    if (count != nullptr) *count = n;
    std::vector<std::u16string> out;
    // The second bound keeps the loop inside the buffer should a list report more than it had room
    // for; a failed list reports 0, and nothing is read.
    for (INT i = 0; i < n && i < capacity; ++i) {
      out.push_back(Text(buffer[i]));
      SysFreeString(buffer[i]);
    }
    return out;
  }
};

// Three ways into the lookup: a user whose group has a policy, a user row with group 0, and a SID
// with no row. The last two must both end at the default policy.
TEST_F(PolicyInfo, AUserInNoGroupOrUnknownGetsTheDefaultPolicy) {
  SetBlockText(defaultPolicy_, u"default");
  SetBlockText(AddPolicyWithUser(kUser), u"grouped");
  db_.AddUser(kOther, 0);  // a user row without a group
  EXPECT_EQ(BlockText(Info(kUser).get()), u"grouped");
  EXPECT_EQ(BlockText(Info(kOther).get()), u"default");
  EXPECT_EQ(BlockText(Info(u"S-1-5-21-9-9-9-9").get()), u"default");
  CComBSTR none;  // a null usid is the empty text
  IPolicyInfo* info = nullptr;
  ASSERT_EQ(filter()->get_PolicyInfo(none, &info), S_OK);
  EXPECT_EQ(BlockText(info), u"default");
  // This pointer was taken without Info(), so its reference is given back by hand.
  info->Release();
}

TEST_F(PolicyInfo, NoPolicyAtAllIsBadValuesWithoutAnEntryAndLeavesTheShownPolicy) {
  const int64_t policy = AddPolicyWithUser(kUser);
  SetBlockText(policy, u"grouped");
  // This successful read makes "grouped" the policy of the object's own face, the state the
  // failing read below must leave alone.
  ASSERT_NE(Info(kUser).get(), nullptr);
  // Removes the default policy along with the user's own, so the fallback finds nothing either.
  db_.Exec("DELETE FROM USysTable9");
  HRESULT hr = S_OK;
  EXPECT_EQ(Info(kUser, &hr).get(), nullptr) << "without a default policy no user has one";
  EXPECT_EQ(hr, DB_E_BADVALUES);
  EXPECT_TRUE(NewErrorEntries().empty());
  EXPECT_EQ(BlockText(OwnFace().get()), u"grouped") << "the object's face keeps the last policy read";
}

// Stores 0, 1 and 2 in each flag column. The 2 is what separates "equal to 1" from "not zero": it
// must read as false.
TEST_F(PolicyInfo, FlagsAreTrueOnlyForTheStoredOne) {
  struct Flag {
    int field;
    HRESULT (IPolicyInfo::*getter)(VARIANT_BOOL*);
    bool inverted;  // get_ViewBanner answers the opposite of DenyBanner
  };
  const Flag flags[] = {
      {6, &IPolicyInfo::get_ViewBanner, true},        {7, &IPolicyInfo::get_AllowCookies, false},
      {10, &IPolicyInfo::get_ViewHtmlInfo, false},    {11, &IPolicyInfo::get_PostQuery, false},
      {12, &IPolicyInfo::get_ProcessingURL, false},   {14, &IPolicyInfo::get_ContentFiltering, false},
      {17, &IPolicyInfo::get_StealthMode, false},     {22, &IPolicyInfo::get_SafeSearchRedirect, false},
  };
  const int64_t policy = AddPolicyWithUser(kUser);
  for (const int32_t stored : {0, 1, 2}) {
    for (const Flag& f : flags) SetPolicyColumn(policy, f.field, db_.EncInt(stored));
    // A new face for each round, since the previous one keeps the values it was read with.
    const ComPtr<IPolicyInfo> info = Info(kUser);
    for (const Flag& f : flags) {
      // With 2 stored, get_AllowCookies gives (2 == 1) != false, which is false, and
      // get_ViewBanner gives (2 == 1) != true, which is true. With 1 stored both turn round.
      EXPECT_EQ(Get(info.get(), f.getter), (stored == 1) != f.inverted) << "Field" << f.field << " = " << stored;
    }
  }
  // The same 2 that reads as false in a flag column must come through here as the number 2.
  SetPolicyColumn(policy, 13, db_.EncInt(2));
  EXPECT_EQ(Dynamic(Info(kUser).get()), 2) << "DynamicFiltration is copied as it is";
}

TEST_F(PolicyInfo, GuidsTextsAndACorruptGuid) {
  const int64_t policy = AddPolicyWithUser(kUser);
  const GUID id = MakeGuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  const GUID base = MakeGuid("11111111-2222-3333-4444-555555555555");
  SetPolicyColumn(policy, 18, db_.Enc(GuidText(id)));
  SetPolicyColumn(policy, 19, db_.Enc(GuidText(base)));
  // Text outside ASCII has to survive encryption, storage and the way back into a BSTR.
  SetPolicyColumn(policy, 15, db_.Enc(u"Заблокировано"));
  SetPolicyColumn(policy, 16, db_.Enc(u"http://block.example/"));
  ComPtr<IPolicyInfo> info = Info(kUser);
  GUID got{};
  ASSERT_EQ(info->get_GUID(&got), S_OK);
  EXPECT_EQ(got, id);
  ASSERT_EQ(info->get_GUIDBase(&got), S_OK);
  EXPECT_EQ(got, base);
  EXPECT_EQ(BlockText(info.get()), u"Заблокировано");
  BSTR url = nullptr;
  ASSERT_EQ(info->get_UrlRedirect(&url), S_OK);
  EXPECT_EQ(Text(url), u"http://block.example/");
  SysFreeString(url);

  // This text decrypts well and only fails to parse as a GUID, so the read succeeds and the id
  // becomes GUID_NULL. A column that does not decrypt fails the whole call instead, as
  // ACorruptColumnFailsTheCallAndKeepsTheShownPolicyWhole shows.
  SetPolicyColumn(policy, 18, db_.Enc(u"not a guid"));
  HRESULT hr = E_FAIL;
  info = Info(kUser, &hr);
  EXPECT_EQ(hr, S_OK);
  // Filled with the old id, so GUID_NULL below can only have been written by the getter.
  got = id;
  ASSERT_EQ(info->get_GUID(&got), S_OK);
  EXPECT_EQ(got, GUID_NULL);
}

// Before any get_PolicyInfo the getters still succeed, while counts and lists answer E_UNEXPECTED,
// as there is no policy to query for.
TEST_F(PolicyInfo, AFreshObjectShowsTheConstructorsValuesAndHasNothingToList) {
  ComPtr<IPolicyInfo> face = OwnFace();
  EXPECT_TRUE(Get(face.get(), &IPolicyInfo::get_SafeSearchRedirect));
  // True because the getter inverts DenyBanner, which starts out false.
  EXPECT_TRUE(Get(face.get(), &IPolicyInfo::get_ViewBanner));
  EXPECT_FALSE(Get(face.get(), &IPolicyInfo::get_StealthMode));
  GUID id = MakeGuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  ASSERT_EQ(face->get_GUID(&id), S_OK);
  EXPECT_EQ(id, GUID_NULL);
  EXPECT_EQ(BlockText(face.get()), u"");
  INT count = 5;
  EXPECT_EQ(face->GetCountTerms(&count), E_UNEXPECTED);
  // A failed count leaves the caller's number as it was, whereas the failed list below sets it to
  // 0.
  EXPECT_EQ(count, 5);
  HRESULT hr = S_OK;
  EXPECT_TRUE(Strings(&IPolicyInfo::GetTerms, face.get(), 4, &hr, &count).empty());
  EXPECT_EQ(hr, E_UNEXPECTED);
  EXPECT_EQ(count, 0);
  const auto entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 2u);
  // rfind with position 0 matches only at the start, so this compares the prefix and leaves the
  // rest of the message open. One entry is expected for each of the two failed calls, in call
  // order.
  EXPECT_EQ(entries[0].message.rfind(u"Ошибка при обращении к БД GetCountTerms: ", 0), 0u);
  EXPECT_EQ(entries[1].message.rfind(u"Ошибка при обращении к БД GetTerms: ", 0), 0u);
}

TEST_F(PolicyInfo, EachCallHandsOutItsOwnPolicyWhileTheObjectsFaceShowsTheLast) {
  SetBlockText(AddPolicyWithUser(kUser), u"first");
  SetBlockText(AddPolicyWithUser(kOther), u"second");
  const ComPtr<IPolicyInfo> a = Info(kUser);
  const ComPtr<IPolicyInfo> b = Info(kOther);
  // Read after the second call, so a face that shared the object's current policy would answer
  // "second" here.
  EXPECT_EQ(BlockText(a.get()), u"first");
  EXPECT_EQ(BlockText(b.get()), u"second");
  EXPECT_EQ(BlockText(OwnFace().get()), u"second");

  IUnknown* unknown = nullptr;
  ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->Release();
  IFilter2* other = nullptr;
  // The face keeps its Filter object alive but does not answer for it: it is a COM object of its
  // own, and IFilter2 cannot be reached through it.
  EXPECT_EQ(a->QueryInterface(IID_IFilter2, reinterpret_cast<void**>(&other)), E_NOINTERFACE);

  // The null out pointer: E_POINTER, and the object's face has read the policy all the same.
  CComBSTR usid(kUser);
  EXPECT_EQ(filter()->get_PolicyInfo(usid, nullptr), E_POINTER);
  // Was "second" a moment ago; the refused call for kUser has replaced it.
  EXPECT_EQ(BlockText(OwnFace().get()), u"first");
}

TEST_F(PolicyInfo, AFaceOutlivesItsFilterObject) {
  const int64_t policy = AddPolicyWithUser(kUser);
  // The policy lists no categories, so a term of any category is one of its terms.
  const int64_t term = AddTerm(u"casino", db_.AddCategory(5));
  (void)policy;
  (void)term;
  const ComPtr<IPolicyInfo> info = Info(kUser);
  filter_->Release();
  // Cleared so that the released pointer is not used or released again.
  filter_ = nullptr;
  // A list needs a session from the Filter's pool, which a plain getter does not, so it succeeds
  // only if the face really kept the object alive.
  EXPECT_EQ(Strings(&IPolicyInfo::GetTerms, info.get(), 4), std::vector<std::u16string>{u"casino"});
}

// Eight threads call one Filter object 100 times each. The object's shown policy is replaced all
// the time, yet no handed-out face may show another user's values.
TEST_F(PolicyInfo, ManyThreadsEachSeeTheirOwnUsersPolicy) {
  constexpr int kUsers = 8;
  for (int i = 0; i < kUsers; ++i) {
    const CString sid = CString(u"S-1-5-21-1-2-3-") + CString::FromUtf8(std::to_string(2000 + i));
    const int64_t policy = AddPolicyWithUser(sid);
    // Text and number both identify the user, so a thread can tell a foreign policy, or a mixture
    // of two, from its own.
    SetBlockText(policy, sid);
    SetPolicyColumn(policy, 13, db_.EncInt(i));
  }
  IFilter2* shared = filter();
  // Failures are only counted in the threads and checked after the join.
  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers; ++i) {
    // The index is captured by value: the loop moves on while the thread runs.
    threads.emplace_back([&, i] {
      const std::u16string sid = u"S-1-5-21-1-2-3-" + CString::FromUtf8(std::to_string(2000 + i)).str();
      CComBSTR usid(sid);
      for (int round = 0; round < 100; ++round) {
        IPolicyInfo* info = nullptr;
        if (shared->get_PolicyInfo(usid, &info) != S_OK) {
          ++failed;
          continue;
        }
        // Gives other threads a chance to replace the object's shown policy between this thread's
        // call and its reads.
        std::this_thread::yield();
        BSTR text = nullptr;
        LONG dynamic = -1;
        if (info->get_TextOnBlockPage(&text) != S_OK || info->get_DynamicFiltration(&dynamic) != S_OK) ++failed;
        if (Text(text) != sid || dynamic != i) ++wrong;
        SysFreeString(text);
        info->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(PolicyInfo, PortsAreThoseThePolicyDoesNotNameCutToTheCapacity) {
  const int64_t policy = AddPolicyWithUser(kUser);
  std::vector<int64_t> ports;
  for (const int32_t port : {21, 25, 80, 110, 143, 443}) ports.push_back(AddPort(port));
  // A link takes the port out of the policy's list, so 21, 25, 80, 143 and 443 remain of the six.
  Link("USysTable23", policy, ports[3]);  // 110 is the policy's own
  const ComPtr<IPolicyInfo> info = Info(kUser);
  INT count = 0;
  ASSERT_EQ(info->get_CountPorts(&count), S_OK);
  // Six ports are stored and at most five are listed, so this number is no measure of what
  // GetPorts returns.
  EXPECT_EQ(count, 99) << "whatever the policy";

  struct Case {
    INT capacity;
    std::vector<INT> expected;
  };
  // Capacity 3 cuts the list, 10 leaves room to spare, and 0 and -1 ask for nothing and still
  // succeed.
  for (const Case& c : {Case{3, {21, 25, 80}}, Case{10, {21, 25, 80, 143, 443}}, Case{0, {}}, Case{-1, {}}}) {
    // Twelve slots against a largest capacity of 10, so buffer[n] below always exists, and -7 is
    // no port, so a write past the end shows.
    std::vector<INT> buffer(12, -7);
    INT n = c.capacity;
    ASSERT_EQ(info->GetPorts(&n, c.capacity > 0 ? buffer.data() : nullptr), S_OK) << c.capacity;
    EXPECT_EQ(n, static_cast<INT>(c.expected.size())) << c.capacity;
    EXPECT_EQ(std::vector<INT>(buffer.begin(), buffer.begin() + n), c.expected) << c.capacity;
    EXPECT_EQ(buffer[n], -7) << "nothing past the elements written";
  }
  INT n = 2;
  EXPECT_EQ(info->GetPorts(&n, nullptr), E_POINTER);
  // Refused before the count is touched; a list that fails later, while reading, would have set it
  // to 0.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(info->GetPorts(nullptr, nullptr), E_POINTER);
}

TEST_F(PolicyInfo, TermsExtensionsFileTypesAndProcessesWithTheirCounts) {
  const int64_t policy = AddPolicyWithUser(kUser);
  // Terms belong to the policy when their category is not one it lists: of the three added below,
  // the two in `other` count.
  const int64_t listed = db_.AddCategory(3), other = db_.AddCategory(4);
  db_.ListCategory(policy, listed);
  AddTerm(u"poker", other);
  AddTerm(u"news", listed);  // of a category the policy lists: not a term of the policy
  AddTerm(u"слот", other);
  const int64_t exe = AddExtension(u".exe");
  AddExtension(u".zip");
  // Works as for the ports: the linked extension drops out and .zip stays.
  Link("USysTable21", policy, exe);
  const int64_t video = AddFileType(7), audio = AddFileType(8);
  SetFileTypeOfPolicy(policy, video, 1);
  SetFileTypeOfPolicy(policy, audio, 0);
  SetFileTypeOfPolicy(policy, audio + 10, 1);  // a file type that is gone: counted, not listed
  AddRule("USysTable34", policy, u"game.exe", AllBlock);
  AddRule("USysTable34", policy, u"chat.exe", NetworkBlock);
  AddRule("USysTable34", policy, u"spy.exe", AllBlock);
  AddRule("USysTable34", AddPolicy(), u"elsewhere.exe", AllBlock);

  const ComPtr<IPolicyInfo> info = Info(kUser);
  INT count = -1;
  ASSERT_EQ(info->GetCountTerms(&count), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Strings(&IPolicyInfo::GetTerms, info.get(), 5), (std::vector<std::u16string>{u"poker", u"слот"}));
  ASSERT_EQ(info->GetCountExtensions(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Strings(&IPolicyInfo::GetExtensions, info.get(), 5), std::vector<std::u16string>{u".zip"});
  // The count takes the policy's three rows as they are, while the list needs the file type itself
  // and so gives two. A caller may get fewer elements than the count promised.
  ASSERT_EQ(info->GetCountFileTypes(&count), S_OK);
  EXPECT_EQ(count, 3);
  _FILE_TYPE types[4] = {};
  INT n = 4;
  ASSERT_EQ(info->GetFileTypes(&n, types), S_OK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(types[0].m_contentType, 7);
  EXPECT_EQ(types[0].m_blockUnknown, 1);
  EXPECT_EQ(types[1].m_contentType, 8);
  EXPECT_EQ(types[1].m_blockUnknown, 0);

  // RunBlock must answer the same names as AllBlock, though both rules were stored as AllBlock.
  // The NetworkBlock rule and the other policy's rule stay out.
  for (const ProcessesAccess access : {AllBlock, RunBlock}) {
    ASSERT_EQ(info->GetCountProcesses(access, &count), S_OK);
    EXPECT_EQ(count, 2);
    // One slot more than the names expected; it stays null, and SysFreeString accepts null.
    std::vector<BSTR> names(3, nullptr);
    n = 3;
    ASSERT_EQ(info->GetProcesses(access, &n, names.data()), S_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Text(names[0]), u"game.exe");
    EXPECT_EQ(Text(names[1]), u"spy.exe");
    for (BSTR s : names) SysFreeString(s);
  }
  n = 1;
  BSTR one = nullptr;
  ASSERT_EQ(info->GetProcesses(NetworkBlock, &n, &one), S_OK);
  EXPECT_EQ(Text(one), u"chat.exe");
  SysFreeString(one);
}

TEST_F(PolicyInfo, AListThatFailsHalfWayWritesNothingAndCountsZero) {
  const int64_t policy = AddPolicyWithUser(kUser);
  const int64_t category = db_.AddCategory(4);
  AddTerm(u"one", category);
  AddTerm(u"two", category);
  // A third term stored without the cipher. Reading it fails after "one" and "two" have already
  // been made into strings.
  db_.Exec("INSERT INTO USysTable8 (Field2,Field3) VALUES('bm90IGEgY2lwaGVy'," + std::to_string(category) + ")");
  (void)policy;
  const ComPtr<IPolicyInfo> info = Info(kUser);
  std::vector<BSTR> buffer(5, nullptr);
  INT n = 5;
  EXPECT_EQ(info->GetTerms(&n, buffer.data()), E_FAIL);
  EXPECT_EQ(n, 0);
  for (BSTR s : buffer) EXPECT_EQ(s, nullptr) << "the texts made are freed, none handed over";
  const auto entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.rfind(u"Криптографическая ошибка при получении терминов: ", 0), 0u);
  // With room for two the reading stops before the bad row, so the same data now gives a success.
  n = 2;
  EXPECT_EQ(info->GetTerms(&n, buffer.data()), S_OK) << "the rows before the bad one";
  EXPECT_EQ(n, 2);
  for (BSTR s : buffer) SysFreeString(s);
}

TEST_F(PolicyInfo, ACorruptColumnFailsTheCallAndKeepsTheShownPolicyWhole) {
  const int64_t policy = AddPolicyWithUser(kUser);
  SetBlockText(policy, u"good");
  ASSERT_NE(Info(kUser).get(), nullptr);
  SetBlockText(policy, u"changed");
  // The new block text is readable and this column is not. The read must fail as a whole, or the
  // object's face would show "changed" beside an old URL.
  SetPolicyColumn(policy, 16, "'bm90IGEgY2lwaGVy'");
  HRESULT hr = S_OK;
  EXPECT_EQ(Info(kUser, &hr).get(), nullptr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(BlockText(OwnFace().get()), u"good") << "no mix of two reads";
  const auto entries = NewErrorEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message.rfind(u"Криптографическая ошибка при получении фильтром политики: ", 0), 0u);
}

// Tries each kind of out parameter: GUID, number, flag, text, count and array.
TEST_F(PolicyInfo, NullOutPointersAreRefused) {
  AddPolicyWithUser(kUser);
  const ComPtr<IPolicyInfo> info = Info(kUser);
  EXPECT_EQ(info->get_GUID(nullptr), E_POINTER);
  EXPECT_EQ(info->get_CountPorts(nullptr), E_POINTER);
  EXPECT_EQ(info->get_ViewBanner(nullptr), E_POINTER);
  EXPECT_EQ(info->get_TextOnBlockPage(nullptr), E_POINTER);
  EXPECT_EQ(info->get_DynamicFiltration(nullptr), E_POINTER);
  EXPECT_EQ(info->GetCountProcesses(AllBlock, nullptr), E_POINTER);
  // The capacity has to be above 0 here, because a null array is accepted when nothing is asked
  // for.
  INT n = 1;
  EXPECT_EQ(info->GetFileTypes(&n, nullptr), E_POINTER);
  EXPECT_EQ(info->GetProcesses(AllBlock, nullptr, nullptr), E_POINTER);
}

}  // namespace
