#include "module/class_table.h"

#include "filter/filter.h"
#include "filter/logs.h"
#include "interfaces/guids.h"
#include "manager/manager.h"
#include "module/module.h"
#include "platform/com_object.h"
#include "systemproperty/system_property.h"

namespace {

// Every object is made with the process's objects of the module context, as a reference set
// (ObjectServices) its constructor keeps; a class that needs fewer takes what it needs from it.
HRESULT CreateFilter(REFIID riid, void** object) {
  return CreateComObject<CFilter>(riid, object, TheModuleContext().services());
}
HRESULT CreateLogs(REFIID riid, void** object) {
  return CreateComObject<CLogs>(riid, object, TheModuleContext().services());
}
HRESULT CreateManager(REFIID riid, void** object) {
  return CreateComObject<CManager>(riid, object, TheModuleContext().services());
}
HRESULT CreateSystemProperty(REFIID riid, void** object) {
  return CreateComObject<CSystemProperty>(riid, object, TheModuleContext().services());
}

// Classes are added here as they are built.
const CoclassEntry kCoclasses[] = {
    {&CLSID_Filter, u"Filter", u"trvservice.filter.1", u"trvservice.filter", u"Both", CreateFilter},
    {&CLSID_Logs, u"Logs", u"trvservice.logs.1", u"trvservice.logs", u"Both", CreateLogs},
    {&CLSID_Manager, u"Manager", u"trvservice.manager.1", u"trvservice.manager", u"Apartment", CreateManager},
    {&CLSID_SystemProperty, u"SystemProperty", u"trvservice.system.1", u"trvservice.system", u"Both",
     CreateSystemProperty},
};

}  // namespace

std::span<const CoclassEntry> Coclasses() { return kCoclasses; }

const CoclassEntry* FindCoclass(REFCLSID clsid) {
  for (const CoclassEntry& c : kCoclasses) {
    if (*c.clsid == clsid) return &c;
  }
  return nullptr;
}
