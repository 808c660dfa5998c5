// The policy answers of the Filter object (IPolicyInfo): the GUIDs, flags, number and texts
// of one user's policy as get_PolicyInfo read them, and the policy's ports, terms,
// extensions, file types and processes, read from the database at every call.
//
// Every get_PolicyInfo hands out a face of its own (CPolicyInfo) over the policy it read, so
// what one caller's face shows never changes because another thread asked for another user.
// The Filter object's own IPolicyInfo face (QueryInterface) shows the policy of its last
// successful get_PolicyInfo, and before any the constructor's values.
//
// Free-threaded: the shown policy is never changed in place, only replaced whole, and each
// count or list call leases a session and a cipher of its own from the Filter's pool. A list
// checks the caller's array before it writes anything; one that fails writes no element
// (the strings it made are freed) and reports a count of 0.
#pragma once

#include <memory>
#include <mutex>

#include "database/filter_queries.h"
#include "filter/call_context_pool.h"
#include "interfaces/filter_interfaces.h"
#include "support/com_method.h"
#include "support/event_log_writer.h"

// The policy a face shows. `loaded` is false on a Filter object before its first
// get_PolicyInfo: the getters then answer the constructor's values and the lists fail, as
// there is no policy to list for.
struct ShownPolicy {
  FilterPolicyRecord policy;
  bool loaded = false;
};

// The constructor's values: every flag false except SafeSearchRedirect, ids and texts empty.
std::shared_ptr<const ShownPolicy> UnloadedPolicy();

class PolicyInfoAnswers : public IPolicyInfo {
 public:
  HRESULT get_GUID(GUID* pVal) override;
  HRESULT get_GUIDBase(GUID* pVal) override;
  HRESULT get_CountPorts(INT* nPorts) override;
  HRESULT GetPorts(INT* nPorts, INT* ports) override;
  HRESULT GetCountTerms(INT* nTerms) override;
  HRESULT GetTerms(INT* nItems, BSTR* terms) override;
  HRESULT GetCountExtensions(INT* nExtensions) override;
  HRESULT GetExtensions(INT* nItems, BSTR* extensions) override;
  HRESULT get_ViewBanner(VARIANT_BOOL* allow) override;
  HRESULT get_AllowCookies(VARIANT_BOOL* allow) override;
  HRESULT get_ViewHtmlInfo(VARIANT_BOOL* bEnable) override;
  HRESULT get_PostQuery(VARIANT_BOOL* allow) override;
  HRESULT get_ProcessingURL(VARIANT_BOOL* value) override;
  HRESULT get_DynamicFiltration(LONG* value) override;
  HRESULT get_ContentFiltering(VARIANT_BOOL* value) override;
  HRESULT get_TextOnBlockPage(BSTR* text) override;
  HRESULT get_UrlRedirect(BSTR* url) override;
  HRESULT get_StealthMode(VARIANT_BOOL* value) override;
  HRESULT GetCountFileTypes(INT* nFileTypes) override;
  HRESULT GetFileTypes(INT* nItems, _FILE_TYPE* fileTypes) override;
  HRESULT GetCountProcesses(ProcessesAccess access, INT* nItems) override;
  HRESULT GetProcesses(ProcessesAccess access, INT* nItems, BSTR* processes) override;
  HRESULT get_SafeSearchRedirect(VARIANT_BOOL* value) override;

 protected:
  // `pool` and `eventLog` are the Filter object's and outlive the answers.
  PolicyInfoAnswers(CallContextPool& pool, CEventLogWriter& eventLog, std::shared_ptr<const ShownPolicy> shown);
  ~PolicyInfoAnswers() = default;

  // The policy shown from now on.
  void Show(std::shared_ptr<const ShownPolicy> shown);
  std::shared_ptr<const ShownPolicy> Shown() const;

 private:
  template <typename Read>
  HRESULT Count(const MethodErrorPrefixes& prefixes, INT* out, Read&& read);
  template <typename Item, typename Read>
  HRESULT List(const MethodErrorPrefixes& prefixes, INT* nItems, Item* items, Read&& read);
  HRESULT Flag(VARIANT_BOOL* out, bool FilterPolicyRecord::*flag);
  HRESULT Text(BSTR* out, CString FilterPolicyRecord::*text);

  CallContextPool& pool_;
  CEventLogWriter& eventLog_;
  mutable std::mutex mutex_;  // guards the pointer; the policy it points to never changes
  std::shared_ptr<const ShownPolicy> shown_;
};

// The face one get_PolicyInfo hands out: one user's policy, as it was read. It holds its
// Filter object, whose pool and writer it uses, for as long as it lives.
class CPolicyInfo : public PolicyInfoAnswers {
 public:
  CPolicyInfo(IFilter2* owner, CallContextPool& pool, CEventLogWriter& eventLog,
              std::shared_ptr<const ShownPolicy> shown);
  CPolicyInfo(const CPolicyInfo&) = delete;
  CPolicyInfo& operator=(const CPolicyInfo&) = delete;

  void* InterfaceFor(REFIID riid);
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

 protected:
  ~CPolicyInfo() = default;

 private:
  ComPtr<IFilter2> owner_;
};
