#pragma once
// Buffered file reading and writing for the container: 8 KiB buffers, errors as system codes.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace velunor::crypto {

inline constexpr std::size_t IO_BUFFER = 8192;

class FileReader {
 public:
  // Opens for reading; the error is the system's.
  static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  ~FileReader();

  // Fills `out` as far as the file allows: fewer bytes only at the end of the file.
  std::expected<std::size_t, std::error_code> read_full(std::span<std::uint8_t> out);
  // Whether the file has no further byte (one byte is read ahead and kept).
  std::expected<bool, std::error_code> at_end();
  // The file's length in bytes.
  std::expected<std::uint64_t, std::error_code> size();
  void close();

 private:
  explicit FileReader(std::FILE* f) : f_(f) {}
  std::FILE* f_ = nullptr;
};

class FileWriter {
 public:
  // Creates the file or empties an existing one.
  static std::expected<FileWriter, std::error_code> create(const std::filesystem::path& path);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  ~FileWriter();  // closes without reporting; call close() to learn of a failure

  std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
  std::expected<void, std::error_code> flush();
  // Flushes and closes; afterwards the writer is empty.
  std::expected<void, std::error_code> close();

 private:
  explicit FileWriter(std::FILE* f) : f_(f) {}
  std::FILE* f_ = nullptr;
};

}  // namespace velunor::crypto
