// What the Manager benchmarks share: a Manager logged in as the administration program on
// the database made last, and one session per table size, made on first use.
#pragma once

#include <map>
#include <memory>

#include "manager/manager.h"
#include "platform/com_object.h"
#include "testing/process_objects.h"

namespace bench_support {

// The process's database settings are loaded again first, so that each session works on the
// database made for it and not on the one of the session made before. The caller releases
// the object.
inline IManager2* LoggedInManager() {
  testing_support::Services().databaseSettings.Load();
  IManager2* manager = nullptr;
  CreateComObject<CManager>(IID_IManager2, reinterpret_cast<void**>(&manager), testing_support::Services());
  CComBSTR admin(u"S-1-5-21-1-2-3-500"), gui(u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12");
  BOOL accepted = 0;
  static_cast<IAuthorize*>(static_cast<CManager*>(manager))->Authorize(admin.m_str, gui.m_str, &accepted);
  return manager;
}

// The session of `rows`, kept for the life of the process.
template <class Session>
Session& SessionFor(int rows) {
  static std::map<int, std::unique_ptr<Session>> sessions;
  auto& s = sessions[rows];
  if (!s) s = std::make_unique<Session>(rows);
  return *s;
}

}  // namespace bench_support
