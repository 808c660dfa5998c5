/*
 * Describes record types to COM callers from static tables. The two factory functions at the end
 * make a RecordInfo over a RecordDescription, directly or after a search by GUID in a library's
 * table. The object can zero a record, free its strings, name it, size it and compare it with
 * another description; the remaining slots answer E_NOTIMPL or null.
 */
#include "platform/record_info.h"

#include <cstring>
#include <new>

namespace {

class RecordInfo final : public UnknownImpl<RecordInfo, IRecordInfo> {
 public:
  explicit RecordInfo(const RecordDescription& record) : record_(record) {}

  void* InterfaceFor(REFIID riid) {
    // Both identities get the same pointer, and another interface gets null.
    return riid == IID_IUnknown || riid == IID_IRecordInfo ? static_cast<IRecordInfo*>(this) : nullptr;
  }

  HRESULT RecordInit(void* record) override {
    if (record == nullptr) return E_INVALIDARG;
    // Overwrites string pointers without freeing them, so a record already in use needs
    // RecordClear first.
    std::memset(record, 0, record_.size);
    return S_OK;
  }
  HRESULT RecordClear(void* record) override {
    if (record == nullptr) return E_INVALIDARG;
    for (const RecordField& f : record_.fields) {
      if (f.type != VT_BSTR) continue;
      // A field may be a fixed array: `count` BSTRs lie one after another from `offset`.
      auto* strings = reinterpret_cast<BSTR*>(static_cast<char*>(record) + f.offset);
      for (size_t i = 0; i < f.count; ++i) {
        SysFreeString(strings[i]);
        // Nulling the pointer makes a second RecordClear harmless, since SysFreeString ignores
        // null.
        strings[i] = nullptr;
      }
    }
    return S_OK;
  }
  HRESULT RecordCopy(void*, void*) override { return E_NOTIMPL; }
  HRESULT GetGuid(GUID* guid) override {
    if (guid == nullptr) return E_POINTER;
    *guid = record_.guid;
    return S_OK;
  }
  HRESULT GetName(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = SysAllocString(record_.name);
    // The caller owns the new string and frees it with SysFreeString.
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetSize(ULONG* size) override {
    if (size == nullptr) return E_POINTER;
    *size = record_.size;
    return S_OK;
  }
  HRESULT GetTypeInfo(ITypeInfo** typeInfo) override {
    // The output is nulled even though the call fails, so the caller is not left with a stray
    // pointer.
    if (typeInfo != nullptr) *typeInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetField(void*, const char16_t*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetFieldNoCopy(void*, const char16_t*, VARIANT*, void**) override { return E_NOTIMPL; }
  HRESULT PutField(ULONG, void*, const char16_t*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT PutFieldNoCopy(ULONG, void*, const char16_t*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetFieldNames(ULONG*, BSTR*) override { return E_NOTIMPL; }
  BOOL IsMatchingType(IRecordInfo* other) override {
    GUID guid{};
    ULONG size = 0;
    // Asks through the interface, so a description implemented elsewhere can be compared too. A
    // null or failing `other` does not match.
    return other != nullptr && other->GetGuid(&guid) == S_OK && other->GetSize(&size) == S_OK &&
                   guid == record_.guid && size == record_.size
               ? TRUE
               : FALSE;
  }
  void* RecordCreate() override { return nullptr; }
  HRESULT RecordCreateCopy(void*, void** copy) override {
    if (copy != nullptr) *copy = nullptr;
    return E_NOTIMPL;
  }
  HRESULT RecordDestroy(void*) override { return E_NOTIMPL; }

 private:
  // Held by reference, not copied.
  const RecordDescription& record_;
};

}  // namespace

HRESULT GetRecordInfoFromDescription(const RecordDescription& record, IRecordInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  auto* made = new (std::nothrow) RecordInfo(record);
  if (made == nullptr) return E_OUTOFMEMORY;
  // This reference belongs to the caller, who gives it back with Release.
  made->AddRef();
  *info = made;
  return S_OK;
}

HRESULT GetRecordInfoFromGuids(const TypeLibraryDescription& library, ULONG majorVersion, ULONG minorVersion, LCID,
                               REFGUID typeInfo, IRecordInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  // Both numbers have to match exactly; a newer minor version is not accepted in place of an older
  // one.
  if (majorVersion != library.majorVersion || minorVersion != library.minorVersion) return TYPE_E_LIBNOTREGISTERED;
  for (const RecordDescription* record : library.records) {
    if (record->guid == typeInfo) return GetRecordInfoFromDescription(*record, info);
  }
  return TYPE_E_ELEMENTNOTFOUND;
}
