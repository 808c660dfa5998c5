// The report an import of the settings face leaves for its caller (interfaces/settings_report.h):
// its facts are gathered while the import runs and left in the thread's error object once the
// import is committed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "interfaces/guids.h"
#include "interfaces/settings_report.h"
#include "platform/error_info.h"

class ImportReport {
 public:
  // A count (IMPORT_S_POLICIES_IMPORTED, ...), reported before every skip.
  void Count(HRESULT what, DWORD number, std::u16string words) { counts_.push_back(Fact(what, number, std::move(words))); }
  // A part of the document that stored nothing (IMPORT_S_POLICY_EXISTS, ...), in document order.
  void Skip(HRESULT what, DWORD number, std::u16string words) { skips_.push_back(Fact(what, number, std::move(words))); }
  // Makes the facts the thread's error object, once the import is committed.
  void Leave() const {
    std::vector<ErrorRecord> all = counts_;
    all.insert(all.end(), skips_.begin(), skips_.end());
    SetThreadErrorRecords(std::move(all));
  }

 private:
  static ErrorRecord Fact(HRESULT what, DWORD number, std::u16string words) {
    ErrorRecord record;
    record.guid = IID_ISettings;
    record.source = kImportReportSource;
    record.description = std::move(words);
    record.hr = what;
    record.minor = number;
    return record;
  }

  std::vector<ErrorRecord> counts_;
  std::vector<ErrorRecord> skips_;
};
