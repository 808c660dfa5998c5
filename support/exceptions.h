// The exceptions of the module. They are thrown and caught by value; none crosses a COM
// method: every method catches them, logs one entry and returns an HRESULT.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com.h"
#include "platform/com_error.h"
#include "platform/cstring.h"
#include "platform/error_info.h"

namespace QEB {

// What went wrong, in words.
class Exception {
 public:
  Exception() = default;
  explicit Exception(const CString& message) : message(message) {}

  CString message;
};

// Each carries the thrower's code: a Win32 or socket error, a library return code, or a
// small number of the thrower's own.
#define QEB_DECLARE_CODED_EXCEPTION(Name)                                                \
  class Name : public Exception {                                                         \
   public:                                                                                \
    Name(const CString& message, uint32_t code) : Exception(message), code(code) {}      \
    explicit Name(uint32_t code) : code(code) {}                                          \
    uint32_t code;                                                                        \
  };

QEB_DECLARE_CODED_EXCEPTION(ExceptionCrypto)
QEB_DECLARE_CODED_EXCEPTION(ExceptionSocket)
QEB_DECLARE_CODED_EXCEPTION(ExceptionHttpConnection)
QEB_DECLARE_CODED_EXCEPTION(ExceptionDeCompress)

#undef QEB_DECLARE_CODED_EXCEPTION

namespace OLEDB {

// A failed database operation: its HRESULT, the object whose call failed, and the dump of
// the thread's error records taken when the exception is made (which clears them, so each
// failure is dumped once), with the records themselves. Not a QEB::Exception.
class ExceptionDB {
 public:
  explicit ExceptionDB(HRESULT hr);
  ExceptionDB(HRESULT hr, IUnknown* source, const IID& iid);

  HRESULT hr;
  ComPtr<IUnknown> source;
  IID iid;
  CString text;
  std::vector<ErrorRecord> records;
};

// Fills e.text from e.hr, e.source and e.iid and the thread's error object.
void DumpOleDbErrors(ExceptionDB& e);

}  // namespace OLEDB
}  // namespace QEB

// The text of a _com_error: cause, code, meaning, source and description, a line each.
void ComErrorToText(CString& out, const _com_error& error);

// The sources of the error records that the module's failures leave in the thread's error
// object: the engine (SQLite's own message), a write the module refused, the cipher, and any
// other failure of the module.
inline constexpr const char16_t* kEngineErrorSource = u"brenvik.sqlite";
inline constexpr const char16_t* kRefusalErrorSource = u"brenvik.database";
inline constexpr const char16_t* kCipherErrorSource = u"brenvik.cipher";
inline constexpr const char16_t* kModuleErrorSource = u"brenvik.module";

// A write refused before anything was written: throws QEB::OLEDB::ExceptionDB(hr) with one
// error record, source "brenvik.database", of `description`.
[[noreturn]] void ThrowWriteRefused(HRESULT hr, const std::u16string& description);
