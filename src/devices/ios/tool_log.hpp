#pragma once
// The tool log "iphone-werkzeug-protokoll.txt" in the data folder, and the logged runs of the
// backup tool (backup and restore) that write it: cancellable, with percent progress.
//
// What reaches the log: a start line with the time and the arguments that hold no "/" or "\"
// (the UDID and the switches, never a folder), every output line that is not a bracketed
// progress bar, and an end line with the exit code. Passwords never go through here.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"
#include "proc/proc.hpp"

namespace velunor::devices::ios {

inline constexpr std::uint64_t LONG_RUN_LIMIT_S = 43200;  // 12 hours

std::filesystem::path tool_log_path();

// Appends the line and a line feed, making the data folder and the file when missing. A line
// that cannot be written is dropped: the log must never stop a run.
void tool_log(std::string_view line);

// Runs idevicebackup2 with `args` for up to 12 hours; the Ctx's cancel flag kills it. Each output
// line sets the Ctx progress from its percent figure, goes to the log, and, when it reports an
// error, replaces `last_error`. Fails with TOOLS_MISSING (nothing logged) or the start failure.
// Success or failure of the tool is for the caller to judge.
Result<proc::Output> run_logged(const std::vector<std::string>& args, const Ctx& ctx, std::string& last_error);

}  // namespace velunor::devices::ios
