/*
 * Puts a shell script named adb on PATH, so the code under test starts a real process that answers
 * from files. Tests register replies, which are written as numbered files into a scratch
 * directory; the script's log and the scripts pushed to it are read back from there afterwards.
 * Creating a FakeAdb redirects PATH for the whole process, so with several alive the newest one is
 * reached.
 */
#pragma once
// A scripted phone: the fake debug-bridge tool on a test PATH, its answers, and what it was asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "support/tool_calls.hpp"

// The fake's script and answer texts; a test program elsewhere that borrows the fake names them.
#ifndef VELUNOR_ADB_FIXTURES
#define VELUNOR_ADB_FIXTURES VELUNOR_TEST_DIR "/fixtures"
#endif

namespace velunor::test {

namespace fs = std::filesystem;

// An empty text fails the test under the file's name, so a missing answer file is not mistaken for
// a parser that finds nothing.
inline std::string fixture(const std::string& name) {
  std::string text = read_file(fs::path(VELUNOR_ADB_FIXTURES) / name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

class FakeAdb {
 public:
  // The folders come first because the copies and files below go into them. The log starts out
  // empty, so calls() also works when the tool was not run.
  explicit FakeAdb(std::string serial = "R58N12ABCDE") : serial_(std::move(serial)) {
    for (auto sub : {"bin", "answers", "pushed", "phone/bin", "appdata"}) fs::create_directories(dir_ / sub);
    install("adb.sh", dir_ / "bin" / "adb");
    install("content.sh", dir_ / "phone" / "bin" / "content");
    write_file(dir_ / "phone" / "raw_id", "100\n");
    write_file(dir_ / "log", "");
    env_.set("PATH", (dir_ / "bin").string());
    env_.set("LOCALAPPDATA", (dir_ / "appdata").string());
  }
  // A copy would share the directory and number its replies from the same point, overwriting those
  // of the first object.
  FakeAdb(const FakeAdb&) = delete;
  FakeAdb& operator=(const FakeAdb&) = delete;

  const std::string& serial() const { return serial_; }
  const fs::path& dir() const { return dir_; }
  fs::path phone() const { return dir_ / "phone"; }

  // Tests fill this by position, so the order of the fields matters. A reply with once set serves
  // a single call, which lets several of them in a row script a sequence.
  struct Reply {
    std::string out;
    std::string err;
    int code = 0;
    bool once = false;
    int sleep_s = 0;
  };

  // The first reply becomes 0000.key, 0000.out and so on, the next 0001. Padding with zeros keeps
  // the sorted names in order of registration up to 9999. The key covers the whole argument list,
  // so one differing argument means another call.
  void answer(const std::vector<std::string>& args, const Reply& r) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", next_++);
    fs::path b = dir_ / "answers" / name;
    write_file(b.string() + ".key", call_key(args));
    write_file(b.string() + ".out", r.out);
    write_file(b.string() + ".err", r.err);
    write_file(b.string() + ".code", std::to_string(r.code));
    if (r.once) write_file(b.string() + ".once", "");
    if (r.sleep_s) write_file(b.string() + ".sleep", std::to_string(r.sleep_s));
  }
  void shell(const std::string& command, const Reply& r) { answer({"-s", serial_, "shell", command}, r); }
  void shell(const std::string& command, const std::string& out) { shell(command, Reply{out}); }

  // Every call of the tool, each a list of its arguments.
  std::vector<std::vector<std::string>> calls() const { return read_call_log(read_file(dir_ / "log")); }
  std::vector<std::string> shell_commands() const {
    std::vector<std::string> out;
    // A shell call has exactly four arguments: -s, the serial, shell and the command. The size is
    // tested first because a call such as devices has no third argument.
    for (const auto& c : calls())
      if (c.size() == 4 && c[2] == "shell") out.push_back(c[3]);
    return out;
  }

  // Every call of the phone's content command, each its arguments byte for byte.
  std::vector<std::vector<std::string>> content_calls() const {
    std::vector<std::vector<std::string>> out;
    for (int n = 0;; ++n) {
      fs::path p = phone() / ("content." + std::to_string(n));
      if (!fs::exists(p)) break;
      std::vector<std::string> args;
      std::string arg;
      for (char c : read_file(p)) {
        // Each argument ends with a zero byte, so empty arguments and line breaks inside one
        // survive: a, zero, zero gives "a" and "".
        if (c == '\0') {
          args.push_back(arg);
          arg.clear();
        } else {
          arg += c;
        }
      }
      out.push_back(args);
    }
    return out;
  }
  std::vector<std::string> pushed_scripts() const {
    std::vector<std::string> out;
    // Scripts are numbered from 0 in the order they were pushed; the first missing number ends the
    // list.
    for (int n = 0; fs::exists(dir_ / "pushed" / (std::to_string(n) + ".sh")); ++n)
      out.push_back(read_file(dir_ / "pushed" / (std::to_string(n) + ".sh")));
    return out;
  }
  // Drops a named file beside the tool to switch its behaviour; push_fail, for one, makes pushes
  // fail with the content as the error text.
  void flag(const std::string& name, const std::string& content = "") { write_file(dir_ / name, content); }

 private:
  static void install(const std::string& fixture_name, const fs::path& to) {
    fs::copy_file(fs::path(VELUNOR_ADB_FIXTURES) / fixture_name, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
  }
  std::string serial_;
  Scratch scratch_{"adb"};
  // Taken from scratch_, which therefore has to be declared before it.
  const fs::path dir_ = scratch_.path();
  EnvGuard env_;
  int next_ = 0;
};

}  // namespace velunor::test
