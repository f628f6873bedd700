#pragma once
// Files: opening for reading, writing or exclusive creation, reading, writing and seeking with the
// system's error codes; a whole file's bytes; opened folders below which nothing follows a link;
// and new files that take their name only when complete. Nothing above this layer opens a file
// itself.
#include <cstddef>
#include <cstdint>
#include <limits>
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
  friend class Folder;
  friend class PendingFile;
  friend struct NativeAccess;

  // Never blocks on a named pipe: one without a writer reads as empty, one without a reader
  // cannot be opened for writing.
  static std::expected<File, std::error_code> open(const std::filesystem::path& path, OpenMode mode);
  // For reading, a regular file only; the last part is not followed when it is a link.
  static std::expected<File, std::error_code> open_regular(const std::filesystem::path& path);

  File();  // closed
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;

  // Fills `buf` as far as the file allows: fewer bytes only at its end (0 there).
  std::expected<std::size_t, std::error_code> read(void* buf, std::size_t size);
  // One read of at most `size` bytes: fewer whenever the system gives fewer, 0 only at the end.
  std::expected<std::size_t, std::error_code> read_some(void* buf, std::size_t size);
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

// Extension of temporary files: a name ending in it is never content.
inline constexpr std::string_view TEMP_EXTENSION = ".teil";

// The fixed temporary name beside `dest`, for a write that a later attempt takes up again (a
// download): `dest` with its extension replaced by "teil" ("daten.json" to "daten.teil", "ohne"
// to "ohne.teil"); the name is cut to stay within 255 bytes, and a name that already ends in
// ".teil" gets a second one. Writers that may run side by side use PendingFile instead.
std::filesystem::path temp_beside(const std::filesystem::path& dest);

// Creates temp_beside(dest) afresh: a leftover of that name (an interrupted write's) is removed
// first and never written through. The caller renames it over `dest` when it is complete.
std::expected<File, std::error_code> create_beside(const std::filesystem::path& dest);

// The temporary name that writer number `writer` of this process gives a file while it becomes
// `name`: "daten.json" to "daten.<process>-<writer>.teil", cut to stay within 255 bytes. Unique
// per writer, so two writers never fill one temporary file.
std::string unique_temp_name(const std::filesystem::path& name, std::uint64_t writer);

// Whether an error of Folder means that a name is not what may be read or written there: a link
// (never followed below an opened folder), something other than a regular file or folder (a
// named pipe, a device), or a file beyond the size limit of the read.
bool is_refused_entry(const std::error_code& ec);

class PendingFile;

// An opened folder. Everything below it is reached one name at a time, relative to it and
// without following a link: a folder on the way that was replaced by a link (to somewhere
// outside a backup, say) gives std::errc::too_many_symbolic_link_levels instead of leading
// there, and so does a link in the place of a file that is read.
class Folder {
 public:
  // Opens the folder `path` ("" is the current folder), made first with its missing parents when
  // `create`. Links within `path` itself are followed: that path is the caller's choice.
  static std::expected<Folder, std::error_code> open(const std::filesystem::path& path, bool create = false);

  // Copies share one opened folder.
  Folder();  // none
  Folder(const Folder&) = default;
  Folder& operator=(const Folder&) = default;
  Folder(Folder&& other) noexcept = default;
  Folder& operator=(Folder&& other) noexcept = default;
  ~Folder() = default;

  // The folder `rel` below this one, part by part; missing parts are made when `create`. A
  // part "." or "..", or an absolute `rel`, gives std::errc::invalid_argument; "" is this folder.
  std::expected<Folder, std::error_code> sub(const std::filesystem::path& rel, bool create) const;

  // The regular file `name` of this folder, opened for reading. A link gives
  // too_many_symbolic_link_levels, anything but a regular file std::errc::not_supported; a named
  // pipe never blocks the open.
  std::expected<File, std::error_code> open_regular(const std::filesystem::path& name) const;
  // The whole regular file `name`; beyond `limit` bytes std::errc::file_too_large.
  std::expected<std::string, std::error_code> read_regular(
      const std::filesystem::path& name, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) const;

  // A new file that becomes `name` in this folder when committed (see PendingFile).
  std::expected<PendingFile, std::error_code> create_pending(const std::filesystem::path& name) const;

  // Writes `bytes` as `name`, which holds either its old content or all of `bytes`, never a part.
  std::error_code write_replacing(const std::filesystem::path& name, std::string_view bytes) const;

  // Removes the file or link `name` (not a folder); a missing name is no error.
  std::error_code remove(const std::filesystem::path& name) const;

  // The path the folder was opened under, for texts.
  const std::filesystem::path& path() const;

 private:
  friend class PendingFile;
  friend struct NativeAccess;
  struct Native;
  std::shared_ptr<Native> native_;
};

// A file being written that appears under its name only when complete: until commit() it has no
// name at all where the file system allows (else a name from unique_temp_name), so neither a
// crash nor a second writer can leave a cut file under the final name. Dropped without commit,
// nothing of it stays.
class PendingFile {
 public:
  PendingFile();  // none
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // The file to fill. It may be moved out (into a FileWriter, say) and closed before commit().
  File& file();

  // Closes the file if it is still open and gives it its name, replacing a file or link of that
  // name. Afterwards the PendingFile is empty. On a failure nothing stays, except that a failed
  // rename over an existing name leaves the complete file under its temporary name when
  // `keep_failed`.
  std::error_code commit(bool keep_failed = false);

  // Gives the file its name only when no file or link has it; then as commit(). A taken name
  // gives std::errc::file_exists, and the file stays pending for commit().
  std::error_code commit_new();

 private:
  friend class Folder;
  struct Native;
  std::unique_ptr<Native> native_;
};

// Writes `bytes` as `dest` in its existing folder through a PendingFile: a crash or a full disk
// leaves the old file as it was, and nothing of the new one.
std::error_code write_replacing(const std::filesystem::path& dest, std::string_view bytes);

}  // namespace velunor::platform
