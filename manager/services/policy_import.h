// The import of the "policy" elements of one policy exchange document (policy_document.h):
// each makes the database hold that policy, its row, names, standby settings, Windows
// restrictions and every list under it, on the Manager's session and inside the transaction
// the caller holds for the whole document.
//
// An element is skipped, writing nothing, when it has no usable "id", when its policy exists
// and overwriting is not asked for, or when its "known" or "unknown" action is 0 or less.
// Values that are merely not recognised take their defaults; numbers read as _wtoi reads
// them, action ids as given. Anything the import refuses (an enumeration word it does not
// know in any case, a port or extension item without its value, a device rule whose name is
// no absolute path) throws ExceptionDB(E_INVALIDARG) naming the element, and the caller
// rolls the whole document back. Database and cipher failures throw as they come.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces/manager_interfaces.h"
#include "platform/cstring.h"
#include "platform/guid.h"
#include "platform/xml_document.h"
#include "support/field_cipher.h"
#include "support/session.h"

class CManager;
struct NewPolicyDefaults;

// The work times of an element as the import keeps them: days outside 0 to 6 dropped, starts
// below 0 and ends past 86400 clamped, and of two windows of one day that overlap (one's
// start or end strictly inside the other, or the same start, or the same end) the shorter
// one dropped, the later of two of one length.
void NormalizeWorkTimes(std::vector<WORKTIME>& times);

// What became of one "policy" element: stored as a new policy or over an existing one, or
// skipped, for one of the reasons above.
enum class ElementOutcome { kImported, kUpdated, kWithoutId, kExists, kWithoutAction };

class PolicyImport {
 public:
  // `language` is the one texts handed in are stored in; `defaults` give the switches an
  // element leaves out.
  PolicyImport(CManager& manager, CSessionWrapper& session, CFieldCipher& cipher, int32_t language,
               const NewPolicyDefaults& defaults);

  // Reads the service-port and extension catalogues that the items are looked up in; the
  // document's own writes never change them.
  void LoadCatalogues();

  // Imports the element, the `position`th policy of the document (for the messages); the
  // policy whose "id" is `defaultPolicy` becomes the default. With `update` VARIANT_TRUE an
  // existing policy is overwritten and noted in updatedPolicies() before anything is read
  // from the element. What became of the element.
  ElementOutcome ImportPolicyElement(const XmlNode& element, int position, const GUID& defaultPolicy,
                                     VARIANT_BOOL update);

  // The ids of the existing policies that the import was allowed to overwrite.
  const std::vector<int32_t>& updatedPolicies() const { return updated_; }
  // Whether a policy's process or device rules were replaced.
  bool processRulesChanged() const { return processRulesChanged_; }
  bool deviceRulesChanged() const { return deviceRulesChanged_; }

 private:
  // The child lists, in the order the element import runs them.
  void ImportPolicyCategories(const XmlNode& element, int32_t policyId, bool existed);
  void ImportPolicyPortsAndExtensions(const XmlNode& element, int32_t policyId, bool replace);
  void ImportPolicyWorkTimes(const XmlNode& element, int32_t policyId);
  void ImportPolicyUrlLists(const XmlNode& element, int32_t policyId);
  void ImportPolicyTrafficLimits(const XmlNode& element, int32_t policyId, bool existed);
  void ImportPolicyTimeLimits(const XmlNode& element, int32_t policyId, bool existed);
  void ImportPolicyProcesses(const XmlNode& element, int32_t policyId);
  void ImportPolicyDevices(const XmlNode& element, int32_t policyId);

  // The element's rows of a rule table, by the steps processes and devices share.
  template <class Accessor>
  bool ImportPolicyRules(const XmlNode& element, int32_t policyId, bool devices);

  // Throws the refusal of `what`, after the element's name.
  [[noreturn]] void Refuse(const std::u16string& what) const;

  CManager& manager_;
  CSessionWrapper& session_;
  CFieldCipher& cipher_;
  const int32_t language_;
  const NewPolicyDefaults& defaults_;

  // The catalogues by value: the lowest id of each port number and extension text, and
  // the first category of each code in its decimal text (read when first needed).
  std::unordered_map<int32_t, int32_t> portIds_;
  std::unordered_map<std::u16string, int32_t> extensionIds_;
  std::optional<std::unordered_map<std::u16string, int32_t>> categoryIds_;

  // "the policy {...} (policy 2 of the document)", for the refusals.
  CString element_;
  std::vector<int32_t> updated_;
  bool processRulesChanged_ = false;
  bool deviceRulesChanged_ = false;
};
