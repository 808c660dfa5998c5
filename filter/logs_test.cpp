/*
 * These tests drive the CLogs object through its COM interfaces against a real test database, then
 * check both what the calls return and which rows the tables hold. The fixture prepares the
 * settings row first, creates the object and keeps three interface pointers to it. Visits travel
 * from Visit through Batch into PutLogUrls, and records come back through Read, whose count serves
 * as capacity going in and as the number to free afterwards. Event log checks work from a mark, so
 * a test moves the mark forward just before the step whose messages it counts. The last two tests
 * build their own database, because one needs creation to fail and the other runs two writers at
 * once.
 */
#include "filter/logs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/localized_strings.h"
#include "database/log_statements.h"
#include "platform/clock.h"
#include "platform/com_object.h"
#include "platform/event_log.h"
#include "platform/named_event.h"
#include "support/database_settings.h"
#include "support/product_key.h"
#include "testing/child_process.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"
#include "testing/database_rows.h"
#include "testing/local_date.h"

namespace {

using testing_support::TestDatabase;

using testing_support::LocalDate;

// Goes through the product's own conversion, so expected Field9 values follow the same rule as
// stored ones. It uses EXPECT because the ASSERT macros return void and cannot stand in a function
// with a result.
int64_t Unix(DATE date) {
  int64_t t = 0;
  EXPECT_EQ(LogUrlTimeFromDate(date, &t), S_OK);
  return t;
}

// A null BSTR gets a text of its own, so that a comparison tells it from an empty string.
std::u16string Text(BSTR s) { return s != nullptr ? std::u16string(s, SysStringLen(s)) : std::u16string(u"<null>"); }

// One visit as the filter service hands it over; the strings live as long as the visit.
struct Visit {
  std::u16string user = u"S-1-5-21-1-2-3-1001", domain = u"news.example", page = u"/today", params = u"q=1",
                 process = u"browser";
  // Sends a null m_process, which makes the log skip the record while the rest of the batch is
  // still stored.
  bool nullProcess = false;
  signed char allow = 1, search = 0;
  INT traffic = 1500;
  DATE when = 45000.5;
  SchemeUrl scheme = HTTPS;
  std::vector<INT> categories;
  INT nCategories = -1;  // -1: the size of `categories`
};

// Owns the strings that the records point to, so a Batch has to outlive the call that receives
// data().
class Batch {
 public:
  explicit Batch(const std::vector<Visit>& visits) {
    for (const Visit& v : visits) {
      LOG_URL r{};
      r.m_username = Keep(v.user);
      r.m_domain = Keep(v.domain);
      r.m_page = Keep(v.page);
      r.m_params = Keep(v.params);
      r.m_process = v.nullProcess ? nullptr : Keep(v.process);
      r.m_allowAct = v.allow;
      r.m_traffic = v.traffic;
      r.m_datetime = v.when;
      r.m_search = v.search;
      r.m_scheme = v.scheme;
      // An explicit count is passed on unclipped, so a test can claim more categories than the
      // record has slots for.
      r.m_nCategories = v.nCategories >= 0 ? v.nCategories : static_cast<INT>(v.categories.size());
      // The ids stop at the ten slots of m_categories even when m_nCategories says more.
      for (size_t c = 0; c < v.categories.size() && c < 10; ++c) r.m_categories[c] = v.categories[c];
      records_.push_back(r);
    }
  }
  INT size() const { return static_cast<INT>(records_.size()); }
  LOG_URL* data() { return records_.data(); }

 private:
  BSTR Keep(const std::u16string& s) { return strings_.emplace_back(s); }
  std::vector<CComBSTR> strings_;
  std::vector<LOG_URL> records_;
};

// Records read back, their strings freed with them.
template <typename R>
class Read {
 public:
  // A capacity of zero or less still allocates one record, so data() is a usable pointer in those
  // cases too. The fill pattern makes a field that the call failed to set stand out, where zeroed
  // memory would look like a proper empty value.
  explicit Read(int capacity) : records_(capacity > 0 ? capacity : 1) {
    for (R& r : records_) std::memset(static_cast<void*>(&r), 0xAB, sizeof r);  // garbage, as a caller's is
  }
  // Frees the strings of the first `count` records only. After a call that wrote no records, count
  // must be set to 0 first, or the fill pattern would be freed as if it were string pointers.
  ~Read() {
    for (int i = 0; i < count; ++i) Free(records_[i]);
  }
  R* data() { return records_.data(); }
  const R& operator[](int i) const { return records_[i]; }
  // Set to the capacity before a read and passed by address; the call replaces it with the number
  // of records it wrote.
  INT count = 0;

 private:
  // Overload resolution picks the list of strings that belong to the record type. Null members
  // need no check, since SysFreeString ignores null.
  static void Free(LOG_URL& r) {
    for (BSTR s : {r.m_username, r.m_domain, r.m_page, r.m_params, r.m_process}) SysFreeString(s);
  }
  static void Free(_LOG_URL_SHORT& r) {
    for (BSTR s : {r.m_domain, r.m_page, r.m_params}) SysFreeString(s);
  }
  static void Free(_LOG_TERM& r) {
    for (BSTR s : {r.m_username, r.m_term, r.m_page}) SysFreeString(s);
  }
  static void Free(LOG_TRAFFIC& r) { SysFreeString(r.m_username); }
  static void Free(_CATEGORY_INFO2& r) { SysFreeString(r.m_name); }
  std::vector<R> records_;
};

class LogsObject : public ::testing::Test {
 protected:
  // The settings row has to be in place before Create. A test that changes Field4 later drops the
  // object and creates it again for the same reason.
  void SetUp() override {
    db_.AddSettingsRow(kLanguageEnglish);
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));  // the event log on
    Create();
  }
  void TearDown() override { Drop(); }
  // The three pointers lead to one object but hold a reference each, so Drop has to release them
  // all. The void pointer may be cast straight to ILogs2 because that is the interface that was
  // asked for.
  void Create() {
    void* p = nullptr;
    ASSERT_EQ(CreateComObject<CLogs>(IID_ILogs2, &p, testing_support::Services()), S_OK);
    logs_ = static_cast<ILogs2*>(p);
    ASSERT_EQ(logs_->QueryInterface(IID_IFilter, reinterpret_cast<void**>(&filter_)), S_OK);
    ASSERT_EQ(logs_->QueryInterface(IID_ILogTraffic, reinterpret_cast<void**>(&traffic_)), S_OK);
  }
  // Copes with pointers left null by a Create that stopped halfway. Clearing them afterwards lets
  // a test call Create again and lets TearDown run without releasing twice.
  void Drop() {
    for (IUnknown* p : std::initializer_list<IUnknown*>{logs_, filter_, traffic_}) {
      if (p != nullptr) p->Release();
    }
    logs_ = nullptr;
    filter_ = nullptr;
    traffic_ = nullptr;
  }

  // The batch is a local, so its strings stay alive exactly until PutLogUrls has returned.
  HRESULT Put(const std::vector<Visit>& visits) {
    Batch batch(visits);
    return logs_->PutLogUrls(batch.size(), batch.data());
  }
  // Searches the entries after the mark and leaves the mark where it is, so repeated calls count
  // cumulatively: one match after the first write, two after the second.
  std::vector<std::u16string> Entries(const char16_t* containing) {
    std::vector<std::u16string> found;
    for (const EventLogRecord& r : ReadEventLog(entriesSeen_)) {
      if (r.message.find(containing) != std::u16string::npos) found.push_back(r.message);
    }
    return found;
  }
  // Moves the mark to the newest entry, or to 0 when the log is empty, so that messages from setup
  // and earlier steps are not counted.
  void ForgetEntries() {
    const auto all = ReadEventLog();
    entriesSeen_ = all.empty() ? 0 : all.back().id;
  }

  // TearDown releases the object before the fixture's members are destroyed, so the database
  // outlives the object that uses it.
  TestDatabase db_;
  ILogs2* logs_ = nullptr;
  IFilter* filter_ = nullptr;
  ILogTraffic* traffic_ = nullptr;
  int64_t entriesSeen_ = 0;
};

