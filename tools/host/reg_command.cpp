/*
 * Reads, writes and deletes registry keys and values in the manner of the system's reg tool.
 * RunRegCommand turns the argument list into one Args, which Query, Add and Delete take without
 * changing it. Bad arguments are answered through Refuse, failed registry calls through Fail, and
 * a change that worked through Done. Text is checked to be UTF-8 before it is converted.
 */
#include "tools/host/reg_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/state_folder.h"
#include "platform/text.h"
#include "tools/host/answers.h"
#include "tools/host/json.h"

namespace {

// hasValue and hasData are separate from the texts because an empty text has a meaning: an empty
// value name is the key's default value, and a string may have empty data.
struct Args {
  std::string verb;
  std::string keyText;  // as given
  HKEY root = nullptr;
  std::u16string subKey;
  bool hasValue = false;
  std::u16string value;
  DWORD type = REG_SZ;
  bool hasData = false;
  std::string data;
  REGSAM view = KEY_WOW64_64KEY;
};

constexpr const char* kCommand = "reg";

int Refuse(const std::string& message) { return ArgumentFailure(kCommand, message); }

std::string RegistryErrorText(LONG r) {
  switch (r) {
    case ERROR_FILE_NOT_FOUND: return "the key or value does not exist";
    case ERROR_ACCESS_DENIED: return "access denied";
    default: return "registry error " + std::to_string(r);
  }
}

// A registry call that failed: a store that cannot be used says why.
int Fail(LONG r) {
  // The Win32 code is wrapped as an HRESULT: ERROR_FILE_NOT_FOUND, which is 2, is answered as
  // 0x80070002.
  return Failure(kCommand, HRESULT_FROM_WIN32(r), RegistryErrorText(r),
                 r == ERROR_ACCESS_DENIED ? state::LastStateError() : std::string());
}

bool ParseRoot(const std::string& key, Args* a) {
  // Splits at the first backslash: HKLM\SOFTWARE\X gives the root HKLM and the subkey SOFTWARE\X.
  // Without a backslash the whole text is the root and the subkey is empty.
  const size_t slash = key.find('\\');
  std::string root = key.substr(0, slash);
  // toupper takes unsigned char values, and a byte of a longer UTF-8 sequence may be negative as
  // char.
  for (auto& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") a->root = HKEY_LOCAL_MACHINE;
  else if (root == "HKU" || root == "HKEY_USERS") a->root = HKEY_USERS;
  else if (root == "HKCU" || root == "HKEY_CURRENT_USER") a->root = HKEY_CURRENT_USER;
  else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") a->root = HKEY_CLASSES_ROOT;
  else return false;
  a->subKey = slash == std::string::npos ? u"" : text::FromUtf8Lossy(key.substr(slash + 1));
  return true;
}

// The text of a key, a value name or a string is stored as given: one that is not UTF-8 is
// refused, never stored with replacement characters.
bool IsUtf8(const std::string& s) {
  std::u16string checked;
  return text::Utf8ToUtf16(s, checked);
}

// The names are compared with their case. EncodeData needs a case for each type accepted here.
bool ParseType(const std::string& t, DWORD* type) {
  if (t == "REG_SZ") *type = REG_SZ;
  else if (t == "REG_DWORD") *type = REG_DWORD;
  else if (t == "REG_QWORD") *type = REG_QWORD;
  else if (t == "REG_BINARY") *type = REG_BINARY;
  else return false;
  return true;
}

// Stored values can have types that ParseType does not take, so this list is longer; a type not
// listed is shown as REG_NONE.
const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_DWORD: return "REG_DWORD";
    case REG_QWORD: return "REG_QWORD";
    case REG_BINARY: return "REG_BINARY";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return "REG_NONE";
  }
}

// Takes decimal or 0x digits: 0x1F is read from "1F" in base 16 and gives 31. A bare "0x" counts
// as decimal, stops at the x and is refused.
bool ParseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  // strtoull reports overflow through errno and does not clear it on success, so an older error
  // must go first.
  errno = 0;
  char* end = nullptr;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const unsigned long long v = std::strtoull(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  // *end refuses trailing text such as 12a. A leading minus has its own test because strtoull
  // accepts it and wraps -1 to the largest value, which the REG_QWORD limit would let through.
  if (errno != 0 || end == nullptr || *end != 0 || v > max || s[0] == '-') return false;
  *out = v;
  return true;
}

