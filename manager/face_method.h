// The edge that the Manager's face methods share: the login check, the guard and the
// method's own entries, and the hand-out of a face. Included by the files of CManager's
// face bodies only.
#pragma once

#include <utility>

#include "manager/manager.h"
#include "support/com_method.h"

template <class Body>
HRESULT CManager::RunFaceMethod(const ErrorEntries& entries, OnFailure onFailure, Body&& body, const CString& number) {
  if (!LoggedIn()) return kNotLoggedIn;
  return RunComMethod(std::forward<Body>(body), [&](CaughtError kind, const CString& text, HRESULT hr) {
    if (onFailure == OnFailure::kRollBack) session_.RollbackTrans();
    const char16_t* prefix = nullptr;
    switch (kind) {
      case CaughtError::kDatabase:
      case CaughtError::kModule:
        prefix = entries.database;
        break;
      case CaughtError::kCrypto:
        prefix = entries.crypto;
        break;
      case CaughtError::kCom:
        prefix = entries.com;
        break;
      case CaughtError::kOutOfMemory:
      case CaughtError::kOther:
        break;
    }
    if (prefix != nullptr) {
      CString message(prefix);
      // The number goes into the method's own text only, never into the exception's.
      if (!number.IsEmpty()) message.Replace(u"?", number.GetString());
      ReportError(message + text);
    }
    return hr;
  });
}

// A new BSTR of `text` for a caller: E_POINTER for a null `out`, E_OUTOFMEMORY when it cannot
// be made.
inline HRESULT CopyText(const CString& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  BSTR copy = SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

template <class Face>
HRESULT CManager::HandOut(Face* face, Face** out) {
  if (out == nullptr) return E_POINTER;
  face->AddRef();
  *out = face;
  return S_OK;
}
