/*
 * Answers the installer's requests from values a test sets beforehand and writes them down as text
 * lines in `calls`, which tests search by prefix. The lookups of winget, adb and the iPhone tools
 * leave no line. Tool lookups go to the real tools folder, so what an installation unpacked there
 * decides whether a tool is found. Service states and USB lists keep repeating their last entry,
 * while script results and elevated exit codes are used up one by one.
 */
#pragma once
// The system as the installation sees it, scripted per test; every call is written down.
#include <fmt/core.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deps/install_host.hpp"
#include "deps/locations.hpp"
#include "deps/signer.hpp"

namespace velunor::test {
namespace fs = std::filesystem;
using deps::CompId;
using deps::CompState;
using deps::UsbDevice;
using std::chrono::seconds;

struct FakeHost : deps::InstallHost {
  std::vector<std::string> calls;
  // Left empty, run answers as if the program could not be started.
  std::function<model::Result<proc::Output>(const std::string&, const std::vector<std::string>&)> on_run;
  // Exit codes queued per program name; once a queue is empty the program reports 0.
  std::map<std::string, std::deque<model::Result<std::int32_t>>> elevated;
  std::deque<model::Result<proc::Output>> scripts;
  std::set<std::pair<std::string, std::string>> signatures;  // file name, publisher
  std::optional<fs::path> real_signatures;  // check real signatures against these authorities instead
  std::optional<fs::path> winget_program;
  std::deque<std::optional<std::string>> service_states;
  std::deque<std::vector<UsbDevice>> usb_lists;
  std::map<CompId, CompState> detected;
  // Set before the installation starts and still expected to show later states, so copies of
  // DepStatus have to share their state.
  std::optional<std::pair<deps::DepStatus, CompId>> watch;  // noted when a tool is looked up
  std::vector<CompState> snapshots;

  // Writes the limit before the arguments and joins these with blanks, unquoted: "-h" with a limit
  // of 5 seconds becomes "run tool [5s] -h".
  model::Result<proc::Output> run(const std::string& program, const std::vector<std::string>& args,
                                  seconds limit) override {
    std::string line = fmt::format("run {} [{}s]", program, limit.count());
    for (const auto& a : args) line += " " + a;
    calls.push_back(line);
    if (on_run) return on_run(program, args);
    return std::unexpected(program + " konnte nicht gestartet werden: No such file or directory");
  }
  model::Result<proc::Output> powershell(const std::string& script, seconds limit) override {
    calls.push_back(fmt::format("powershell [{}s] {}", limit.count(), script));
    // The queue must hold a result for every call; there is no default as there is for the other
    // answers.
    auto r = scripts.front();
    scripts.pop_front();
    return r;
  }
  model::Result<std::int32_t> run_elevated(const std::string& program, const std::string& args,
                                           seconds limit) override {
    calls.push_back(fmt::format("elevated {} [{}s] {}", program, limit.count(), args));
    // A reference, so that taking an answer shortens the stored queue. An unknown program gets an
    // empty queue here.
    auto& q = elevated[program];
    if (q.empty()) return 0;
    auto r = q.front();
    q.pop_front();
    return r;
  }
  bool signed_by(const fs::path& file, std::string_view publisher) override {
    calls.push_back(fmt::format("signed {} {}", file.filename().string(), publisher));
    if (real_signatures) return deps::signed_by(file, publisher, *real_signatures);
    // The file must exist on disk, and name and publisher must match exactly; its folder plays no
    // part.
    return fs::is_regular_file(file) && signatures.contains({file.filename().string(), std::string(publisher)});
  }
  std::optional<fs::path> winget() override { return winget_program; }
  std::optional<std::string> apple_service_state() override {
    calls.push_back("service?");
    if (service_states.empty()) return std::nullopt;
    auto s = service_states.front();
    // The last entry stays, so repeated polling sees a steady state.
    if (service_states.size() > 1) service_states.pop_front();
    return s;
  }
  std::vector<UsbDevice> usb_devices() override {
    calls.push_back("usb?");
    if (usb_lists.empty()) return {};
    auto l = usb_lists.front();
    if (usb_lists.size() > 1) usb_lists.pop_front();
    return l;
  }
  std::optional<fs::path> adb_path() override {
    const fs::path p = deps::tools_dir() / "platform-tools" / "adb";
    if (fs::is_regular_file(p)) return p;
    return std::nullopt;
  }
  std::optional<fs::path> ios_tool(std::string_view tool) override {
    // Taken before the lookup, so it shows the state the installer had set when it asked.
    if (watch) snapshots.push_back(watch->first.get(watch->second));
    const fs::path p = deps::tools_dir() / "libimobiledevice" / std::string(tool);
    if (fs::is_regular_file(p)) return p;
    return std::nullopt;
  }
  CompState detect(CompId id) override {
    calls.push_back("detect");
    return detected.contains(id) ? detected[id] : CompState::missing();
  }
  // Only noted, so waiting costs the tests no time.
  void pause(seconds s) override { calls.push_back(fmt::format("pause {}s", s.count())); }

  bool called(std::string_view prefix) const {
    for (const auto& c : calls) {
      if (c.starts_with(prefix)) return true;
    }
    return false;
  }
};

}  // namespace velunor::test
