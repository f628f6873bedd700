#pragma once
// Free space on a volume and the recognition of a full disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace velunor::platform {

// Bytes available to the calling user on the volume that holds `path`; absent when the query fails.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// Whether a file-system error means that the volume (or the user's quota) is full.
bool is_disk_full(const std::error_code& ec);

}  // namespace velunor::platform
