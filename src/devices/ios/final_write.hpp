#pragma once
// The one step in which queued records reach an iPhone: a fresh full backup into the rollback
// folder, the records written into the iPhone's databases inside it, and the edited backup
// restored onto the iPhone, which restarts. The iPhone is touched only when every queued entry
// was written without error; when the restore fails, the backup is put back as it was before the
// edits and stays in the rollback folder for the command-line rollback.
//
// Every step goes to the step log (replaced whole at each step), which describes only the last
// final write. A rollback folder left by an earlier failed restore is kept until this write has
// passed all its checks.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ios_write/session.hpp"
#include "devices/mod/device.hpp"

namespace velunor::devices::ios {

inline constexpr std::string_view LOW_SPACE_CALENDAR = "Zu wenig freier Speicher auf dem iPhone für Termine.";
inline constexpr std::string_view NOT_TRANSFERRED =
    "Nicht übertragen, weil eine andere Inhaltsart gescheitert ist. Das iPhone ist unverändert.";
inline constexpr std::string_view SNAPSHOT_FOLDER = "unveraendert";

// data folder / "iphone-abschluss.txt".
std::filesystem::path step_log_path();

// The final write of `queue` (entries in the order write_records took them) onto the iPhone of
// `info` (UDID in `serial`). One result per entry in queue order, then the one for calendar
// entries dropped because the iPhone is nearly full, if any. Never fails as a whole.
std::vector<FinishEntry> final_write(const DeviceInfo& info, std::vector<Records> queue, const Ctx& ctx,
                                     const ios_write::Writers& writers);

// A result as the step log writes it: Ok(12), Ok(()), Err("text") with quotes, backslashes and
// control characters escaped.
std::string log_result(const Result<std::uint64_t>& result);
std::string log_result(const Result<void>& result);

}  // namespace velunor::devices::ios
