/*
 * Measures the cipher text a text would need and throws when that length plus one exceeds the
 * column's width; the assertions pin the resulting limits at compile time.
 */
#include "database/write_checks.h"

#include "platform/format.h"

// For example, width 154 takes 46 characters and not 47, and 45 more, 199, takes 16 more, 62.
static_assert(MaxEncryptedTextChars(154) == 46 && MaxEncryptedTextChars(199) == 62 &&
              MaxEncryptedTextChars(244) == 78 && MaxEncryptedTextChars(359) == 122 &&
              MaxEncryptedTextChars(858) == 310 && MaxEncryptedTextChars(1677) == 618 &&
              MaxEncryptedTextChars(3316) == 1230 && MaxEncryptedTextChars(6593) == 2462);

void RequireTextFits(const CString& text, size_t width, const char16_t* column) {
  // The length's own cipher text decides; the limit is counted out only for the message.
  if (EncryptedTextLength(static_cast<size_t>(text.GetLength())) + 1 <= width) return;
  const int limit = MaxEncryptedTextChars(width);
  ThrowWriteRefused(E_INVALIDARG, text::Format(u"%s holds texts of at most %d characters; this one has %d", column,
                                               limit, text.GetLength()));
}
