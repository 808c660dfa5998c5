/*
 * Turns single values into printable cipher texts and back, working in place in one growing
 * buffer. Encrypting copies the value there, runs a padded CBC round and a byte reversal under key
 * 2, then 1, then 0, and encodes the result as Base64; decrypting decodes and undoes these steps
 * from key 0 upwards. The typed and text forms lead into these two paths. Keys and work areas are
 * state of the instance that calls overwrite, so DecryptInShares gives each worker thread a cipher
 * of its own with copied keys.
 */
#include "support/field_cipher.h"

#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "support/base64.h"
#include "support/exceptions.h"

namespace {

static_assert(std::endian::native == std::endian::little, "texts are encrypted as UTF-16LE");

constexpr uint32_t kRounds = 3;
// A round adds between 1 and 8 bytes of padding, so three rounds never add more than 24.
constexpr size_t kHeadroom = 8 * kRounds;
constexpr uint32_t kByteCapacity = 45;

[[noreturn]] void Raise(const char16_t* message, int32_t code) {
  throw QEB::ExceptionCrypto(message, static_cast<uint32_t>(code));
}

// CBC with a zero vector over `length` bytes plus PKCS#5 padding; returns the new length.
size_t EncryptRound(const des_ctx& key, uint8_t* data, size_t length) {
  // A length that is already a whole number of blocks gets a full block of padding, so the last
  // byte is a pad count in every case: 4 bytes gain 4, 8 bytes gain 8. The caller's buffer must
  // have room for it.
  const size_t pad = DES_BLOCK_SIZE - length % DES_BLOCK_SIZE;
  std::memset(data + length, static_cast<int>(pad), pad);
  length += pad;
  // CBC overwrites the vector as it runs, so each round starts from a fresh zero one.
  uint8_t iv[DES_BLOCK_SIZE] = {};
  cbc_encrypt(&key, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv, length, data, data);
  return length;
}

// The inverse; -1 when the length or the padding is wrong.
int64_t DecryptRound(const des_ctx& key, uint8_t* data, size_t length) {
  if (length == 0 || length % DES_BLOCK_SIZE != 0) return -1;
  uint8_t iv[DES_BLOCK_SIZE] = {};
  cbc_decrypt(&key, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, iv, length, data, data);
  const uint8_t pad = data[length - 1];
  // The pad count is checked first: it keeps the loop's start within the last block, and so within
  // the data.
  if (pad == 0 || pad > DES_BLOCK_SIZE) return -1;
  for (size_t i = length - pad; i < length; ++i) {
    if (data[i] != pad) return -1;
  }
  return static_cast<int64_t>(length - pad);
}

}  // namespace

CFieldCipher::CFieldCipher() : buffer_(capacity_ + kHeadroom), textArea_(200, 0) {
  SetKey(kDefaultKeyMaterial, sizeof kDefaultKeyMaterial);
}

// Splits the material into three parts and hashes each into one key, the last part taking the
// remainder. 16 bytes give parts of 5, 5 and 6 starting at 0, 5 and 10; 2 bytes give 0, 0 and 2,
// so the first two keys both come from the digest of no bytes. The keys are untouched when false
// is returned.
bool CFieldCipher::SetKey(const uint8_t* material, uint32_t length) {
  if (material == nullptr && length != 0) return false;
  const uint32_t part = length / 3;
  const uint32_t starts[3] = {0, part, 2 * part};
  const uint32_t sizes[3] = {part, part, length - 2 * part};
  for (int i = 0; i < 3; ++i) {
    md5_ctx hash;
    md5_init(&hash);
    if (sizes[i] != 0) md5_update(&hash, sizes[i], material + starts[i]);
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&hash, MD5_DIGEST_SIZE, digest);
    // A weak key (about 2^-52 likely) is used all the same, as the stored data was made so.
    des_set_key(&key_[i], digest);
  }
  return true;
}