bool EncodeData(const Args& a, std::vector<BYTE>* bytes) {
  switch (a.type) {
    case REG_SZ: {
      std::u16string s = text::FromUtf8Lossy(a.data);
      // The terminator is part of the stored data: "ab" takes three units, six bytes.
      s.push_back(0);
      bytes->assign(reinterpret_cast<const BYTE*>(s.data()), reinterpret_cast<const BYTE*>(s.data() + s.size()));
      return true;
    }
    case REG_DWORD: {
      uint64_t v;
      // Empty data is no number, so /v with /t REG_DWORD and no /d is refused.
      if (!ParseNumber(a.data, 0xFFFFFFFFull, &v)) return false;
      const auto d = static_cast<uint32_t>(v);
      bytes->assign(reinterpret_cast<const BYTE*>(&d), reinterpret_cast<const BYTE*>(&d) + 4);
      return true;
    }
    case REG_QWORD: {
      uint64_t v;
      if (!ParseNumber(a.data, ~0ull, &v)) return false;
      bytes->assign(reinterpret_cast<const BYTE*>(&v), reinterpret_cast<const BYTE*>(&v) + 8);
      return true;
    }
    case REG_BINARY: {
      // Two digits make one byte, so an odd count is refused. Empty data passes and stores no
      // bytes.
      if (a.data.size() % 2 != 0) return false;
      bytes->clear();
      for (size_t i = 0; i < a.data.size(); i += 2) {
        unsigned v;
        // Both digits are tested because %2x alone skips white space and accepts a single digit,
        // so " 5" would pass as 5.
        if (!std::isxdigit(static_cast<unsigned char>(a.data[i])) ||
            !std::isxdigit(static_cast<unsigned char>(a.data[i + 1])) ||
            std::sscanf(a.data.c_str() + i, "%2x", &v) != 1) {
          return false;
        }
        bytes->push_back(static_cast<BYTE>(v));
      }
      return true;
    }
    default:
      return false;
  }
}

// A number whose size does not fit its type, and any type without a case, ends in the hex dump
// below: the bytes 01 AB give "01AB".
std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  char buf[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Stored text need not end in a null, so the length comes from the data, less an odd last
      // byte, and the text is then cut at the first null if there is one.
      std::u16string s(data.size() / 2, u'\0');
      std::memcpy(s.data(), data.data(), s.size() * 2);
      const size_t nul = s.find(u'\0');
      if (nul != std::u16string::npos) s.resize(nul);
      return text::ToUtf8Lossy(s);
    }
    case REG_DWORD:
      if (data.size() == 4) {
        uint32_t v;
        std::memcpy(&v, data.data(), 4);
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
      }
      break;
    case REG_QWORD:
      if (data.size() == 8) {
        uint64_t v;
        std::memcpy(&v, data.data(), 8);
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
      }
      break;
    default:
      break;
  }
  std::string hex;
  for (const BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    hex += buf;
  }
  return hex;
}

int Query(const Args& a) {
  CRegKey key;
  LONG r = key.Open(a.root, a.subKey.c_str(), KEY_READ | a.view);
  if (r != ERROR_SUCCESS) return Fail(r);
  std::string values;
  int shown = 0;
  for (DWORD i = 0;; ++i) {
    char16_t name[kMaxRegistryNameLength + 1];
    // Set anew for each value, because the call replaces nameLength with the length it found.
    DWORD nameLength = kMaxRegistryNameLength + 1, type = 0, size = 0;
    r = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    const std::u16string valueName(name, nameLength);
    // The name is looked for in the enumeration, so the answer shows it as stored, whatever case
    // /v used.
    if (a.hasValue && !text::EqualsIgnoreAsciiCase(valueName, a.value)) continue;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
    // size now holds what was really read, which may be less than the enumeration announced.
    data.resize(size);
    // The comma depends on shown, not i, since values passed over count in i too.
    values += std::string(shown++ == 0 ? "" : ",") + "{\"name\":" + JsonString(text::ToUtf8Lossy(valueName)) +
              ",\"type\":" + JsonString(TypeName(type)) + ",\"data\":" + JsonString(FormatData(type, data)) + "}";
  }
  // A key without values is a good answer, but a value asked for by name has to exist.
  if (a.hasValue && shown == 0) return Fail(ERROR_FILE_NOT_FOUND);
  std::string subkeys;
  for (DWORD i = 0; !a.hasValue; ++i) {
    char16_t name[kMaxRegistryNameLength + 1];
    DWORD nameLength = kMaxRegistryNameLength + 1;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys += std::string(i == 0 ? "" : ",") + JsonString(text::ToUtf8Lossy(std::u16string_view(name, nameLength)));
  }
  JsonLine line;
  line.Hresult(S_OK).Raw("values", "[" + values + "]");
  if (!a.hasValue) line.Raw("subkeys", "[" + subkeys + "]");
  line.Print();
  return 0;
}

int Done() {
  JsonLine().Hresult(S_OK).Print();
  return 0;
}

int Add(const Args& a) {
  // Without /v and /d only the key is made. /d alone writes the default value, as the name is then
  // empty.
  const bool setsValue = a.hasValue || a.hasData;
  std::vector<BYTE> bytes;
  // Encoded before the key is created, so that refused data leaves no new key behind.
  if (setsValue && !EncodeData(a, &bytes)) {
    return Refuse("/d '" + a.data + "' is not data of the type " + TypeName(a.type));
  }
  CRegKey key;
  LONG r = key.Create(a.root, a.subKey.c_str(), KEY_ALL_ACCESS | a.view);
  if (r != ERROR_SUCCESS) return Fail(r);
  if (setsValue) r = RegSetValueExW(key, a.value.c_str(), 0, a.type, bytes.data(), static_cast<DWORD>(bytes.size()));
  return r == ERROR_SUCCESS ? Done() : Fail(r);
}

