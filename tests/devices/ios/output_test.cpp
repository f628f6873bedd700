/*
 * Pins down how text is interpreted: key and value lines, the closing lines kept for an error
 * message, progress figures, error lines, on/off values, and the check and display of device ids.
 * The functions under test turn a string into a result and need no phone, so the tests are mainly
 * tables of input and expected result. A new form of output can be covered by adding a row.
 */
#include "devices/ios/output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velunor::devices::ios {
namespace {

TEST(ToolOutput, key_value_lines) {
  // Only the first colon splits a line, so the time keeps its own colons. Spaces and carriage
  // returns around both parts are trimmed, a line without a colon is skipped, and a repeated key
  // keeps its last value.
  const Properties p = parse_kv(
      "DeviceName: Annas iPhone\r\n"
      "ProductVersion:17.2.1\n"
      "no colon here\n"
      "  Time: 12:30:05  \n"
      "NonVolatileRAM:\n"
      "  auto-boot: dHJ1ZQ==\n"
      "DeviceName: Zweiter Name\n"
      ": leer\n");
  const Properties want = {{"DeviceName", "Zweiter Name"}, {"ProductVersion", "17.2.1"}, {"Time", "12:30:05"},
                           {"NonVolatileRAM", ""},          {"auto-boot", "dHJ1ZQ=="},    {"", "leer"}};
  EXPECT_EQ(p, want);
}

TEST(ToolOutput, tail_keeps_the_last_three_telling_lines) {
  // Bracketed progress, "Receiving" and "Sending" lines and blank ones are dropped before
  // counting: in the first case a, c, d and e remain, and the last three are joined.
  const std::pair<std::string, std::string> cases[] = {
      {"a\n[====] 10%\nReceiving files\nc\nd\ne\n", "c | d | e"},
      {"  x  \n\n\n", "x"},
      {"Sending 'Manifest.db'\nonly\n", "only"},
      // The tool redraws its progress bar with carriage returns; the reason after it still counts.
      {"Backup started\n[==    ] 20% Finished\r[===   ] 30% Finished\rERROR: Device locked\n",
       "Backup started | ERROR: Device locked"},
      {"", ""},
      {"[a]\n[b]\n", ""},
  };
  for (const auto& [text, tail] : cases) EXPECT_EQ(output_tail(text), tail) << text;
}

TEST(ToolOutput, progress_figures) {
  const std::string endless(100000, '9');
  // The figure is the number directly before the last percent sign, divided by 100, and must lie
  // between 0 and 100. Length alone does not rule it out: 100,000 nines are too large, but 100,000
  // zeros and a 7 are simply 7.
  const std::pair<std::string, std::optional<float>> cases[] = {
      {"12.5%", 0.125f},
      {"[=====                ] 40%", 0.4f},
      {"[==] 40% Finished", 0.4f},
      {"0% done", 0.0f},
      {"100%", 1.0f},
      {"100.1%", std::nullopt},
      {"abc %", std::nullopt},
      {"%", std::nullopt},
      {"50% then 60%", 0.6f},
      {"50% then x%", std::nullopt},  // only the last sign counts
      {"1.2.3%", std::nullopt},
      {".%", std::nullopt},
      {"-20%", 0.2f},  // the sign is not part of the figure
      {endless + "%", std::nullopt},
      {std::string(100000, '0') + "7%", 0.07f},
      {"no percent", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(progress_of(line), want) << line.substr(0, 40);
}

TEST(ToolOutput, error_lines) {
  // Case matters for the prefix: "ERROR:" and "Error:" count, "error:" does not.
  const std::pair<const char*, bool> cases[] = {
      {"ERROR: Device locked", true},     {"Error: no backup", true},   {"Upload failed (-6)", true},
      {"error: lower case", false},       {"All done", false},          {"failed", true},
  };
  for (const auto& [line, is] : cases) EXPECT_EQ(is_error_line(line), is) << line;
}

TEST(ToolOutput, lockdown_switches_however_printed) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"true", true},   {"True", true},   {"TRUE", true}, {" true \n", true}, {"1", true},
      {"yes", true},    {"false", false}, {"0", false},   {"", false},        {"truely", false},
      {"no", false},    {std::nullopt, false},
  };
  for (const auto& [value, on] : cases) EXPECT_EQ(is_on(value), on) << value.value_or("(none)");
}

TEST(ToolOutput, udid_check) {
  // Up to 64 hex digits and hyphens pass. This keeps out path parts such as ".." and "a/b" as well
  // as terminal control sequences.
  const std::pair<std::string, bool> cases[] = {
      {"00008030-001A35E22E38802E", true},
      {"f1e2d3c4b5a697887766554433221100aabbccdd", true},
      {"abcde", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {std::string(200, '0'), false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"", false},
      {"0000 8030", false},
      {"00008030\x1b[31m", false},
      {"ghij", false},
      {"\xc3\xa4", false},
  };
  for (const auto& [udid, ok] : cases) EXPECT_EQ(valid_udid(udid), ok) << shown_udid(udid);
}

TEST(ToolOutput, rejected_ids_are_shown_safely) {
  EXPECT_EQ(shown_udid("a/b"), "a/b");
  // The backslash is escaped too, as \x5c; otherwise an id containing the characters \x0a would
  // look the same as one with a real line break.
  EXPECT_EQ(shown_udid("x\ny\x1b\\\xc3\xa4"), "x\\x0ay\\x1b\\x5c\\xc3\\xa4");
  EXPECT_EQ(shown_udid(std::string(200, '.')), std::string(64, '.') + "…");
}

}  // namespace
}  // namespace velunor::devices::ios
