/*
 * Checks the device interface without a real device: the shared progress context, the fixed German
 * labels, the debug text of a state and the bodies a back end inherits. The context test writes
 * through one copy and reads through another, in both directions and across a thread. The last
 * test calls a back end through methods it does not override, so the base class has to answer.
 */
#include "devices/mod/device.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace velunor::devices {
namespace {

TEST(Ctx, copies_share_every_cell) {
  Ctx a;
  Ctx b = a;
  EXPECT_EQ(b.status(), "");
  EXPECT_FALSE(b.fraction());
  EXPECT_FALSE(b.remaining());
  EXPECT_FALSE(b.canceled());
  a.say("Lese Kontakte");
  a.progress(1.5f);  // stored unchanged, no clamping
  a.set_remaining(42);
  // The lambda is not mutable, so its captured copy is const and cancel() must be callable on a
  // const Ctx. join() ends the thread before the next read.
  std::thread([c = b] { c.cancel(); }).join();
  EXPECT_EQ(b.status(), "Lese Kontakte");
  EXPECT_EQ(b.fraction(), 1.5f);
  EXPECT_EQ(b.remaining(), 42u);
  EXPECT_TRUE(a.canceled());
  a.progress(-0.25f);
  EXPECT_EQ(b.fraction(), -0.25f);
  // Passing nullopt clears the fraction, which is different from setting it to zero.
  a.progress(std::nullopt);
  EXPECT_FALSE(b.fraction());
  EXPECT_FALSE(Ctx().canceled());  // a new context is a new set of cells
}

TEST(DeviceKinds, labels) {
  EXPECT_EQ(kind_label(DeviceKind::Adb), "Android");
  EXPECT_EQ(kind_label(DeviceKind::Ios), "iPhone / iPad");
  EXPECT_EQ(kind_label(DeviceKind::Wpd), "Dateimodus (MTP)");
  EXPECT_EQ(kind_label(DeviceKind::Folder), "Ordner");
}

TEST(DevState, debug_form) {
  EXPECT_EQ(DevState::ready().debug_text(), "Ready");
  // The quotes inside the text must come out with a backslash in front, so the debug form stays
  // readable as one quoted string.
  EXPECT_EQ(DevState::attention("Tippen Sie auf \"Zulassen\"").debug_text(),
            "Attention(\"Tippen Sie auf \\\"Zulassen\\\"\")");
}

// A back end that keeps the default bodies.
class Minimal final : public Device {
 public:
  const DeviceInfo& info() const override { return info_; }
  std::vector<Notice> checks(Role, const Ctx&) override { return {}; }
  Support can_read(ContentType) override { return Support::yes(); }
  Support can_write(ContentType) override { return Support::yes(); }
  Result<std::vector<FileItem>> list_files(ContentType, const Ctx&) override { return std::vector<FileItem>{}; }
  Result<void> pull(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) override { return {}; }
  Result<void> push(ContentType, const FileItem&, const std::filesystem::path&, const Ctx&) override { return {}; }
  Result<Records> read_records(ContentType k, const Ctx&) override { return Records::empty(k); }
  Result<WriteReport> write_records(const Records&, const Ctx&) override { return WriteReport{}; }
  // info() returns a reference to this member, so the reference is good only while the object
  // lives.
  DeviceInfo info_;
};

TEST(Device, default_bodies) {
  Minimal d;
  Ctx ctx;
  EXPECT_FALSE(d.reads_directly());
  d.finish_files(ContentType::Pictures, ctx);
  EXPECT_TRUE(d.finish(ctx).empty());
}

}  // namespace
}  // namespace velunor::devices
