// Base64 of the field cipher: standard alphabet, "=" padding, no line breaks.
#pragma once

#include <cstddef>
#include <cstdint>


// 4 * ceil(n / 3); throws QEB::ExceptionCrypto (E_FAIL) when 4n exceeds 0x7FFFFFFF.
int32_t Base64EncodedLength(int32_t byteCount);

// Writes the text of `data` (no terminator) and sets *outLength to the characters written;
// false, writing nothing, when an argument is null or the capacity *outLength is too small.
bool Base64Encode(const uint8_t* data, int32_t length, char* out, int32_t* outLength);

// Decodes characters up to `length` or a NUL, skipping every character outside the
// alphabet ("=" and white space among them); a last group of k characters gives
// floor(6k / 8) bytes. False when the bytes would exceed `capacity`.
bool Base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity, size_t* written);

