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
// Rules name device nodes only, by their normal absolute path (CheckDeviceNodePath): the
// writers refuse anything else with RequireDeviceRulePath, and a stored rule that names
// anything else is never applied.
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

// What one pass did, in the order it did it.
struct DeviceAccessPass {
  std::vector<DeviceAccessRecord> changed;      // lifted or applied
  std::vector<DeviceAccessFailure> notApplied;  // rules whose entry could not be written
  std::vector<DeviceAccessFailure> notLifted;   // entries on record that could not be given back (kept on record)
};

// Lifts what is on record and no rule asks for any more, then applies every rule that names
// a device node, in the order of LoadAllDevices on `session` (so a caller's uncommitted
// rules count). Throws ExceptionDB or ExceptionCrypto when the rules cannot be read (nothing
// changed then) or the record cannot be written (`pass` says what changed before).
void UpdateDeviceAccess(CSessionWrapper& session, CFieldCipher& cipher, DeviceAccessPass& pass);

// Refuses a rule path that is no device node: ExceptionDB(E_INVALIDARG), one error record
// naming the path and why, after `context` (what holds the rule, for a writer of many).
// Nothing is written before the refusal.
void RequireDeviceRulePath(const CString& path, std::u16string_view context = {});

// "path (SID), path (SID)" for an event-log entry (S-1-5-4, the Interactive group, for an
// empty account), with the Win32 error after each failure's entry.
CString DescribeDeviceEntries(const std::vector<DeviceAccessRecord>& entries);
CString DescribeDeviceEntries(const std::vector<DeviceAccessFailure>& failures);
// The warning entry of a pass that left rules not in force ("Правила устройств не в силе.",
// then what was not applied and what was not lifted); empty after a pass that left none.
CString DescribeRulesNotInForce(const DeviceAccessPass& pass);
