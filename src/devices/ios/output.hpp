#pragma once
// Readers of what the iPhone tools print. Plain functions on text that run nothing, so that they
// can be checked, and fuzzed, without a tool.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velunor::devices::ios {

using Properties = std::map<std::string, std::string, std::less<>>;

// "Key: value" lines (ideviceinfo's plain form): the part before the first ":" is the key, the
// rest the value, both trimmed; lines without ":" are skipped; a later line replaces an earlier.
Properties parse_kv(std::string_view text);

// The last three lines of tool output worth showing, joined by " | "; empty when there are none.
// Lines end at line feeds and at carriage returns (the backup tool redraws its bar with those);
// empty lines, bracketed progress bars and the file-by-file chatter are left out.
std::string output_tail(std::string_view text);

// The percent figure of a progress line as a fraction from 0 to 1: the run of digits and dots
// directly before the line's last "%", read as a decimal number from 0 to 100. Absent for
// anything else, however long the run (a figure out of range is no figure).
std::optional<float> progress_of(std::string_view line);

// A line the backup tool uses to say what went wrong: it begins with "ERROR" or "Error", or it
// contains "failed".
bool is_error_line(std::string_view line);

// Whether a lockdown value read as text is on: "true" in any letter case, "yes" or "1", with
// white space around it. Tool builds differ in how they print a boolean.
bool is_on(std::optional<std::string_view> value);

// Whether a text from the tools may serve as a UDID: 1 to 64 hexadecimal digits and "-". Only
// such an id names a folder of ours or reaches a tool's command line.
bool valid_udid(std::string_view udid);
inline constexpr std::size_t UDID_MAX = 64;

// The text shown in the tool log for an id that failed valid_udid: control and non-ASCII bytes
// as \xNN, cut to UDID_MAX characters and "…" after it.
std::string shown_udid(std::string_view udid);

}  // namespace velunor::devices::ios
