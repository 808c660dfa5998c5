/*
 * Checks the loaded COM library from outside: what its registration writes to the registry and
 * takes away again, and which classes it hands out a factory for. The registration tests call the
 * module first and then read the keys back through ReadString, which turns a missing key or value
 * into a marker text that compares like any other. Nothing resets the registry between the steps
 * of a test, so each reading depends on the install or uninstall call before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/guids.h"
#include "platform/registry.h"
#include "testing/loaded_module.h"

namespace {

using testing_support::Module;

std::u16string ReadString(HKEY root, const std::u16string& path, const char16_t* name) {
  CRegKey key;
  if (key.Open(root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return u"<none>";
  char16_t buffer[512] = {};
  // Offers 1022 of the 1024 bytes, so the last character of the zeroed buffer stays zero and the
  // text ends even when the stored value has no terminator.
  DWORD size = sizeof buffer - 2;
  const LONG r = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  return r == ERROR_SUCCESS ? std::u16string(buffer) : u"<none>";
}

TEST(Module, RegistersItsClassesForTheMachineAndForOneUser) {
  ASSERT_EQ(Module().RegisterServer(), S_OK);
  const std::u16string clsid = u"SOFTWARE\\Classes\\CLSID\\" + GuidToRegistryString(CLSID_Filter);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, clsid + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_NE(ReadString(HKEY_LOCAL_MACHINE, clsid + u"\\InprocServer32", u"").find(u"libbrenvik.so"),
            std::u16string::npos);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\trvservice.filter.1\\CLSID", u""),
            GuidToRegistryString(CLSID_Filter));
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\trvservice.filter\\CurVer", u""),
            u"trvservice.filter.1");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToRegistryString(CLSID_Filter), u""), u"Filter Class");

  // The same call installs for the current user with true and removes with false; the two readings
  // see the key come and go.
  ASSERT_EQ(Module().Install(true, u"user"), S_OK);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Classes\\trvservice.filter.1", u""), u"Filter Class");
  ASSERT_EQ(Module().Install(false, u"user"), S_OK);
  EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Classes\\trvservice.filter.1", u""), u"<none>");

  ASSERT_EQ(Module().UnregisterServer(), S_OK);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, clsid, u""), u"<none>");
}

TEST(Module, RegistersTheManagerApartmentThreadedUnderItsProgIds) {
  ASSERT_EQ(Module().RegisterServer(), S_OK);
  const std::u16string clsid = GuidToRegistryString(CLSID_Manager);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"trvservice.manager.1\\CLSID", u""), clsid);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"trvservice.manager\\CurVer", u""), u"trvservice.manager.1");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + clsid, u""), u"Manager Class");
}

TEST(Module, ServesOnlyItsClassesAndChecksItsArguments) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(Module().GetClassObject(CLSID_CompReg, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE) << "registered but not creatable";
  EXPECT_EQ(Module().GetClassObject(GUID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(Module().GetClassObject(CLSID_Filter, IID_IClassFactory, nullptr), E_POINTER);
  // No call above handed out a factory, so nothing keeps the library loaded.
  EXPECT_EQ(Module().CanUnloadNow(), S_OK);
}

}  // namespace
