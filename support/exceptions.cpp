#include "support/exceptions.h"

#include "platform/error_info.h"

namespace QEB::OLEDB {

ExceptionDB::ExceptionDB(HRESULT hr) : hr(hr), iid(IID_IUnknown) { DumpOleDbErrors(*this); }

ExceptionDB::ExceptionDB(HRESULT hr, IUnknown* source, const IID& iid) : hr(hr), source(source), iid(iid) {
  DumpOleDbErrors(*this);
}

namespace {

// A text the record does not supply prints as "(null)".
void AppendRecord(CString& text, ULONG index, const ErrorRecord& record) {
  const auto shown = [](const std::u16string& s) -> const char16_t* { return s.empty() ? nullptr : s.c_str(); };
  text.AppendFormat(u"Row #: %4d Source: \"%s\"\nDescription: \"%s\"\nHelp File: \"%s\" Help Context: %4d GUID: %s\n",
                    static_cast<int>(index), shown(record.source), shown(record.description), shown(record.helpFile),
                    static_cast<int>(record.helpContext), GuidToRegistryString(record.guid));
}

}  // namespace

void DumpOleDbErrors(ExceptionDB& e) {
  if (e.hr == S_OK) {
    e.text = u"No error occured";
    return;
  }
  e.text.Format(u"OLE DB Error Record dump for hr = 0x%x\n", static_cast<uint32_t>(e.hr));

  HRESULT result = S_OK;
  if (e.source) {
    ComPtr<ISupportErrorInfo> support;
    result = e.source.As(IID_ISupportErrorInfo, &support);
    if (SUCCEEDED(result)) result = support->InterfaceSupportsErrorInfo(e.iid);
  }
  ComPtr<IErrorInfo> errorInfo;
  ComPtr<IErrorRecords> records;
  ULONG count = 0;
  if (SUCCEEDED(result)) {
    IErrorInfo* raw = nullptr;
    GetErrorInfo(0, &raw);
    errorInfo = ComPtr<IErrorInfo>::Adopt(raw);
    if (!errorInfo) {
      result = E_FAIL;
    } else if (SUCCEEDED(errorInfo.As(IID_IErrorRecords, &records))) {
      result = records->GetRecordCount(&count);
    } else {
      count = 1;
      result = S_OK;
    }
  }
  if (FAILED(result) && !errorInfo) {
    e.text.AppendFormat(u"No OLE DB Error Information found: hr = 0x%x\n", static_cast<uint32_t>(result));
    return;
  }
  for (ULONG i = 0; i < count; ++i) {
    ComPtr<IErrorInfo> record;
    if (records) {
      const HRESULT got = records->GetErrorInfo(i, LOCALE_SYSTEM_DEFAULT, record.ReleaseAndGetAddressOf());
      if (FAILED(got) || !record) {
        e.text.AppendFormat(u"OLE DB Error Record dump retrieval failed: hr = 0x%x\n",
                            static_cast<uint32_t>(FAILED(got) ? got : E_FAIL));
        return;
      }
    } else {
      record = errorInfo;
    }
    e.records.push_back(ReadErrorRecord(record.get()));
    e.records.back().hr = e.hr;
    AppendRecord(e.text, i, e.records.back());
  }
  e.text += u"OLE DB Error Record dump end\n";
}

}  // namespace QEB::OLEDB

namespace {

// Each line is formatted into a buffer of 1024 characters, so it holds at most 1023.
template <typename... Args>
void AppendLine(CString& out, std::u16string_view format, const Args&... args) {
  std::u16string line = text::Format(format, args...);
  if (line.size() > 1023) line.resize(1023);
  out += line;
}

}  // namespace

void ComErrorToText(CString& out, const _com_error& error) {
  out.Empty();
  AppendLine(out, u"Cause an error!\n");
  AppendLine(out, u"Code = %08lx\n", static_cast<uint32_t>(error.Error()));
  AppendLine(out, u"Code meaning = %s\n", error.ErrorMessage());
  const std::u16string source = error.Source(), description = error.Description();
  AppendLine(out, u"Source = %s\n", source.empty() ? std::u16string(u"null") : source);
  AppendLine(out, u"Description = %s\n", description.empty() ? std::u16string(u"null") : description);
}

void ThrowWriteRefused(HRESULT hr, const std::u16string& description) {
  ErrorRecord record;
  record.source = kRefusalErrorSource;
  record.description = description;
  SetThreadErrorRecords({std::move(record)});
  throw QEB::OLEDB::ExceptionDB(hr);
}
