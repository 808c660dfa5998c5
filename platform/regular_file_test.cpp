/*
 * Runs the whole-file calls against real files, pipes, devices and folders, and checks outcome,
 * errno and contents. One test walks a table of reads around the size bound; the other writes,
 * reads back and then tries targets that must be refused.
 */
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "testing/temp_folder.h"

namespace {

TEST(RegularFile, OnlyRegularFilesAreReadWithinTheBound) {
  testing_support::TempFolder folder;
  std::ofstream(folder.File("ten")) << "0123456789";
  // Nobody opens this pipe for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    size_t maxBytes;
    FileOutcome outcome;
    int error;
  };
  // Ten bytes fit a bound of 10 but not of 9. An errno comes only with kFailed; the other outcomes
  // carry 0.
  const Case cases[] = {
      {folder.File("ten"), 10, FileOutcome::kDone, 0},
      {folder.File("ten"), 9, FileOutcome::kTooLarge, 0},
      {folder.File("missing"), 10, FileOutcome::kFailed, ENOENT},
      {folder.path(), 10, FileOutcome::kNotRegular, 0},
      {folder.File("fifo"), 10, FileOutcome::kNotRegular, 0},
      {"/dev/zero", 10, FileOutcome::kNotRegular, 0},
  };
  for (const Case& c : cases) {
    // Not empty at the start, so that a refused read is seen to clear it.
    std::string bytes = "left over";
    const FileResult result = ReadRegularFile(c.path, c.maxBytes, &bytes);
    EXPECT_EQ(result.outcome, c.outcome) << c.path;
    EXPECT_EQ(result.error, c.error) << c.path;
    EXPECT_EQ(bytes, c.outcome == FileOutcome::kDone ? "0123456789" : "") << c.path;
  }
}

TEST(RegularFile, WritesReplaceOrMakeRegularFilesOnly) {
  testing_support::TempFolder folder;
  ASSERT_EQ(WriteRegularFile(folder.File("new"), "first").outcome, FileOutcome::kDone);
  // Shorter than the first text: without truncation the file would read "2irst".
  ASSERT_EQ(WriteRegularFile(folder.File("new"), "2").outcome, FileOutcome::kDone);
  std::string bytes;
  ASSERT_EQ(ReadRegularFile(folder.File("new"), 100, &bytes).outcome, FileOutcome::kDone);
  EXPECT_EQ(bytes, "2") << "the old contents are gone";
  ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(WriteRegularFile(folder.File("fifo"), "x").outcome, FileOutcome::kNotRegular) << "never waits for a reader";
  EXPECT_EQ(WriteRegularFile("/dev/null", "x").outcome, FileOutcome::kNotRegular);
  EXPECT_EQ(WriteRegularFile(folder.path(), "x").outcome, FileOutcome::kNotRegular);
  // The parent folder is missing, so O_CREAT cannot help.
  const FileResult missing = WriteRegularFile(folder.File("no/such"), "x");
  EXPECT_EQ(missing.outcome, FileOutcome::kFailed);
  EXPECT_EQ(missing.error, ENOENT);
}

}  // namespace
