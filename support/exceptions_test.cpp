#include "support/exceptions.h"

#include <gtest/gtest.h>

#include "platform/error_info.h"

namespace {

using QEB::OLEDB::ExceptionDB;

// A source that counts its references and may refuse ISupportErrorInfo.
class CountedSource final : public ISupportErrorInfo {
 public:
  explicit CountedSource(bool supportsErrorInfo) : supports_(supportsErrorInfo) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || (riid == IID_ISupportErrorInfo && supports_)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  ULONG refs = 1;

 private:
  bool supports_;
};

ErrorRecord ProviderRecord() {
  ErrorRecord r;
  r.guid = MakeGuid("0c733a63-2a1c-11ce-ade5-00aa0044773d");
  r.source = u"brenvik.sqlite";
  r.description = u"near \"SELEC\": syntax error";
  return r;
}

TEST(ExceptionDB, DumpsEachCaseOfTheErrorRecords) {
  EXPECT_EQ(ExceptionDB(S_OK).text, CString(u"No error occured"));

  SetErrorInfo(0, nullptr);
  EXPECT_EQ(ExceptionDB(E_FAIL).text, CString(u"OLE DB Error Record dump for hr = 0x80004005\n"
                                               u"No OLE DB Error Information found: hr = 0x80004005\n"));

  CountedSource refuses(false);
  SetThreadErrorRecords({ProviderRecord()});
  EXPECT_EQ(ExceptionDB(DB_E_ERRORSINCOMMAND, &refuses, IID_IUnknown).text,
            CString(u"OLE DB Error Record dump for hr = 0x80040e14\n"
                    u"No OLE DB Error Information found: hr = 0x80004002\n"));
  SetErrorInfo(0, nullptr);

  const CString oneRow =
      u"OLE DB Error Record dump for hr = 0x80040e14\n"
      u"Row #:    0 Source: \"brenvik.sqlite\"\nDescription: \"near \"SELEC\": syntax error\"\n"
      u"Help File: \"(null)\" Help Context:    0 GUID: {0C733A63-2A1C-11CE-ADE5-00AA0044773D}\n"
      u"OLE DB Error Record dump end\n";
  for (bool asRecords : {true, false}) {
    SetThreadErrorRecords({ProviderRecord()}, asRecords);
    EXPECT_EQ(ExceptionDB(DB_E_ERRORSINCOMMAND).text, oneRow) << asRecords;
  }
  // Taking the error object clears it: the next failure finds none.
  EXPECT_NE(ExceptionDB(E_FAIL).text.Find(u"No OLE DB Error Information found"), -1);
}

TEST(ExceptionDB, NumbersEveryRecord) {
  ErrorRecord second = ProviderRecord();
  second.description = u"second";
  second.helpContext = 12;
  SetThreadErrorRecords({ProviderRecord(), second});
  const CString text = ExceptionDB(E_FAIL).text;
  EXPECT_NE(text.Find(u"Row #:    0"), -1);
  EXPECT_NE(text.Find(u"Row #:    1 Source: \"brenvik.sqlite\"\nDescription: \"second\""), -1);
  EXPECT_NE(text.Find(u"Help Context:   12"), -1);
}

TEST(ExceptionDB, KeepsTheRecordsItTakesForTheCaller) {
  ErrorRecord second = ProviderRecord();
  second.description = u"second";
  SetThreadErrorRecords({ProviderRecord(), second});
  const ExceptionDB e(DB_E_ERRORSINCOMMAND);
  ASSERT_EQ(e.records.size(), 2u);
  EXPECT_EQ(e.records[0].description, ProviderRecord().description);
  EXPECT_EQ(e.records[1].description, u"second");
  EXPECT_EQ(e.records[1].hr, DB_E_ERRORSINCOMMAND);
  EXPECT_TRUE(ExceptionDB(E_FAIL).records.empty()) << "the records were taken";
}

TEST(ExceptionDB, CopiesHoldTheirOwnReferenceToTheSource) {
  CountedSource source(true);
  {
    ExceptionDB first(E_FAIL, &source, IID_IUnknown);
    EXPECT_EQ(source.refs, 2u);
    ExceptionDB copy = first;
    EXPECT_EQ(source.refs, 3u);
    EXPECT_EQ(copy.text, first.text);
  }
  EXPECT_EQ(source.refs, 1u);
}

TEST(ComErrorToText, WritesFiveLinesWithNullForMissingInformation) {
  CString out;
  ComErrorToText(out, _com_error(MakeHresult(0x80040205)));
  EXPECT_EQ(out, CString(u"Cause an error!\nCode = 80040205\nCode meaning = IDispatch error #5\n"
                         u"Source = null\nDescription = null\n"));
  ComErrorToText(out, _com_error(E_FAIL));
  EXPECT_NE(out.Find(u"Code meaning = Unspecified error\n"), -1);
  ComErrorToText(out, _com_error(MakeHresult(0x88880001)));
  EXPECT_NE(out.Find(u"Code meaning = Unknown error 0x88880001\n"), -1);
}

TEST(ComErrorToText, CutsEachLineAt1023Characters) {
  ErrorRecord r;
  r.source = u"src";
  r.description = std::u16string(2000, u'd');
  SetThreadErrorRecords({r}, false);
  IErrorInfo* info = nullptr;
  GetErrorInfo(0, &info);
  CString out;
  ComErrorToText(out, _com_error(E_FAIL, info));
  const int start = out.Find(u"Description = ");
  ASSERT_NE(start, -1);
  EXPECT_EQ(out.GetLength() - start, 1023);
  EXPECT_NE(out.Find(u"Source = src\n"), -1);
}

TEST(Exceptions, CodedExceptionsAreCaughtAsTheBase) {
  try {
    throw QEB::ExceptionSocket(10060);
  } catch (const QEB::Exception& e) {
    EXPECT_TRUE(e.message.IsEmpty());
  }
  const QEB::ExceptionCrypto crypto(u"Encrypt Error", static_cast<uint32_t>(-1));
  const QEB::ExceptionCrypto copy = crypto;
  EXPECT_EQ(copy.code, 0xFFFFFFFFu);
  EXPECT_EQ(copy.message, CString(u"Encrypt Error"));
}

}  // namespace
