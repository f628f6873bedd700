/*
 * Checks that open() turns a description into the back end matching its kind, and passes on that
 * back end's error when it cannot start. The first test reads the concrete type with dynamic_cast,
 * and the two folder tests look at the disk as well. Each result is asserted before it is
 * dereferenced, because a failed one holds an error and no device.
 */
#include "devices/open/open.hpp"

#include <gtest/gtest.h>

#include "devices/adb/adb_device.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/ios/ios_device.hpp"
#include "devices/wpd/wpd_device.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"

namespace velunor::devices {
namespace {

TEST(Open, each_kind_opens_its_own_back_end_with_the_description_unchanged) {
  test::Scratch s;
  const DeviceInfo infos[] = {
      {.id = "SER", .name = "Handy", .kind = DeviceKind::Adb},
      {.id = "00008030-001", .name = "iPhone", .serial = "00008030-001", .kind = DeviceKind::Ios},
      {.id = "\\\\?\\usb#vid_04e8&pid_6860#R58N#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", .name = "Galaxy",
       .kind = DeviceKind::Wpd},
  };
  for (const auto& info : infos) {
    auto dev = open(info);
    ASSERT_TRUE(dev) << dev.error().text;
    EXPECT_EQ((*dev)->info(), info);
    // The last branch takes every kind that is not Adb or Ios as Wpd, so a new kind in the array
    // needs its own branch here.
    const bool right = info.kind == DeviceKind::Adb   ? dynamic_cast<adb::AdbDevice*>(dev->get()) != nullptr
                       : info.kind == DeviceKind::Ios ? dynamic_cast<ios::IosDevice*>(dev->get()) != nullptr
                                                      : dynamic_cast<wpd::WpdDevice*>(dev->get()) != nullptr;
    EXPECT_TRUE(right) << info.name;
  }
}

TEST(Open, a_folder_description_opens_the_folder_and_creates_it_when_missing) {
  test::Scratch s;
  // Neither "neu" nor "Mein Ordner" exists yet, so both levels must be made. The description has
  // no name, and the expected one is the last part of the path.
  auto dev = open(DeviceInfo{.id = (s / "neu/Mein Ordner").string(), .kind = DeviceKind::Folder});
  ASSERT_TRUE(dev) << dev.error().text;
  EXPECT_NE(dynamic_cast<folder::FolderDevice*>(dev->get()), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(s / "neu/Mein Ordner"));
  EXPECT_EQ((*dev)->info().name, "Mein Ordner");
}

TEST(Open, a_folder_that_cannot_be_made_fails_with_the_back_ends_text) {
  test::Scratch s;
  test::write_file(s / "datei", "kein Ordner");
  // "datei" is a regular file, so no directory can be created below it.
  auto dev = open(DeviceInfo{.id = (s / "datei/y").string(), .kind = DeviceKind::Folder});
  ASSERT_FALSE(dev);
  EXPECT_TRUE(dev.error().text.starts_with("Ordner kann nicht angelegt werden: ")) << dev.error().text;
}

}  // namespace
}  // namespace velunor::devices
