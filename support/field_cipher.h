// CFieldCipher encrypts single column values to short Base64 texts and back. It is
// deterministic, so queries compare encrypted forms: the same value under the same keys
// always gives the same text.
//
// A value is encrypted as Base64(R(E0(R(E1(R(E2(plain))))))), where Ek is single DES in CBC
// mode with a zero vector and PKCS#5 padding under key k, R reverses the bytes, and key k is
// the first 8 bytes of the MD5 digest of part k of the key material (parts of n/3, n/3 and
// the rest of the bytes). Texts are encrypted as UTF-16LE with their terminator.
//
// An instance is used by one thread at a time; its work areas persist between calls and
// only grow, so encrypting the many small values of a row allocates nothing.
#pragma once

#include <nettle/des.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/cstring.h"


// The key material in force until SetKey or SetPassword: one UTF-16 code unit. Nothing
// stored depends on it.
inline constexpr uint8_t kDefaultKeyMaterial[2] = {0x42, 0x00};

// Width, terminator included, of a buffer that receives the cipher text of plain values of
// up to `plainBytes` bytes: floor(1.6 * (B + 24) + 1).
constexpr uint32_t EncryptedWidth(uint32_t plainBytes) { return (16 * (plainBytes + 24) + 10) / 10; }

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

class CFieldCipher {
 public:
  CFieldCipher();
  CFieldCipher(const CFieldCipher&) = delete;
  CFieldCipher& operator=(const CFieldCipher&) = delete;

  // Derives the three keys from `material` (any length, parts may be empty).
  bool SetKey(const uint8_t* material, uint32_t length);
  // Keys this cipher as `other` is keyed, for work shared out to other threads.
  void CopyKeysOf(const CFieldCipher& other) { std::copy(std::begin(other.key_), std::end(other.key_), key_); }
  // Decrypts the settings text (the password's cipher text) under `material`, then keys the
  // instance with the password. False when the text does not decrypt or the password is
  // empty; the instance then does not read the stored data.
  bool SetPassword(const char* settingsText, const uint8_t* material, uint32_t length);

  // Writes the Base64 text and a NUL into `output` and returns the text's length; when it
  // would not fit `capacity` (terminator included) the output is emptied and 0 returned.
  // Throws ExceptionCrypto "Encrypt Error" on null data.
  int Encrypt(const void* data, char* output, uint32_t byteCount, uint32_t capacity);
  int EncryptInt(const int32_t* value, char* output, uint32_t capacity);
  int EncryptShort(const int16_t* value, char* output, uint32_t capacity);
  int EncryptDouble(const double* value, char* output, uint32_t capacity);
  int EncryptByte(const uint8_t* value, char* output);  // capacity 45
  // The empty text returns 0 and leaves `output` unchanged.
  int EncryptStr(const CString& plain, CString& output);
  // The same cipher text as narrow (ASCII) text; the empty text empties `output`.
  int EncryptStr(std::u16string_view plain, std::string& output);

  // Decrypts into `destination`, which holds `destinationSize` bytes (the value's own size,
  // zeroed by the caller). Throws ExceptionCrypto "Decrypt Error": code 0 for the empty
  // text, -1 for a text that does not decrypt or whose value is larger than the destination.
  void* Decrypt(const char* cipherText, void* destination, size_t destinationSize);
  // One fixed-size value (int, short, double...), thrown for as Decrypt.
  template <class T>
  T DecryptValue(const char* cipherText) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    Decrypt(cipherText, &value, sizeof value);
    return value;
  }
  // As DecryptValue, but an empty or null text reads as 0: a column left empty.
  template <class T>
  T DecryptValueOrZero(const char* cipherText) {
    if (cipherText == nullptr || cipherText[0] == 0) return T{};
    return DecryptValue<T>(cipherText);
  }
  // The text that EncryptStr makes exactly `cipherText` of (the empty text for the empty
  // text); false when no text does: it does not decrypt, its Base64 is not the one encoding
  // of its bytes, or its bytes are not a text with its terminator. Never throws but
  // std::bad_alloc.
  bool DecryptExactStr(std::string_view cipherText, std::u16string* plain);
  // The empty text gives the empty string; throws "DecryptStr Error" (-1) otherwise.
  CString DecryptStr(const char* cipherText);
  CString DecryptStr(const CString& cipherText);

  static void ReverseBytes(uint8_t* bytes, int32_t count);

 private:
  // Decrypts in place into buffer_; the plain length, or -1.
  int64_t DecryptToBuffer(const char* cipherText, size_t length);
  void Reserve(size_t plainBytes);

  des_ctx key_[3];
  size_t capacity_ = 2048;
  std::vector<uint8_t> buffer_;  // capacity + 24 bytes: room for three rounds of padding
  std::vector<char> textArea_;
  std::vector<char> narrow_;  // ASCII copy of a wide cipher text
  std::u16string wide_;       // a text with its terminator, before it is encrypted
};

// Runs decrypt(cipher, from, to) over the items [0, count) in shares: when there are enough
// items for that, on a few threads, each with a cipher keyed as `cipher` (one cipher serves
// one thread at a time), the last share on the calling thread with `cipher`; otherwise, and
// for a share no thread could be started for, on the calling thread. The first exception of
// a share is thrown once all have ended.
void DecryptInShares(CFieldCipher& cipher, size_t count,
                     const std::function<void(CFieldCipher& cipher, size_t from, size_t to)>& decrypt);