TEST_F(LogsObject, AnswersItsFourFacesAsOneObject) {
  ILogs* asLogs = nullptr;
  ASSERT_EQ(logs_->QueryInterface(IID_ILogs, reinterpret_cast<void**>(&asLogs)), S_OK);
  EXPECT_EQ(static_cast<void*>(asLogs), static_cast<void*>(logs_)) << "ILogs is the ILogs2 pointer";
  asLogs->Release();
  ILogs* handed = nullptr;
  ASSERT_EQ(filter_->get_Logs(&handed), S_OK);
  EXPECT_EQ(static_cast<void*>(handed), static_cast<void*>(logs_));
  handed->Release();
  EXPECT_EQ(filter_->get_Logs(nullptr), E_POINTER);
  void* other = nullptr;
  EXPECT_EQ(logs_->QueryInterface(IID_IFilter2, &other), E_NOINTERFACE);
  EXPECT_EQ(filter_->EnableHtmlInfo(nullptr, nullptr, VARIANT_TRUE), S_OK);
  EXPECT_EQ(filter_->DisableHtmlInfo(nullptr, nullptr, VARIANT_FALSE), S_OK);
  // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so finding it again shows that the unimplemented
  // getter wrote nothing.
  VARIANT_BOOL untouched = 7;
  EXPECT_EQ(filter_->get_SafeSearchRedirect(&untouched), E_NOTIMPL);
  EXPECT_EQ(untouched, 7);
}

TEST_F(LogsObject, StoresVisitsCutAndFlaggedAsStored) {
  // Each text is longer than what the log keeps: 600 characters of user name come back as 511,
  // 2000 of parameters as 1023 and 300 of process name as 255.
  Visit longOne;
  longOne.user = std::u16string(600, u'u');
  longOne.params = std::u16string(2000, u'p');
  longOne.process = std::u16string(300, u'x');
  longOne.allow = -1;
  longOne.search = 0;
  longOne.categories = {7, 8, 9};
  Visit skipped;
  skipped.nullProcess = true;
  Visit twelve;
  twelve.when = 45001.5;
  // Claims twelve categories with ten slots filled. The count must be cut to ten, which gives 3 +
  // 10 = 13 category rows for the two stored visits.
  twelve.nCategories = 12;
  twelve.categories = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Any search value other than 0 should read back as 1, so a negative one is used here.
  twelve.search = -3;
  twelve.allow = 0;
  ForgetEntries();
  ASSERT_EQ(Put({longOne, skipped, twelve}), S_OK);
  EXPECT_EQ(Entries(u"Статистика по доменам успешно сохранена.").size(), 1u) << "also with a record skipped";
  EXPECT_EQ(db_.Count("USysTable12"), 2);
  EXPECT_EQ(db_.Count("USysTable12 WHERE Field7=255 AND Field10=0 AND Field12=2"), 1) << "-1 as its unsigned byte";
  EXPECT_EQ(db_.Count("USysTable18"), 13) << "three rows, then the ten slots of the array";

  Read<LOG_URL> read(5);
  read.count = 5;
  ASSERT_EQ(logs_->GetLogUrls(&read.count, read.data()), S_OK);
  ASSERT_EQ(read.count, 2);
  EXPECT_DOUBLE_EQ(read[0].m_datetime, 45001.5) << "newest first";
  EXPECT_EQ(read[0].m_nCategories, 10);
  EXPECT_EQ(read[0].m_search, 1);
  EXPECT_EQ(read[0].m_allowAct, 0);
  EXPECT_EQ(read[1].m_allowAct, 1) << "any allow byte but 0 reads as 1";
  EXPECT_EQ(read[1].m_search, 0);
  EXPECT_EQ(Text(read[1].m_username), std::u16string(511, u'u'));
  EXPECT_EQ(Text(read[1].m_params), std::u16string(1023, u'p'));
  EXPECT_EQ(Text(read[1].m_process), std::u16string(255, u'x'));
  EXPECT_EQ(read[1].m_scheme, HTTPS);
  EXPECT_EQ(read[1].m_traffic, 1500);
  // The fourth slot is 0 although the buffer was filled with garbage, so the read clears the slots
  // behind the last category.
  EXPECT_EQ(std::vector<INT>(read[1].m_categories, read[1].m_categories + 4), (std::vector<INT>{7, 8, 9, 0}));
  INT notSent = 0;
  ASSERT_EQ(logs_->get_SizeNotSendLogUrls(&notSent), S_OK);
  EXPECT_EQ(notSent, 2) << "a new row counts as not sent at once";
}

TEST_F(LogsObject, ABatchFailsWholeOnADateTheLogCannotHold) {
  // In `stored`, -2 means "whatever Unix gives for this date"; -1 merely fills the field for the
  // cases that fail and is not compared.
  struct Case {
    DATE when;
    HRESULT hr;
    int64_t stored;
  };
  // DATE 0.0 is 30 December 1899. That value and the negative one are accepted and stored as 0,
  // while a positive DATE before 1970 is an error. The 2024 date is the ordinary case.
  for (const Case& c : {Case{0.0, S_OK, 0}, Case{-700.0, S_OK, 0}, Case{LocalDate(1950, 6, 1), E_FAIL, -1},
                        Case{LocalDate(1969, 12, 31, 23), E_FAIL, -1}, Case{LocalDate(2024, 2, 29, 10), S_OK, -2}}) {
    db_.Exec("DELETE FROM USysTable12");
    // The good visit comes first in the batch, so an empty table after a failure shows that a
    // record already accepted is undone as well. It keeps the default date, so the later count by
    // Field9 matches only the tested visit.
    Visit good, tested;
    tested.when = c.when;
    EXPECT_EQ(Put({good, tested}), c.hr) << c.when;
    if (FAILED(c.hr)) {
      EXPECT_EQ(db_.Count("USysTable12"), 0) << "nothing of the batch";
      continue;
    }
    const int64_t expected = c.stored == -2 ? Unix(c.when) : c.stored;
    EXPECT_EQ(db_.Count("USysTable12 WHERE Field9=" + std::to_string(expected)), 1) << c.when;
  }
  EXPECT_EQ(Put({}), S_OK) << "an empty batch";
  // A null array is an error only when the count says there is something in it; with a count of 0
  // it is accepted.
  EXPECT_EQ(logs_->PutLogUrls(3, nullptr), E_POINTER);
  EXPECT_EQ(logs_->PutLogUrls(0, nullptr), S_OK);
}

