// A restore killed while a decrypted copy lies in its staging folder: the next run removes that
// folder, and the folders of runs still going stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devices/folder/folder_device.hpp"
#include "devices/open/open.hpp"
#include "engine/transfer.hpp"
#include "fake_device.hpp"
#include "platform/paths.hpp"
#include "scratch.hpp"
#include "support/files.hpp"

namespace velunor::engine {
namespace {
namespace fs = std::filesystem;
using devices::folder::FolderDevice;

fs::path staging_of(long pid) { return *platform::temp_dir() / (std::string(STAGING_PREFIX) + std::to_string(pid)); }

TypePlan one_picture(const std::string& rel, std::uint64_t size) {
  auto p = TypePlan::empty(ContentType::Pictures, devices::Support::yes());
  p.files.push_back({rel, rel, size});
  p.count = 1;
  p.bytes = size;
  p.refresh_stats();
  p.chosen = true;
  return p;
}

TEST(Staging, a_killed_runs_decrypted_copies_are_removed_when_the_next_run_starts) {
  test::PrivateTemp tmp;
  // A protected backup holding one picture.
  auto made = FolderDevice::create(tmp / "geschuetzt", "Geschützt", "Telefon", std::string("geheim"));
  ASSERT_TRUE(made) << made.error();
  test::write_file(tmp / "bild.jpg", "Klartext eines geschützten Bildes");
  {
    auto dev = devices::open(*made);
    ASSERT_TRUE(dev);
    ASSERT_TRUE((*dev)->push(ContentType::Pictures, {"DCIM/bild.jpg", "", 33}, tmp / "bild.jpg", {}));
  }
  auto listed = (*devices::open(*made))->list_files(ContentType::Pictures, {});
  ASSERT_TRUE(listed && listed->size() == 1);
  auto plan = one_picture("DCIM/bild.jpg", 33);
  plan.files = *listed;

  // The restore stops for good at the push, with the decrypted copy staged, and is killed there.
  int at_push[2];
  ASSERT_EQ(::pipe(at_push), 0);
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    auto target = test::script();
    target->on_push = [&](ContentType, const FileItem&, const fs::path&) -> model::Result<void> {
      (void)!::write(at_push[1], "p", 1);
      for (;;) ::pause();
    };
    SharedLive live;
    auto source = devices::open(*made);
    run_transfer(std::move(*source), test::device(target), {plan}, {}, live);
    ::_exit(0);
  }
  ::close(at_push[1]);
  char c = 0;
  ASSERT_EQ(::read(at_push[0], &c, 1), 1);
  ::close(at_push[0]);
  const fs::path staged = staging_of(killed) / "bilder/DCIM/bild.jpg";
  EXPECT_EQ(test::read_file(staged), "Klartext eines geschützten Bildes");
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);

  // A run still going (its process lives) and a folder of another name keep theirs.
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    for (;;) ::pause();
  }
  test::write_file(staging_of(running) / "bilder/x.jpg", "läuft noch");
  test::write_file(*platform::temp_dir() / (std::string(STAGING_PREFIX) + "kein-prozess") / "x", "x");

  SharedLive live;
  run_transfer(test::device(test::script()), test::device(test::script()), {}, {}, live);
  EXPECT_TRUE(live.copy().finished);
  EXPECT_FALSE(fs::exists(staging_of(killed)));
  EXPECT_TRUE(fs::exists(staging_of(running) / "bilder/x.jpg"));
  EXPECT_TRUE(fs::exists(*platform::temp_dir() / (std::string(STAGING_PREFIX) + "kein-prozess") / "x"));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

}  // namespace
}  // namespace velunor::engine
