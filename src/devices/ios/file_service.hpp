#pragma once
// The iPhone's file service as this back end uses it: one connection per operation, opened by
// UDID and dropped when the operation ends, and the walk of a folder tree into FileItems.
//
// Failures carry the client's own rendering of the error behind a German lead-in where the
// connection failed, alone where a file call failed; the iPhone being full gives
// ErrorKind::NoSpace and the connection gone ErrorKind::ConnectionLost.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"
#include "platform/afc.hpp"

namespace velunor::devices::ios {

namespace afc = platform::afc;

inline constexpr std::string_view AFC_LABEL = "velunor";
inline constexpr std::string_view WALK_TOO_LONG =
    "Das Lesen der Ordner des iPhones dauert zu lange. Verbinden Sie es erneut und versuchen Sie es noch einmal.";

// The client's failure as an Error: its text unchanged, its kind from what it means.
Error afc_error(const afc::Failure& failure);

// A new connection to the file service of the iPhone with exactly this UDID. Fails with
// "Apple-Gerätedienst nicht erreichbar: {}", "Gerät nicht gefunden: {}" or
// "Dateidienst nicht erreichbar: {}".
Result<std::unique_ptr<afc::Client>> afc_client(afc::Service& service, const std::string& udid);

struct WalkLimits {
  // Folder levels below the start that are entered. A file deeper than four levels below /DCIM
  // is of no kind anyway, so nothing of use lies beyond.
  std::size_t depth = 8;
  // For the whole walk; looked at before every request, so one request that hangs is not cut.
  std::chrono::milliseconds time = std::chrono::minutes(20);
  const Ctx* ctx = nullptr;  // its cancel flag, looked at before every request
};

// Appends one FileItem per file below the absolute folder `folder`, depth first in the service's
// order: `rel` the path without its leading "/", `path` the service's path, `size` as reported.
// Entries named "." or "..", with a separator or a control character are passed over, as is an
// entry whose information cannot be read. A folder that cannot be listed ends the walk with the
// client's text; items found before stay in `out`. Cancelling gives model::canceled(); the time
// limit WALK_TOO_LONG.
Result<void> afc_walk(afc::Client& client, std::string_view folder, std::vector<FileItem>& out,
                      const WalkLimits& limits = {});

}  // namespace velunor::devices::ios
