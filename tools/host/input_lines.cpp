#include "tools/host/input_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "tools/host/json.h"

namespace {

constexpr size_t kBlockBytes = 1 << 16;

// Whether a read of `fd` would find something without waiting.
bool InputWaiting(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

}  // namespace

bool InputLines::Fill() {
  if (ended_) return false;
  if (!InputWaiting(fd_)) FlushAnswers();
  const size_t had = buffer_.size();
  buffer_.resize(had + kBlockBytes);
  ssize_t n;
  while ((n = read(fd_, buffer_.data() + had, kBlockBytes)) < 0 && errno == EINTR) {
  }
  buffer_.resize(had + static_cast<size_t>(n > 0 ? n : 0));
  if (n <= 0) ended_ = true;
  return n > 0;
}

bool InputLines::Next(std::string_view* line, bool* tooLong) {
  *tooLong = false;
  for (;;) {
    const size_t end = buffer_.find('\n', start_ + scanned_);
    // The last line may end without a break, or be a long one cut off by the end.
    const bool last = end == std::string::npos && ended_ && (start_ < buffer_.size() || skipping_);
    if (end != std::string::npos || last) {
      const size_t stop = end != std::string::npos ? end : buffer_.size();
      std::string_view text(buffer_.data() + start_, stop - start_);
      start_ = end != std::string::npos ? end + 1 : buffer_.size();
      scanned_ = 0;
      if (skipping_ || text.size() > maxBytes_) {
        skipping_ = false;
        *tooLong = true;
        text = std::string_view();
      } else if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
      }
      *line = text;
      return true;
    }
    if (ended_) return false;
    // No whole line is held: what was read is kept from its start, or, past the longest
    // line, let go until the line ends.
    buffer_.erase(0, start_);
    start_ = 0;
    if (buffer_.size() > maxBytes_) {
      skipping_ = true;
      buffer_.clear();
    }
    scanned_ = buffer_.size();
    Fill();
  }
}