TEST_F(LogsObject, ReadsStopAtTheCapacityAndCheckTheirArraysFirst) {
  for (int i = 0; i < 8; ++i) {
    Visit v;
    v.when = 45000.0 + i;
    ASSERT_EQ(Put({v}), S_OK);
  }
  struct Case {
    int capacity, expected;
  };
  // The result is the smaller of capacity and the eight stored rows. Zero and negative capacities
  // succeed with a count of 0 instead of failing.
  for (const Case c : {Case{5, 5}, Case{8, 8}, Case{20, 8}, Case{0, 0}, Case{-3, 0}}) {
    Read<LOG_URL> read(c.capacity);
    read.count = c.capacity;
    ASSERT_EQ(logs_->GetLogUrls(&read.count, read.data()), S_OK);
    EXPECT_EQ(read.count, c.expected) << c.capacity;
    if (c.expected > 0) {
      EXPECT_DOUBLE_EQ(read[0].m_datetime, 45007.0) << "the newest";
    }
  }
  INT five = 5;
  EXPECT_EQ(logs_->GetLogUrls(&five, nullptr), E_POINTER);
  EXPECT_EQ(five, 5) << "nothing written";
  EXPECT_EQ(logs_->GetLogUrls(nullptr, nullptr), E_POINTER);
  Read<_LOG_URL_SHORT> shortRead(2);
  shortRead.count = 2;
  // Four category slots are announced without an array for them. The call has to refuse this
  // before it writes, so the count is still 2 and the records still hold garbage.
  EXPECT_EQ(logs_->GetShortLogUrls(&shortRead.count, shortRead.data(), 4, nullptr), E_POINTER);
  EXPECT_EQ(shortRead.count, 2);
  shortRead.count = 0;  // nothing to free
  INT zero = 0;
  EXPECT_EQ(logs_->GetLogUrls(&zero, nullptr), S_OK) << "no capacity, no array needed";
  using Size = HRESULT (ILogs2::*)(INT*);
  for (const Size size : std::vector<Size>{&ILogs2::get_SizeLogUrls, &ILogs2::get_SizeNotSendLogUrls,
                                           &ILogs2::get_SizeLogTerms, &ILogs2::get_SizeNotSendLogTerms}) {
    EXPECT_EQ((logs_->*size)(nullptr), E_POINTER);
  }
}