// Uses the keys twice: first those of the material, to read the password, then those of the
// password's own UTF-16 bytes without the terminator. When the text fails to decrypt or the
// password is empty, the instance is left keyed with the material, not with its earlier keys.
bool CFieldCipher::SetPassword(const char* settingsText, const uint8_t* material, uint32_t length) {
  if (!SetKey(material, length)) return false;
  CString password;
  try {
    password = DecryptStr(settingsText != nullptr ? settingsText : "");
  } catch (const QEB::ExceptionCrypto&) {
    return false;
  }
  // An empty password would key every installation alike and read nothing stored.
  if (password.IsEmpty()) return false;
  return SetKey(reinterpret_cast<const uint8_t*>(password.GetString()),
                static_cast<uint32_t>(password.GetLength()) * 2);
}

// Growing discards what the buffer held and may move it, so call this before filling the buffer or
// taking a pointer into it. The capacity is raised only after the allocation has succeeded.
void CFieldCipher::Reserve(size_t plainBytes) {
  if (plainBytes > capacity_) {
    buffer_.assign(plainBytes + kHeadroom, 0);
    capacity_ = plainBytes;
  }
}

int CFieldCipher::Encrypt(const void* data, char* output, uint32_t byteCount, uint32_t capacity) {
  auto empty = [&] {
    if (output != nullptr && capacity > 0) output[0] = 0;
  };
  if (data == nullptr || output == nullptr) {
    empty();
    Raise(u"Encrypt Error", -1);
  }
  Reserve(byteCount);
  uint8_t* buf = buffer_.data();
  std::memcpy(buf, data, byteCount);
  size_t length = byteCount;
  // Only the first round pads by a varying amount; its result is whole blocks, so the next two add
  // 8 bytes each. A 4-byte value grows to 8, 16 and 24 bytes, which is 32 characters of Base64.
  for (int k = 2; k >= 0; --k) {
    length = EncryptRound(key_[k], buf, length);
    std::reverse(buf, buf + length);
  }
  const int32_t textLength = Base64EncodedLength(static_cast<int32_t>(length));
  // Checked before anything is encoded, so a text that does not fit is never written in part. The
  // sum is made in 64 bits so that adding the terminator cannot wrap.
  if (static_cast<uint64_t>(textLength) + 1 > capacity) {
    empty();
    return 0;
  }
  int32_t written = textLength;
  if (!Base64Encode(buf, static_cast<int32_t>(length), output, &written)) {
    empty();
    Raise(u"Encrypt Error", textLength);
  }
  output[written] = 0;
  return written;
}

int CFieldCipher::EncryptInt(const int32_t* value, char* output, uint32_t capacity) {
  return Encrypt(value, output, sizeof *value, capacity);
}

int CFieldCipher::EncryptShort(const int16_t* value, char* output, uint32_t capacity) {
  return Encrypt(value, output, sizeof *value, capacity);
}

int CFieldCipher::EncryptDouble(const double* value, char* output, uint32_t capacity) {
  return Encrypt(value, output, sizeof *value, capacity);
}

int CFieldCipher::EncryptByte(const uint8_t* value, char* output) {
  return Encrypt(value, output, sizeof *value, kByteCapacity);
}

int CFieldCipher::EncryptStr(const CString& plain, CString& output) {
  if (plain.IsEmpty()) return 0;
  // The terminator is encrypted with the text: one character makes 4 bytes, for which
  // EncryptedWidth gives 45, enough for the 32 characters and NUL that result.
  const auto bytes = static_cast<uint32_t>(plain.GetLength() + 1) * 2;
  const uint32_t size = EncryptedWidth(bytes);
  if (textArea_.size() < size) textArea_.resize(size, 0);
  const int n = Encrypt(plain.GetString(), textArea_.data(), bytes, size);
  if (n < 1) return n;
  output.str().assign(textArea_.data(), textArea_.data() + n);
  return n;
}

