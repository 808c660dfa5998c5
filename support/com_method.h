// The edge of a COM method: the body runs, and an exception of the module becomes the
// method's HRESULT with one error entry ("prefix" followed by the exception's text, every
// "?" of the whole message replaced by a value, in one pass). Nothing escapes. Whether or not
// the entry is written, the thread's error object then says what failed, for the caller:
// the error records a database exception carried, or one record of the exception's text
// (sources in support/exceptions.h).
//
//   return RunComMethod(writer, u"Ошибка при проверке ссылки <?>: ", url, user, [&] { ...; return S_OK; });
//
// A method whose entries differ by kind, or that cleans up, passes its own reporter. A
// method that must make texts before its guard can (the value and the user of its entry)
// makes them inside RunComEdge, which catches everything and writes nothing; the exports
// and the object model's own steps run inside it too.
#pragma once

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "platform/com_error.h"
#include "support/event_log_writer.h"
#include "support/exceptions.h"

// What the edge of a COM method caught.
enum class CaughtError {
  kDatabase,     // QEB::OLEDB::ExceptionDB: its text and HRESULT
  kCrypto,       // QEB::ExceptionCrypto: its message, E_FAIL
  kCom,          // _com_error: ComErrorToText of it, its HRESULT
  kModule,       // any other QEB::Exception: its message, E_FAIL
  kOutOfMemory,  // std::bad_alloc: no text, E_OUTOFMEMORY
  kOther,        // any other exception: no text, E_FAIL
};

// The kinds that come with a text worth an entry.
constexpr bool HasErrorText(CaughtError kind) {
  return kind != CaughtError::kOutOfMemory && kind != CaughtError::kOther;
}

// Makes `records`, each with the method's `hr`, the thread's error object (none clears it)
// and answers `hr`. A failure to make it leaves the thread without one. Never throws.
HRESULT LeaveErrorRecords(HRESULT hr, const std::vector<ErrorRecord>& records) noexcept;
// The same with one record of `text` from `source`; an empty text leaves none.
HRESULT LeaveErrorRecord(HRESULT hr, const char16_t* source, const CString& text) noexcept;
// A _com_error's own words: its description, else the meaning of its HRESULT.
CString ComErrorWords(const _com_error& e) noexcept;

// Runs the body; an exception becomes report(kind, text, hr), whose answer is the method's
// HRESULT (`hr` is the one the kind carries). Nothing escapes but what `report` throws. The
// thread's error object is cleared first, so that what the caller finds there after a
// failure is this method's.
template <typename Body, typename Report>
HRESULT RunComMethod(Body&& body, Report&& report) {
  SetErrorInfo(0, nullptr);
  try {
    return body();
  } catch (const QEB::OLEDB::ExceptionDB& e) {
    return LeaveErrorRecords(report(CaughtError::kDatabase, e.text, e.hr), e.records);
  } catch (const QEB::ExceptionCrypto& e) {
    return LeaveErrorRecord(report(CaughtError::kCrypto, e.message, E_FAIL), kCipherErrorSource, e.message);
  } catch (const _com_error& e) {
    CString text;
    try {
      ComErrorToText(text, e);
    } catch (...) {
      // Without its text the error is still reported by its kind and HRESULT.
    }
    return LeaveErrorRecord(report(CaughtError::kCom, text, e.Error()), kModuleErrorSource, ComErrorWords(e));
  } catch (const QEB::Exception& e) {
    return LeaveErrorRecord(report(CaughtError::kModule, e.message, E_FAIL), kModuleErrorSource, e.message);
  } catch (const std::bad_alloc&) {
    return LeaveErrorRecords(report(CaughtError::kOutOfMemory, CString(), E_OUTOFMEMORY), {});
  } catch (...) {
    return LeaveErrorRecords(report(CaughtError::kOther, CString(), E_FAIL), {});
  }
}

// Runs the body; any exception becomes E_OUTOFMEMORY for std::bad_alloc, else E_FAIL, with
// no entry. Nothing escapes.
template <typename Body>
HRESULT RunComEdge(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Reports prefix + text as an error entry of `user`.
void ReportMethodError(CEventLogWriter& writer, const CString& prefix, const CString& text, const CString& value,
                       const CSid& user);

template <typename Body>
HRESULT RunComMethod(CEventLogWriter& writer, const CString& prefix, const CString& value, const CSid& user,
                     Body&& body) {
  return RunComMethod(std::forward<Body>(body), [&](CaughtError kind, const CString& text, HRESULT hr) {
    if (!HasErrorText(kind)) return hr;
    try {
      ReportMethodError(writer, prefix, text, value, user);
    } catch (...) {
      // An entry that cannot be made is dropped; the method still answers.
    }
    return hr;
  });
}

// The entry prefixes of a method whose entry names what failed by kind: a database error
// (and any other error of the module with a text), a cipher error and a _com_error, each
// followed by the exception's text. A null cipher prefix falls back to the database one; a
// null COM prefix writes the ComErrorToText text alone. The entries are not templates: a "?"
// in an exception's text stays as it is.
struct MethodErrorPrefixes {
  const char16_t* database;
  const char16_t* crypto = nullptr;
  const char16_t* com = nullptr;
};

// The entry `prefixes` give for an exception of `kind` with `text`.
CString MethodErrorMessage(const MethodErrorPrefixes& prefixes, CaughtError kind, const CString& text);

template <typename Body>
HRESULT RunComMethod(CEventLogWriter& writer, const MethodErrorPrefixes& prefixes, const CSid& user, Body&& body) {
  return RunComMethod(std::forward<Body>(body), [&](CaughtError kind, const CString& text, HRESULT hr) {
    if (!HasErrorText(kind)) return hr;
    try {
      writer.Report(EventLogEntry(MethodErrorMessage(prefixes, kind, text), kEventError, false, user));
    } catch (...) {
      // An entry that cannot be made is dropped; the method still answers.
    }
    return hr;
  });
}
