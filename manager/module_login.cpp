/*
 * Checks a module id against the ids that ReadSetting returns, asking for them again on each call
 * and keeping no table in between. The two naming functions share one exact-match lookup and part
 * only when nothing matches: one hands back the id itself, the other a short hash. Acceptance has
 * its own loop, because INIT must stay out of it.
 */
#include "manager/module_login.h"

#include <nettle/sha2.h>

#include <string>

#include "support/settings.h"

std::vector<BuiltInModule> ReadBuiltInModules() {
  return {
      {u"FILTER", ReadSetting(settings::kFilterModuleId)},
      {u"SERVICE GMB THREAD", ReadSetting(settings::kServiceGmbThreadModuleId)},
      {u"TRAY", ReadSetting(settings::kTrayModuleId)},
      {u"GUI", ReadSetting(settings::kGuiModuleId)},
      {u"INIT", ReadSetting(settings::kInitModuleId)},
  };
}

namespace {

// The result points into `modules`, so the caller must keep that vector alive while using it.
const BuiltInModule* FindModule(const std::vector<BuiltInModule>& modules, const CString& progId) {
  // A module whose setting is empty would otherwise match an empty id.
  if (progId.IsEmpty()) return nullptr;
  for (const BuiltInModule& m : modules) {
    if (m.id == progId) return &m;
  }
  return nullptr;
}

}  // namespace

CString ModuleNameFromProgId(const CString& progId) {
  const std::vector<BuiltInModule> modules = ReadBuiltInModules();
  const BuiltInModule* m = FindModule(modules, progId);
  return m != nullptr ? CString(m->name) : progId;
}

bool IsAcceptedBuiltInId(const CString& progId) {
  if (progId.IsEmpty()) return false;
  const std::vector<BuiltInModule> modules = ReadBuiltInModules();
  for (const char16_t* name : {u"GUI", u"FILTER", u"SERVICE GMB THREAD", u"TRAY"}) {
    for (const BuiltInModule& m : modules) {
      if (CString(m.name) == name && m.id == progId) return true;
    }
  }
  return false;
}

CString ModuleFingerprint(const CString& progId) {
  const std::string utf8 = progId.ToUtf8();
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, utf8.size(), reinterpret_cast<const uint8_t*>(utf8.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  CString out(u"#");
  for (int i = 0; i < 4; ++i) {
    // High nibble first: the byte 0x3A gives "3a", so four bytes give eight digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

CString ModuleLogName(const CString& progId) {
  const std::vector<BuiltInModule> modules = ReadBuiltInModules();
  const BuiltInModule* m = FindModule(modules, progId);
  return m != nullptr ? CString(m->name) : ModuleFingerprint(progId);
}
