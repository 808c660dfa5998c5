/*
 * Logs in to the Manager object and keeps the IManager2 pointer that an accepted login yields.
 * Open gets the module id, passes it with the account's SID to Authorize, and only then asks the
 * same object for IManager2. The session owns that one reference until its destructor releases it.
 */
#include "tools/host/manager_session.h"

#include <algorithm>
#include <string>

#include "platform/account.h"
#include "platform/bstr.h"
#include "support/settings.h"

namespace {

// The module id: from the options when one is given, else the GUI module's setting.
bool ModuleId(const Arguments& args, std::u16string* id, std::string* error) {
  if (!args.Has("--id-file") && !args.Has("--id")) {
    *id = ReadSetting(settings::kGuiModuleId).str();
    return true;
  }
  std::string secret;
  if (!ReadSecret(args, kModuleIdOptions, &secret, error)) return false;
  const bool isText = TextArgument("the module id", secret, id, error);
  // Wiped whether or not the conversion worked, which is why its result is kept first.
  Wipe(secret);
  return isText;
}

}  // namespace

std::vector<OptionSpec> WithModuleIdOptions(std::initializer_list<OptionSpec> own) {
  std::vector<OptionSpec> options(own);
  options.push_back({"--id-file", "FILE"});
  options.push_back({"--id", "-"});
  return options;
}

ManagerSession::~ManagerSession() {
  if (manager_ != nullptr) manager_->Release();
}

int ManagerSession::Open(const LoadedModule& module, const char* command, const Arguments& args) {
  std::u16string id;
  std::string error;
  if (!ModuleId(args, &id, &error)) return ArgumentFailure(command, error);
  IAuthorize* login = nullptr;
  HRESULT hr = module.CreateInstance(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login));
  if (FAILED(hr)) return LibraryFailure(command, hr, "creating the Manager object");
  CComBSTR user(account::ProcessUserSid()), moduleId(id);
  Wipe(id);
  BOOL accepted = 0;
  hr = login->Authorize(user, moduleId, &accepted);
  // The BSTR is a second copy of the id, and is overwritten only after Authorize has read it.
  std::fill(moduleId.m_str, moduleId.m_str + moduleId.Length(), u'\0');
  // A refusal is a successful call with accepted at 0, so manager_ stays null and is tested below.
  if (SUCCEEDED(hr) && accepted != 0) hr = login->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&manager_));
  login->Release();
  if (FAILED(hr)) return OpeningFailure(command, hr, "the login");
  if (manager_ == nullptr) return Failure(command, E_ACCESSDENIED, "the login was refused: the module id is not accepted");
  return 0;
}
