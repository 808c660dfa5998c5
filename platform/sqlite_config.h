// Process-wide settings of the SQLite library, made before its first use in the process:
// memory statistics off, since their global mutex makes every allocation of every
// connection wait for the others. A process that used SQLite before keeps its settings.
#pragma once

void ConfigureSqlite();
