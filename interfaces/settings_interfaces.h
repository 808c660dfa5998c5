// ISettings, the Manager's face for moving policies and lists in and out of the database: the
// policy exchange document (XML, root "policy" or "policies") and the black and white list
// text file. Its 24 methods in slot order; the retired ones answer a fixed result (S_OK, or
// E_FAIL for the log methods) for any arguments and read none of them.
#pragma once

#include "interfaces/guids.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/guid.h"

struct ISettings : IUnknown {
  // Loads the file as a document and hands its text to ImportFromString.
  virtual HRESULT ImportFromFile(BSTR filename, VARIANT_BOOL bUpdate, VARIANT_BOOL bSecond) = 0;
  virtual HRESULT ExportToFile(BSTR filename, VARIANT_BOOL bFlag) = 0;              // S_OK, retired
  virtual HRESULT ImportFromString(BSTR xmlText, VARIANT_BOOL bUpdate, VARIANT_BOOL bSecond) = 0;  // S_OK, retired
  virtual HRESULT ExportToString(BSTR* xmlText, VARIANT_BOOL bFlag) = 0;            // S_OK, retired
  virtual HRESULT ImportLogFromFile(BSTR filename, VARIANT_BOOL bAppend) = 0;       // E_FAIL
  virtual HRESULT ExportLogToFile(BSTR filename) = 0;                               // E_FAIL
  virtual HRESULT ImportLogFromString(BSTR xmlText, VARIANT_BOOL bAppend) = 0;      // E_FAIL
  virtual HRESULT ExportLogToString(BSTR* xmlText) = 0;                             // E_FAIL
  virtual HRESULT ImportWhiteListFromFile(BSTR filename, VARIANT_BOOL bUpdate) = 0;    // S_OK, retired
  virtual HRESULT ExportWhiteListToFile(GUID idPolicy, BSTR filename) = 0;            // S_OK, retired
  virtual HRESULT ImportWhiteListFromString(BSTR xmlText, VARIANT_BOOL bUpdate) = 0;  // S_OK, retired
  virtual HRESULT ExportWhiteListToString(GUID idPolicy, BSTR* xmlText) = 0;          // S_OK, retired
  virtual HRESULT ImportBlackListFromFile(BSTR filename, VARIANT_BOOL bUpdate) = 0;    // S_OK, retired
  virtual HRESULT ExportBlackListToFile(GUID idPolicy, BSTR filename) = 0;            // S_OK, retired
  virtual HRESULT ImportBlackListFromString(BSTR xmlText, VARIANT_BOOL bUpdate) = 0;  // S_OK, retired
  virtual HRESULT ExportBlackListToString(GUID idPolicy, BSTR* xmlText) = 0;          // S_OK, retired
  // Replaces both lists of the policy by the lines of the list text file.
  virtual HRESULT ImportListsFromFile(GUID idPolicy, BSTR filename) = 0;
  // Writes the policy's list entries without a time window to the list text file.
  virtual HRESULT ExportListsToFile(GUID idPolicy, BSTR filename) = 0;
  // ImportPolicyFromString of the document a file holds.
  virtual HRESULT ImportPolicyFromFile(BSTR filename, VARIANT_BOOL bUpdate) = 0;
  virtual HRESULT ExportPolicyToFile(GUID idPolicy, BSTR filename) = 0;  // S_OK, retired
  virtual HRESULT ExportAllPolicyToFile(BSTR filename) = 0;               // S_OK, retired
  // Imports every policy of the document in one transaction; with bUpdate VARIANT_TRUE a
  // policy that exists (the same "id") is overwritten, else it is left as it is.
  virtual HRESULT ImportPolicyFromString(BSTR xmlText, VARIANT_BOOL bUpdate) = 0;
  // The policy as a "policy" document; the empty text for a GUID no policy has.
  virtual HRESULT ExportPolicyToString(GUID idPolicy, BSTR* xmlText) = 0;
  virtual HRESULT ExportAllPolicyToString(BSTR* xmlText) = 0;  // S_OK, retired

 protected:
  ~ISettings() = default;
};
