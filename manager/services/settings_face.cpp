// ISettings: its 24 slots. The policy document and the list text file have bodies of their
// own (policy_import.cpp, policy_export.cpp, list_text_file.cpp); the retired slots answer
// their fixed result for any arguments, before a login too, and read none of them.
#include "manager/face_method.h"
#include "manager/services/settings_files.h"
#include "platform/format.h"
#include "platform/xml_document.h"

namespace {

constexpr const char16_t* kImportError = u"Ошибка импорта данных: ";
// The longest document text an import takes: as many UTF-16 units as a document file may
// have bytes.
constexpr UINT kMaxPolicyDocumentChars = kMaxXmlFileBytes / 2;

}  // namespace

std::optional<std::string> SettingsFilePath(BSTR filename) {
  const CString name = BstrText(filename);
  // A BSTR carries its own length and may hold a NUL in the middle; a path read up to its NUL
  // would name another file than the caller passed, so such a name is turned down whole.
  if (name.IsEmpty() || name.Find(u'\0') >= 0) return std::nullopt;
  return name.ToUtf8();
}

// Every failed load ends in E_FAIL; the error code only decides whether an entry with a reason is
// written too. Callers also come here with a document they never tried to load, when the file name
// gave no path.
HRESULT CManager::DocumentNotLoaded(const XmlDocument& document, const char16_t* prefix) {
  const char16_t* why = nullptr;
  switch (document.error()) {
    case XmlLoadError::kDoctype:
      why = u"the document has a DOCTYPE: documents with a DTD are refused";
      break;
    case XmlLoadError::kTooLarge:
      why = u"the document is larger than an import takes";
      break;
    case XmlLoadError::kNotAFile:
      why = u"the path names no regular file";
      break;
    case XmlLoadError::kEncoding:
      why = u"the document declares an encoding that is not known";
      break;
    // These cases leave `why` null, so the caller gets E_FAIL and no entry is written here. They
    // are listed instead of a default so that a compiler which checks enum switches can point out
    // a new error code.
    case XmlLoadError::kNone:
    case XmlLoadError::kNotWellFormed:
    case XmlLoadError::kRootCount:
    case XmlLoadError::kUnreadable:
      break;
  }
  if (why != nullptr) ReportError(CString(prefix) + why);
  return E_FAIL;
}

// S_OK says only that the file was found and loaded as XML: no setting changes. The two flags are
// unnamed because nothing reads them.
HRESULT CManager::ImportFromFile(BSTR filename, VARIANT_BOOL, VARIANT_BOOL) {
  // The login is tested before the name is looked at, so a logged-out caller gets kNotLoggedIn for
  // a bad name as well.
  if (!LoggedIn()) return kNotLoggedIn;
  return RunComEdge([&] {
    const std::optional<std::string> path = SettingsFilePath(filename);
    XmlDocument document;
    if (!path || !document.load(*path)) return DocumentNotLoaded(document, kImportError);
    // The string import it hands the document to is retired.
    return S_OK;
  });
}

HRESULT CManager::ImportPolicyFromFile(BSTR filename, VARIANT_BOOL bUpdate) {
  if (!LoggedIn()) return kNotLoggedIn;
  return RunComEdge([&] {
    const std::optional<std::string> path = SettingsFilePath(filename);
    XmlDocument document;
    // `!path` has to stand first: it keeps an empty optional from being dereferenced. An unusable
    // name therefore ends in E_FAIL here, while the list methods below answer E_INVALIDARG for the
    // same name.
    if (!path || !document.load(*path)) return DocumentNotLoaded(document, kImportError);
    return ImportPolicyDocument(document, bUpdate);
  });
}

HRESULT CManager::ImportPolicyFromString(BSTR xmlText, VARIANT_BOOL bUpdate) {
  if (!LoggedIn()) return kNotLoggedIn;
  return RunComEdge([&] {
    // SysStringLen counts UTF-16 units, not bytes, and gives 0 for a null BSTR. The test runs
    // before BstrText and the parser, so an oversized text is neither converted nor parsed; a text
    // of exactly the limit still goes on.
    if (SysStringLen(xmlText) > kMaxPolicyDocumentChars) {
      ReportError(CString(kImportError) + text::Format(u"the document has %u characters, more than the %u an import "
                                                       u"takes",
                                                       SysStringLen(xmlText), kMaxPolicyDocumentChars));
      return E_FAIL;
    }
    XmlDocument document;
    if (!document.loadXML(BstrText(xmlText))) return DocumentNotLoaded(document, kImportError);
    // From here the text takes the same way as a file's document, so both imports follow the same
    // rules for `bUpdate`.
    return ImportPolicyDocument(document, bUpdate);
  });
}

// A name that is no path names no file to read or write.
HRESULT CManager::ImportListsFromFile(GUID idPolicy, BSTR filename) {
  if (!LoggedIn()) return kNotLoggedIn;
  return RunComEdge([&] {
    const std::optional<std::string> path = SettingsFilePath(filename);
    // The optional is dereferenced only when it holds a path; otherwise E_INVALIDARG is returned
    // and no file is touched.
    return path ? ImportListsFromTextFile(idPolicy, *path) : E_INVALIDARG;
  });
}

HRESULT CManager::ExportListsToFile(GUID idPolicy, BSTR filename) {
  if (!LoggedIn()) return kNotLoggedIn;
  return RunComEdge([&] {
    const std::optional<std::string> path = SettingsFilePath(filename);
    return path ? ExportListsToTextFile(idPolicy, *path) : E_INVALIDARG;
  });
}

// The retired slots.
HRESULT CManager::ExportToFile(BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::ImportFromString(BSTR, VARIANT_BOOL, VARIANT_BOOL) { return S_OK; }
// S_OK comes back with the output pointer unwritten, as in the other string exports below, so a
// caller must set its BSTR to null before the call if it reads or frees it afterwards.
HRESULT CManager::ExportToString(BSTR*, VARIANT_BOOL) { return S_OK; }
// The four log slots take their result from Retired() and the other retired slots answer S_OK; a
// client can tell the two groups apart only if those results differ, so keep each slot's own
// answer.
HRESULT CManager::ImportLogFromFile(BSTR, VARIANT_BOOL) { return Retired(); }
HRESULT CManager::ExportLogToFile(BSTR) { return Retired(); }
HRESULT CManager::ImportLogFromString(BSTR, VARIANT_BOOL) { return Retired(); }
HRESULT CManager::ExportLogToString(BSTR*) { return Retired(); }
HRESULT CManager::ImportWhiteListFromFile(BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::ExportWhiteListToFile(GUID, BSTR) { return S_OK; }
HRESULT CManager::ImportWhiteListFromString(BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::ExportWhiteListToString(GUID, BSTR*) { return S_OK; }
HRESULT CManager::ImportBlackListFromFile(BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::ExportBlackListToFile(GUID, BSTR) { return S_OK; }
HRESULT CManager::ImportBlackListFromString(BSTR, VARIANT_BOOL) { return S_OK; }
HRESULT CManager::ExportBlackListToString(GUID, BSTR*) { return S_OK; }
HRESULT CManager::ExportPolicyToFile(GUID, BSTR) { return S_OK; }
HRESULT CManager::ExportAllPolicyToFile(BSTR) { return S_OK; }
HRESULT CManager::ExportAllPolicyToString(BSTR*) { return S_OK; }
