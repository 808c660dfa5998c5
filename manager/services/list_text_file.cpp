// ISettings' list text file: a policy's black and white lists as 8-bit text in the ANSI code
// page (platform/code_page.h), one entry a line: "-," and the address for a black entry,
// "+," for a white one, each line ending in CR LF, the black lines first. Entries with a time
// window are not written.
//
// The import replaces both lists, timed entries included, by the file's lines: a line is cut
// at its first ","; a sign of exactly "+" (blanks around it dropped) makes a white entry,
// any other sign a black one; a line without a comma is no entry. Each address takes the
// one stored form every list writer gives it (database/list_entry.h).
#include <cstring>
#include <string>
#include <vector>

#include "database/list_entry.h"
#include "database/policy_rows.h"
#include "database/url_lists.h"
#include "manager/face_method.h"
#include "manager/services/import_report.h"
#include "manager/services/policy_url_list.h"
#include "platform/code_page.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/xml_document.h"

namespace {

constexpr const char16_t* kImportError = u"Ошибка импорта данных: ";
constexpr const char16_t* kExportError = u"Ошибка экспорта данных: ";
// The largest list file the import reads.
constexpr size_t kMaxListFileBytes = kMaxXmlFileBytes;

constexpr char16_t kBlackSign = u'-';
constexpr char16_t kWhiteSign = u'+';

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void ThrowUnknownCodePage() {
  ThrowWriteRefused(E_FAIL, text::Format(u"the code page \"%s\" is not known", code_page::Name()));
}

// A file that could not be read or written whole: its HRESULT, the reason in the error record.
void RequireDone(const FileResult& result, const std::string& path, const char16_t* what) {
  switch (result.outcome) {
    case FileOutcome::kDone:
      return;
    case FileOutcome::kNotRegular:
      ThrowWriteRefused(E_INVALIDARG, text::Format(u"\"%s\" names no regular file", path));
    case FileOutcome::kTooLarge:
      ThrowWriteRefused(E_INVALIDARG, text::Format(u"the file \"%s\" is larger than the %u bytes a list import "
                                                   u"reads",
                                                   path, static_cast<unsigned>(kMaxListFileBytes)));
    case FileOutcome::kFailed:
      ThrowWriteRefused(HRESULT_FROM_WIN32(static_cast<LONG>(Win32ErrorFromErrno(result.error))),
                        text::Format(u"the file \"%s\" %s: %s", path, what, std::strerror(result.error)));
  }
}

}  // namespace

HRESULT CManager::ExportListsToTextFile(const GUID& policy, const std::string& path) {
  return RunFaceMethod({kExportError, kExportError, kExportError}, OnFailure::kNothing, [&]() -> HRESULT {
    const int32_t policyId = GetPolicyIdByGuid(policy, session_, cipher_);
    if (policyId < 1) return E_FAIL;
    std::u16string text;
    for (const auto& [type, sign] : {std::pair{kBlackList, kBlackSign}, std::pair{kWhiteList, kWhiteSign}}) {
      const PolicyUrlList entries(*this, policyId, type, CountPolicyUrlList(session_, cipher_, type, policyId));
      for (const LIST_URL& entry : entries.items()) {
        if (entry.m_startTime != 0.0 || entry.m_stopTime != 0.0) continue;
        text += sign;
        text += u',';
        text += BstrText(entry.m_url).str();
        text += u"\r\n";
      }
    }
    // Nothing to write leaves the file as it is.
    if (text.empty()) return S_OK;
    std::string bytes;
    if (!code_page::FromUtf16(text, &bytes)) ThrowUnknownCodePage();
    RequireDone(WriteRegularFile(path, bytes), path, u"cannot be written");
    return S_OK;
  });
}

HRESULT CManager::ImportListsFromTextFile(const GUID& policy, const std::string& path) {
  return RunFaceMethod({kImportError, kImportError, kImportError}, OnFailure::kRollBack, [&]() -> HRESULT {
    const int32_t policyId = GetPolicyIdByGuid(policy, session_, cipher_);
    if (policyId < 1) return E_FAIL;
    std::string bytes;
    RequireDone(ReadRegularFile(path, kMaxListFileBytes, &bytes), path, u"cannot be read");
    std::u16string text;
    if (!code_page::ToUtf16(bytes, &text)) ThrowUnknownCodePage();

    // The entries of each list in the order of their lines, all checked before any is written.
    std::vector<CComBSTR> black;
    std::vector<CComBSTR> white;
    ImportReport report;
    const std::u16string_view all(text);
    int line = 0;
    for (size_t start = 0; start < all.size();) {
      const size_t end = std::min(all.find(u'\n', start), all.size());
      const std::u16string_view content = all.substr(start, end - start);
      start = end + 1;
      ++line;
      const size_t comma = content.find(u',');
      if (comma == std::u16string_view::npos) {
        if (!Trim(content).empty()) {
          report.Skip(IMPORT_S_LINE_WITHOUT_COMMA, static_cast<DWORD>(line),
                      text::Format(u"the line %d of \"%s\" has no comma", line, path));
        }
        continue;
      }
      const std::u16string_view url = Trim(content.substr(comma + 1));
      const ListEntry entry = ListEntryStoredForm(CString(url));
      if (const char16_t* why = ListEntryRefusal(entry.form)) {
        ThrowWriteRefused(E_INVALIDARG, text::Format(u"the line %d of \"%s\": %s", line, path, why));
      }
      // An empty address is no entry: it could never match.
      if (entry.form == ListEntryForm::kEmpty) {
        report.Skip(IMPORT_S_LINE_WITHOUT_ADDRESS, static_cast<DWORD>(line),
                    text::Format(u"the line %d of \"%s\" has no address after its comma", line, path));
        continue;
      }
      std::vector<CComBSTR>& list = Trim(content.substr(0, comma)) == std::u16string_view(u"+") ? white : black;
      list.emplace_back(url);
      if (list.back().m_str == nullptr) throw std::bad_alloc();
    }

    session_.BeginTrans();
    {
      OLEDBCryptoRecordTable<CListUrlAccessor> rows(&session_, &cipher_);
      DeleteAllPolicyUrls(rows, policyId);
    }
    for (const auto& [type, texts] : {std::pair{kBlackList, &black}, std::pair{kWhiteList, &white}}) {
      std::vector<LIST_URL> items;
      for (const CComBSTR& t : *texts) items.push_back(LIST_URL{t.m_str, 0.0, 0.0});
      WritePolicyUrlList(static_cast<INT>(items.size()), items.data(), policyId, type);
    }
    session_.CommitTrans();
    const auto stored = static_cast<DWORD>(black.size() + white.size());
    report.Count(IMPORT_S_ENTRIES_STORED, stored, text::Format(u"entries stored: %u", stored));
    report.Leave();
    return S_OK;
  });
}
