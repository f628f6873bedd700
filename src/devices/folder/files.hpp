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

// Copies a regular file to `dest`; missing folders above `dest` are made. A new file is removed
// again when the copy fails (a full disk), so no cut-off file passes for the real one. An existing
// `dest` is replaced through `temp_beside(dest)`, renamed over it only when complete: on any
// failure the temporary file is removed and the old file stays as it was. Copying a file onto
// itself leaves it as it is.
model::Result<void> copy_file_clean(const std::filesystem::path& src, const std::filesystem::path& dest);

// The whole file as bytes; failures give the system's message.
model::Result<std::string> read_bytes(const std::filesystem::path& path);

}  // namespace velunor::devices::folder
