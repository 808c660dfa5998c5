#include "tools/host/manager_session.h"

#include <algorithm>

#include "platform/account.h"
#include "platform/bstr.h"
#include "support/settings.h"

ManagerSession::~ManagerSession() {
  if (manager_ != nullptr) manager_->Release();
}

int ManagerSession::Open(const LoadedModule& module, const char* command) {
  IAuthorize* login = nullptr;
  HRESULT hr = module.CreateInstance(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login));
  if (FAILED(hr)) return LibraryFailure(command, hr, "creating the Manager object", mark_);
  CComBSTR user(account::ProcessUserSid());
  CComBSTR id(ReadSetting(settings::kGuiModuleId).str());
  BOOL accepted = 0;
  hr = login->Authorize(user, id, &accepted);
  std::fill(id.m_str, id.m_str + id.Length(), u'\0');
  if (SUCCEEDED(hr) && accepted != 0) hr = login->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&manager_));
  login->Release();
  if (FAILED(hr)) return LibraryFailure(command, hr, "the login of the administration program", mark_);
  if (accepted == 0) {
    return Failure(command, E_ACCESSDENIED,
                   "the Manager refused the login of the administration program (the GuiModuleId setting)",
                   mark_.ErrorsSince());
  }
  return 0;
}
