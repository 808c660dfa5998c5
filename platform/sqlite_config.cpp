/*
 * Turns SQLite's memory statistics off on the first call only.
 */
#include "platform/sqlite_config.h"

#include <sqlite3.h>

#include <mutex>

void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
