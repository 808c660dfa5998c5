#include "tools/host/reg_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace {

struct Args {
  std::string verb;
  HKEY root = nullptr;
  std::u16string subKey;
  bool hasValue = false;
  std::u16string value;
  DWORD type = REG_SZ;
  bool hasData = false;
  std::string data;
  REGSAM view = KEY_WOW64_64KEY;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "brenvik-host reg: %s\n", message.c_str());
  return 1;
}

bool ParseRoot(const std::string& key, Args* a) {
  const size_t slash = key.find('\\');
  std::string root = key.substr(0, slash);
  for (auto& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") a->root = HKEY_LOCAL_MACHINE;
  else if (root == "HKU" || root == "HKEY_USERS") a->root = HKEY_USERS;
  else if (root == "HKCU" || root == "HKEY_CURRENT_USER") a->root = HKEY_CURRENT_USER;
  else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") a->root = HKEY_CLASSES_ROOT;
  else return false;
  a->subKey = slash == std::string::npos ? u"" : text::FromUtf8Lossy(key.substr(slash + 1));
  return true;
}

bool ParseType(const std::string& t, DWORD* type) {
  if (t == "REG_SZ") *type = REG_SZ;
  else if (t == "REG_DWORD") *type = REG_DWORD;
  else if (t == "REG_QWORD") *type = REG_QWORD;
  else if (t == "REG_BINARY") *type = REG_BINARY;
  else return false;
  return true;
}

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

bool ParseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const unsigned long long v = std::strtoull(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
  if (errno != 0 || end == nullptr || *end != 0 || v > max || s[0] == '-') return false;
  *out = v;
  return true;
}

bool EncodeData(const Args& a, std::vector<BYTE>* bytes) {
  switch (a.type) {
    case REG_SZ: {
      std::u16string s = text::FromUtf8Lossy(a.data);
      s.push_back(0);
      bytes->assign(reinterpret_cast<const BYTE*>(s.data()), reinterpret_cast<const BYTE*>(s.data() + s.size()));
      return true;
    }
    case REG_DWORD: {
      uint64_t v;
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
      if (a.data.size() % 2 != 0) return false;
      bytes->clear();
      for (size_t i = 0; i < a.data.size(); i += 2) {
        unsigned v;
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

std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  char buf[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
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

std::string ErrorText(LONG r) {
  switch (r) {
    case ERROR_FILE_NOT_FOUND: return "the key or value does not exist";
    case ERROR_ACCESS_DENIED: return "access denied";
    default: return "registry error " + std::to_string(r);
  }
}

int Query(const Args& a) {
  CRegKey key;
  LONG r = key.Open(a.root, a.subKey.c_str(), KEY_READ | a.view);
  if (r != ERROR_SUCCESS) return Fail(ErrorText(r));
  int shown = 0;
  for (DWORD i = 0;; ++i) {
    char16_t name[kMaxRegistryNameLength + 1];
    DWORD nameLength = kMaxRegistryNameLength + 1, type = 0, size = 0;
    r = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    const std::u16string valueName(name, nameLength);
    if (a.hasValue && !text::EqualsIgnoreAsciiCase(valueName, a.value)) continue;
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
    data.resize(size);
    std::printf("    %s    %s    %s\n", valueName.empty() ? "(Default)" : text::ToUtf8Lossy(valueName).c_str(),
                TypeName(type), FormatData(type, data).c_str());
    ++shown;
  }
  if (a.hasValue && shown == 0) return Fail(ErrorText(ERROR_FILE_NOT_FOUND));
  return 0;
}

int Add(const Args& a) {
  CRegKey key;
  LONG r = key.Create(a.root, a.subKey.c_str(), KEY_ALL_ACCESS | a.view);
  if (r != ERROR_SUCCESS) return Fail(ErrorText(r));
  if (a.hasValue || a.hasData) {
    std::vector<BYTE> bytes;
    if (!EncodeData(a, &bytes)) return Fail("the data does not fit the type " + std::string(TypeName(a.type)));
    r = RegSetValueExW(key, a.value.c_str(), 0, a.type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  return r == ERROR_SUCCESS ? 0 : Fail(ErrorText(r));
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
    r = DeleteKey(a);
  } else {
    CRegKey key;
    r = key.Open(a.root, a.subKey.c_str(), KEY_ALL_ACCESS | a.view);
    if (r == ERROR_SUCCESS) r = RegDeleteValueW(key, a.value.c_str());
  }
  return r == ERROR_SUCCESS ? 0 : Fail(ErrorText(r));
}

}  // namespace

int RunRegCommand(const std::vector<std::string>& argv) {
  const int argc = static_cast<int>(argv.size());
  if (argc < 2) return Fail("usage: reg query|add|delete KEY [/v NAME] [/t TYPE] [/d DATA] [/reg:32|/reg:64]");
  Args a;
  a.verb = argv[0];
  if (!ParseRoot(argv[1], &a)) return Fail("unknown root key in " + argv[1]);
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (opt == "/v" && next(&v)) {
      a.hasValue = true;
      a.value = text::FromUtf8Lossy(v);
    } else if (opt == "/ve") {
      a.hasValue = true;
      a.value.clear();
    } else if (opt == "/t" && next(&v)) {
      if (!ParseType(v, &a.type)) return Fail("unknown type " + v);
    } else if (opt == "/d" && next(&v)) {
      a.hasData = true;
      a.data = v;
    } else if (opt == "/reg:32") {
      a.view = KEY_WOW64_32KEY;
    } else if (opt == "/reg:64") {
      a.view = KEY_WOW64_64KEY;
    } else if (opt == "/f") {
      // reg's "no questions" flag: the tool never asks
    } else {
      return Fail("unknown option " + opt);
    }
  }
  if (a.verb == "query") return Query(a);
  if (a.verb == "add") return Add(a);
  if (a.verb == "delete") return Delete(a);
  return Fail("unknown verb " + a.verb);
}
