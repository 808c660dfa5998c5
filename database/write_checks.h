// Refusals of the table writers. An encrypted column holds the cipher text of a text only up
// to a length set by its width; the cipher stores a longer one as the empty value, without a
// word. Texts that no cut rule shortens are checked here before they are encrypted, and a
// text the column cannot hold is refused instead of being stored empty.
//
// A refusal throws QEB::OLEDB::ExceptionDB with E_INVALIDARG (or the HRESULT given) and one
// error record, source "brenvik.database", that names the column and its limit; nothing has
// been written when it is thrown. The COM methods turn it into their HRESULT and event-log
// entry like any database failure.
#pragma once

#include <cstddef>
#include <string>

#include "platform/cstring.h"
#include "platform/hresult.h"
#include "support/exceptions.h"
#include "support/record_set.h"

// Refuses (E_INVALIDARG) a text longer than an encrypted column of `width` holds; `column`
// names it in the error record ("USysTable10.Field2").
void RequireTextFits(const CString& text, size_t width, const char16_t* column);

// SetEncryptedText of a text the column is known to hold: refused otherwise.
template <class A, size_t W>
void SetCheckedEncryptedText(CCryptoAccessor<A>& record, const CString& text, QEB::OLEDB::StrColumn<W>& column,
                             const char16_t* columnName) {
  RequireTextFits(text, W, columnName);
  record.SetEncryptedText(text, column);
}
