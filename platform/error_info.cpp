/*
 * Keeps one error object per thread and converts between such objects and plain ErrorRecord
 * values. SetThreadErrorRecords wraps records in an ErrorObject and stores it through
 * SetErrorInfo; TakeThreadErrorRecords removes it through GetErrorInfo and reads the records back,
 * from this or another implementation of the interfaces. Both reach the thread's pointer through
 * Slot, which may lead to the program's copy of this code. The slot owns one reference, which
 * passes to whoever takes the object.
 */
#include "platform/error_info.h"

#include <dlfcn.h>

#include "platform/bstr.h"

namespace {

// Released when its thread ends, as COM drops a thread's error object.
struct ThreadErrorSlot {
  IErrorInfo* info = nullptr;
  ~ThreadErrorSlot() {
    if (info != nullptr) info->Release();
  }
};
thread_local ThreadErrorSlot t_slot;

extern "C" IErrorInfo** BrenvikThreadErrorSlot();

// The process's slot: the program's, found once, else this copy's own.
IErrorInfo*& Slot() {
  // Only the function's address is cached, once for the process. The function itself must run on
  // every call, because it returns the address of a thread-local variable and so a different slot
  // on each thread.
  static IErrorInfo** (*const slotOf)() = [] {
    void* exported = dlsym(RTLD_DEFAULT, "BrenvikThreadErrorSlot");
    return exported != nullptr ? reinterpret_cast<IErrorInfo** (*)()>(exported) : &BrenvikThreadErrorSlot;
  }();
  return *slotOf();
}

// Passing the length keeps any zero characters inside the text.
BSTR TextOrNull(const std::u16string& s) {
  return s.empty() ? nullptr : SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

// Answers as an IErrorInfo about its first record and, if built with asRecords, also as a list of
// all of them. Each record handed out is a new plain object holding a copy, so it can outlive this
// one.
class ErrorObject final : public UnknownImpl<ErrorObject, IErrorInfo, IErrorRecords> {
 public:
  ErrorObject(std::vector<ErrorRecord> records, bool asRecords) : records_(std::move(records)), asRecords_(asRecords) {}

  void* InterfaceFor(REFIID riid) {
    // Both base interfaces contain an IUnknown, so one of them has to be chosen for good: COM
    // identifies an object by this pointer.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) return static_cast<IErrorInfo*>(this);
    if (riid == IID_IErrorRecords && asRecords_) return static_cast<IErrorRecords*>(this);
    return nullptr;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = First().guid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* s) override { return Text(s, First().source); }
  HRESULT GetDescription(BSTR* s) override { return Text(s, First().description); }
  HRESULT GetHelpFile(BSTR* s) override { return Text(s, First().helpFile); }
  HRESULT GetHelpContext(DWORD* c) override {
    if (c == nullptr) return E_INVALIDARG;
    *c = First().helpContext;
    return S_OK;
  }

  HRESULT GetRecordCount(ULONG* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = static_cast<ULONG>(records_.size());
    return S_OK;
  }
  HRESULT GetErrorInfo(ULONG record, LCID, IErrorInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    // Records count from zero: with two of them, 0 and 1 are valid and 2 is refused. The out
    // pointer is already null by then.
    if (record >= records_.size()) return DB_E_BADRECORDNUM;
    *info = new ErrorObject({records_[record]}, false);
    (*info)->AddRef();
    return S_OK;
  }
  HRESULT GetBasicErrorInfo(ULONG record, ERRORINFO* info) override {
    if (info == nullptr) return E_INVALIDARG;
    if (record >= records_.size()) return DB_E_BADRECORDNUM;
    *info = ERRORINFO{records_[record].hr, records_[record].minor, GUID_NULL, records_[record].guid, 0};
    return S_OK;
  }

 private:
  static constexpr HRESULT DB_E_BADRECORDNUM = MakeHresult(0x80040E12);

  static HRESULT Text(BSTR* out, const std::u16string& s) {
    if (out == nullptr) return E_INVALIDARG;
    *out = TextOrNull(s);
    return S_OK;
  }
  // With no records an empty one stands in, so the IErrorInfo methods still succeed. It is static
  // because a reference to it is returned.
  const ErrorRecord& First() const {
    static const ErrorRecord kNone;
    return records_.empty() ? kNone : records_.front();
  }

  std::vector<ErrorRecord> records_;
  bool asRecords_;
};

}  // namespace

// Exported by the programs that load modules (error_info.h); a module never exports it.
extern "C" __attribute__((visibility("default"))) IErrorInfo** BrenvikThreadErrorSlot() { return &t_slot.info; }

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
  IErrorInfo*& slot = Slot();
  // Taking the new reference before dropping the old one keeps the object alive when the same one
  // is set again. The slot is also updated before Release, which may destroy the old object.
  if (info != nullptr) info->AddRef();
  IErrorInfo* old = slot;
  slot = info;
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  IErrorInfo*& slot = Slot();
  *info = slot;
  slot = nullptr;
  return *info != nullptr ? S_OK : S_FALSE;
}

