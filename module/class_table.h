// The coclasses the module serves and registers.
#pragma once

#include <span>

#include "platform/class_factory.h"

struct CoclassEntry {
  const CLSID* clsid;
  const char16_t* name;           // "Filter" gives the description "Filter Class"
  const char16_t* progId;         // "trvservice.filter.1"
  const char16_t* versionIndependentProgId;
  const char16_t* threadingModel;  // "Both", "Apartment"
  // Null for a class that is registered but cannot be created.
  HRESULT (*create)(REFIID riid, void** object);
};

std::span<const CoclassEntry> Coclasses();
const CoclassEntry* FindCoclass(REFCLSID clsid);
