// _com_error, the exception of COM's support code (failed BSTR and VARIANT conversions):
// an HRESULT with an optional error object. ErrorMessage gives the system's text for the
// HRESULT, or the fallback texts COM uses when it has none.
#pragma once

#include <string>

#include "platform/com.h"
#include "platform/error_info.h"

// The system's message text for an HRESULT, ending in "\r\n" as the system writes it; the
// empty text when the system has none. Known: S_OK, E_FAIL, E_POINTER, E_OUTOFMEMORY,
// E_INVALIDARG, E_NOINTERFACE, E_NOTIMPL, E_ABORT, E_ACCESSDENIED, E_UNEXPECTED.
std::u16string SystemMessageText(HRESULT hr);

class _com_error {
 public:
  // Takes a reference to `info` when `addRef`, else adopts the caller's reference.
  explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false);
  _com_error(const _com_error& other);
  _com_error& operator=(const _com_error& other);
  ~_com_error();

  HRESULT Error() const { return hr_; }
  // The error object, with a new reference for the caller; null when there is none.
  IErrorInfo* ErrorInfo() const;
  // The system text without its trailing line break, or "IDispatch error #n" for
  // 0x80040201..0x8004FFFF, or "Unknown error 0x..." otherwise.
  std::u16string ErrorMessage() const;
  // From the error object; empty when there is none.
  std::u16string Source() const;
  std::u16string Description() const;

 private:
  HRESULT hr_;
  IErrorInfo* info_;
};

// Throws _com_error for a failed HRESULT, as COM's support code does.
void _com_issue_error(HRESULT hr);
