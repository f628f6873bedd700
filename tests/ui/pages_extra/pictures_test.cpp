// The backup and restore pages as a person sees them, drawn without a window and kept beside the
// test program to be looked at.
#include <gtest/gtest.h>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/manifest.hpp"
#include "fixture.hpp"

namespace velunor::ui {
namespace {

namespace folder = devices::folder;

class PagePictures : public Pages {
 protected:
  PagePictures() {
    // std::tie writes the returned pair into the two members, whose ids then select source and
    // target.
    std::tie(a, b) = samples();
    app.source_info = a;
    app.source_id = a.id;
    app.target_id = b.id;
  }
  DeviceInfo a, b;
  // A step without input, for passes that merely draw.
  std::function<void(parts::Recorder&)> none = [](parts::Recorder&) {};
};

TEST_F(PagePictures, backup_page_with_a_mistyped_repetition) {
  app.page = Page::BackupSetup;
  app.backup_name = "Backup 01.02.2025 10-00";
  app.use_password = true;
  // The first pass lays the fields out before anything is typed into them. The repetition lacks
  // the last letter of the password, which brings up the mismatch notice.
  const offscreen::Picture picture = picture_of(app, {none, [](parts::Recorder& r) {
                                                        r.type("Passwort", "tannwald");
                                                        r.type("Passwort bestätigen", "tannwal");
                                                      }, none});
  EXPECT_FALSE(offscreen::is_blank(picture));
  ASSERT_TRUE(offscreen::save_png(picture, picture_path("backup_page.png")));
}

TEST_F(PagePictures, restore_page_asking_before_a_deletion) {
  ASSERT_TRUE(folder::FolderDevice::create(app.backup_dir / "Urlaub", "Urlaub 2024", "Pixel 7", "geheim"));
  ASSERT_TRUE(folder::FolderDevice::create(app.backup_dir / "Alt", "Vor dem Umzug", "Galaxy S9", std::nullopt));
  auto m = folder::read_manifest(app.backup_dir / "Alt");
  // The fixed time in November 2023 makes this backup older than "Urlaub", made just now, so it
  // takes the second row.
  m->created_ms = 1'700'000'000'000;
  ASSERT_TRUE(folder::write_manifest(app.backup_dir / "Alt", *m));
  app.go_restore_select();
  // Index 1 is the second "Löschen", the row of the older backup. The passes after the click let
  // the question appear in the picture.
  const offscreen::Picture picture = picture_of(app, {none, [](parts::Recorder& r) { r.click("Löschen", 1); }, none, none});
  EXPECT_FALSE(offscreen::is_blank(picture));
  ASSERT_TRUE(offscreen::save_png(picture, picture_path("restore_page.png")));
}

}  // namespace
}  // namespace velunor::ui
