/*
 * Checks the thread's error object from both sides: as a COM reader that takes it and asks for
 * IErrorRecords, and through the helpers that turn it back into ErrorRecord values. The tests run
 * on one thread and share its slot, so each of them takes what it has stored and leaves the slot
 * empty for the next.
 */
#include "platform/error_info.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

ErrorRecord Record(const char16_t* description, HRESULT hr = E_FAIL, DWORD minor = 0) {
  ErrorRecord r;
  r.source = u"brenvik.test";
  r.description = description;
  r.hr = hr;
  r.minor = minor;
  return r;
}

TEST(ThreadErrorObject, EachRecordCarriesItsCodeAndNumberBesideItsWords) {
  // The codes and numbers differ between the records, so reading index 1 must give 7 and not 3.
  SetThreadErrorRecords({Record(u"first", MakeHresult(0x00040300), 3), Record(u"second", MakeHresult(0x00040330), 7)});
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ComPtr<IErrorInfo> owned = ComPtr<IErrorInfo>::Adopt(info);
  ComPtr<IErrorRecords> records;
  ASSERT_EQ(owned.As(IID_IErrorRecords, &records), S_OK);
  ERRORINFO basic{};
  ASSERT_EQ(records->GetBasicErrorInfo(1, &basic), S_OK);
  EXPECT_EQ(basic.hrError, MakeHresult(0x00040330));
  EXPECT_EQ(basic.dwMinor, 7u);
  EXPECT_NE(records->GetBasicErrorInfo(2, &basic), S_OK) << "past the last record";
  EXPECT_EQ(records->GetBasicErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ThreadErrorObject, TakingTheRecordsReadsThemAllAndClearsTheObject) {
  SetThreadErrorRecords({Record(u"first", E_ACCESSDENIED, 1), Record(u"second")});
  const std::vector<ErrorRecord> taken = TakeThreadErrorRecords();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].description, u"first");
  EXPECT_EQ(taken[0].source, u"brenvik.test");
  EXPECT_EQ(taken[0].hr, E_ACCESSDENIED);
  EXPECT_EQ(taken[0].minor, 1u);
  EXPECT_EQ(taken[1].description, u"second");
  EXPECT_TRUE(TakeThreadErrorRecords().empty()) << "taken once";
  // Without records the object offers only IErrorInfo, which sends the reader down its
  // single-record path.
  SetThreadErrorRecords({Record(u"plain")}, false);
  const std::vector<ErrorRecord> plain = TakeThreadErrorRecords();
  ASSERT_EQ(plain.size(), 1u) << "an IErrorInfo without records is one record";
  EXPECT_EQ(plain[0].description, u"plain");
}

TEST(ThreadErrorObject, ARecordAddedGoesBeforeTheRecordsOfItsCause) {
  SetThreadErrorRecords({Record(u"the cause")});
  AddThreadErrorRecord(Record(u"the account"));
  const std::vector<ErrorRecord> taken = TakeThreadErrorRecords();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].description, u"the account");
  EXPECT_EQ(taken[1].description, u"the cause");
  // The slot was emptied by the take above, so this record has nothing to go in front of.
  AddThreadErrorRecord(Record(u"alone"));
  EXPECT_EQ(TakeThreadErrorRecords().size(), 1u) << "with no cause before it";
}

TEST(ThreadErrorObject, EachThreadHasItsOwn) {
  SetThreadErrorRecords({Record(u"this thread's")});
  size_t seen = 99;
  // The join makes the write to seen visible before it is checked. Starting from 99 shows that the
  // other thread ran and found nothing, while this thread's record is still in place.
  std::thread([&] { seen = TakeThreadErrorRecords().size(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(TakeThreadErrorRecords().size(), 1u);
}

}  // namespace
