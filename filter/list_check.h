// The whole-address check of an address in normal form (database/normal_address.h) against
// a policy's local black and white list, every row read in normal form too: an exact entry
// first (stored as the address, looked up by its cipher text, or stored in another form that
// reads as it), then the wildcard entries (a star at the start, the end or both) in row
// order, from the policy's entries as the process keeps them for the state of the lists
// (database/list_entries.h). A wildcard entry matches an address whose host is an IPv4
// literal in either spelling, with the host's reverse name or dotted (DottedIpv4Spelling), so
// that an entry over an address range ("1.2.3.*") covers the addresses in it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "database/database_changes.h"
#include "database/encrypted_text_cache.h"
#include "database/list_entries.h"
#include "database/normal_address.h"
#include "database/url_lists.h"
#include "database/url_types.h"
#include "interfaces/filter_interfaces.h"
#include "support/field_cipher.h"
#include "support/session.h"

// What a whole-address check works with besides its session: the cipher, the caller's
// cipher-text cache, the kept entries of the lists, and the state the caller's look found
// (`made` read before it, `current` after it, inside the session's read transaction).
struct ListCheckContext {
  CSessionWrapper& session;
  CFieldCipher& cipher;
  EncryptedTextCache& texts;
  ListEntriesStore& lists;
  uint32_t database;
  StateStamp made;
  StateStamp current;
  // What the session's look saw; its header, read before the transaction's snapshot, lets
  // kept list entries serve a new state in which nothing was committed. None: unknown.
  const ConnectionWatch* watch = nullptr;
  // Called before the first statement, for a caller that begins its read transaction only
  // when it needs one; none for a caller whose transaction is open.
  std::function<void()> needDatabase = nullptr;
};

// Which pass found the row that decided.
enum class ListMatch { kNone, kExact, kWildcard };

// The list type of a matching row decides: exact -1 gives 12 (blocked), 0 gives 13
// (allowed); wildcard -1 gives 18, 0 gives 19; any other type t is written as it is.
// The user's form takes the policy as the user's facts give it (UserFacts::listCheckPolicy):
// no policy matches nothing.
ListMatch CheckListUrlByUser(const QEB::OLEDB::SqliteValue& policy, const NormalAddress& address,
                             _CHECK_PARAMS& params, const ListCheckContext& context);
ListMatch CheckListUrlByPolicy(int32_t policyId, const NormalAddress& address, _CHECK_PARAMS& params,
                               const ListCheckContext& context);

// The entries of a policy as the user's facts give it: kept per state for an id, read for
// the call otherwise; null for no policy (NULL). Throws ExceptionDB.
std::shared_ptr<const PolicyListEntries> ListEntriesOfPolicy(const QEB::OLEDB::SqliteValue& policy,
                                                             const ListCheckContext& context);

// Presets of a check's answer: allowed, logged, decided on known data, type 5.
void PresetCheckParams(_CHECK_PARAMS& params);
