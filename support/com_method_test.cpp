/*
 * Pins down what RunComMethod does with a body that throws and with one that returns. One group of
 * tests passes its own reporter and looks at the kind, text and HRESULT handed to it. Another uses
 * the overload that takes an event-log writer and reads the error records left on the thread. The
 * thread's error object is shared state between calls, so the last test plants a stale record and
 * expects a successful call to clear it.
 */
#include "support/com_method.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The arguments of one reporter call, kept for checking after RunComMethod has returned.
struct Caught {
  CaughtError kind;
  CString text;
  HRESULT hr;
};

// What the reporter is handed for an exception thrown by the body.
Caught Catch(const std::function<void()>& thrower) {
  // The starting kind equals a real outcome, so it is the text "unset" that betrays a reporter
  // that never ran.
  Caught caught{CaughtError::kOther, u"unset", S_OK};
  const HRESULT answer = RunComMethod(
      [&]() -> HRESULT {
        thrower();
        return S_OK;
      },
      [&](CaughtError kind, const CString& text, HRESULT hr) {
        caught = {kind, text, hr};
        // A code unlike the one passed in, so the check below can tell the reporter's answer from
        // the exception's own HRESULT.
        return MakeHresult(0x80041234);
      });
  EXPECT_EQ(answer, MakeHresult(0x80041234)) << "the reporter's answer is the method's";
  return caught;
}

TEST(RunComMethod, EachExceptionKindReachesTheReporterWithItsTextAndHresult) {
  // The expected text comes from a second exception with the same HRESULT, which keeps the wording
  // out of this test.
  const Caught database = Catch([] { throw QEB::OLEDB::ExceptionDB(E_ACCESSDENIED); });
  EXPECT_EQ(database.kind, CaughtError::kDatabase);
  EXPECT_EQ(database.text, QEB::OLEDB::ExceptionDB(E_ACCESSDENIED).text);
  EXPECT_EQ(database.hr, E_ACCESSDENIED);

  const Caught crypto = Catch([] { throw QEB::ExceptionCrypto(u"Decrypt Error", 0); });
  EXPECT_EQ(crypto.kind, CaughtError::kCrypto);
  EXPECT_EQ(crypto.text, CString(u"Decrypt Error"));
  EXPECT_EQ(crypto.hr, E_FAIL);

  // The socket code 10061 does not travel on: the kind has no HRESULT of its own and answers
  // E_FAIL.
  const Caught socket = Catch([] { throw QEB::ExceptionSocket(u"Socket Error", 10061); });
  EXPECT_EQ(socket.kind, CaughtError::kModule) << "a QEB exception other than the crypto one";
  EXPECT_EQ(socket.text, CString(u"Socket Error"));
  EXPECT_EQ(socket.hr, E_FAIL);

  const Caught com = Catch([] { throw _com_error(E_NOINTERFACE); });
  EXPECT_EQ(com.kind, CaughtError::kCom);
  // Only presence is checked, since the words are ComErrorToText's to choose.
  EXPECT_FALSE(com.text.IsEmpty());
  EXPECT_EQ(com.hr, E_NOINTERFACE);

  const Caught memory = Catch([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.kind, CaughtError::kOutOfMemory);
  EXPECT_TRUE(memory.text.IsEmpty());
  EXPECT_EQ(memory.hr, E_OUTOFMEMORY);

  const Caught other = Catch([] { throw std::runtime_error("x"); });
  EXPECT_EQ(other.kind, CaughtError::kOther);
  EXPECT_TRUE(other.text.IsEmpty());
  EXPECT_EQ(other.hr, E_FAIL);
}

TEST(RunComMethod, TheBodysAnswerPassesWithoutTheReporter) {
  bool reported = false;
  // S_FALSE is a success code other than S_OK, so a body's answer replaced by plain S_OK would be
  // noticed.
  const HRESULT hr = RunComMethod([] { return S_FALSE; },
                                  [&](CaughtError, const CString&, HRESULT h) {
                                    reported = true;
                                    return h;
                                  });
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_FALSE(reported);
}

// The caller of a failed method finds its account in the thread's error object, as a COM
// client does, whether or not the method's writer logs (this one never does).
TEST(RunComMethod, AFailureLeavesWhatFailedForTheCallerWhetherOrNotItIsLogged) {
  CEventLogWriter unlogged(kSourceTarnwick);
  const CSid user = CSid::LocalSystem();
  // One throwing body with the HRESULT and the single record expected after it.
  struct Case {
    const char* name;
    std::function<void()> thrower;
    HRESULT hr;
    std::u16string source, description;  // empty: no record
  };
  ErrorRecord engine;
  engine.source = kEngineErrorSource;
  engine.description = u"file is not a database: /x/policy.db";
  const Case cases[] = {
      {"database", [&] {
         // The record is set inside the body because RunComMethod clears the thread's error object
         // before running it; set any earlier, it would be lost.
         SetThreadErrorRecords({engine});
         throw QEB::OLEDB::ExceptionDB(E_FAIL);
       },
       E_FAIL, kEngineErrorSource, u"file is not a database: /x/policy.db"},
      {"cipher", [] { throw QEB::ExceptionCrypto(u"Decrypt Error", 0); }, E_FAIL, kCipherErrorSource, u"Decrypt Error"},
      {"module", [] { throw QEB::ExceptionSocket(u"Socket Error", 10061); }, E_FAIL, kModuleErrorSource, u"Socket Error"},
      {"com", [] { throw _com_error(E_NOINTERFACE); }, E_NOINTERFACE, kModuleErrorSource,
       u"No such interface supported"},
      {"memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, u"", u""},
  };
  for (const Case& c : cases) {
    // The five arguments select the overload with a prefix and a value. The prefix belongs to the
    // log entry alone, so the descriptions expected below lack it.
    const HRESULT hr = RunComMethod(unlogged, u"Ошибка: ", CString(), user, [&]() -> HRESULT {
      c.thrower();
      return S_OK;
    });
    EXPECT_EQ(hr, c.hr) << c.name;
    const std::vector<ErrorRecord> left = TakeThreadErrorRecords();
    // std::bad_alloc comes without a text, so the error object is cleared and no record may
    // remain.
    if (c.source.empty()) {
      EXPECT_TRUE(left.empty()) << c.name;
      continue;
    }
    // ASSERT rather than EXPECT: the lines below index the first record, and an empty vector must
    // end the test here.
    ASSERT_EQ(left.size(), 1u) << c.name;
    EXPECT_EQ(left[0].source, c.source) << c.name;
    EXPECT_EQ(left[0].description, c.description) << c.name;
    EXPECT_EQ(left[0].hr, c.hr) << c.name << ": the record carries the method's answer";
  }
}

TEST(RunComMethod, ACallFindsNoErrorObjectOfAnEarlierCallOnceItSucceeds) {
  ErrorRecord stale;
  stale.description = u"of an earlier call";
  SetThreadErrorRecords({stale});
  EXPECT_EQ(RunComMethod([] { return S_OK; }, [](CaughtError, const CString&, HRESULT h) { return h; }), S_OK);
  IErrorInfo* info = nullptr;
  // GetErrorInfo answers S_FALSE when the thread has no error object, so the stale one is gone.
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

}  // namespace
