#include "devices/ios/file_service.hpp"

#include <fmt/format.h>

#include "model/relpath.hpp"

namespace velunor::devices::ios {
namespace {

using Clock = std::chrono::steady_clock;

ErrorKind kind_of(afc::Failure::Cause cause) {
  switch (cause) {
    case afc::Failure::Cause::NoSpace: return ErrorKind::NoSpace;
    case afc::Failure::Cause::Disconnected: return ErrorKind::ConnectionLost;
    case afc::Failure::Cause::NotFound:
    case afc::Failure::Cause::Other: break;
  }
  return ErrorKind::Other;
}

std::string_view lead_in(afc::Stage stage) {
  switch (stage) {
    case afc::Stage::Multiplexer: return "Apple-Gerätedienst nicht erreichbar: ";
    case afc::Stage::Lookup: return "Gerät nicht gefunden: ";
    case afc::Stage::Service: break;
  }
  return "Dateidienst nicht erreichbar: ";
}

// One folder level of the walk: its path and the names still to visit.
struct Level {
  std::string path;  // without trailing "/"; empty for the root
  std::vector<std::string> names;
  std::size_t next = 0;
  std::size_t depth = 0;
};

}  // namespace

Error afc_error(const afc::Failure& failure) { return Error(failure.text, kind_of(failure.cause)); }

Result<std::unique_ptr<afc::Client>> afc_client(afc::Service& service, const std::string& udid) {
  auto client = service.connect(udid, AFC_LABEL);
  if (!client) {
    const afc::ConnectFailure& f = client.error();
    return model::fail(fmt::format("{}{}", lead_in(f.stage), f.failure.text), kind_of(f.failure.cause));
  }
  return std::move(*client);
}

Result<void> afc_walk(afc::Client& client, std::string_view folder, std::vector<FileItem>& out,
                      const WalkLimits& limits) {
  const auto deadline = Clock::now() + limits.time;
  // Looked at before every request: a walk of a large camera roll takes thousands of them.
  const auto stop = [&]() -> std::optional<Error> {
    if (limits.ctx && limits.ctx->canceled()) return model::canceled().error();
    if (Clock::now() > deadline) return Error(std::string(WALK_TOO_LONG));
    return std::nullopt;
  };
  const auto listed = [&](std::string path, std::size_t depth) -> Result<Level> {
    auto names = client.list(path.empty() ? "/" : path);
    if (!names) return std::unexpected(afc_error(names.error()));
    return Level{std::move(path), std::move(*names), 0, depth};
  };

  std::string start(folder);
  while (start.ends_with('/')) start.pop_back();
  if (auto why = stop()) return std::unexpected(std::move(*why));
  auto first = listed(start, 0);
  if (!first) return std::unexpected(first.error());

  // Iterative: a tree the phone reports as deep as it likes cannot exhaust the stack.
  std::vector<Level> levels{std::move(*first)};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      continue;
    }
    const std::string name = std::move(level.names[level.next++]);
    if (name == "." || name == "..") continue;
    // The name becomes part of a path on the phone and of local paths: nothing that could
    // climb, split or hide in it.
    if (!model::is_clean_name(name)) continue;
    const std::string path = fmt::format("{}/{}", level.path, name);
    if (auto why = stop()) return std::unexpected(std::move(*why));
    auto info = client.info(path);
    if (!info) {
      // An entry that cannot be read is left out; a phone that is gone is not, or the rest of
      // the folder would be skipped too and the short list taken for the whole one.
      const Error e = afc_error(info.error());
      if (e.kind == ErrorKind::ConnectionLost) return std::unexpected(e);
      continue;
    }
    if (info->type == afc::FOLDER_TYPE) {
      const std::size_t depth = level.depth + 1;
      if (depth > limits.depth) continue;
      if (auto why = stop()) return std::unexpected(std::move(*why));
      auto sub = listed(path, depth);
      if (!sub) return std::unexpected(sub.error());
      levels.push_back(std::move(*sub));  // `level` is not used after this
      continue;
    }
    out.push_back(FileItem{path.substr(path.find_first_not_of('/')), path, info->size});
  }
  return {};
}

}  // namespace velunor::devices::ios
