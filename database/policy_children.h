// The rows a policy owns in the per-policy tables, copied to a new policy or removed with
// the policy. Both run on the caller's session inside the caller's transaction and throw
// what the database throws; the caller rolls back.
#pragma once

#include <cstdint>

#include "support/record_set.h"

// Copies the base policy's work times, list entries, category, port and extension links,
// time limits, traffic limits, processes, devices and Windows restrictions to the new
// policy, one INSERT ... SELECT per table (new row ids where the table has them). The file
// types of a policy are not copied.
void CopyPolicyChildRows(CSessionWrapper& session, CFieldCipher& cipher, int32_t newPolicyId, int32_t basePolicyId);

// Removes the policy: its rows in every per-policy table, its name and description strings
// (where no other policy names them), and its row; its groups fall back to `defaultPolicyId`.
void DeletePolicyRows(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId, int32_t defaultPolicyId);
