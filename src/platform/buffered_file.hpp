#pragma once
// Buffered reading and writing over File: 8 KiB buffers, so that the many short pieces of a
// small encrypted item cost one system call; errors as system codes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "platform/file.hpp"

namespace velunor::platform {

inline constexpr std::size_t IO_BUFFER = 8192;

class FileReader {
 public:
  // Opens for reading; the error is the system's.
  static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);
  // Opens a regular file only, its last part not followed when it is a link (Folder::open_regular).
  static std::expected<FileReader, std::error_code> open_regular(const std::filesystem::path& path);

  // Fills `out` as far as the file allows: fewer bytes only at the end of the file.
  std::expected<std::size_t, std::error_code> read_full(std::span<std::uint8_t> out);
  // Whether the file has no further byte (bytes read ahead stay for the next read).
  std::expected<bool, std::error_code> at_end();
  // The file's length in bytes.
  std::expected<std::uint64_t, std::error_code> size();
  void close();

 private:
  explicit FileReader(File f) : f_(std::move(f)), buf_(IO_BUFFER) {}
  std::expected<std::size_t, std::error_code> refill();

  File f_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;  // the unread bytes of buf_
};

class FileWriter {
 public:
  // Creates the file or empties an existing one.
  static std::expected<FileWriter, std::error_code> create(const std::filesystem::path& path);
  // Creates temp_beside(path) afresh, for a write that replaces `path` when complete.
  static std::expected<FileWriter, std::error_code> create_beside(const std::filesystem::path& path);
  // Writes into an open file, such as the file of a PendingFile.
  static FileWriter over(File f);

  FileWriter(FileWriter&& other) noexcept = default;
  FileWriter& operator=(FileWriter&& other) noexcept;
  // Flushes and closes without reporting; call close() to learn of a failure.
  ~FileWriter();

  std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
  std::expected<void, std::error_code> flush();
  // Flushes and closes; afterwards the writer is empty.
  std::expected<void, std::error_code> close();

 private:
  explicit FileWriter(File f) : f_(std::move(f)) { buf_.reserve(IO_BUFFER); }

  File f_;
  std::vector<std::uint8_t> buf_;
};

}  // namespace velunor::platform
