#include "platform/error_info.h"

namespace {

// Released when its thread ends, as COM drops a thread's error object.
struct ThreadErrorSlot {
  IErrorInfo* info = nullptr;
  ~ThreadErrorSlot() {
    if (info != nullptr) info->Release();
  }
};
thread_local ThreadErrorSlot t_slot;

BSTR TextOrNull(const std::u16string& s) {
  return s.empty() ? nullptr : SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

class ErrorObject final : public UnknownImpl<ErrorObject, IErrorInfo, IErrorRecords> {
 public:
  ErrorObject(std::vector<ErrorRecord> records, bool asRecords) : records_(std::move(records)), asRecords_(asRecords) {}

  void* InterfaceFor(REFIID riid) {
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
    if (record >= records_.size()) return DB_E_BADRECORDNUM;
    *info = new ErrorObject({records_[record]}, false);
    (*info)->AddRef();
    return S_OK;
  }

 private:
  static constexpr HRESULT DB_E_BADRECORDNUM = MakeHresult(0x80040E12);

  static HRESULT Text(BSTR* out, const std::u16string& s) {
    if (out == nullptr) return E_INVALIDARG;
    *out = TextOrNull(s);
    return S_OK;
  }
  const ErrorRecord& First() const {
    static const ErrorRecord kNone;
    return records_.empty() ? kNone : records_.front();
  }

  std::vector<ErrorRecord> records_;
  bool asRecords_;
};

}  // namespace

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
  if (info != nullptr) info->AddRef();
  if (t_slot.info != nullptr) t_slot.info->Release();
  t_slot.info = info;
  return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = t_slot.info;
  t_slot.info = nullptr;
  return *info != nullptr ? S_OK : S_FALSE;
}

void SetThreadErrorRecords(std::vector<ErrorRecord> records, bool asRecords) {
  auto* object = new ErrorObject(std::move(records), asRecords);
  object->AddRef();
  SetErrorInfo(0, static_cast<IErrorInfo*>(object));
  object->Release();
}
