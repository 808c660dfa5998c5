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
#include "support/record_set.h"

// The cipher text length of a text of `chars` UTF-16 characters and its terminator: three
// rounds of padding on 2 (chars + 1) bytes, then Base64.
constexpr size_t EncryptedTextLength(size_t chars) {
  const size_t plain = 2 * (chars + 1);
  const size_t encrypted = 8 * (plain / 8) + 24;
  return 4 * ((encrypted + 2) / 3);
}

// The longest text whose cipher text and its terminator fit `width` characters.
constexpr int MaxEncryptedTextChars(size_t width) {
  size_t chars = 0;
  while (EncryptedTextLength(chars + 1) + 1 <= width) ++chars;
  return static_cast<int>(chars);
}

// Throws ExceptionDB(hr) with one error record of `description`.
[[noreturn]] void ThrowWriteRefused(HRESULT hr, const std::u16string& description);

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
