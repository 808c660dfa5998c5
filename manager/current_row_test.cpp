/*
 * Checks the shared enumeration helpers (EnumerateItems, NextItem, ResetItems, SkipItems) over
 * real rows of a test database. GroupKind is item and enumerator in one object: a successful Next
 * moves its cursor, copies the row's id into cachedId_ and hands out the object itself, so all
 * item pointers of one kind read the same id. The tests add groups through the fixture, which
 * records their ids in ids_, open the list with Enumerate or Reset, and compare what the walk
 * gives with ids_. Next and Skip need an open list first.
 */
#include "manager/current_row.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "database/groups_users.h"
#include "support/string_helpers.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;
using Groups = ListCursor<CGroupAccessor>;

// An item face and an enumerator face over one kind, as the manager's faces are: both are
// the same object, and the item face reads the kind's one cache.
struct IItem : IUnknown {
  virtual HRESULT get_ID(LONG* id) = 0;
};
struct IEnumItems : IUnknown {
  virtual HRESULT Next(IItem** item) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
};

class GroupKind final : public IItem, public IEnumItems {
 public:
  // `closesAtEnd`: the kind whose Next closes its cursor at the end of the list (categories).
  GroupKind(TestDatabase& db, bool closesAtEnd) : db_(db), closesAtEnd_(closesAtEnd) {}

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Only a tally: the tests keep kinds on the stack, so reaching 0 deletes nothing, and refs_
  // shows whether hand-outs and releases balance.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }

  HRESULT get_ID(LONG* id) override {
    *id = cachedId_;
    return S_OK;
  }
  HRESULT Next(IItem** item) override {
    // The first callback caches the id of the row just loaded, the second runs when there is no
    // further row.
    return NextItem(cursor_, static_cast<IItem*>(this), item,
                    [this](const CGroupAccessor& row) { cachedId_ = row.Field1.value; },
                    [this] {
                      // Without the close, a later Next reports the end again with S_OK and a null
                      // item; with it, the cursor is no longer open and a later Next gives E_FAIL.
                      if (!closesAtEnd_) return;
                      cachedId_ = 0;
                      cursor_.Close();
                    });
  }
  HRESULT Reset() override { return ResetItems(cursor_, [this] { return List(); }); }
  HRESULT Skip(ULONG celt) override { return SkipItems(cursor_, celt); }

  HRESULT Enumerate(IEnumItems** out) {
    return EnumerateItems(cursor_, [this] { return List(); }, static_cast<IEnumItems*>(this), out);
  }
  // Get by id: a cursor on the by-id query, its row loaded.
  HRESULT Get(int32_t id, IItem** out) {
    // The cursor is shared with the enumerator, so a Get in the middle of a walk ends that walk.
    cursor_.Close();
    cursor_.Open(std::make_unique<Groups>(&session_, CGroupAccessor::kStoredQuery, id));
    // When no row has this id, cachedId_ keeps its earlier value and the item is still handed out
    // with S_OK.
    if (cursor_.firstRowMark()) cachedId_ = cursor_.row().Field1.value;
    AddRef();
    *out = this;
    return S_OK;
  }

  // Ids handed out by Next until the end.
  std::vector<LONG> Rest() {
    std::vector<LONG> ids;
    IItem* item = nullptr;
    // The end is S_OK with a null item, so both conditions are needed. A failing Next also stops
    // the loop and looks like a short list to the caller.
    while (Next(&item) == S_OK && item != nullptr) {
      LONG id = 0;
      // The id must be read before the next call to Next, which overwrites the cache.
      item->get_ID(&id);
      ids.push_back(id);
      item->Release();
    }
    return ids;
  }

  ULONG refs_ = 0;
  LONG cachedId_ = 0;
  // The kind's list, when not all groups.
  CString listSql_;

 private:
  // Makes a new cursor object on each call; listSql_ is read at that moment, so a test must set it
  // before Enumerate.
  std::unique_ptr<Groups> List() {
    if (!listSql_.IsEmpty()) return std::make_unique<Groups>(&session_, listSql_);
    return std::make_unique<Groups>(&session_);
  }

  TestDatabase& db_;
  // Declared after db_, which opens it, and before cursor_, whose lists hold a pointer to it:
  // members are destroyed in reverse, so the cursor goes first.
  CSessionWrapper session_ = db_.OpenSession();
  bool closesAtEnd_;
  KindCursor<CGroupAccessor> cursor_;
};