// The key's path below its root, without empty parts.
std::vector<std::u16string_view> PathParts(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find(u'\\');
    if (slash != 0) parts.push_back(path.substr(0, slash));
    if (slash == std::u16string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A root key, or the root of a hive or of a view: HKLM\SOFTWARE and its siblings, a user's
// hive HKU\SID, HKLM\SOFTWARE\Classes (HKCR) and HKLM\SOFTWARE\WOW6432Node (the 32-bit view).
// The system's reg tool refuses to delete these, and so does this one: one command would
// wipe the machine's settings.
bool IsRootOfAHive(const Args& a) {
  // Comparing parts rather than the text means that extra backslashes do not hide a root.
  const std::vector<std::u16string_view> parts = PathParts(a.subKey);
  if (parts.empty()) return true;
  if (a.root != HKEY_LOCAL_MACHINE && a.root != HKEY_USERS) return false;
  if (parts.size() == 1) return true;
  return a.root == HKEY_LOCAL_MACHINE && parts.size() == 2 && text::EqualsIgnoreAsciiCase(parts[0], u"SOFTWARE") &&
         (text::EqualsIgnoreAsciiCase(parts[1], u"Classes") || text::EqualsIgnoreAsciiCase(parts[1], u"WOW6432Node"));
}

// RegDeleteTreeW takes no view: the key is named below its parent, opened in the chosen one.
LONG DeleteKey(const Args& a) {
  std::u16string_view path = a.subKey;
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  const size_t slash = path.rfind(u'\\');
  if (slash == std::u16string_view::npos) return RegDeleteTreeW(a.root, std::u16string(path).c_str());
  CRegKey parent;
  if (LONG r = parent.Open(a.root, std::u16string(path.substr(0, slash)).c_str(), KEY_ALL_ACCESS | a.view);
      r != ERROR_SUCCESS) {
    return r;
  }
  return RegDeleteTreeW(parent, std::u16string(path.substr(slash + 1)).c_str());
}

int Delete(const Args& a) {
  LONG r;
  if (!a.hasValue) {
    // Only the removal of a whole key is checked; with /v or /ve one value goes and the key stays.
    if (IsRootOfAHive(a)) {
      return Failure(kCommand, E_ACCESSDENIED,
                     a.keyText + " is a root key or a hive's root: reg delete removes only keys below it");
    }
    r = DeleteKey(a);
  } else {
    CRegKey key;
    r = key.Open(a.root, a.subKey.c_str(), KEY_ALL_ACCESS | a.view);
    if (r == ERROR_SUCCESS) r = RegDeleteValueW(key, a.value.c_str());
  }
  return r == ERROR_SUCCESS ? Done() : Fail(r);
}

}  // namespace

// All options are parsed before the registry is touched, so a bad one stops the command with
// nothing changed.
int RunRegCommand(const std::vector<std::string>& argv) {
  const int argc = static_cast<int>(argv.size());
  if (argc < 1 || (argv[0] != "query" && argv[0] != "add" && argv[0] != "delete")) {
    return Refuse(argc < 1 ? "expected query, add or delete, and KEY" : "'" + argv[0] + "' is not query, add or delete");
  }
  Args a;
  a.verb = argv[0];
  if (argc < 2) return Refuse("expected KEY after " + a.verb);
  a.keyText = argv[1];
  if (!IsUtf8(argv[1])) return Refuse("KEY is not UTF-8");
  if (!ParseRoot(argv[1], &a)) return Refuse("'" + argv[1] + "' does not begin with HKLM, HKU, HKCU or HKCR");
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    std::string v;
    // The next argument is taken whatever it looks like, so /v /f names a value "/f".
    if (const char* valueName = opt == "/v" ? "NAME" : opt == "/t" ? "TYPE" : opt == "/d" ? "DATA" : nullptr) {
      if (i + 1 >= argc) return Refuse(opt + " needs a value (" + valueName + ")");
      v = argv[++i];
    }
    if (opt == "/v") {
      a.hasValue = true;
      if (!IsUtf8(v)) return Refuse("/v NAME is not UTF-8");
      a.value = text::FromUtf8Lossy(v);
    } else if (opt == "/ve") {
      a.hasValue = true;
      a.value.clear();
    } else if (opt == "/t") {
      if (!ParseType(v, &a.type)) return Refuse("'" + v + "' is not REG_SZ, REG_DWORD, REG_QWORD or REG_BINARY");
    } else if (opt == "/d") {
      // Not checked against the type yet, because /t may still follow; EncodeData does that once
      // both are known.
      if (!IsUtf8(v)) return Refuse("/d DATA is not UTF-8");
      a.hasData = true;
      a.data = v;
    } else if (opt == "/reg:32") {
      // The later of /reg:32 and /reg:64 wins.
      a.view = KEY_WOW64_32KEY;
    } else if (opt == "/reg:64") {
      a.view = KEY_WOW64_64KEY;
    } else if (opt == "/f") {
      // reg's "no questions" flag: the tool never asks
    } else {
      return Refuse(opt + " is an unknown option");
    }
  }
  if (a.verb == "query") return Query(a);
  if (a.verb == "add") return Add(a);
  return Delete(a);
}