void SetThreadErrorRecords(std::vector<ErrorRecord> records, bool asRecords) {
  auto* object = new ErrorObject(std::move(records), asRecords);
  // Holds the object while SetErrorInfo takes the slot's own reference; the Release below then
  // leaves the slot as owner.
  object->AddRef();
  SetErrorInfo(0, static_cast<IErrorInfo*>(object));
  object->Release();
}

namespace {

std::u16string TextOf(HRESULT (IErrorInfo::*get)(BSTR*), IErrorInfo* info) {
  CComBSTR text;
  if (FAILED((info->*get)(&text))) return std::u16string();
  return std::u16string(text.view());
}

}  // namespace

// An IErrorInfo has no HRESULT or minor number to read, so these keep their defaults of S_OK and 0
// until TakeThreadErrorRecords fills them in.
ErrorRecord ReadErrorRecord(IErrorInfo* info) {
  ErrorRecord record;
  if (FAILED(info->GetGUID(&record.guid))) record.guid = GUID_NULL;
  record.source = TextOf(&IErrorInfo::GetSource, info);
  record.description = TextOf(&IErrorInfo::GetDescription, info);
  record.helpFile = TextOf(&IErrorInfo::GetHelpFile, info);
  if (FAILED(info->GetHelpContext(&record.helpContext))) record.helpContext = 0;
  return record;
}

std::vector<ErrorRecord> TakeThreadErrorRecords() {
  IErrorInfo* taken = nullptr;
  if (GetErrorInfo(0, &taken) != S_OK) return {};
  const ComPtr<IErrorInfo> info = ComPtr<IErrorInfo>::Adopt(taken);
  std::vector<ErrorRecord> records;
  ComPtr<IErrorRecords> many;
  ULONG count = 0;
  // An object without a usable record list is read as a single record.
  if (FAILED(info.As(IID_IErrorRecords, &many)) || FAILED(many->GetRecordCount(&count))) {
    records.push_back(ReadErrorRecord(info.get()));
    return records;
  }
  for (ULONG i = 0; i < count; ++i) {
    ComPtr<IErrorInfo> one;
    ERRORINFO basic{};
    // A record that cannot be fetched is skipped, so the result may be shorter than the count.
    if (FAILED(many->GetErrorInfo(i, LOCALE_SYSTEM_DEFAULT, one.ReleaseAndGetAddressOf())) || !one) continue;
    records.push_back(ReadErrorRecord(one.get()));
    if (SUCCEEDED(many->GetBasicErrorInfo(i, &basic))) {
      records.back().hr = basic.hrError;
      records.back().minor = basic.dwMinor;
    }
  }
  return records;
}

// Taking clears the slot, so the list is rebuilt and stored again: [cause] becomes [account,
// cause]. A plain error object comes back as one with records.
void AddThreadErrorRecord(ErrorRecord record) {
  std::vector<ErrorRecord> records = TakeThreadErrorRecords();
  records.insert(records.begin(), std::move(record));
  SetThreadErrorRecords(std::move(records));
}