class CurrentRow : public ::testing::Test {
 protected:
  void AddGroups(int n) {
    const int64_t policy = db_.AddPolicy(0, 0, 0);
    // Ids are kept in the order of adding, which is the order the tests expect from the list.
    for (int i = 0; i < n; ++i) ids_.push_back(static_cast<LONG>(db_.AddGroup(policy)));
  }

  TestDatabase db_;
  std::vector<LONG> ids_;
};

TEST_F(CurrentRow, EarlierItemPointersShowTheRowLoadedLast) {
  AddGroups(2);
  GroupKind kind(db_, false);
  IItem* first = nullptr;
  IItem* second = nullptr;
  kind.Get(ids_[0], &first);
  LONG id = 0;
  first->get_ID(&id);
  EXPECT_EQ(id, ids_[0]);
  kind.Get(ids_[1], &second);
  first->get_ID(&id);
  EXPECT_EQ(id, ids_[1]) << "one cache per kind";
  second->get_ID(&id);
  EXPECT_EQ(id, ids_[1]);
  first->Release();
  second->Release();
  // Two Gets added two references, and the two releases take them back.
  EXPECT_EQ(kind.refs_, 0u);
}

TEST_F(CurrentRow, AnEmptyListGivesNoItemAtOnce) {
  for (bool closesAtEnd : {false, true}) {
    GroupKind kind(db_, closesAtEnd);
    IEnumItems* items = nullptr;
    ASSERT_EQ(kind.Enumerate(&items), S_OK);
    // Starts non-null, so the null seen below must have been written by Next.
    IItem* item = &kind;
    EXPECT_EQ(items->Next(&item), S_OK);
    EXPECT_EQ(item, nullptr);
    items->Release();
  }
}

TEST_F(CurrentRow, AtTheEndOneKindGivesNoItemAgainTheOtherFails) {
  AddGroups(2);
  GroupKind keeps(db_, false);
  GroupKind closes(db_, true);
  for (GroupKind* kind : {&keeps, &closes}) {
    IEnumItems* items = nullptr;
    ASSERT_EQ(kind->Enumerate(&items), S_OK);
    // Rest runs past the last row, so the end callback has already run for both kinds here.
    EXPECT_EQ(kind->Rest(), ids_);
    items->Release();
  }
  IItem* item = &keeps;
  EXPECT_EQ(keeps.Next(&item), S_OK);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(closes.Next(&item), E_FAIL);
  EXPECT_EQ(closes.cachedId_, 0);
}

TEST_F(CurrentRow, WithoutEnumerateNextAndSkipFailButResetOpensTheList) {
  AddGroups(2);
  GroupKind kind(db_, false);
  IItem* item = nullptr;
  EXPECT_EQ(kind.Next(&item), E_FAIL);
  EXPECT_EQ(kind.Skip(1), E_FAIL);
  // Reset needs no earlier Enumerate: it makes the list itself when none is open.
  EXPECT_EQ(kind.Reset(), S_OK);
  EXPECT_EQ(kind.Rest(), ids_);
}

TEST_F(CurrentRow, SkipMovesOverRowsAndNeverFailsOnAnOpenList) {
  AddGroups(3);
  struct Case {
    std::vector<ULONG> skips;  // before the rest is read
    std::vector<int> rest;     // indexes into the rows
  };
  // Skips add up, so {1, 1} leaves the same row as {2}. Skipping exactly all three rows, or 9 of
  // 3, still gives S_OK and leaves nothing to read.
  const Case cases[] = {
      {{0}, {0, 1, 2}},
      {{1}, {1, 2}},
      {{2}, {2}},
      {{1, 1}, {2}},
      {{3}, {}},
      {{9}, {}},
  };
  for (const Case& c : cases) {
    GroupKind kind(db_, false);
    IEnumItems* items = nullptr;
    ASSERT_EQ(kind.Enumerate(&items), S_OK);
    for (ULONG n : c.skips) EXPECT_EQ(items->Skip(n), S_OK);
    std::vector<LONG> expected;
    for (int i : c.rest) expected.push_back(ids_[i]);
    EXPECT_EQ(kind.Rest(), expected) << "skipping " << c.skips.size() << " times, first " << c.skips[0];
    items->Release();
  }
}

