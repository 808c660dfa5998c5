// COM error objects: the per-thread error object that SetErrorInfo stores and GetErrorInfo
// takes (and clears), the records of an OLE DB error object, and ISupportErrorInfo, which a
// failing object answers to say that the thread's error object describes its failure.
//
// The thread's error object belongs to the process, as COM's runtime keeps it, although the
// host and every module it loads link a copy of this code: each copy uses the slot of the
// program's own copy when the program exports it (the symbol BrenvikThreadErrorSlot: a
// program that loads modules links the CMake target brenvik_module_host), else its own.
// So a host reads what a module it loaded left there.
#pragma once

#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/com.h"

inline constexpr IID IID_IErrorInfo = MakeGuid("1cf2b120-547d-101b-8e65-08002b2bd119");
inline constexpr IID IID_ISupportErrorInfo = MakeGuid("df0b3d60-548f-101b-8e65-08002b2bd119");
inline constexpr IID IID_IErrorRecords = MakeGuid("0c733a67-2a1c-11ce-ade5-00aa0044773d");

using LCID = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// OLE DB's basic facts of one error record: the HRESULT it reports and a number of the
// provider's own (dwMinor), besides the class and interface it came from.
struct ERRORINFO {
  HRESULT hrError;
  DWORD dwMinor;
  CLSID clsid;
  IID iid;
  int32_t dispid;  // a DISPID
};

// The part of OLE DB's IErrorRecords that readers of error objects use.
struct IErrorRecords : IUnknown {
  virtual HRESULT GetRecordCount(ULONG* count) = 0;
  virtual HRESULT GetErrorInfo(ULONG record, LCID locale, IErrorInfo** info) = 0;
  virtual HRESULT GetBasicErrorInfo(ULONG record, ERRORINFO* info) = 0;
};

// Stores `info` as the calling thread's error object (null clears it).
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
// Hands out the calling thread's error object and clears it; S_FALSE and null when none.
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);

// One error record: what a failing operation says about itself. Empty texts are reported
// as absent (null) by the error object; `hr` and `minor` are the record's ERRORINFO.
struct ErrorRecord {
  GUID guid = GUID_NULL;
  std::u16string source;
  std::u16string description;
  std::u16string helpFile;
  DWORD helpContext = 0;
  HRESULT hr = S_OK;
  DWORD minor = 0;
};

// Builds an error object over the records (with IErrorRecords when `asRecords`, else a
// plain IErrorInfo of the first record) and makes it the thread's error object.
void SetThreadErrorRecords(std::vector<ErrorRecord> records, bool asRecords = true);

// Puts `record` in front of the thread's error records: the account of a failure, above the
// records of what caused it.
void AddThreadErrorRecord(ErrorRecord record);

// The texts, GUID and help context of one record; a field whose call fails stays empty.
ErrorRecord ReadErrorRecord(IErrorInfo* info);

// Takes the thread's error object (clearing it) and reads its records: every record of an
// IErrorRecords object, or the one an IErrorInfo alone describes. Empty when there is none.
std::vector<ErrorRecord> TakeThreadErrorRecords();

// Base for the module's objects that report through the thread's error object: answers
// ISupportErrorInfo for every interface. UnknownImpl over it supplies the reference count;
// InterfaceFor serves a class that answers only IUnknown and ISupportErrorInfo.
class SupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
  void* InterfaceFor(REFIID riid) {
    return riid == IID_IUnknown || riid == IID_ISupportErrorInfo ? static_cast<ISupportErrorInfo*>(this) : nullptr;
  }
};
