#pragma once
// Files: opening for reading, writing or exclusive creation, reading, writing and seeking with the
// system's error codes; a whole file's bytes; and writing beside a file under the one temporary
// name, renamed over the file only when complete. Nothing above this layer opens a file itself.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace velunor::platform {

enum class OpenMode : std::uint8_t {
  Read,       // an existing file
  Write,      // created, or emptied when it exists
  CreateNew,  // created; std::errc::file_exists when the name is taken, also by a link
  Append,     // created when missing; every write goes to the end (a log)
};

// One open file, used by one thread at a time. Dropping it closes it without reporting; call
// close() where a failed write must be noticed.
class File {
 public:
  // Never blocks on a named pipe: one without a writer reads as empty, one without a reader
  // cannot be opened for writing.
  static std::expected<File, std::error_code> open(const std::filesystem::path& path, OpenMode mode);

  File();  // closed
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;

  // Fills `buf` as far as the file allows: fewer bytes only at its end (0 there).
  std::expected<std::size_t, std::error_code> read(void* buf, std::size_t size);
  // Writes every byte or fails.
  std::error_code write(const void* data, std::size_t size);
  std::error_code write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // Moves to `offset` bytes from the start.
  std::error_code seek(std::uint64_t offset);
  // The file's length in bytes.
  std::expected<std::uint64_t, std::error_code> size() const;
  // Closes and reports the result: some file systems report a failed write only here. The file
  // is closed afterwards in any case.
  std::error_code close();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

// The whole file.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Extension of the temporary file beside a file that is being replaced.
inline constexpr std::string_view TEMP_EXTENSION = ".teil";

// The temporary file beside `dest` that a replacing write fills: `dest` with its extension
// replaced by "teil" ("daten.json" to "daten.teil", "ohne" to "ohne.teil"); the name is cut to
// stay within 255 bytes, and a name that already ends in ".teil" gets a second one.
std::filesystem::path temp_beside(const std::filesystem::path& dest);

// Creates temp_beside(dest) afresh: a leftover of that name (an interrupted write's) is removed
// first and never written through. The caller renames it over `dest` when it is complete.
std::expected<File, std::error_code> create_beside(const std::filesystem::path& dest);

// Writes `bytes` through create_beside and renames the temporary file over `dest` only when
// complete, so a crash or a full disk leaves the old file as it was. The temporary file is
// removed on any failure. The folder must exist.
std::error_code write_replacing(const std::filesystem::path& dest, std::string_view bytes);

}  // namespace velunor::platform