TEST_F(CurrentRow, SkipAfterAnItemCountsFromThatItem) {
  AddGroups(3);
  GroupKind kind(db_, false);
  IEnumItems* items = nullptr;
  ASSERT_EQ(kind.Enumerate(&items), S_OK);
  IItem* item = nullptr;
  ASSERT_EQ(items->Next(&item), S_OK);
  item->Release();
  // Next gave row 0, so skipping one passes row 1 and the walk goes on with row 2.
  EXPECT_EQ(items->Skip(1), S_OK);
  EXPECT_EQ(kind.Rest(), std::vector<LONG>{ids_[2]});
  EXPECT_EQ(items->Reset(), S_OK);
  EXPECT_EQ(kind.Rest(), ids_) << "Reset starts the open list again";
  items->Release();
}

// The cursor keeps no snapshot between calls: what another connection wrote between two
// moves is seen by the next one, the row Next would hand out included.
TEST_F(CurrentRow, AWalkSkipsRowsRemovedMeanwhileAndMeetsRowsAddedAfterItsRow) {
  AddGroups(4);
  GroupKind kind(db_, false);
  IEnumItems* items = nullptr;
  ASSERT_EQ(kind.Enumerate(&items), S_OK);
  // Removes the first row after the list was opened but before any Next.
  db_.Exec("DELETE FROM USysTable3 WHERE Field1=" + std::to_string(ids_[0]));
  IItem* item = nullptr;
  ASSERT_EQ(items->Next(&item), S_OK);
  ASSERT_NE(item, nullptr);
  item->Release();
  EXPECT_EQ(kind.cachedId_, ids_[1]) << "the first row went before it was handed out";
  db_.Exec("DELETE FROM USysTable3 WHERE Field1=" + std::to_string(ids_[2]));
  const LONG added = static_cast<LONG>(db_.AddGroup(db_.AddPolicy(0, 0, 0)));
  // The walk stands on ids_[1]. With ids_[2] deleted it goes on to ids_[3], then to the new group,
  // which comes after it in the list.
  EXPECT_EQ(kind.Rest(), (std::vector<LONG>{ids_[3], added}));
  items->Release();
}

TEST_F(CurrentRow, NextWithoutAPlaceForTheItemStillLoadsTheRow) {
  AddGroups(2);
  GroupKind kind(db_, false);
  IEnumItems* items = nullptr;
  ASSERT_EQ(kind.Enumerate(&items), S_OK);
  // The row is loaded and the cursor moved before the missing pointer is reported, so this item is
  // used up and only the second one remains.
  EXPECT_EQ(items->Next(nullptr), E_POINTER);
  EXPECT_EQ(kind.cachedId_, ids_[0]);
  EXPECT_EQ(kind.Rest(), std::vector<LONG>{ids_[1]});
  items->Release();
  EXPECT_EQ(kind.Enumerate(nullptr), E_POINTER);
}

}  // namespace

namespace {

// The first row has Field1 equal to ids_[0], so its CASE takes the ELSE branch and it is read
// normally; a greater id reaches the abs() that fails. The smallest integer is written as a
// subtraction because its digits alone do not fit a signed 64-bit literal.
TEST_F(CurrentRow, AMoveThatFailsIsAnErrorNotTheEndOfTheList) {
  AddGroups(3);
  GroupKind kind(db_, false);
  // The engine fails on the second row: abs() of the smallest integer overflows.
  kind.listSql_ = CString(u"SELECT Field1,Field2,Field3 FROM USysTable3 WHERE CASE WHEN Field1 > ") +
                  IntToDecimalStr(ids_[0]) + u" THEN abs(-9223372036854775807 - 1) ELSE 1 END";
  IEnumItems* items = nullptr;
  ASSERT_EQ(kind.Enumerate(&items), S_OK);
  IItem* item = nullptr;
  ASSERT_EQ(items->Next(&item), S_OK);
  ASSERT_NE(item, nullptr);
  item->Release();
  // GroupKind has no guard around its methods, so the exception reaches the test instead of
  // becoming an HRESULT.
  EXPECT_THROW(items->Next(&item), QEB::OLEDB::ExceptionDB);
  ASSERT_EQ(items->Reset(), S_OK);
  // Skip forgives running past the end, but not a failing move: the second step meets the bad row.
  EXPECT_THROW(items->Skip(2), QEB::OLEDB::ExceptionDB);
  items->Release();
}

}  // namespace
