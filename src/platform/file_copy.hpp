#pragma once
// Copying one file so that its destination holds either its old content or the whole copy.
#include <filesystem>
#include <system_error>

#include "platform/file.hpp"

namespace velunor::platform {

// Copies the regular file `src` as `name` into `dir` through a PendingFile: `name` holds its old
// content or the complete copy, never a part, also when the process is killed during the copy;
// a file or link of that name is replaced. When `name` already is `src` itself (the same name, a
// second name, or a name through a linked folder), nothing changes. The last part of `src` is
// not followed when it is a link; something other than a regular file as `src` gives
// std::errc::not_supported. Copies inside the kernel where it can, else through a reused buffer;
// reads to the end of the source also when the file system reports no size.
std::error_code copy_into(const Folder& dir, const std::filesystem::path& name, const std::filesystem::path& src);

// copy_into the folder of `dest`, made with its missing parents when needed.
std::error_code copy_file_replacing(const std::filesystem::path& src, const std::filesystem::path& dest);

// Moves the regular file `src` to `name` in `dir`, replacing a file or link of that name at once
// and whole: by a rename where both lie on one volume, otherwise by copy_into, after which `src`
// is still there for the caller to remove.
std::error_code move_into(const Folder& dir, const std::filesystem::path& name, const std::filesystem::path& src);

}  // namespace velunor::platform
