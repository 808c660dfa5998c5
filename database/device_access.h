// The device rules in force on this machine: every device rule of the database, for each
// user its policy reaches (LoadAllDevices), is an entry in the access list of its device
// node. The restrictions object (after it changed the rules) and the filter object
// (IFilter2::UpdateAllDevices) both bring the access lists in line through
// UpdateDeviceAccess; passes run one at a time on the machine.
//
// What this system applied is kept on record in the state folder (device_rules.db): for
// each device path and account, the rights the account had there before. Lifting gives
// those back, so an entry that was there before a rule survives the rule's lift, and an
// access list that no rule of this system changed is never touched. The record is written
// before an access list changes and dropped only after it was given back, so a pass that
// dies half way leaves a record that the next pass completes from.
//
// A rule is stored under any absolute name its writer gives (RequireDeviceRulePath refuses
// the others) and applied to the character or block device that name reaches at the time of
// a pass, symbolic links followed (FindDeviceNode); the record keeps the node's own path. A
// name that reaches none (an unplugged disk, a file, a folder) is skipped and named, and a
// later pass applies the rule once its node is there. So is a name whose way passes a folder
// or link that others than root may change: they could point it at any node. No access list
// of anything but a device node is ever changed, and an entry on record is given back only
// through folders root alone may change (else it stays on record, not lifted).
#pragma once

#include <list>
#include <string_view>
#include <vector>

#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/security.h"
#include "support/session.h"

struct DeviceAccessFailure {
  DeviceAccessRecord entry;
  DWORD error;  // the Win32 error of the step that failed
};

// A rule whose name reaches no device node now, and what it reaches instead.
struct SkippedDeviceRule {
  DeviceAccessRecord rule;
  DeviceNodeLookup found;  // never kDeviceNode
};

// What one pass did, in the order it did it.
struct DeviceAccessPass {
  std::vector<DeviceAccessRecord> changed;      // lifted (by the node's path) or applied (by the rule's name)
  std::vector<SkippedDeviceRule> skipped;       // rules without a device node now
  std::vector<DeviceAccessFailure> notApplied;  // rules whose entry could not be written
  std::vector<DeviceAccessFailure> notLifted;   // entries on record that could not be given back (kept on record)
};

// Lifts what is on record and no rule asks for any more, then applies every rule whose name
// reaches a device node, in the order of LoadAllDevices on `session` (so a caller's
// uncommitted rules count). Throws ExceptionDB or ExceptionCrypto when the rules cannot be
// read (nothing changed then) or the record cannot be written (`pass` says what changed
// before).
void UpdateDeviceAccess(CSessionWrapper& session, CFieldCipher& cipher, DeviceAccessPass& pass);

// Refuses a rule name that can never reach a device node, an empty or relative one:
// ExceptionDB(E_INVALIDARG), one error record naming it and why, after `context` (what holds
// the rule, for a writer of many). Nothing is written before the refusal.
void RequireDeviceRulePath(const CString& path, std::u16string_view context = {});

// "path (SID), path (SID)" for an event-log entry (S-1-5-4, the Interactive group, for an
// empty account), with the Win32 error after each failure's entry.
CString DescribeDeviceEntries(const std::vector<DeviceAccessRecord>& entries);
CString DescribeDeviceEntries(const std::vector<DeviceAccessFailure>& failures);
// The warning entry of a pass that left rules not in force ("Правила устройств не в силе.",
// then the rules skipped, by why, what was not applied and what was not lifted); empty after
// a pass that left none.
CString DescribeRulesNotInForce(const DeviceAccessPass& pass);
// The same entry for the rules skipped alone; empty when the pass skipped none.
CString DescribeSkippedRules(const DeviceAccessPass& pass);
