#include "platform/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace velunor::platform {

namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

int open_dir_at(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, DIR_FLAGS);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void walk_files(const std::filesystem::path& dir, const std::function<void(std::string_view, std::uint64_t)>& on_file) {
  // One open folder per level, as a recursive walk would hold, but on an explicit stack so that
  // a deep tree cannot exhaust the thread's stack.
  struct Level {
    DIR* dir;
    std::size_t rel_size;  // length of the folder's own part of `rel`
  };
  std::vector<Level> stack;
  std::string rel;
  auto push = [&](int fd, std::size_t rel_size) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    stack.push_back({d, rel_size});
  };
  if (int fd = open_dir_at(AT_FDCWD, dir.c_str()); fd >= 0) push(fd, 0);
  while (!stack.empty()) {
    Level& top = stack.back();
    errno = 0;
    const dirent* e = ::readdir(top.dir);
    if (!e) {  // the end, or an unreadable rest of this folder, ends it
      ::closedir(top.dir);
      stack.pop_back();
      continue;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const int fd = ::dirfd(top.dir);
    unsigned char type = e->d_type;
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {  // some file systems do not say; ask without following a link
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    const std::size_t base = top.rel_size;
    rel.resize(base);
    if (base > 0) rel += '/';
    rel += name;
    if (type == DT_DIR) {
      if (int sub = open_dir_at(fd, name); sub >= 0) push(sub, rel.size());  // `top` is not used after this
    } else if (type == DT_REG) {
      if (!have_stat && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) on_file(rel, static_cast<std::uint64_t>(st.st_size));
    }
  }
}

}  // namespace velunor::platform
