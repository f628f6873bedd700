/*
 * Puts an 8 KiB buffer in front of a file for reading and for writing. The reader serves requests
 * from bytes read ahead and goes back to the file only once these are used up. The writer gathers
 * short pieces and passes them on when the next one no longer fits, on a flush, or on closing.
 * System errors travel back as values, and reading, writing or flushing on a closed file gives
 * bad_file_descriptor.
 */
#include "platform/buffered_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velunor::platform {

namespace {

std::error_code closed_file() { return std::make_error_code(std::errc::bad_file_descriptor); }

}  // namespace

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
  auto f = File::open(path, OpenMode::Read);
  if (!f) return std::unexpected(f.error());
  return FileReader(std::move(*f));
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
  auto f = File::open_regular(path);
  if (!f) return std::unexpected(f.error());
  return FileReader(std::move(*f));
}

// Overwrites the buffer from its start, so callers must have used up every unread byte first. On a
// failure the positions stay as they were.
std::expected<std::size_t, std::error_code> FileReader::refill() {
  // One read, however short: waiting for a full buffer would cost a second call at the end of
  // every small file.
  auto n = f_.read_some(buf_.data(), buf_.size());
  if (!n) return n;
  pos_ = 0;
  end_ = *n;
  return n;
}

std::expected<std::size_t, std::error_code> FileReader::read_full(std::span<std::uint8_t> out) {
  if (!f_.is_open()) return std::unexpected(closed_file());
  std::size_t done = std::min(out.size(), end_ - pos_);
  if (done > 0) std::memcpy(out.data(), buf_.data() + pos_, done);
  pos_ += done;
  while (done < out.size()) {
    // Large reads go straight into the caller's memory, small ones through the buffer.
    if (out.size() - done >= buf_.size()) {
      // The buffer is drained here, so the file continues exactly where the copied bytes end. With
      // 100 bytes buffered and 10000 wanted, 9900 are read directly.
      auto n = f_.read(out.data() + done, out.size() - done);
      if (!n) return n;
      return done + *n;
    }
    auto n = refill();
    if (!n) return n;
    // Only a count of 0 means the end; a short refill just leads to another round.
    if (*n == 0) break;
    const std::size_t more = std::min(out.size() - done, end_);
    std::memcpy(out.data() + done, buf_.data(), more);
    pos_ = more;
    done += more;
  }
  return done;
}

std::expected<bool, std::error_code> FileReader::at_end() {
  if (!f_.is_open()) return std::unexpected(closed_file());
  if (pos_ < end_) return false;
  auto n = refill();
  if (!n) return std::unexpected(n.error());
  return *n == 0;
}

std::expected<std::uint64_t, std::error_code> FileReader::size() {
  if (!f_.is_open()) return std::unexpected(closed_file());
  return f_.size();
}

void FileReader::close() { f_.close(); }

std::expected<FileWriter, std::error_code> FileWriter::create(const std::filesystem::path& path) {
  auto f = File::open(path, OpenMode::Write);
  if (!f) return std::unexpected(f.error());
  return FileWriter(std::move(*f));
}

std::expected<FileWriter, std::error_code> FileWriter::create_beside(const std::filesystem::path& path) {
  // Unqualified, the name would find this member itself instead of the free function.
  auto f = platform::create_beside(path);
  if (!f) return std::unexpected(f.error());
  return FileWriter(std::move(*f));
}

FileWriter FileWriter::over(File f) { return FileWriter(std::move(f)); }

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    (void)close();
    f_ = std::move(other.f_);
    buf_ = std::move(other.buf_);
  }
  return *this;
}

FileWriter::~FileWriter() { (void)close(); }

std::expected<void, std::error_code> FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!f_.is_open()) return std::unexpected(closed_file());
  if (buf_.size() + bytes.size() <= IO_BUFFER) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Older bytes must go out first to keep the order: with 8000 buffered, 500 more would make 8500,
  // so the 8000 are written and the 500 start a new buffer.
  if (auto w = flush(); !w) return w;
  if (bytes.size() < IO_BUFFER) {
    buf_.assign(bytes.begin(), bytes.end());
    return {};
  }
  if (auto e = f_.write(bytes.data(), bytes.size())) return std::unexpected(e);
  return {};
}

std::expected<void, std::error_code> FileWriter::flush() {
  if (!f_.is_open()) return std::unexpected(closed_file());
  if (buf_.empty()) return {};
  const auto e = f_.write(buf_.data(), buf_.size());
  // Emptied even after a failed write, so a later flush or close does not send the same bytes
  // twice.
  buf_.clear();
  if (e) return std::unexpected(e);
  return {};
}

std::expected<void, std::error_code> FileWriter::close() {
  if (!f_.is_open()) return {};
  const auto flushed = flush();
  // Closes even when the flush failed; the flush error, being the earlier one, is then the one
  // reported.
  const auto closed = f_.close();
  if (!flushed) return flushed;
  if (closed) return std::unexpected(closed);
  return {};
}

}  // namespace velunor::platform
