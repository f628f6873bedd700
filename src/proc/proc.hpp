#pragma once
// Running external programs: no console, stdin from the null device, both output streams
// captured, a time limit, and optionally the cancel flag of a progress context.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"

namespace velunor::proc {

struct Output {
  std::string out;  // standard output, lossy UTF-8, not trimmed
  std::string err;  // standard error, the same
  std::int32_t code = -1;  // -1 when no exit code is available
  bool success = false;    // code known and 0, and no time-out
  bool timed_out = false;

  // out, a line feed, err.
  std::string all() const { return out + "\n" + err; }
};

// Receives each trimmed, non-empty output line of either stream as soon as its line break arrives.
using LineFn = std::function<void(std::string_view)>;

// Fails only with "{program} konnte nicht gestartet werden: {reason}".
std::expected<Output, std::string> run_cancel(const std::string& program, const std::vector<std::string>& args,
                                              std::chrono::seconds limit, const devices::Ctx* ctx,
                                              const LineFn& on_line);

std::expected<Output, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                       std::chrono::seconds limit);

}  // namespace velunor::proc
