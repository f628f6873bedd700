#pragma once
// File writes of the backup folder that must not leave half-written or lost data behind.
#include <filesystem>
#include <string>
#include <string_view>

#include "model/error.hpp"

namespace velunor::devices::folder {

// Writes `bytes` under `dest` through a temporary file in the same folder (the extension replaced
// by "teil") that is renamed over the old file only when complete: a crash or a full disk leaves
// the old file as it was. The temporary file is removed on any failure.
model::Result<void> write_replacing(const std::filesystem::path& dest, std::string_view bytes);

// Copies a regular file, replacing `dest`; missing folders above `dest` are made. The copy goes
// into `temp_beside(dest)` and is renamed over `dest` only when complete: on any failure (a full
// disk) the temporary file is removed and an old `dest` stays as it was. Copying a file onto
// itself leaves it as it is.
model::Result<void> copy_file_clean(const std::filesystem::path& src, const std::filesystem::path& dest);

// The whole file as bytes; failures give the system's message.
model::Result<std::string> read_bytes(const std::filesystem::path& path);

}  // namespace velunor::devices::folder