int CFieldCipher::EncryptStr(std::u16string_view plain, std::string& output) {
  output.clear();
  if (plain.empty()) return 0;
  // The text with its terminator, as the stored texts were encrypted.
  std::u16string& text = wide_;
  text.assign(plain);
  text.push_back(u'\0');
  const auto bytes = static_cast<uint32_t>(text.size() * 2);
  const uint32_t size = EncryptedWidth(bytes);
  if (textArea_.size() < size) textArea_.resize(size, 0);
  const int n = Encrypt(text.data(), textArea_.data(), bytes, size);
  if (n < 1) return n;
  output.assign(textArea_.data(), static_cast<size_t>(n));
  return n;
}

// The shared decryption path of Decrypt and DecryptStr. The plain bytes stay in buffer_ until the
// next call that uses it, so callers copy them out at once.
int64_t CFieldCipher::DecryptToBuffer(const char* cipherText, size_t length) {
  Reserve(length);
  size_t plain = 0;
  if (!Base64Decode(cipherText, length, buffer_.data(), buffer_.size(), &plain)) return -1;
  int64_t n = static_cast<int64_t>(plain);
  for (int k = 0; k < 3 && n >= 0; ++k) {
    // Encryption reversed the bytes after each round, so here the reversal comes before it. A
    // failed round gives -1, which ends the loop and becomes the result.
    std::reverse(buffer_.data(), buffer_.data() + n);
    n = DecryptRound(key_[k], buffer_.data(), static_cast<size_t>(n));
  }
  return n;
}

void* CFieldCipher::Decrypt(const char* cipherText, void* destination, size_t destinationSize) {
  const size_t length = cipherText != nullptr ? std::strlen(cipherText) : 0;
  if (length == 0) Raise(u"Decrypt Error", 0);
  const int64_t n = DecryptToBuffer(cipherText, length);
  // Separates a text that does not decrypt (-1) from one that decrypts to no bytes at all (code 0,
  // as for the empty text).
  if (n < 1) Raise(u"Decrypt Error", n < 0 ? -1 : 0);
  // A stored value is outside input: never write past the caller's destination.
  if (destination == nullptr || static_cast<size_t>(n) > destinationSize) Raise(u"Decrypt Error", -1);
  // Copies just the bytes the value has. When it is shorter than the destination, the rest keeps
  // what the caller put there, which is why DecryptValue starts from a zeroed value.
  std::memcpy(destination, buffer_.data(), static_cast<size_t>(n));
  return destination;
}

CString CFieldCipher::DecryptStr(const char* cipherText) {
  const size_t length = cipherText != nullptr ? std::strlen(cipherText) : 0;
  if (length == 0) return CString();
  const int64_t n = DecryptToBuffer(cipherText, length);
  if (n < 1) Raise(u"DecryptStr Error", n < 0 ? -1 : 0);
  // An odd last byte is dropped, and the text ends at its first NUL, normally the terminator that
  // was encrypted with it.
  const size_t units = static_cast<size_t>(n) / 2;
  std::u16string plain(units, u'\0');
  std::memcpy(plain.data(), buffer_.data(), units * 2);
  const size_t nul = plain.find(u'\0');
  if (nul != std::u16string::npos) plain.resize(nul);
  return CString(std::move(plain));
}

