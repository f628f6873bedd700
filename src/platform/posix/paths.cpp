#include "platform/paths.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.hpp"

namespace velunor::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> non_empty_env(const char* name) {
  auto v = get_env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

fs::path home() {
  if (auto h = non_empty_env("HOME")) return *h;
  return {};
}

// True when `dir` is a real folder (no link) owned by us with no rights for group or others.
bool is_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Creates each missing folder of `dir` (mode 0700 for new ones), then checks the last one.
std::expected<fs::path, std::string> ensure_private_dir(const fs::path& dir) {
  fs::path cur;
  for (const auto& part : dir) {
    cur /= part;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("Temporärer Ordner {} kann nicht angelegt werden: {}", cur.string(),
                                         std::strerror(errno)));
    }
  }
  if (!is_private_dir(dir)) {
    return std::unexpected(
        fmt::format("Temporärer Ordner {} gehört einem anderen Benutzer oder ist für andere lesbar.", dir.string()));
  }
  return dir;
}

}  // namespace

fs::path app_data_base() {
  if (auto v = get_env("LOCALAPPDATA")) return *v;
  if (auto x = non_empty_env("XDG_DATA_HOME")) return *x;
  return home() / ".local" / "share";
}

fs::path user_profile() {
  if (auto v = get_env("USERPROFILE")) return *v;
  return home();
}

std::expected<fs::path, std::string> temp_dir() {
  // On disk, never in the runtime folder: that is a memory disk of a tenth of the memory on a
  // desktop, too small to stage one video. TMPDIR may be shared (/tmp), hence a name per user;
  // one that another user has taken falls back to the cache folder, which only we can reach.
  if (auto t = non_empty_env("TMPDIR"); t && fs::path(*t).is_absolute()) {
    if (auto dir = ensure_private_dir(fs::path(*t) / fmt::format("velunor-{}", ::geteuid()))) return dir;
  }
  fs::path cache;
  if (auto c = non_empty_env("XDG_CACHE_HOME")) {
    cache = *c;
  } else {
    fs::path h = home();
    if (h.empty()) return std::unexpected(std::string("Kein Benutzerordner bekannt (HOME ist nicht gesetzt)."));
    cache = h / ".cache";
  }
  return ensure_private_dir(cache / "velunor" / "tmp");
}

}  // namespace velunor::platform
