// A transfer between two backup folders killed for real (SIGKILL, as by a crash or the task
// manager) at moments spread over the whole run: afterwards every file of the target is its old
// self or complete, and one more run leaves the readable export matching the record file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "devices/folder/folder_device.hpp"
#include "devices/open/open.hpp"
#include "engine/scan.hpp"
#include "engine/transfer.hpp"
#include "model/export.hpp"
#include "model/json.hpp"
#include "scratch.hpp"
#include "support/files.hpp"

namespace velunor::engine {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using devices::DeviceInfo;
using devices::folder::FolderDevice;

const std::vector<ContentType> KINDS = {ContentType::Contacts, ContentType::Pictures};
constexpr int PICTURES = 16;
constexpr int CONTACTS = 3000;
constexpr std::size_t PICTURE_SIZE = 3 << 20;
constexpr int REPLACED = 8;  // pictures the target holds already, in an older (shorter) version

std::string picture(int i) {
  return std::string(PICTURE_SIZE + static_cast<std::size_t>(i), static_cast<char>('a' + i));
}
std::string old_picture(int i) { return std::string(1000, static_cast<char>('A' + i)); }
std::string rel(int i) { return "DCIM/bild_" + std::to_string(i) + ".jpg"; }

// The file's bytes in one read: megabytes byte by byte would take seconds under the sanitizers.
std::string contents(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return "(" + ec.message() + ")";
  std::ifstream in(p, std::ios::binary);
  std::string out(static_cast<std::size_t>(size), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

DeviceInfo backup(const fs::path& dir, const std::string& name) {
  auto info = FolderDevice::create(dir, name, "Test", std::nullopt);
  EXPECT_TRUE(info) << (info ? "" : info.error().text);
  return *info;
}

// Scans and transfers everything new; the whole run as a user starts it.
void run_once(const DeviceInfo& source, const DeviceInfo& target) {
  std::vector<TypePlan> plans;
  if (!scan_all(source, target, KINDS, {}, [&](TypePlan p) { plans.push_back(std::move(p)); })) return;
  SharedLive live;
  open_and_transfer(source, target, std::move(plans), {}, live);
}

class Killed : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = backup(tmp_ / "quelle", "Quelle");
    for (int i = 0; i < PICTURES; ++i) test::write_file(fs::path(source_.id) / "bilder" / rel(i), picture(i));
    std::vector<model::Contact> people;
    for (int i = 0; i < CONTACTS; ++i)
      people.push_back({.name = "Person " + std::to_string(i), .phones = {"+49 170 " + std::to_string(1000000 + i)}});
    auto dev = devices::open(source_);
    ASSERT_TRUE(dev);
    ASSERT_TRUE((*dev)->write_records(model::Records(people), {}));
  }

  DeviceInfo fresh_target() {
    const fs::path dir = tmp_ / "ziel";
    fs::remove_all(dir);
    auto target = backup(dir, "Ziel");
    for (int i = 0; i < REPLACED; ++i) test::write_file(dir / "bilder" / rel(i), old_picture(i));
    return target;
  }

  // Every picture under its own name is old or complete; what else lies there is a temporary file.
  void expect_no_cut_file(const fs::path& target, int round) {
    std::map<std::string, int> index;
    for (int i = 0; i < PICTURES; ++i) index[(target / "bilder" / rel(i)).string()] = i;
    for (const auto& e : fs::recursive_directory_iterator(target / "bilder")) {
      if (!e.is_regular_file()) continue;
      auto it = index.find(e.path().string());
      if (it == index.end()) {
        EXPECT_EQ(e.path().extension(), ".teil") << "round " << round << ": " << e.path();
        continue;
      }
      const std::string bytes = contents(e.path());
      const bool whole = bytes == picture(it->second) || (it->second < REPLACED && bytes == old_picture(it->second));
      EXPECT_TRUE(whole) << "round " << round << ": " << e.path() << " holds " << bytes.size() << " bytes";
    }
  }

  void expect_export_matches_records(const fs::path& target, int round) {
    auto dev = devices::open(DeviceInfo{.id = target.string(), .kind = devices::DeviceKind::Folder});
    ASSERT_TRUE(dev);
    auto stored = (*dev)->read_records(ContentType::Contacts, {});
    ASSERT_TRUE(stored) << stored.error();
    const auto& people = std::get<std::vector<model::Contact>>(stored->data);
    EXPECT_EQ(people.size(), static_cast<std::size_t>(CONTACTS)) << "round " << round;
    EXPECT_TRUE(contents(target / "kontakte/kontakte.vcf") == model::contacts_to_vcard(people))
      << "round " << round << ": the export does not match the record file";
  }

  test::PrivateTemp tmp_;
  DeviceInfo source_;
};

// Whether the target holds a picture under a name it did not hold before the run.
bool copying_started(const fs::path& target) {
  for (int i = REPLACED; i < PICTURES; ++i)
    if (fs::exists(target / "bilder" / rel(i))) return true;
  return false;
}

TEST_F(Killed, every_file_is_old_or_complete_and_the_export_matches_after_one_more_run) {
  // One run to its end, in a child like the others, tells how long a run takes and when the
  // pictures begin to arrive.
  auto target = fresh_target();
  auto t0 = Clock::now();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    run_once(source_, target);
    ::_exit(0);
  }
  while (!copying_started(target.id) && ::waitpid(child, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const auto until_pictures = Clock::now() - t0;
  ::waitpid(child, nullptr, 0);
  const auto pictures_take = Clock::now() - t0 - until_pictures;
  expect_no_cut_file(target.id, -1);
  expect_export_matches_records(target.id, -1);

  // Half the rounds kill at moments spread over the whole run (the scan, the records, the
  // pictures), half at moments spread over the copying of the pictures.
  constexpr int ROUNDS = 12;
  for (int round = 0; round < ROUNDS; ++round) {
    target = fresh_target();
    const bool in_pictures = round % 2 == 1;
    const double at = (round / 2 + 0.5) / (ROUNDS / 2);
    t0 = Clock::now();
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      run_once(source_, target);
      ::_exit(0);
    }
    if (in_pictures) {
      while (!copying_started(target.id) && Clock::now() - t0 < 4 * (until_pictures + pictures_take))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(pictures_take * at);
    } else {
      std::this_thread::sleep_for((until_pictures + pictures_take) * at);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    expect_no_cut_file(target.id, round);
    run_once(source_, target);
    expect_no_cut_file(target.id, round);
    expect_export_matches_records(target.id, round);
    for (int i = 0; i < PICTURES; ++i)
      EXPECT_TRUE(contents(fs::path(target.id) / "bilder" / rel(i)) == picture(i)) << rel(i);
  }
}

}  // namespace
}  // namespace velunor::engine
