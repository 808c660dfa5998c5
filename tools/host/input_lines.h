// The lines of a file descriptor (standard input) as a stream of questions reads them: in
// blocks of whatever has arrived, so that a stream pays for one read per block and not per
// line. Before a read that would wait for the writer, the answers held so far go out
// (FlushAnswers, tools/host/json.h): a caller that writes a line and waits gets its answer at
// once, and one that writes many gets theirs in blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class InputLines {
 public:
  // Lines of at most `maxBytes` bytes from `fd`.
  InputLines(int fd, size_t maxBytes) : fd_(fd), maxBytes_(maxBytes) {}

  // The next line without its line break (and a CR before it); valid until the next call.
  // False at the end of the input. A longer line is read to its end and given as empty with
  // `tooLong` set.
  bool Next(std::string_view* line, bool* tooLong);

 private:
  // Reads what has arrived, after the held answers went out if nothing has; false at the end
  // of the input (or a failed read).
  bool Fill();

  const int fd_;
  const size_t maxBytes_;
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins
  size_t scanned_ = 0;  // how far from start_ no line break was found
  bool skipping_ = false;  // inside a line that was too long, until its break
  bool ended_ = false;
};
