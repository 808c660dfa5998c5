/*
 * Writes and removes the registry keys through which COM finds the module's classes, AppID and
 * type library. Both directions choose their root with RootFor and walk the same class table plus
 * kCompReg, so a key added to registration needs its counterpart in removal unless it lies below a
 * tree already deleted there. A registration that fails part way is undone by running the removal.
 */
#include "module/registration.h"

#include <dlfcn.h>

#include <string>

#include "module/class_table.h"
#include "interfaces/guids.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

struct Root {
  HKEY key;
  std::u16string classes;  // the Classes key below `key`
};

Root RootFor(bool perUser) {
  return perUser ? Root{HKEY_CURRENT_USER, u"Software\\Classes"} : Root{HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"};
}

// The path of this shared library, as its InprocServer32 names it.
std::u16string ModulePath() {
  // Looking up the function's own address finds the library that contains it, not the host
  // program; the bare file name is the fallback when the lookup fails.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return u"libbrenvik.so";
  return text::FromUtf8Lossy(info.dli_fname);
}

// Keeps the first error: once a write fails, later Set calls do nothing, so a caller can make a
// whole run of them and check result() once at the end.
class Writer {
 public:
  explicit Writer(const Root& root) : root_(root) {}

  // Sets a string value of Classes\path (the default value for an empty name).
  void Set(const std::u16string& path, const char16_t* name, const std::u16string& value) {
    if (result_ != ERROR_SUCCESS) return;
    CRegKey key;
    const std::u16string full = root_.classes + u"\\" + path;
    result_ = key.Create(root_.key, full.c_str(), KEY_WRITE);
    if (result_ != ERROR_SUCCESS) return;
    // The size is in bytes and includes the terminating null: "1.0" is (3 + 1) * 2 = 8 bytes.
    result_ = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  }
  LONG result() const { return result_; }

 private:
  // Only a reference, so the Root must outlive the writer.
  const Root& root_;
  LONG result_ = ERROR_SUCCESS;
};

// Links names and class id both ways. For Filter, trvservice.filter.1 and trvservice.filter each
// get a CLSID subkey, trvservice.filter also gets CurVer naming trvservice.filter.1, and the class
// key names both in return.
void RegisterCoclass(Writer& w, const CoclassEntry& c, const std::u16string& module) {
  const std::u16string clsid = GuidToRegistryString(*c.clsid);
  const std::u16string description = std::u16string(c.name) + u" Class";
  const std::u16string clsidKey = u"CLSID\\" + clsid;
  w.Set(c.progId, u"", description);
  w.Set(std::u16string(c.progId) + u"\\CLSID", u"", clsid);
  w.Set(c.versionIndependentProgId, u"", description);
  w.Set(std::u16string(c.versionIndependentProgId) + u"\\CLSID", u"", clsid);
  w.Set(std::u16string(c.versionIndependentProgId) + u"\\CurVer", u"", c.progId);
  w.Set(clsidKey, u"", description);
  w.Set(clsidKey, u"AppID", GuidToRegistryString(APPID_Brenvik));
  w.Set(clsidKey + u"\\ProgID", u"", c.progId);
  w.Set(clsidKey + u"\\VersionIndependentProgID", u"", c.versionIndependentProgId);
  w.Set(clsidKey + u"\\Programmable", u"", u"");
  w.Set(clsidKey + u"\\InprocServer32", u"", module);
  w.Set(clsidKey + u"\\InprocServer32", u"ThreadingModel", c.threadingModel);
  w.Set(clsidKey + u"\\TypeLib", u"", GuidToRegistryString(LIBID_BrenvikLib));
  w.Set(clsidKey + u"\\Version", u"", u"1.0");
}

// Registered by the module's script, but not served: it cannot be created.
const CoclassEntry kCompReg{&CLSID_CompReg, u"CompReg", u"trvservice.CompReg.1", u"trvservice.CompReg", u"Both", nullptr};

// The result is dropped because a key may well be absent, as when a registration stopped half way
// is being undone.
void DeleteTree(const Root& root, const std::u16string& path) {
  const std::u16string full = root.classes + u"\\" + path;
  RegDeleteTreeW(root.key, full.c_str());
}

}  // namespace

HRESULT RegisterModule(bool perUser) {
  const Root root = RootFor(perUser);
  const std::u16string module = ModulePath();
  Writer w(root);
  const std::u16string appId = GuidToRegistryString(APPID_Brenvik);
  w.Set(u"AppID\\" + appId, u"", u"Brenvik");
  w.Set(u"AppID\\libbrenvik.so", u"AppID", appId);
  for (const CoclassEntry& c : Coclasses()) RegisterCoclass(w, c, module);
  RegisterCoclass(w, kCompReg, module);
  const std::u16string typeLib = u"TypeLib\\" + GuidToRegistryString(LIBID_BrenvikLib) + u"\\1.0";
  w.Set(typeLib, u"", u"BrenvikLib");
  w.Set(typeLib + u"\\0\\win64", u"", module);
  w.Set(typeLib + u"\\FLAGS", u"", u"0");
  // The removal takes out the whole set of keys, including those an earlier successful
  // registration left under the same root.
  if (w.result() != ERROR_SUCCESS) {
    UnregisterModule(perUser);
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

HRESULT UnregisterModule(bool perUser) {
  const Root root = RootFor(perUser);
  // Deleting the three top keys of a class takes their subkeys along, such as InprocServer32 and
  // CurVer.
  auto drop = [&](const CoclassEntry& c) {
    DeleteTree(root, c.progId);
    DeleteTree(root, c.versionIndependentProgId);
    DeleteTree(root, u"CLSID\\" + GuidToRegistryString(*c.clsid));
  };
  for (const CoclassEntry& c : Coclasses()) drop(c);
  drop(kCompReg);
  DeleteTree(root, u"AppID\\" + GuidToRegistryString(APPID_Brenvik));
  DeleteTree(root, u"AppID\\libbrenvik.so");
  // Deletes the library's key itself, above the 1.0 key that registration writes, so no empty
  // parent stays behind.
  DeleteTree(root, u"TypeLib\\" + GuidToRegistryString(LIBID_BrenvikLib));
  return S_OK;
}
