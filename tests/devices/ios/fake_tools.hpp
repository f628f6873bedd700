#pragma once
// Scripted iPhone tools: fixtures/ios_tool.sh under the tools' names on a test PATH, the
// data folder in the same scratch folder, the scenario files it answers from, and what it was
// asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "support/tool_calls.hpp"

// The fake's script; a test program elsewhere that borrows the fake names its folder.
#ifndef VELUNOR_IOS_FIXTURES
#define VELUNOR_IOS_FIXTURES VELUNOR_TEST_DIR "/fixtures"
#endif

namespace velunor::test {

namespace fs = std::filesystem;

// A UDID of the form recent iPhones have.
inline const std::string UDID = "00008030-001A35E22E38802E";

class FakeIos {
 public:
  static constexpr const char* TOOLS[] = {"idevice_id",     "ideviceinfo", "idevicepair",       "idevicebackup2",
                                          "idevicerestore", "irecovery",   "idevicecrashreport"};

  FakeIos() : scratch_("ios") {
    for (auto sub : {"bin", "answers", "stdin", "appdata"}) fs::create_directories(scratch_ / sub);
    write_file(scratch_ / "log", "");
    for (const char* t : TOOLS) {
      fs::copy_file(fs::path(VELUNOR_IOS_FIXTURES) / "ios_tool.sh", scratch_ / "bin" / t);
      fs::permissions(scratch_ / "bin" / t, fs::perms::owner_all);
    }
    env_.set("PATH", (scratch_ / "bin").string());
    env_.set("LOCALAPPDATA", (scratch_ / "appdata").string());
  }

  struct Reply {
    std::string out;
    std::string err;
    int code = 0;
    bool once = false;
    int sleep_s = 0;
    int hold_s = 0;
    std::string run;  // shell lines, the arguments as $@
    bool pattern = false;  // the tool and arguments are shell patterns: "*" stands for any text
  };

  void answer(const std::string& tool, const std::vector<std::string>& args, const Reply& r) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", next_++);
    const std::string b = (scratch_ / "answers" / name).string();
    std::vector<std::string> line = {tool};
    line.insert(line.end(), args.begin(), args.end());
    write_file(b + ".key", call_key(line));
    write_file(b + ".out", r.out);
    write_file(b + ".err", r.err);
    write_file(b + ".code", std::to_string(r.code));
    if (r.once) write_file(b + ".once", "");
    if (r.sleep_s) write_file(b + ".sleep", std::to_string(r.sleep_s));
    if (r.hold_s) write_file(b + ".hold", std::to_string(r.hold_s));
    if (!r.run.empty()) write_file(b + ".run", r.run);
    if (r.pattern) write_file(b + ".glob", "");
  }

  // ideviceinfo's answer for one lockdown property, printed as the tool prints it.
  void property(const std::string& udid, std::optional<std::string> domain, const std::string& key,
                const std::string& value) {
    std::vector<std::string> args = {"-u", udid};
    if (domain) args.insert(args.end(), {"-q", *domain});
    args.insert(args.end(), {"-k", key});
    answer("ideviceinfo", args, Reply{value + "\n"});
  }
  void paired(const std::string& udid) {
    answer("idevicepair", {"-u", udid, "validate"}, Reply{"SUCCESS: Validated pairing with device " + udid + "\n"});
  }

  void remove_tool(const std::string& tool) { fs::remove(scratch_ / "bin" / tool); }

  // Every call, each the tool's name followed by its arguments.
  std::vector<std::vector<std::string>> calls() const { return read_call_log(read_file(scratch_ / "log")); }
  // What the call of that number (from 0) read on its standard input.
  std::string input(std::size_t call) const { return read_file(scratch_ / "stdin" / std::to_string(call)); }

  fs::path dir() const { return scratch_.path(); }
  fs::path data() const { return scratch_ / "appdata" / "Velunor"; }
  std::string tool_log() const { return read_file(data() / "iphone-werkzeug-protokoll.txt"); }

 private:
  Scratch scratch_;
  EnvGuard env_;
  int next_ = 0;
};

}  // namespace velunor::test
