/*
 * Answers device calls from a script that the test and the device share, and logs them there. A
 * test makes the script, fills its maps and handlers, wraps it in a device and hands that to the
 * engine. The test's own pointer keeps the script alive after the engine has destroyed the device,
 * so the log can be read afterwards. Most calls note themselves first, then use the handler or map
 * entry, and otherwise fall back to a plain success.
 */
#pragma once
// A scriptable device: each test sets what it answers and reads back what it was asked.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/mod/device.hpp"
#include "support/files.hpp"

namespace velunor::test {

namespace fs = std::filesystem;
using devices::Ctx;
using devices::Support;
using model::ContentType;
using model::FileItem;
using model::Records;
using model::Result;

struct FakeScript {
  devices::DeviceInfo info{.id = "fake", .name = "Fake"};
  std::map<ContentType, Support> read;   // missing: Yes
  std::map<ContentType, Support> write;  // missing: Yes
  // An entry may also hold an error, which makes the listing of that kind fail.
  std::map<ContentType, Result<std::vector<FileItem>>> files;  // missing: empty list
  std::map<ContentType, Result<Records>> records;              // missing: empty records
  bool direct = false;
  std::vector<devices::Notice> notices;  // what checks answers, for either role
  // Missing handlers: pull writes `size` bytes of 'x'; push keeps the bytes; write takes all.
  std::function<Result<void>(ContentType, const FileItem&, const fs::path&)> on_pull;
  // Replaces the default completely: received then stays empty unless the handler fills it, while
  // calls and pushed_from are still kept.
  std::function<Result<void>(ContentType, const FileItem&, const fs::path&)> on_push;
  std::function<Result<devices::WriteReport>(const Records&)> on_write;
  std::function<std::vector<devices::FinishEntry>(const Ctx&)> on_finish;

  // In the order of arrival, failed calls included. info and reads_directly leave no entry.
  std::vector<std::string> calls;                // "can_write bilder", "pull a.jpg", ...
  // Keyed by rel alone, so a second push of the same rel overwrites the first, even from another
  // kind.
  std::map<std::string, std::string> received;   // rel -> bytes pushed
  // Filled before on_write runs, so it also holds records whose writing the handler refused.
  std::vector<Records> written;
  // The file itself may be gone after the run; its bytes are in received.
  std::vector<fs::path> pushed_from;

  // Compares the whole text: "pull a.jpg" does not count "pull b/a.jpg".
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }
};

class FakeDevice final : public devices::Device {
 public:
  explicit FakeDevice(std::shared_ptr<FakeScript> s) : s_(std::move(s)) {}

  const devices::DeviceInfo& info() const override { return s_->info; }
  std::vector<devices::Notice> checks(devices::Role role, const Ctx&) override {
    s_->calls.push_back(role == devices::Role::Source ? "checks source" : "checks target");
    return s_->notices;
  }
  Support can_read(ContentType k) override {
    s_->calls.push_back("can_read " + std::string(model::key(k)));
    auto it = s_->read.find(k);
    return it == s_->read.end() ? Support::yes() : it->second;
  }
  Support can_write(ContentType k) override {
    s_->calls.push_back("can_write " + std::string(model::key(k)));
    auto it = s_->write.find(k);
    return it == s_->write.end() ? Support::yes() : it->second;
  }
  bool reads_directly() const override { return s_->direct; }
  Result<std::vector<FileItem>> list_files(ContentType k, const Ctx&) override {
    s_->calls.push_back("list " + std::string(model::key(k)));
    auto it = s_->files.find(k);
    return it == s_->files.end() ? Result<std::vector<FileItem>>{} : it->second;
  }
  Result<void> pull(ContentType k, const FileItem& item, const fs::path& dest, const Ctx&) override {
    s_->calls.push_back("pull " + item.rel);
    if (s_->on_pull) return s_->on_pull(k, item, dest);
    // A stream does not create missing folders, and the target path may lie in a new one.
    fs::create_directories(dest.parent_path());
    // The unnamed stream closes at the end of the statement, so the file is complete before pull
    // returns. An item of size 3 gives "xxx".
    std::ofstream(dest, std::ios::binary) << std::string(item.size, 'x');
    return {};
  }
  Result<void> push(ContentType k, const FileItem& item, const fs::path& src, const Ctx&) override {
    s_->calls.push_back("push " + item.rel);
    s_->pushed_from.push_back(src);
    if (s_->on_push) return s_->on_push(k, item, src);
    // Reads the bytes now, while the source file is sure to be there.
    s_->received[item.rel] = read_file(src);
    return {};
  }
  void finish_files(ContentType k, const Ctx&) override {
    s_->calls.push_back("finish_files " + std::string(model::key(k)));
  }
  std::vector<devices::FinishEntry> finish(const Ctx& ctx) override {
    s_->calls.push_back("finish");
    return s_->on_finish ? s_->on_finish(ctx) : std::vector<devices::FinishEntry>{};
  }
  Result<Records> read_records(ContentType k, const Ctx&) override {
    s_->calls.push_back("read " + std::string(model::key(k)));
    auto it = s_->records.find(k);
    // Empty records still need their kind, so a default value would not do.
    return it == s_->records.end() ? Result<Records>(Records::empty(k)) : it->second;
  }
  Result<devices::WriteReport> write_records(const Records& r, const Ctx&) override {
    s_->calls.push_back("write " + std::string(model::key(r.kind())));
    s_->written.push_back(r);
    if (s_->on_write) return s_->on_write(r);
    // Reports all records as written.
    return devices::WriteReport{.written = r.len()};
  }

 private:
  std::shared_ptr<FakeScript> s_;
};

inline std::shared_ptr<FakeScript> script() { return std::make_shared<FakeScript>(); }
// Several devices may be made from one script; they then share answers and log.
inline devices::DevicePtr device(const std::shared_ptr<FakeScript>& s) { return std::make_unique<FakeDevice>(s); }

// {"a.jpg", 5} becomes an item with rel "a.jpg", source "src:a.jpg" and size 5, so a test can tell
// the two names apart.
inline std::vector<FileItem> items(const std::vector<std::pair<std::string, std::uint64_t>>& list) {
  std::vector<FileItem> out;
  for (const auto& [rel, size] : list) out.push_back({rel, "src:" + rel, size});
  return out;
}

}  // namespace velunor::test
