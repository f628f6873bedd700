/*
 * Wraps C file streams in movable owners that close their stream themselves and report failures as
 * error codes. open and create hand out an object with an enlarged buffer; a null f_ marks one
 * that was closed or moved from, on which reads, writes and flushes fail with bad_file_descriptor.
 * The methods clear errno before calling the C library, so that last_error picks up only what that
 * call left. Written data is certain to have left the buffer only after a successful flush or
 * close.
 */
#include "crypto/stream.hpp"

#include <cerrno>
#include <utility>

namespace velunor::crypto {

namespace {

// The C library may fail without setting errno. A code of 0 would read as "no error", so EIO
// stands in.
std::error_code last_error() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

// Binary mode matters on Windows, where text mode would translate line ends and corrupt the data.
// Paths are wide strings there, hence the separate call.
std::FILE* open_c(const std::filesystem::path& path, bool write) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// Offsets beyond 2 GiB: `long` is 32 bits on Windows.
std::int64_t tell(std::FILE* f) {
#ifdef _WIN32
  return ::_ftelli64(f);
#else
  return ::ftello(f);
#endif
}

int seek(std::FILE* f, std::int64_t offset, int whence) {
#ifdef _WIN32
  return ::_fseeki64(f, offset, whence);
#else
  return ::fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

std::FILE* with_buffer(std::FILE* f) {
  // Must happen before the first read or write on the stream. The null pointer lets the library
  // allocate the buffer itself.
  if (f) std::setvbuf(f, nullptr, _IOFBF, IO_BUFFER);
  return f;
}

}  // namespace

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* f = with_buffer(open_c(path, false));
  if (!f) return std::unexpected(last_error());
  return FileReader(f);
}

FileReader::FileReader(FileReader&& other) noexcept : f_(std::exchange(other.f_, nullptr)) {}
FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    // Releases the stream held so far, which would otherwise leak; the self-assignment test keeps
    // this from closing the very stream being moved.
    close();
    f_ = std::exchange(other.f_, nullptr);
  }
  return *this;
}
FileReader::~FileReader() { close(); }

void FileReader::close() {
  if (f_) std::fclose(std::exchange(f_, nullptr));
}

std::expected<std::size_t, std::error_code> FileReader::read_full(std::span<std::uint8_t> out) {
  if (!f_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  errno = 0;
  const std::size_t n = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f_);
  // A short count alone means the end of the file; only the stream's error flag makes it a
  // failure. A 10-byte file read into 16 bytes gives 10.
  if (n < out.size() && std::ferror(f_)) return std::unexpected(last_error());
  return n;
}

std::expected<bool, std::error_code> FileReader::at_end() {
  if (!f_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  errno = 0;
  const int c = std::fgetc(f_);
  if (c == EOF) {
    if (std::ferror(f_)) return std::unexpected(last_error());
    return true;
  }
  // Puts the byte back so the next read still sees it. C guarantees room for one such byte.
  std::ungetc(c, f_);
  return false;
}

std::expected<std::uint64_t, std::error_code> FileReader::size() {
  if (!f_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  errno = 0;
  // The position is remembered and restored: at offset 40 of a 100-byte file this returns 100 and
  // reading goes on at 40. After an error the position may have moved.
  const auto here = tell(f_);
  if (here < 0 || seek(f_, 0, SEEK_END) != 0) return std::unexpected(last_error());
  const auto end = tell(f_);
  if (end < 0 || seek(f_, here, SEEK_SET) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(end);
}

std::expected<FileWriter, std::error_code> FileWriter::create(const std::filesystem::path& path) {
  errno = 0;
  std::FILE* f = with_buffer(open_c(path, true));
  if (!f) return std::unexpected(last_error());
  return FileWriter(f);
}

FileWriter::FileWriter(FileWriter&& other) noexcept : f_(std::exchange(other.f_, nullptr)) {}
FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (f_) std::fclose(f_);
    f_ = std::exchange(other.f_, nullptr);
  }
  return *this;
}
FileWriter::~FileWriter() {
  if (f_) std::fclose(f_);
}

std::expected<void, std::error_code> FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (!f_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (bytes.empty()) return {};
  errno = 0;
  // Success may only mean that the bytes reached the buffer; a full disk can first show in a later
  // write, flush or close.
  if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size()) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> FileWriter::flush() {
  if (!f_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  errno = 0;
  if (std::fflush(f_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> FileWriter::close() {
  if (!f_) return {};
  errno = 0;
  // Flushed separately so its error is kept. The stream is closed even if that failed, so the
  // handle is released, and the flush error is reported first as the earlier cause.
  const bool flushed = std::fflush(f_) == 0;
  const std::error_code flush_error = flushed ? std::error_code() : last_error();
  errno = 0;
  const bool closed = std::fclose(std::exchange(f_, nullptr)) == 0;
  if (!flushed) return std::unexpected(flush_error);
  if (!closed) return std::unexpected(last_error());
  return {};
}

}  // namespace velunor::crypto