bool CFieldCipher::DecryptExactStr(std::string_view cipherText, std::u16string* plain) {
  plain->clear();
  if (cipherText.empty()) return true;
  Reserve(cipherText.size());
  size_t bytes = 0;
  // The length comparison refuses added characters cheaply: 32 characters with a blank among them
  // still decode to 24 bytes, whose encoding is 32 characters long, not 33.
  if (!Base64Decode(cipherText.data(), cipherText.size(), buffer_.data(), buffer_.size(), &bytes) ||
      static_cast<size_t>(Base64EncodedLength(static_cast<int32_t>(bytes))) != cipherText.size()) {
    return false;
  }
  // The decoder passes over what is not in its alphabet; only the encoder's own text counts.
  textArea_.resize(std::max(textArea_.size(), cipherText.size() + 1));
  int32_t written = static_cast<int32_t>(textArea_.size());
  // The bytes must be encoded again before the rounds below, as these decrypt in place and destroy
  // them.
  if (!Base64Encode(buffer_.data(), static_cast<int32_t>(bytes), textArea_.data(), &written) ||
      std::string_view(textArea_.data(), static_cast<size_t>(written)) != cipherText) {
    return false;
  }
  int64_t n = static_cast<int64_t>(bytes);
  for (int k = 0; k < 3 && n >= 0; ++k) {
    std::reverse(buffer_.data(), buffer_.data() + n);
    n = DecryptRound(key_[k], buffer_.data(), static_cast<size_t>(n));
  }
  // Needs at least the terminator and whole UTF-16 units. For "ab" n is 6 and units is 2, and the
  // only NUL must stand at index 2; a lone terminator is refused because EncryptStr makes no
  // cipher text of the empty text.
  if (n < 2 || n % 2 != 0) return false;
  const size_t units = static_cast<size_t>(n) / 2 - 1;
  plain->resize(units + 1);
  std::memcpy(plain->data(), buffer_.data(), static_cast<size_t>(n));
  // A text and its terminator, and no other NUL: what EncryptStr encrypts.
  if ((*plain)[units] != u'\0' || plain->find(u'\0') != units || units == 0) {
    plain->clear();
    return false;
  }
  plain->resize(units);
  return true;
}

CString CFieldCipher::DecryptStr(const CString& cipherText) {
  narrow_.clear();
  for (char16_t c : cipherText.str()) {
    // A cipher text is ASCII; anything else cannot decrypt.
    if (c == 0 || c > 0x7F) Raise(u"DecryptStr Error", -1);
    narrow_.push_back(static_cast<char>(c));
  }
  narrow_.push_back(0);
  return DecryptStr(narrow_.data());
}

void CFieldCipher::ReverseBytes(uint8_t* bytes, int32_t count) {
  if (bytes != nullptr && count > 1) std::reverse(bytes, bytes + count);
}

// Calls to `decrypt` may overlap in time, so it must write only to the items of its own range or
// guard what it shares. It must not rekey `cipher` either, as workers copy its keys while the
// calling thread is using it.
void DecryptInShares(CFieldCipher& cipher, size_t count,
                     const std::function<void(CFieldCipher& cipher, size_t from, size_t to)>& decrypt) {
  constexpr size_t kPerThread = 20000;
  // Below 40000 items the quotient is at most 1 and everything runs on the calling thread. The
  // inner maximum covers hardware_concurrency returning 0 when the number is unknown.
  const size_t threads = std::min<size_t>({8, std::max(1u, std::thread::hardware_concurrency()), count / kPerThread});
  if (threads <= 1) {
    decrypt(cipher, 0, count);
    return;
  }
  std::vector<std::exception_ptr> errors(threads);
  // Rounded up so that the shares cover every item: 50001 items on 2 threads give a share of
  // 25001, and the ranges [0, 25001) and [25001, 50001).
  const size_t share = (count + threads - 1) / threads;
  const auto run = [&](CFieldCipher& with, size_t t) {
    decrypt(with, t * share, std::min(count, (t + 1) * share));
  };
  {
    std::vector<std::jthread> workers;  // joined on every way out
    size_t started = 0;
    // The last share is this thread's, and so is every share no thread could be started for.
    for (; started + 1 < threads; ++started) {
      try {
        // The share number is copied into the task, because `started` moves on while the worker
        // runs. An exception must not leave the thread function, which would end the program, so
        // it is kept in the share's own slot; no two threads write the same one.
        workers.emplace_back([&, t = started] {
          try {
            CFieldCipher own;
            own.CopyKeysOf(cipher);
            run(own, t);
          } catch (...) {
            errors[t] = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    for (size_t t = started; t < threads; ++t) {
      try {
        run(cipher, t);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    }
  }
  // The block above has joined the workers by now, so the slots can be read without a lock. With
  // several failures the one of the lowest share is thrown, whichever happened first.
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}
