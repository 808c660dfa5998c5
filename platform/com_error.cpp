/*
 * Turns an HRESULT into an exception that can carry an error object and describe itself. A
 * _com_error with a non-null info_ owns one reference to it, taken or adopted at construction,
 * added on copy and released on destruction. ErrorMessage depends on the HRESULT alone, while
 * Source and Description ask the error object.
 */
#include "platform/com_error.h"

#include "platform/format.h"

std::u16string SystemMessageText(HRESULT hr) {
  switch (hr) {
    case S_OK: return u"The operation completed successfully.\r\n";
    case E_FAIL: return u"Unspecified error\r\n";
    case E_POINTER: return u"Invalid pointer\r\n";
    case E_OUTOFMEMORY: return u"Not enough memory resources are available to complete this operation.\r\n";
    case E_INVALIDARG: return u"The parameter is incorrect.\r\n";
    case E_NOINTERFACE: return u"No such interface supported\r\n";
    case E_NOTIMPL: return u"Not implemented\r\n";
    case E_ABORT: return u"Operation aborted\r\n";
    case E_ACCESSDENIED: return u"Access is denied.\r\n";
    case E_UNEXPECTED: return u"Catastrophic failure\r\n";
    // The empty text tells ErrorMessage to use its fallback texts.
    default: return std::u16string();
  }
}

_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) : hr_(hr), info_(info) {
  if (info_ != nullptr && addRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& other) : hr_(other.hr_), info_(other.info_) {
  if (info_ != nullptr) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& other) {
  // Adding before releasing keeps the object alive when both sides hold the same one.
  if (other.info_ != nullptr) other.info_->AddRef();
  if (info_ != nullptr) info_->Release();
  hr_ = other.hr_;
  info_ = other.info_;
  return *this;
}

_com_error::~_com_error() {
  if (info_ != nullptr) info_->Release();
}

IErrorInfo* _com_error::ErrorInfo() const {
  if (info_ != nullptr) info_->AddRef();
  return info_;
}

std::u16string _com_error::ErrorMessage() const {
  std::u16string text = SystemMessageText(hr_);
  if (!text.empty()) {
    // With two characters or more, one is still left for back() once the line feed is gone.
    if (text.size() >= 2 && text.back() == u'\n') {
      text.pop_back();
      if (text.back() == u'\r') text.pop_back();
    }
    return text;
  }
  const auto u = static_cast<uint32_t>(hr_);
  // 0x80040201 gives #1 and 0x8004FFFF gives #65023.
  if (u >= 0x80040201u && u <= 0x8004FFFFu) return text::Format(u"IDispatch error #%d", static_cast<int>(u - 0x80040200u));
  return text::Format(u"Unknown error 0x%0lX", u);
}

std::u16string _com_error::Source() const {
  CComBSTR s;
  if (info_ == nullptr || FAILED(info_->GetSource(&s))) return {};
  // The BSTR is freed when s goes out of scope, so the text is copied out.
  return std::u16string(s.view());
}

std::u16string _com_error::Description() const {
  CComBSTR s;
  if (info_ == nullptr || FAILED(info_->GetDescription(&s))) return {};
  return std::u16string(s.view());
}

// Throws whatever hr is, without an error object, so Source and Description come back empty.
void _com_issue_error(HRESULT hr) { throw _com_error(hr); }