TEST_F(LogsObject, PacksCategoriesBehindTheIndexOfTheirRecord) {
  // Written oldest first: the reads return them newest first, as records 0, 1, 2.
  Visit r2, r1, r0;
  r2.when = 45000.0;
  r2.categories = {4};
  r1.when = 45001.0;
  r0.when = 45002.0;
  r0.categories = {7, 9};
  ASSERT_EQ(Put({r2, r1, r0}), S_OK);
  struct Case {
    INT nCats;
    std::vector<INT> packed;
    std::vector<INT> counts;
  };
  // The packed form is a record's index followed by its ids, and m_nCategories tells how many ids
  // follow. Record 0 gives 0,7,9, record 1 has no categories and gives nothing, not even its
  // index, and record 2 gives 2,4. Five slots are therefore an exact fit. With two slots, only 0,7
  // fits and record 0 reports one category. With one slot, nothing is written, since an index
  // without an id would be useless.
  const std::vector<Case> cases = {
      {10, {0, 7, 9, 2, 4}, {2, 0, 1}}, {4, {0, 7, 9}, {2, 0, 0}},  // one slot left: no room for an index and an id
      {5, {0, 7, 9, 2, 4}, {2, 0, 1}},  {2, {0, 7}, {1, 0, 0}},    {1, {}, {0, 0, 0}}, {0, {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Twelve slots exceed the longest packed result of five, so the slot after the result exists
    // in all cases and its -99 shows whether the call wrote too far.
    std::vector<INT> pack(12, -99);
    Read<_LOG_URL_SHORT> read(3);
    read.count = 3;
    // With no category slots a null array is valid, the same rule as for the record array.
    ASSERT_EQ(logs_->GetShortLogUrls(&read.count, read.data(), c.nCats, c.nCats > 0 ? pack.data() : nullptr), S_OK);
    ASSERT_EQ(read.count, 3);
    std::vector<INT> counts;
    for (int i = 0; i < 3; ++i) counts.push_back(read[i].m_nCategories);
    EXPECT_EQ(counts, c.counts) << c.nCats;
    EXPECT_EQ(std::vector<INT>(pack.begin(), pack.begin() + c.packed.size()), c.packed) << c.nCats;
    EXPECT_EQ(pack[c.packed.size()], -99) << "nothing beyond the packed values";

    Read<LOG_URL> full(3);
    full.count = 3;
    std::vector<INT> fullPack(12, -99);
    ASSERT_EQ(logs_->GetNotSendLogUrls(&full.count, full.data(), c.nCats, fullPack.data()), S_OK);
    EXPECT_EQ(full.count, 3);
    // The slots held the fill pattern before the call, so 0 here means they were cleared and not
    // merely left alone.
    EXPECT_EQ(full[0].m_categories[0], 0) << "the packed form leaves the slots empty";
  }
}

TEST_F(LogsObject, DateRangesCountWhatTheyListAndIncludeBothBounds) {
  const DATE ten = LocalDate(2024, 3, 5, 10, 0, 0);
  // The rows lie one second before ten, at ten, one second after it and at eleven, so a bound that
  // is off by a second changes a count. From ten to eleven gives three rows, and the reversed
  // range gives none without an error.
  for (const DATE when :
       {LocalDate(2024, 3, 5, 9, 59, 59), ten, LocalDate(2024, 3, 5, 10, 0, 1), LocalDate(2024, 3, 5, 11)}) {
    Visit v;
    v.when = when;
    v.categories = {3};
    ASSERT_EQ(Put({v}), S_OK);
  }
  struct Case {
    DATE from, to;
    int expected;
  };
  for (const Case& c : {Case{ten, ten, 1}, Case{ten, LocalDate(2024, 3, 5, 11), 3},
                        Case{LocalDate(2024, 3, 5), LocalDate(2024, 3, 6), 4}, Case{LocalDate(2024, 3, 5, 11), ten, 0},
                        Case{0.0, ten, 2}}) {
    INT size = -1;
    ASSERT_EQ(logs_->get_SizeLogUrlsByDate(c.from, c.to, &size), S_OK);
    EXPECT_EQ(size, c.expected) << c.from << ".." << c.to;
    Read<LOG_URL> full(10);
    full.count = 10;
    ASSERT_EQ(logs_->GetLogUrlsByDate(c.from, c.to, &full.count, full.data()), S_OK);
    EXPECT_EQ(full.count, size) << "the count equals the rows listed";
    Read<_LOG_URL_SHORT> brief(10);
    brief.count = 10;
    // Four records with one category take two values each, so 40 slots never limit this read.
    std::vector<INT> pack(40);
    ASSERT_EQ(logs_->GetShortLogUrlsByDate(c.from, c.to, &brief.count, brief.data(), 40, pack.data()), S_OK);
    EXPECT_EQ(brief.count, size);
    if (full.count > 1) {
      EXPECT_GT(full[0].m_datetime, full[1].m_datetime) << "newest first";
    }
  }
  INT size = 0;
  // A bound is converted under the same rule as a stored date, so one from 1950 fails the call.
  EXPECT_EQ(logs_->get_SizeLogUrlsByDate(LocalDate(1950, 1, 1), ten, &size), E_FAIL);
}

TEST_F(LogsObject, ClearingBeforeADateMarksOrDeletesOnlyEarlierRows) {
  const DATE ten = LocalDate(2024, 3, 5, 10);
  struct Case {
    VARIANT_BOOL realDelete;
    int rowsLeft, notSentLeft;
  };
  // Rows at 09:00, 10:00 and 11:00; the clear is "before 10:00".
  for (const Case c : {Case{VARIANT_FALSE, 3, 2}, Case{1, 3, 2}, Case{VARIANT_TRUE, 2, 2}}) {
    ASSERT_EQ(logs_->ClearLogUrls(), S_OK);
    std::vector<Visit> visits(3);
    for (int h = 0; h < 3; ++h) {
      visits[h].when = LocalDate(2024, 3, 5, 9 + h);
      // Two categories a visit make the expected number of category rows simply twice the number
      // of visits left.
      visits[h].categories = {h + 1, h + 10};
    }
    ASSERT_EQ(Put(visits), S_OK);
    ASSERT_EQ(logs_->ClearLogUrlsBefore(ten, c.realDelete), S_OK);
    INT rows = 0, notSent = 0;
    ASSERT_EQ(logs_->get_SizeLogUrls(&rows), S_OK);
    ASSERT_EQ(logs_->get_SizeNotSendLogUrls(&notSent), S_OK);
    EXPECT_EQ(rows, c.rowsLeft) << c.realDelete;
    EXPECT_EQ(notSent, c.notSentLeft) << c.realDelete;
    EXPECT_EQ(db_.Count("USysTable12 WHERE Field9=" + std::to_string(Unix(ten)) + " AND Field10=0"), 1)
        << "a row exactly at the bound is neither marked nor deleted";
    EXPECT_EQ(db_.Count("USysTable18"), rows * 2) << "categories go with their rows";
  }
  // A sent row before the date is deleted too.
  ASSERT_EQ(logs_->ClearLogUrlsBefore(LocalDate(2024, 3, 5, 12), VARIANT_FALSE), S_OK);
  // The call before has already marked both remaining rows as sent, so this one shows that
  // deletion goes by date and not by the mark.
  ASSERT_EQ(logs_->ClearLogUrlsBefore(LocalDate(2024, 3, 5, 12), VARIANT_TRUE), S_OK);
  EXPECT_EQ(db_.Count("USysTable12"), 0);
  EXPECT_EQ(db_.Count("USysTable18"), 0);
}

TEST_F(LogsObject, ANewVisitNeverInheritsTheCategoriesOfADeletedOne) {
  Visit old;
  old.when = LocalDate(2024, 1, 1);
  old.categories = {66, 67};
  ASSERT_EQ(Put({old}), S_OK);
  const int64_t oldId = db_.Count("USysTable12");  // the only row: its id is 1
  ASSERT_EQ(logs_->ClearLogUrlsBefore(LocalDate(2024, 2, 1), VARIANT_TRUE), S_OK);
  Visit fresh;
  fresh.when = LocalDate(2024, 3, 1);
  ASSERT_EQ(Put({fresh}), S_OK);
  EXPECT_EQ(db_.Count("USysTable12 WHERE Field1=" + std::to_string(oldId)), 0) << "the id is not given again";
  Read<LOG_URL> read(2);
  read.count = 2;
  ASSERT_EQ(logs_->GetLogUrls(&read.count, read.data()), S_OK);
  ASSERT_EQ(read.count, 1);
  EXPECT_EQ(read[0].m_nCategories, 0);
  // Rows deleted by another program leave their category rows behind; a new id still meets none.
  db_.Exec("INSERT INTO USysTable18 (Field2,Field3) SELECT Field1,99 FROM USysTable12");
  // The category row with id 99 now refers to a visit that is gone. If the next visit were given
  // that id, it would read back with one category instead of none.
  db_.Exec("DELETE FROM USysTable12");
  ASSERT_EQ(Put({fresh}), S_OK);
  Read<LOG_URL> again(2);
  again.count = 2;
  ASSERT_EQ(logs_->GetLogUrls(&again.count, again.data()), S_OK);
  ASSERT_EQ(again.count, 1);
  EXPECT_EQ(again[0].m_nCategories, 0);
}

// Terms.
struct Term {
  // The apostrophe would break a statement that pasted the user name into its text unescaped.
  std::u16string user = u"O'Brien", term = u"cheap flights", page = u"/search?q=cheap+flights";
  bool nullTerm = false;
  // This moment does not fall on a whole second, so it comes back equal only if the log keeps the
  // DATE itself and not a count of seconds, as it does for visits.
  DATE when = 45000.123456789012;
};

HRESULT PutTerms(ILogs2* logs, const std::vector<Term>& terms) {
  std::vector<CComBSTR> strings;
  // The records hold raw BSTRs taken from this vector. Room for three strings a term means it does
  // not reallocate while those pointers are collected.
  strings.reserve(terms.size() * 3);
  std::vector<_LOG_TERM> records;
  for (const Term& t : terms) {
    _LOG_TERM r{};
    r.m_username = strings.emplace_back(t.user);
    // A null term makes the log skip the record, as a null process does for visits.
    r.m_term = t.nullTerm ? nullptr : BSTR(strings.emplace_back(t.term));
    r.m_page = strings.emplace_back(t.page);
    r.m_nHitUrl = 1;
    r.m_nHitParams = 2;
    r.m_nHitBody = 3;
    r.m_datetime = t.when;
    records.push_back(r);
  }
  return logs->PutLogTerms(static_cast<INT>(records.size()), records.data());
}

TEST_F(LogsObject, StoresTermsCutAndReadsTheTwoFormsApart) {
  Term longOne;
  // Here the kept lengths are 255 for the user name, 511 for the term and 2047 for the page.
  longOne.user = std::u16string(300, u'u');
  longOne.term = std::u16string(600, u't');
  longOne.page = std::u16string(3000, u'p');
  Term skipped;
  skipped.nullTerm = true;
  ForgetEntries();
  ASSERT_EQ(PutTerms(logs_, {longOne, skipped, Term{}}), S_OK);
  EXPECT_EQ(Entries(u"Статистика по терминам успешно сохранена.").size(), 1u);
  ASSERT_EQ(PutTerms(logs_, {}), S_OK);
  EXPECT_EQ(Entries(u"Статистика по терминам успешно сохранена.").size(), 2u) << "an empty batch too";

  Read<_LOG_TERM> all(5);
  all.count = 5;
  ASSERT_EQ(logs_->GetLogTerms(&all.count, all.data()), S_OK);
  ASSERT_EQ(all.count, 2);
  EXPECT_EQ(Text(all[0].m_username), std::u16string(255, u'u'));
  EXPECT_EQ(Text(all[0].m_term), std::u16string(511, u't'));
  // The two reads fill different fields: GetLogTerms returns the user name and leaves the page
  // null, while GetNotSendLogTerms returns the page and leaves the user name null.
  EXPECT_EQ(all[0].m_page, nullptr);
  EXPECT_EQ(all[1].m_datetime, 45000.123456789012) << "the DATE comes back as stored";
  EXPECT_EQ(all[1].m_nHitBody, 3);
  Read<_LOG_TERM> notSent(5);
  notSent.count = 5;
  ASSERT_EQ(logs_->GetNotSendLogTerms(&notSent.count, notSent.data()), S_OK);
  ASSERT_EQ(notSent.count, 2);
  EXPECT_EQ(notSent[0].m_username, nullptr);
  EXPECT_EQ(Text(notSent[0].m_page), std::u16string(2047, u'p'));
  EXPECT_EQ(Text(notSent[1].m_term), u"cheap flights");
  Read<_LOG_TERM> two(2);
  ASSERT_EQ(PutTerms(logs_, {Term{}, Term{}, Term{}}), S_OK);
  two.count = 2;
  ASSERT_EQ(logs_->GetLogTerms(&two.count, two.data()), S_OK);
  EXPECT_EQ(two.count, 2) << "five rows, capacity 2";
}

TEST_F(LogsObject, ClearingTermsBeforeADateKeepsTheRowAtTheDate) {
  const DATE ten = LocalDate(2024, 3, 5, 10);
  struct Case {
    VARIANT_BOOL realDelete;
    int rowsLeft, notSentLeft;
  };
  for (const Case c : {Case{VARIANT_FALSE, 3, 2}, Case{1, 3, 2}, Case{VARIANT_TRUE, 2, 2}}) {
    ASSERT_EQ(logs_->ClearLogTerms(), S_OK);
    std::vector<Term> terms(3);
    for (int h = 0; h < 3; ++h) terms[h].when = LocalDate(2024, 3, 5, 9 + h);
    // Replaces the nine o'clock date from the loop. 1e-9 of a day is about 0.09 milliseconds, so a
    // comparison rounded to whole seconds would put this row on the bound and fail to clear it.
    terms[0].when = ten - 1e-9;  // a hair before the bound
    ASSERT_EQ(PutTerms(logs_, terms), S_OK);
    ASSERT_EQ(logs_->ClearLogTermsBefore(ten, c.realDelete), S_OK);
    INT rows = 0, notSent = 0;
    ASSERT_EQ(logs_->get_SizeLogTerms(&rows), S_OK);
    ASSERT_EQ(logs_->get_SizeNotSendLogTerms(&notSent), S_OK);
    EXPECT_EQ(rows, c.rowsLeft) << c.realDelete;
    EXPECT_EQ(notSent, c.notSentLeft) << c.realDelete;
    Read<_LOG_TERM> read(5);
    read.count = 5;
    ASSERT_EQ(logs_->GetNotSendLogTerms(&read.count, read.data()), S_OK);
    EXPECT_EQ(read.count, notSent);
    // Exact equality is possible because terms keep their DATE unrounded.
    EXPECT_EQ(read[0].m_datetime, ten) << "the row at the date is still not sent";
  }
}

// Traffic.
HRESULT AddTraffic(ILogTraffic* t, const char16_t* user, DATE when, UINT in, UINT out, bool set = false) {
  CComBSTR name(user != nullptr ? user : u"");
  // A null user is passed on as a null BSTR, separate from an empty one. The string stays owned by
  // `name`, which lives until the call returns.
  LOG_TRAFFIC log{user != nullptr ? BSTR(name) : nullptr, when, in, out};
  return set ? t->SetTraffic(log) : t->AddTraffic(log);
}

TEST_F(LogsObject, TrafficOfOneHourSharesARowAndDaysMerge) {
  const char16_t* user = u"O'Brien";
  ASSERT_EQ(AddTraffic(traffic_, user, LocalDate(2024, 3, 5, 10, 5), 10, 20), S_OK);
  ASSERT_EQ(AddTraffic(traffic_, user, LocalDate(2024, 3, 5, 10, 55), 5, 5), S_OK);
  // USysTable26 holds one row an hour for all users together, and USysTable27 one row for each
  // user and hour. Both calls fall between ten and eleven, so they add up to 15 in and 25 out in a
  // single row.
  EXPECT_EQ(db_.Count("USysTable26"), 1);
  EXPECT_EQ(db_.Count("USysTable27 WHERE Field4=15 AND Field5=25"), 1);
  ASSERT_EQ(AddTraffic(traffic_, user, LocalDate(2024, 3, 5, 11, 5), 1, 1), S_OK);
  ASSERT_EQ(AddTraffic(traffic_, user, LocalDate(2024, 3, 5, 23, 59, 59), 1, 1), S_OK);
  ASSERT_EQ(AddTraffic(traffic_, user, LocalDate(2024, 3, 6, 0, 0), 100, 200), S_OK);
  // Traffic without a user name still counts in the hour's total but gets no user row. The two
  // calls add 2000 to twelve o'clock.
  ASSERT_EQ(AddTraffic(traffic_, u"", LocalDate(2024, 3, 5, 12), 1000, 1000), S_OK);
  ASSERT_EQ(AddTraffic(traffic_, nullptr, LocalDate(2024, 3, 5, 12), 1000, 1000), S_OK);
  EXPECT_EQ(db_.Count("USysTable27"), 4) << "no rows for an empty or null user";

  const DATE day = LocalDate(2024, 3, 5), end = LocalDate(2024, 3, 5, 23);
  INT hours = 0;
  ASSERT_EQ(traffic_->get_SizeTrafficByDate(day, end, &hours), S_OK);
  EXPECT_EQ(hours, 4) << "10, 11, 12 and 23 o'clock";
  Read<LOG_TRAFFIC> totals(hours);
  totals.count = hours;
  // The capacity is measured in hour rows, though the records returned are days: four hours are
  // read and merged into one record.
  ASSERT_EQ(traffic_->GetTrafficByDate(day, end, &totals.count, totals.data()), S_OK);
  ASSERT_EQ(totals.count, 1);
  EXPECT_EQ(totals[0].m_datetime, LocalDate(2024, 3, 5, 10)) << "the day's first hour";
  EXPECT_EQ(totals[0].m_volumeIN, 15u + 1 + 1 + 2000);
  EXPECT_EQ(totals[0].m_username, nullptr);

  CComBSTR name(user);
  ASSERT_EQ(traffic_->get_SizeTrafficUserByDate(name, day, LocalDate(2024, 3, 6), &hours), S_OK);
  // Hours 10, 11 and 23 of the first day and hour 0 of the second, which lies exactly on the
  // included upper bound.
  EXPECT_EQ(hours, 4);
  Read<LOG_TRAFFIC> mine(hours);
  mine.count = hours;
  ASSERT_EQ(traffic_->GetTrafficUserByDate(name, day, LocalDate(2024, 3, 6), &mine.count, mine.data()), S_OK);
  ASSERT_EQ(mine.count, 2) << "two days";
  EXPECT_EQ(Text(mine[0].m_username), user);
  EXPECT_EQ(mine[0].m_volumeIN, 17u);
  EXPECT_EQ(mine[0].m_volumeOUT, 27u);
  EXPECT_EQ(mine[1].m_volumeOUT, 200u);
  // With room for two, the read takes hours 10 and 11 only, giving 15 + 1 = 16 and losing the
  // traffic of 23 o'clock without an error. A caller must therefore size the array by the matching
  // size call, not by the number of days it expects.
  Read<LOG_TRAFFIC> two(2);
  two.count = 2;
  ASSERT_EQ(traffic_->GetTrafficUserByDate(name, day, LocalDate(2024, 3, 6), &two.count, two.data()), S_OK);
  ASSERT_EQ(two.count, 1) << "only the first two hours are read";
  EXPECT_EQ(two[0].m_volumeIN, 16u);

  // Half past ten belongs to the row of ten o'clock. Both that user's row and the hour's total
  // drop from 15 and 25 to 1 and 2.
  ASSERT_EQ(AddTraffic(traffic_, user, LocalDate(2024, 3, 5, 10, 30), 1, 2, true), S_OK);
  EXPECT_EQ(db_.Count("USysTable26 WHERE Field3=1 AND Field4=2"), 1) << "set overwrites the hour";
  EXPECT_EQ(db_.Count("USysTable27 WHERE Field4=1 AND Field5=2"), 1);
  CComBSTR nobody(u"nobody");
  ASSERT_EQ(traffic_->get_SizeTrafficUserByDate(nobody, day, end, &hours), S_OK);
  EXPECT_EQ(hours, 0);
}

TEST_F(LogsObject, TrafficSumsSaturateInsteadOfWrapping) {
  const DATE when = LocalDate(2024, 3, 5, 10);
  ASSERT_EQ(AddTraffic(traffic_, u"u", when, 4000000000u, 1), S_OK);
  // The sum would be 5000000000, above the 32-bit limit of 4294967295, so the row must stop at
  // that limit instead of wrapping to 705032704.
  ASSERT_EQ(AddTraffic(traffic_, u"u", when, 1000000000u, 2), S_OK);
  // Adds a second large value on the same day, so merging the hours into a day must saturate too,
  // while the outgoing sum stays an exact 1 + 2 + 0 = 3.
  ASSERT_EQ(AddTraffic(traffic_, u"u", when + 1.0 / 24, 4000000000u, 0), S_OK);
  EXPECT_EQ(db_.Count("USysTable26 WHERE Field3=4294967295 AND Field4=3"), 1);
  Read<LOG_TRAFFIC> day(4);
  day.count = 4;
  ASSERT_EQ(traffic_->GetTrafficByDate(LocalDate(2024, 3, 5), LocalDate(2024, 3, 6), &day.count, day.data()), S_OK);
  ASSERT_EQ(day.count, 1);
  EXPECT_EQ(day[0].m_volumeIN, 4294967295u);
  EXPECT_EQ(day[0].m_volumeOUT, 3u);
}

TEST_F(LogsObject, LongTrafficUserNamesKeepOneRowAnHour) {
  const std::u16string name(400, u'n');
  // If a long name were shortened when stored but not when looked up, each call would miss the
  // existing row and insert another one.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddTraffic(traffic_, name.c_str(), LocalDate(2024, 3, 5, 10, i), 1, 1), S_OK);
  EXPECT_EQ(db_.Count("USysTable27"), 1);
  CComBSTR user(name);
  INT hours = 0;
  ASSERT_EQ(traffic_->get_SizeTrafficUserByDate(user, LocalDate(2024, 3, 5), LocalDate(2024, 3, 6), &hours), S_OK);
  EXPECT_EQ(hours, 1);
}

// Unblock requests and the internet command.
class HeldEvent {
 public:
  // A manual-reset event that starts unsignalled. Holding the handle keeps the named event in
  // existence, so a signal sent between two looks is not lost.
  explicit HeldEvent(const char16_t* name) : handle_(CreateEventW(nullptr, TRUE, FALSE, name)) {}
  ~HeldEvent() { CloseHandle(handle_); }
  // Whether it was signalled since the last look.
  bool Signalled() {
    // A timeout of 0 only polls. The reset that follows makes the next look report new signals
    // alone.
    const bool set = WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
    ResetEvent(handle_);
    return set;
  }

 private:
  HANDLE handle_;
};

TEST_F(LogsObject, UnblockRequestsAreStoredOnceAndAlwaysAnnounced) {
  HeldEvent sent(u"Global\\E05BA211-0A81-44d4-9883-8D919DBB57CF");
  struct Case {
    std::u16string domain;
    int64_t rowsAfterTwoCalls;
  };
  for (const Case& c :
       {Case{u"blocked.example", 1}, Case{std::u16string(600, u'd'), 1}, Case{u"", 1}, Case{u"O'Brien.example", 1}}) {
    db_.Exec("DELETE FROM USysTable24");
    ForgetEntries();
    // Both calls name the same domain but differ in address and flag, so the single row shows that
    // the domain decides what counts as a repeat. For the 600-character domain the second call
    // must still recognise the row, although only 512 characters were kept.
    for (const char16_t* url : {u"http://a/1", u"http://b/2"}) {
      CComBSTR domain(c.domain), address(url);
      ASSERT_EQ(filter_->EnableURL(domain, address, url[7] == u'a' ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
      EXPECT_TRUE(sent.Signalled());
    }
    EXPECT_EQ(db_.Count("USysTable24"), c.rowsAfterTwoCalls) << c.domain.size();
    EXPECT_EQ(Entries(u"Сообщение о разблокировании ресурса отправлено").size(), 2u);
    OLEDBCryptoRecordTable<CLastBlockedURLAccessor> newest(&db_.session(), &db_.cipher());
    newest.OpenDefault();
    ASSERT_TRUE(newest.MoveFirst());
    EXPECT_EQ(db_.cipher().DecryptStr(newest.Field2.value).str(), c.domain.substr(0, 512));
    EXPECT_EQ(db_.cipher().DecryptStr(newest.Field3.value).str(), GetCurrentUserSid().ToString())
        << "the process user asked";
  }
}

TEST_F(LogsObject, InternetCommandAnswersOnlyItsOwnGuid) {
  HeldEvent command(u"Global\\8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5");
  struct Case {
    const char16_t* guid;
    HRESULT hr;
  };
  // The comparison is exact: one letter in another case, braces, a trailing space, an empty string
  // and null are all refused, and a refusal must not signal the event. Since 160 is a positive
  // HRESULT, SUCCEEDED would accept it, so a caller has to compare with S_OK.
  for (const Case& c :
       {Case{u"8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5", S_OK}, Case{u"8ED6E434-C9D8-4B81-AF82-56F28EAAB2C5", 160},
        Case{u"{8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5}", 160}, Case{u"8ED6E434-C9D8-4b81-AF82-56F28EAAB2C5 ", 160},
        Case{u"", 160}, Case{nullptr, 160}}) {
    CComBSTR guid(c.guid != nullptr ? c.guid : u"");
    VARIANT anything{};
    EXPECT_EQ(filter_->InternetCommand(c.guid != nullptr ? BSTR(guid) : nullptr, anything), c.hr);
    EXPECT_EQ(command.Signalled(), c.hr == S_OK) << (c.guid != nullptr ? CString(c.guid).ToUtf8() : "null");
  }
}

// Settings answers and categories.
TEST_F(LogsObject, SettingsAnswersFollowTheRow) {
  VARIANT_BOOL debug = 0;
  ASSERT_EQ(filter_->get_DebugLog(&debug), S_OK);
  EXPECT_EQ(debug, VARIANT_TRUE);
  LONG locality = 0;
  ASSERT_EQ(filter_->get_Locality(&locality), S_OK);
  EXPECT_EQ(locality, kLanguageEnglish);
  UserIdentificationModes mode{};
  ASSERT_EQ(filter_->get_IdentificationMode(&mode), S_OK);
  EXPECT_EQ(mode, WindowsIdentification);

  // Field4 = 2 separates two rules: the getter reports any value but 0 as on, while messages are
  // written to the event log only for 1.
  db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(2) + ",Field17=" + db_.EncShort(2));
  Drop();
  Create();
  ASSERT_EQ(filter_->get_DebugLog(&debug), S_OK);
  EXPECT_EQ(debug, VARIANT_TRUE) << "any value but 0 reads as on";
  ASSERT_EQ(filter_->get_IdentificationMode(&mode), S_OK);
  EXPECT_EQ(mode, IPIdentification);
  ForgetEntries();
  ASSERT_EQ(logs_->PutLogUrls(0, nullptr), S_OK);
  EXPECT_TRUE(Entries(u"Статистика по доменам").empty()) << "only 1 registers the writer";

  // The object stays alive while its row disappears, so these answers show that the getters read
  // the row when called. Two getters succeed and leave the caller's value alone, GetStatusFilter
  // reports Disable with a period of 0, and get_IdentificationMode fails without writing.
  db_.Exec("DELETE FROM USysTable1");
  debug = 5;
  locality = 9;
  ASSERT_EQ(filter_->get_DebugLog(&debug), S_OK);
  EXPECT_EQ(debug, 5);
  ASSERT_EQ(filter_->get_Locality(&locality), S_OK);
  EXPECT_EQ(locality, 9);
  StatusFilter status = Active;
  double period = 7;
  ASSERT_EQ(filter_->GetStatusFilter(&status, &period), S_OK);
  EXPECT_EQ(status, Disable);
  EXPECT_EQ(period, 0.0);
  mode = WindowsIdentification;
  EXPECT_EQ(filter_->get_IdentificationMode(&mode), E_FAIL);
  EXPECT_EQ(mode, WindowsIdentification);
}

TEST_F(LogsObject, APauseCountsDownInWholeMinutesWithoutWritingBack) {
  const int64_t change = 1700000000;
  // The pause lasts 30 minutes and 10 minutes 20 seconds have passed. Only whole elapsed minutes
  // are subtracted, so the answer is 20 and not 19.
  clock_source::SetUnixSecondsForTesting([&] { return change + 10 * 60 + 20; });
  DATE start = 0;
  ASSERT_TRUE(DateFromUnixTime(change, &start));
  db_.Exec("UPDATE USysTable1 SET Field13=" + db_.EncInt(Pause) + ",Field14=" + db_.EncDouble(30.0) +
           ",Field15=" + db_.EncDouble(start));
  const auto before = db_.StoredRow("USysTable1");
  StatusFilter status{};
  double period = 0;
  ASSERT_EQ(filter_->GetStatusFilter(&status, &period), S_OK);
  // The replacement clock refers to a local variable, so it must be removed before the test ends.
  clock_source::SetUnixSecondsForTesting(nullptr);
  EXPECT_EQ(status, Pause);
  EXPECT_EQ(period, 20.0);
  EXPECT_EQ(db_.StoredRow("USysTable1"), before);
}

TEST_F(LogsObject, CategoriesWithoutANameAreCountedButNotListed) {
  for (int code = 10; code < 16; ++code) {
    const int64_t id = db_.Exec("INSERT INTO USysTable7 (Field2,Field3) VALUES(" + db_.EncInt(code) + "," +
                                std::to_string(100 + code) + ")");
    (void)id;
    // Codes 10 to 15 get name ids 110 to 115, and only 115 has no text. The count is therefore 6
    // while the list stops at 5, which makes the count an upper bound for the array a caller
    // needs.
    if (code != 15) PutStringTranslation(100 + code, kLanguageEnglish, u"Name", db_.session(), db_.cipher());
  }
  INT count = 0;
  ASSERT_EQ(filter_->GetCountCategories(&count), S_OK);
  EXPECT_EQ(count, 6);
  struct Case {
    int capacity, expected;
  };
  for (const Case c : {Case{2, 2}, Case{10, 5}, Case{0, 0}}) {
    Read<_CATEGORY_INFO2> read(c.capacity);
    read.count = c.capacity;
    ASSERT_EQ(filter_->GetAllCategories(&read.count, read.data()), S_OK);
    ASSERT_EQ(read.count, c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(read[0].m_guid, 10);
      EXPECT_EQ(Text(read[0].m_name), u"Name");
    }
  }
  INT two = 2;
  EXPECT_EQ(filter_->GetAllCategories(&two, nullptr), E_POINTER);
  EXPECT_EQ(filter_->GetCountCategories(nullptr), E_POINTER);
}

TEST_F(LogsObject, AFailedReadWritesNeitherRecordsNorCountAndLogsOnce) {
  ASSERT_EQ(Put({Visit{}}), S_OK);
  // The visits stay readable and only their categories are gone, so the read fails partway and
  // must still leave the caller's records and count alone.
  db_.Exec("DROP TABLE USysTable18");
  Read<LOG_URL> read(3);
  read.count = 3;
  ForgetEntries();
  EXPECT_EQ(logs_->GetLogUrls(&read.count, read.data()), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(read.count, 3) << "the caller's count stays";
  read.count = 0;  // nothing to free
  EXPECT_EQ(Entries(u"Ошибка при обращении к БД GetLogUrls: ").size(), 1u);
  // The writer connection prepared against the table before it went, so SQLite reports the
  // drop when it steps (E_FAIL) rather than when it prepares.
  const HRESULT cleared = logs_->ClearLogUrls();
  EXPECT_TRUE(cleared == DB_E_ERRORSINCOMMAND || cleared == E_FAIL) << std::hex << cleared;
  EXPECT_EQ(Entries(u"Ошибка при обращении к БД ClearLogUrls: ").size(), 1u);
  EXPECT_EQ(db_.Count("USysTable12"), 1) << "the clear rolled back whole";
}

TEST(LogsConstruction, ACipherThatCannotBeKeyedIsLoggedForced) {
  // Does without the fixture, whose SetUp requires the object to be created. Field4 is not
  // switched on here as the fixture does, yet the failure must still be logged once.
  TestDatabase db;
  db.AddSettingsRow(kLanguageEnglish);
  // Settings text that does not decrypt under the key material.
  ASSERT_TRUE(WriteProductRegString(kSettingsValueName, u"AAAA"));
  ASSERT_TRUE(testing_support::Objects().databaseSettings.Load());
  const auto before = ReadEventLog();
  void* p = nullptr;
  EXPECT_EQ(CreateComObject<CLogs>(IID_ILogs2, &p, testing_support::Services()), E_FAIL);
  EXPECT_EQ(p, nullptr);
  int found = 0;
  for (const EventLogRecord& r : ReadEventLog(before.empty() ? 0 : before.back().id)) {
    if (r.message == u"Ошибка при подключении к БД: Криптографическая ошибка при установке пароля.") ++found;
  }
  EXPECT_EQ(found, 1);
}

// The two start each round's batch together, so that they write at once however they are
// scheduled, and each waits for the other's one batch at most: a writer that went on alone
// could hold the database past the other's busy time-out on a slow machine.
TEST(LogsConstruction, TwoProcessesWritingAtOnceLoseNothing) {
  TestDatabase db;
  db.AddSettingsRow(kLanguageEnglish);
  constexpr int kBatches = 80, kPerBatch = 50;
  // Slot n is sent by process n and awaited by the other one. Both must exist before the child
  // starts, because the two processes share them.
  testing_support::Handshake roundDone[2];
  // Runs the same work in either process and returns the number of failed steps, or 10 if the
  // object could not be created, so 0 means that everything succeeded.
  auto writer = [&roundDone](int process) {
    void* p = nullptr;
    if (FAILED(CreateComObject<CLogs>(IID_ILogs2, &p, testing_support::Services()))) return 10;
    auto* logs = static_cast<ILogs2*>(p);
    ILogTraffic* traffic = nullptr;
    logs->QueryInterface(IID_ILogTraffic, reinterpret_cast<void**>(&traffic));
    int failures = 0;
    for (int b = 0; b < kBatches; ++b) {
      if (b > 0) {
        // Sending has to come before receiving. If both waited first, neither would ever send.
        roundDone[process].Send();
        if (!roundDone[1 - process].Receive()) ++failures;
      }
      std::vector<Visit> visits(kPerBatch);
      for (int i = 0; i < kPerBatch; ++i) {
        visits[i].user = process == 0 ? u"first" : u"second";
        // The traffic value encodes batch and place, and the categories repeat them, so a visit
        // joined to another visit's categories can be detected afterwards.
        visits[i].traffic = b * kPerBatch + i;
        visits[i].categories = {process, b, i};
      }
      Batch batch(visits);
      if (FAILED(logs->PutLogUrls(batch.size(), batch.data()))) ++failures;
      // Both processes add to the same hour, so its total row is contended in every round, while
      // each user's own row has one writer.
      if (FAILED(AddTraffic(traffic, process == 0 ? u"first" : u"second", 45000.5, 1, 1))) ++failures;
    }
    traffic->Release();
    logs->Release();
    return failures;
  };
  // The child starts before the parent's own writer runs, since from the second round on each
  // needs the other to go ahead.
  testing_support::ChildProcess child([&] { return writer(1); });
  EXPECT_EQ(writer(0), 0);
  EXPECT_EQ(child.Wait(), 0);
  for (const char* user : {"first", "second"}) {
    EXPECT_EQ(db.Count(std::string("USysTable12 WHERE Field2='") + user + "'"), kBatches * kPerBatch) << user;
    EXPECT_EQ(db.Count(std::string("USysTable27 WHERE Field2='") + user + "' AND Field4=" + std::to_string(kBatches)),
              1);
  }
  EXPECT_EQ(db.Count("USysTable18"), 2 * kBatches * kPerBatch * 3);
  // A category row without its visit would mean that the two tables were not written as one unit.
  EXPECT_EQ(db.Count("USysTable18 WHERE Field2 NOT IN (SELECT Field1 FROM USysTable12)"), 0);
  // Each visit's categories name its own batch and place.
  EXPECT_EQ(db.Count("USysTable12 WHERE (SELECT COUNT(*) FROM USysTable18 WHERE USysTable18.Field2=USysTable12.Field1"
                     " AND USysTable18.Field3=USysTable12.Field8/" +
                     std::to_string(kPerBatch) + ")=0"),
            0);
  // 80 additions of 1 from each process make 160. If two processes read the same old total and
  // both wrote back, the sum would be lower.
  EXPECT_EQ(db.Count("USysTable26 WHERE Field3=" + std::to_string(2 * kBatches)), 1);
}

}  // namespace
