#pragma once
// A scripted phone: the fake debug-bridge tool on a test PATH, its answers, and what it was asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::test {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string fixture(const std::string& name) {
  std::string text = read_bytes(fs::path(VELUNOR_TEST_DIR) / "fixtures" / name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

class FakeAdb {
 public:
  explicit FakeAdb(std::string serial = "R58N12ABCDE") : serial_(std::move(serial)) {
    static int counter = 0;
    auto base = platform::temp_dir();
    EXPECT_TRUE(base.has_value());
    dir_ = *base / ("adb-test-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    for (auto sub : {"bin", "answers", "pushed", "phone/bin", "appdata"}) fs::create_directories(dir_ / sub);
    install("adb.sh", dir_ / "bin" / "adb");
    install("content.sh", dir_ / "phone" / "bin" / "content");
    write_bytes(dir_ / "phone" / "raw_id", "100\n");
    write_bytes(dir_ / "log", "");
    old_path_ = platform::get_env("PATH");
    old_local_ = platform::get_env("LOCALAPPDATA");
    platform::set_env("PATH", (dir_ / "bin").string());
    platform::set_env("LOCALAPPDATA", (dir_ / "appdata").string());
  }
  ~FakeAdb() {
    restore("PATH", old_path_);
    restore("LOCALAPPDATA", old_local_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  FakeAdb(const FakeAdb&) = delete;
  FakeAdb& operator=(const FakeAdb&) = delete;

  const std::string& serial() const { return serial_; }
  const fs::path& dir() const { return dir_; }
  fs::path phone() const { return dir_ / "phone"; }

  struct Reply {
    std::string out;
    std::string err;
    int code = 0;
    bool once = false;
    int sleep_s = 0;
  };

  void answer(const std::vector<std::string>& args, const Reply& r) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", next_++);
    fs::path b = dir_ / "answers" / name;
    std::string key;
    for (const auto& a : args) key += a + '\x1f';
    write_bytes(b.string() + ".key", key);
    write_bytes(b.string() + ".out", r.out);
    write_bytes(b.string() + ".err", r.err);
    write_bytes(b.string() + ".code", std::to_string(r.code));
    if (r.once) write_bytes(b.string() + ".once", "");
    if (r.sleep_s) write_bytes(b.string() + ".sleep", std::to_string(r.sleep_s));
  }
  void shell(const std::string& command, const Reply& r) { answer({"-s", serial_, "shell", command}, r); }
  void shell(const std::string& command, const std::string& out) { shell(command, Reply{out}); }

  // Every call of the tool, each a list of its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::string log = read_bytes(dir_ / "log");
    std::vector<std::string> cur;
    std::string arg;
    for (char c : log) {
      if (c == '\x1f') {
        cur.push_back(arg);
        arg.clear();
      } else if (c == '\n' && arg.empty()) {
        out.push_back(cur);
        cur.clear();
      } else {
        arg += c;
      }
    }
    return out;
  }
  std::vector<std::string> shell_commands() const {
    std::vector<std::string> out;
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
      for (char c : read_bytes(p)) {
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
    for (int n = 0; fs::exists(dir_ / "pushed" / (std::to_string(n) + ".sh")); ++n)
      out.push_back(read_bytes(dir_ / "pushed" / (std::to_string(n) + ".sh")));
    return out;
  }
  void flag(const std::string& name, const std::string& content = "") { write_bytes(dir_ / name, content); }

 private:
  static void install(const std::string& fixture_name, const fs::path& to) {
    fs::copy_file(fs::path(VELUNOR_TEST_DIR) / "fixtures" / fixture_name, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
  }
  static void restore(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      platform::set_env(name, *value);
    else
      platform::unset_env(name);
  }

  std::string serial_;
  fs::path dir_;
  std::optional<std::string> old_path_, old_local_;
  int next_ = 0;
};

}  // namespace velunor::test
