#pragma once
// The file steps of this module, each with the user's text of a failure.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "model/error.hpp"

namespace velunor::devices::ios_write {

// Copies `src` over `dest` (missing folders made); a failed copy leaves an old `dest` as it was.
model::Result<void> copy_over(const std::filesystem::path& src, const std::filesystem::path& dest);

struct FileDigest {
  std::uint64_t size = 0;
  std::array<std::uint8_t, 20> sha1{};
};

// Size and SHA-1 of the file, read once in pieces. Fails with "{path}: {system's text}".
model::Result<FileDigest> digest_file(const std::filesystem::path& path);

// SHA-1 of `bytes`.
std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// Makes the file empty, creating it when missing.
model::Result<void> write_empty(const std::filesystem::path& path);

// The size of a regular file; absent when it cannot be read.
std::optional<std::uint64_t> size_of(const std::filesystem::path& path);

// `path` with `suffix` appended to its file name.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Removes a file or folder tree, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

}  // namespace velunor::devices::ios_write
