// The space check of the staging folder against the real free space of a small tmpfs. The test
// runs itself again inside a private mount namespace (root only) with the program's temporary
// folder on that tmpfs.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devices/folder/files.hpp"
#include "devices/folder/paths.hpp"
#include "engine/transfer.hpp"
#include "fake_device.hpp"
#include "platform/paths.hpp"

namespace velunor::engine {
namespace {
namespace fs = std::filesystem;
constexpr std::uint64_t MIB = 1'048'576;

TypePlan three_files(std::uint64_t size) {
  auto p = TypePlan::empty(ContentType::Pictures, devices::Support::yes());
  for (int i = 0; i < 3; ++i) p.files.push_back({"DCIM/f" + std::to_string(i) + ".jpg", "p", size});
  p.count = 3;
  p.bytes = 3 * size;
  p.refresh_stats();
  p.chosen = true;
  return p;
}

// Inside the namespace: the case named by the environment.
void inner(const std::string& which) {
  auto src = test::script(), tgt = test::script();
  SharedLive live;
  const auto tmp = platform::temp_dir();
  ASSERT_TRUE(tmp);
  const auto free = devices::folder::free_space(*tmp);
  if (which == "grown") {
    // The file is far larger than listed: the check passes, the copy itself fills the disk.
    src->on_pull = [](ContentType, const FileItem&, const fs::path& dest) -> model::Result<void> {
      fs::create_directories(dest.parent_path());
      return devices::folder::copy_file_clean(::getenv("VELUNOR_ENGINE_BIG"), dest);
    };
  }
  run_transfer(test::device(src), test::device(tgt), {three_files(MIB)}, {}, live);
  const auto l = live.copy();
  ASSERT_EQ(l.results.size(), 1u);
  const auto& r = l.results[0];
  if (which == "roomy") {
    EXPECT_GT(free, 250 * MIB);
    EXPECT_EQ(r.ok, 3u);
    EXPECT_EQ(tgt->received.size(), 3u);
    return;
  }
  // Too little room (150 MiB is below the 200 MiB reserve), no inode left for the staging folder,
  // or a pull that fills the disk: all are the computer's lack of space, and the kind stops.
  const std::string text = computer_full_text(MIB + STAGING_RESERVE, free);
  EXPECT_TRUE(text.starts_with("Nicht genügend Speicherplatz auf Ihrem Computer. Benötigt: ")) << text;
  EXPECT_EQ(r.failed, 3u);
  EXPECT_EQ(r.ok, 0u);
  EXPECT_EQ(r.note, text);
  ASSERT_EQ(r.details.size(), 1u);
  EXPECT_EQ(r.details[0].second, text);
  EXPECT_EQ(src->count("pull DCIM/f0.jpg"), which == "grown" ? 1 : 0);
  EXPECT_TRUE(tgt->received.empty());
  EXPECT_FALSE(l.connection_lost);
  EXPECT_TRUE(fs::is_empty(*tmp)) << "staging folder left behind";
  if (which == "small") {
    EXPECT_LE(free, 150 * MIB);
  }
}

TEST(SpaceCheck, staging_folder_on_a_small_tmpfs) {
  if (const char* which = ::getenv("VELUNOR_ENGINE_TMPFS")) {
    inner(which);
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "unshare -m is not permitted here";

  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string dir = (fs::temp_directory_path() / "velunor-tmpfs-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);

  const auto big = fs::path(dir + "-gross.bin");
  std::ofstream{big};
  fs::resize_file(big, 256 * MIB);  // sparse: costs no space of its own

  const std::pair<const char*, const char*> cases[] = {
      {"small", "size=150m"},
      {"roomy", "size=300m"},
      {"inodes", "size=300m,nr_inodes=2"},  // the root and velunor-<uid>: no room for the staging folder
      {"grown", "size=201m"},
  };
  for (const auto& [which, options] : cases) {
    const std::string cmd = std::string("unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs -o ") + options +
                            ",mode=0700 tmpfs " + dir + " && VELUNOR_ENGINE_BIG=" + big.string() + " VELUNOR_ENGINE_TMPFS=" + which + " TMPDIR=" + dir +
                            " exec " + exe + " --gtest_filter=SpaceCheck.* --gtest_brief=1' >/dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << which << ": " << cmd;
  }
  fs::remove(dir);
  fs::remove(big);
}

}  // namespace
}  // namespace velunor::engine
