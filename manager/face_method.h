// The edge that the Manager's face methods share: the login check, the guard and the
// method's own entries, and the hand-out of a face. Included by the files of CManager's
// face bodies only.
#pragma once

#include <new>
#include <utility>

#include "manager/manager.h"
#include "support/com_method.h"

template <class Body>
HRESULT CManager::RunFaceMethod(const ErrorEntries& entries, OnFailure onFailure, Body&& body, const CString& number) {
  if (!LoggedIn()) return kNotLoggedIn;
  // What the method writes is announced to the URL checks of the process.
  const WritesAnnouncement announce(services_.databaseChanges, session_);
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

// A copy of `text` for a caller's array; throws std::bad_alloc when it cannot be made.
inline BSTR NewText(const CString& text) {
  BSTR copy = SysAllocStringLen(text.GetString(), static_cast<UINT>(text.GetLength()));
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

// Fills a caller's array of *count items (the capacity on entry): `next(item)` writes one
// item and returns false when there are no more. *count becomes the number filled. When
// `next` throws, every item filled so far is given to `release`, *count becomes 0 and the
// exception goes on: the caller never has texts it cannot know of.
template <class Item, class Next, class Release>
void FillCallerArray(INT* count, Item* items, Next&& next, Release&& release) {
  const INT capacity = *count;
  INT filled = 0;
  try {
    while (filled < capacity && next(items[filled])) ++filled;
  } catch (...) {
    for (INT i = 0; i < filled; ++i) release(items[i]);
    *count = 0;
    throw;
  }
  *count = filled;
}
