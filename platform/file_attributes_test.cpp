/*
 * Takes one file through writable, read-only and writable again by changing its mode, then asks
 * about a folder, a missing file and an empty path.
 */
#include "platform/file_attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/hresult.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "testing/temp_folder.h"

namespace {

std::u16string Wide(const std::string& s) { return text::FromUtf8Lossy(s); }

TEST(FileAttributes, TellMissingReadOnlyAndWritableFilesApart) {
  testing_support::TempFolder folder;
  const std::string file = folder.File("policy.db");
  std::ofstream(file) << "x";

  EXPECT_EQ(GetFileAttributesW(Wide(file).c_str()), FILE_ATTRIBUTE_NORMAL);
  // Read-only is the mode's mark, whoever asks (root included).
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(GetFileAttributesW(Wide(file).c_str()), FILE_ATTRIBUTE_READONLY);
  // 0640 leaves the owner's write bit set, and one write bit is enough to drop the read-only mark.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(GetFileAttributesW(Wide(file).c_str()), FILE_ATTRIBUTE_NORMAL);

  // Masked, because a folder without write bits would carry READONLY as well.
  EXPECT_EQ(GetFileAttributesW(Wide(folder.path()).c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(Wide(folder.File("missing.db")).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
