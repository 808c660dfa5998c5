#include "testing/loaded_module.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/case_start.h"
#include "testing/temp_folder.h"

#include "interfaces/guids.h"
#include "platform/bstr.h"

namespace testing_support {
namespace {

std::mutex g_mutex;
// Every library loaded, never unloaded: the library stays for the process, as it does for a
// COM host, and its process-wide objects with it.
std::vector<std::unique_ptr<LoadedModule>>& Loaded() {
  static auto* loaded = new std::vector<std::unique_ptr<LoadedModule>>();
  return *loaded;
}
const LoadedModule* g_current = nullptr;  // the one of this case

// Where the copies go: made as the test program starts, so that a forked child that makes a
// copy puts it in its parent's folder, which the parent removes at its exit.
const TempFolder g_copies;

// The build's library as a file of its own: the loader hands back the module it holds for a
// file it mapped before, so only a copy gives a later case a module as new. Copies keep the
// name (registration writes it) and stay until the process ends, for debuggers; a forked
// child that makes one names it after itself.
std::string FreshCopy(size_t number) {
  const std::filesystem::path folder = g_copies.File(std::to_string(getpid()) + "-" + std::to_string(number));
  std::filesystem::create_directory(folder);
  const std::filesystem::path library(BRENVIK_LIBRARY);
  const std::filesystem::path copy = folder / library.filename();
  std::filesystem::copy_file(library, copy);
  return copy.string();
}

}  // namespace

const LoadedModule& Module() {
  std::lock_guard lock(g_mutex);
  if (g_current != nullptr) return *g_current;
  // Loaded on first use in each case, as a process of its own would load it.
  static const bool newEachCase = (AtEveryCaseStart([] {
                                     std::lock_guard hold(g_mutex);
                                     g_current = nullptr;
                                   }),
                                   true);
  (void)newEachCase;
  const size_t number = Loaded().size();
  auto loaded = std::make_unique<LoadedModule>(number == 0 ? std::string(BRENVIK_LIBRARY) : FreshCopy(number));
  if (!loaded->ok()) throw std::runtime_error(loaded->error());
  Loaded().push_back(std::move(loaded));
  g_current = Loaded().back().get();
  return *g_current;
}

HRESULT CreateFromModule(REFCLSID clsid, REFIID riid, void** object) {
  return Module().CreateInstance(clsid, riid, object);
}

HRESULT LogInManager(const char16_t* user, IManager2** manager) {
  *manager = nullptr;
  IAuthorize* login = nullptr;
  HRESULT hr = CreateFromModule(CLSID_Manager, IID_IAuthorize, reinterpret_cast<void**>(&login));
  if (FAILED(hr)) return hr;
  CComBSTR sid(user), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
  BOOL accepted = 0;
  hr = login->Authorize(sid.m_str, gui.m_str, &accepted);
  if (SUCCEEDED(hr) && accepted == 0) hr = E_ACCESSDENIED;
  if (SUCCEEDED(hr)) hr = login->QueryInterface(IID_IManager2, reinterpret_cast<void**>(manager));
  login->Release();
  return hr;
}

}  // namespace testing_support
