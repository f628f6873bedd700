#pragma once
// Copying one file so that an old file of the destination's name survives a failed copy.
#include <filesystem>
#include <system_error>

namespace velunor::platform {

// Copies the regular file `src` to `dest`; missing folders above it are made. A new `dest` is
// written in place and removed again when the copy fails. An existing `dest` is replaced only by
// a complete copy: the copy goes into temp_beside(dest) (created anew; a leftover file of that
// name is removed first) and is renamed over `dest` when complete; on any failure the temporary
// file is removed and the old `dest` stays as it was. When `dest` is `src` itself (the same name,
// a second name, or a name through a linked folder), nothing changes. Copies inside the kernel
// where it can, else through a reused buffer; reads to the end of the source also when the file
// system reports no size. Something other than a regular file as `src` gives
// std::errc::not_supported.
std::error_code copy_file_replacing(const std::filesystem::path& src, const std::filesystem::path& dest);

}  // namespace velunor::platform
