// What the URL checks of a process keep from one check to the next, each for one state of
// the database (database/database_changes.h): the answers, the policy facts of users, the
// hosts that no row names, the entries of the lists that the whole-address check reads, and
// the rows the decision reads (database/decision_index.h). Owned by the process's objects
// (categoryclient/object_services.h) and shared by its Filter objects.
#pragma once

#include "database/absent_hosts.h"
#include "database/database_changes.h"
#include "database/decision_index.h"
#include "database/list_entries.h"
#include "database/user_facts.h"
#include "database/verdict_cache.h"

struct CheckCaches {
  explicit CheckCaches(DatabaseChanges& changes) : verdicts(changes), absentHosts(changes) {}
  CheckCaches(const CheckCaches&) = delete;
  CheckCaches& operator=(const CheckCaches&) = delete;

  VerdictCache verdicts;
  UserFactsCache users;
  AbsentHosts absentHosts;
  ListEntriesStore lists;
  DecisionIndexStore index;
};
