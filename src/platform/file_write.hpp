#pragma once
// Writing a whole file so that an old file of the same name survives a failed write.
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velunor::platform {

// Writes `bytes` into `temp` (created anew; a leftover file of that name is removed first) and
// renames it over `dest` when complete. On any failure `temp` is removed and an old `dest` stays
// as it was. `temp` must lie beside `dest`, on the same volume; the folder must exist.
std::error_code write_file_replacing(const std::filesystem::path& dest, std::string_view bytes,
                                     const std::filesystem::path& temp);

}  // namespace velunor::platform
