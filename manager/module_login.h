// The module ids of the login and how the login names modules in its entries.
//
// A module id is a credential: an entry names a module of the product by its name, any
// other id by ModuleFingerprint alone.
#pragma once

#include <vector>

#include "platform/cstring.h"

struct BuiltInModule {
  const char16_t* name;  // "FILTER", "SERVICE GMB THREAD", "TRAY", "GUI", "INIT"
  CString id;            // its setting's value
};

// The five modules, in the order FILTER, SERVICE GMB THREAD, TRAY, GUI, INIT, with their
// ids as configured now.
std::vector<BuiltInModule> ReadBuiltInModules();

// The name of the module whose id equals `progId` exactly, else a copy of the id.
CString ModuleNameFromProgId(const CString& progId);
// True when `progId` is the id of GUI, FILTER, SERVICE GMB THREAD or TRAY (INIT needs the
// database's list as well). An empty id is nobody's.
bool IsAcceptedBuiltInId(const CString& progId);
// "#" and the first 8 hexadecimal digits of the SHA-256 of the id's UTF-8 text: enough to
// tell ids apart in the log, too little to log in with.
CString ModuleFingerprint(const CString& progId);
// How entries name the module of `progId`: its name, or its fingerprint.
CString ModuleLogName(const CString& progId);
