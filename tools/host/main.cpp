// brenvik-host: drives the product from the command line. Answers are one line of JSON;
// failures print {"hr":"0x...","error":"..."} and exit non-zero.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/registry.h"
#include "platform/state_folder.h"

namespace {

std::string JsonEscape(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

int Fail(unsigned hr, const std::string& message) {
  std::printf("{\"hr\":\"0x%08x\",\"error\":\"%s\"}\n", hr, JsonEscape(message).c_str());
  return 2;
}

// Makes sure the state folder and the registry store exist, and says what it found.
int SelfCheck() {
  std::string root, error;
  if (!state::EnsureStateFolder(&root, &error)) return Fail(0x80004005, error);
  const std::string store = state::StateFilePath("registry.db");
  HKEY key = nullptr;
  DWORD disposition = 0;
  const LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TOLM\\OrvanexPro2", 0, nullptr, 0,
                                 KEY_READ | KEY_WOW64_64KEY, nullptr, &key, &disposition);
  if (r != ERROR_SUCCESS) return Fail(0x80070000u | static_cast<unsigned>(r), "the registry store cannot be opened");
  RegCloseKey(key);
  std::printf("{\"stateFolder\":\"%s\",\"registry\":\"%s\",\"productKey\":\"%s\"}\n", JsonEscape(root).c_str(),
              JsonEscape(store).c_str(), disposition == REG_CREATED_NEW_KEY ? "created" : "present");
  return 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: brenvik-host [--lib PATH] COMMAND\n"
               "commands:\n"
               "  selfcheck   create the state folder and the registry store, and report them\n");
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--lib") == 0) i += 2;
  if (i >= argc) {
    Usage();
    return 2;
  }
  const std::string command = argv[i];
  if (command == "selfcheck") return SelfCheck();
  std::fprintf(stderr, "brenvik-host: unknown command '%s'\n", command.c_str());
  Usage();
  return 2;
}
