/*
 * Runs App without a real window and checks what it leaves behind: panel rectangles, page and
 * selection state, watcher flags, and the calls made on its host. Some tests go through App::draw
 * alone, the others through App::ui with a FakeHost that records each request instead of acting on
 * it. The fixture keeps one headless ImGui context and one App per test. Table tests build a new
 * App for each case but draw into that same context. Devices, transfer state and close requests
 * are put in by hand before the frame that must react to them.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "single/single.hpp"
#include <fstream>
#include <future>

#include "support/headless.hpp"
#include "support/scratch.hpp"
#include "ui/mod/app.hpp"
#include "ui/window/host.hpp"

namespace velunor::ui {
namespace {

using parts::Kind;

watch::Shared quiet_watch() { return watch::Shared(false, watch::Services{}); }

// The rectangle of a panel drawn in the last frame; absent when it was not drawn.
std::optional<ImRect> panel(const test::Headless& ui, const char* id) {
  // ImGui looks windows up in the current context, so the headless one is made current for the
  // search and the previous one is put back before returning.
  ImGuiContext* old = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ui.context());
  ImGuiWindow* w = ImGui::FindWindowByName(id);
  std::optional<ImRect> r;
  // ImGui keeps a window's record after it stops being drawn, so finding it is not enough. On the
  // driver page "quelle" still exists from the earlier frame, but Active is false and the result
  // stays empty.
  if (w != nullptr && w->Active) r = w->Rect();
  ImGui::SetCurrentContext(old);
  return r;
}

// GoogleTest builds a new fixture for each test, so context and app start fresh. Members are
// destroyed in reverse order, so app goes before ui.
class Frame : public ::testing::Test {
 protected:
  void draw(int frames = 1) {
    ui.frames(frames, [&] { app.draw(); });
  }
  test::Headless ui;
  App app{quiet_watch(), std::nullopt};
};

TEST_F(Frame, HeaderColumnsAndCentreHaveTheirPlaces) {
  draw();
  const auto rect = [](float x0, float y0, float x1, float y1) { return std::optional<ImRect>(ImRect(x0, y0, x1, y1)); };
  // Two absent rectangles count as equal, one absent does not. Coordinates are compared exactly,
  // and on a mismatch the measured rectangle is printed, as EXPECT_TRUE alone would show only
  // false.
  const auto same = [](std::optional<ImRect> a, std::optional<ImRect> b) {
    const bool equal = a.has_value() == b.has_value() && (!a || (a->Min.x == b->Min.x && a->Min.y == b->Min.y &&
                                                                 a->Max.x == b->Max.x && a->Max.y == b->Max.y));
    if (!equal && a) ADD_FAILURE() << a->Min.x << "," << a->Min.y << " " << a->Max.x << "," << a->Max.y;
    return equal;
  };
  // The numbers must tile the 1024 by 640 window: the header takes the top 30, each side column is
  // 252 wide (1024 - 252 = 772), and the centre gets the 520 between 252 and 772.
  EXPECT_TRUE(same(panel(ui, "kopf"), rect(0, 0, 1024, 30)));
  EXPECT_TRUE(same(panel(ui, "quelle"), rect(0, 30, 252, 640)));
  EXPECT_TRUE(same(panel(ui, "ziel"), rect(772, 30, 1024, 640)));
  EXPECT_TRUE(same(panel(ui, "mitte"), rect(252, 30, 772, 640)));

  // The driver page has the whole width and no columns.
  app.page = Page::Drivers;
  draw();
  EXPECT_FALSE(panel(ui, "quelle"));
  EXPECT_FALSE(panel(ui, "ziel"));
  EXPECT_TRUE(same(panel(ui, "mitte"), rect(0, 30, 1024, 640)));
}

TEST_F(Frame, FirstFrameInstallsTheLookOnce) {
  draw();
  EXPECT_TRUE(app.style_set);
  // GetStyle also reads the current context. The checks below are EXPECT, which carry on after a
  // failure, so the old context is restored either way.
  ImGuiContext* old = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ui.context());
  const ImGuiStyle& style = ImGui::GetStyle();
  // Style colours are stored as floats; packing them to 8 bits per channel allows an exact
  // comparison.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TextSelectedBg]), IM_COL32(254, 191, 0, 255));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Border]), IM_COL32(221, 224, 232, 255));
  EXPECT_EQ(style.FrameBorderSize, 1.0f);
  ImGui::SetCurrentContext(old);
}

TEST_F(Frame, MainMenuButtonSitsInTheSourceColumnOffTheHomePage) {
  struct Case {
    Page page;
    bool transfer_finished;
    bool preparing;
    std::optional<bool> enabled;  // absent: no button
  } cases[] = {
      {Page::Home, true, false, std::nullopt},   {Page::Drivers, true, false, std::nullopt},
      {Page::Setup, true, false, true},          {Page::Content, false, false, true},
      {Page::Transfer, false, false, false},     {Page::Transfer, true, false, true},
      {Page::BackupSetup, true, true, false},
  };
  for (const Case& c : cases) {
    App a(quiet_watch(), std::nullopt);
    a.page = c.page;
    a.live.update([&](engine::Live& l) { l.finished = c.transfer_finished; });
    // The gate holds the prepare job unfinished while the frame is drawn. The job copies the
    // shared future, so it doesn't depend on this loop's local variables, and it is released only
    // after the button has been checked.
    std::promise<void> release;
    auto gate = release.get_future().share();
    if (c.preparing) a.prepare_job.start([gate]() -> std::expected<DeviceInfo, std::string> {
      gate.wait();
      return DeviceInfo{};
    });
    ui.frame([&] { a.draw(); });
    const parts::Item* button = ui.find("Zum Hauptmenü", Kind::Button);
    // Presence is checked first; the enabled state is compared only when a button was both found
    // and expected, which also avoids reading through a null pointer.
    EXPECT_EQ(button != nullptr, c.enabled.has_value()) << static_cast<int>(c.page);
    if (button && c.enabled) EXPECT_EQ(button->enabled, *c.enabled) << static_cast<int>(c.page);
    release.set_value();
  }
}

TEST_F(Frame, MainMenuButtonReturnsHome) {
  app.page = Page::Summary;
  ui.click("Zum Hauptmenü");
  draw();
  EXPECT_EQ(app.page, Page::Home);
}

TEST_F(Frame, f5_asks_the_watcher_for_a_new_cycle_unless_a_transfer_runs) {
  struct Case {
    Page page;
    bool finished;
    bool rescan;
  } cases[] = {
      {Page::Home, false, true},
      {Page::Transfer, true, true},
      {Page::Transfer, false, false},
      {Page::Summary, false, true},  // only the transfer page's run counts
  };
  for (const Case& c : cases) {
    App a(quiet_watch(), std::nullopt);
    a.page = c.page;
    a.live.update([&](engine::Live& l) { l.finished = c.finished; });
    // This frame has no key press and must leave the flag down, so a raised flag after the second
    // frame comes from F5.
    ui.frame([&] { a.draw(); });
    EXPECT_FALSE(a.watch.rescan().load());
    ui.press(parts::Key::F5);
    ui.frame([&] { a.draw(); });
    EXPECT_EQ(a.watch.rescan().load(), c.rescan) << static_cast<int>(c.page) << c.finished;
  }
}

TEST_F(Frame, HomePageFollowsTheWatchersList) {
  app.watch.set_devices({{.id = "a", .name = "Handy A"}, {.id = "b", .name = "Handy B"}});
  draw();
  EXPECT_EQ(app.source_id, "a");
  EXPECT_EQ(app.target_id, "b");
  // With "a" gone the source becomes empty, while "b" stays the target although it is now first in
  // the list.
  app.watch.set_devices({{.id = "b", .name = "Handy B"}});
  draw();
  EXPECT_EQ(app.source_id, std::nullopt);
  EXPECT_EQ(app.target_id, "b");
}

TEST_F(Frame, CloseDuringARunningTransferOpensTheCancelConfirmation) {
  struct Case {
    Page page;
    bool finished;
    bool picture;
    bool refused;
  } cases[] = {
      {Page::Transfer, false, false, true},
      {Page::Transfer, true, false, false},
      {Page::Transfer, false, true, false},  // a picture run always closes
      {Page::Home, false, false, false},
  };
  for (const Case& c : cases) {
    App a(quiet_watch(), c.picture ? std::optional<fs::path>("/tmp/x.png") : std::nullopt);
    a.page = c.page;
    a.live.update([&](engine::Live& l) { l.finished = c.finished; });
    // The request is set before the frame because drawing answers it: either it is refused and the
    // confirmation opens, or neither happens.
    a.close = {true, false};
    ui.frame([&] { a.draw(); });
    EXPECT_EQ(a.close.refused, c.refused);
    EXPECT_EQ(a.confirm_cancel, c.refused);
  }
}

// What App::ui asked of its window.
class FakeHost : public Host {
 public:
  struct Waker : single::Waker {
    void wake() override { ++wakes; }
    int wakes = 0;
  };
  std::shared_ptr<single::Waker> waker() override { return waker_; }
  void bring_forward() override { ++forward; }
  void repaint_after(std::chrono::milliseconds d) override { delays.push_back(d); }
  void keep_painting_hidden() override { hidden = true; }
  // The callback is stored, not called, so a test decides when the picture arrives and what it
  // contains.
  void request_picture(std::function<void(offscreen::Picture)> deliver) override {
    ++pictures;
    picture = std::move(deliver);
  }
  void close() override { ++closes; }

  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  int forward = 0, pictures = 0, closes = 0;
  bool hidden = false;
  std::vector<std::chrono::milliseconds> delays;
  std::function<void(offscreen::Picture)> picture;
};

TEST_F(Frame, EachFrameAsksForTheNextWithin250msAndComesForwardOnceWhenWoken) {
  FakeHost host;
  // WAKE is shared by the whole process. The first frame must clear it, so the second finds it
  // false and forward stays at 1.
  single::WAKE = true;
  ui.frames(2, [&] { app.ui(host); });
  EXPECT_EQ(host.forward, 1);
  EXPECT_FALSE(single::WAKE.load());
  EXPECT_EQ(host.delays, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250), std::chrono::milliseconds(250)}));
  EXPECT_NE(single::context(), nullptr);
  EXPECT_EQ(host.closes, 0);
  EXPECT_EQ(host.pictures, 0);
}

TEST_F(Frame, PictureModeRequestsTheWindowPictureAtFrame120AndCloses) {
  test::Scratch s;
  App a(quiet_watch(), s / "bild.png");
  FakeHost host;
  ::testing::internal::CaptureStdout();
  // Frame 119 is the last one without a request, which pins the request to frame 120 exactly.
  ui.frames(119, [&] { a.ui(host); });
  EXPECT_EQ(host.pictures, 0);
  ui.frame([&] { a.ui(host); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The average time differs from run to run, so only the text around the number is compared.
  EXPECT_TRUE(out.starts_with("Bildzeit im Schnitt: ") && out.ends_with(" ms\n")) << out;
  EXPECT_EQ(host.pictures, 1);
  EXPECT_TRUE(host.hidden);
  EXPECT_EQ(host.delays.back(), std::chrono::milliseconds(0));
  EXPECT_EQ(host.closes, 0);

  // A picture of one colour leaves the file alone, and the window closes.
  ::testing::internal::CaptureStderr();
  // The eight bytes are two pixels of four bytes each, both 9, 9, 9, 255, hence one colour.
  host.picture(offscreen::Picture{2, 1, {9, 9, 9, 255, 9, 9, 9, 255}, 2, 1});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fensterbild leer, das Bild ohne Fenster bleibt.\n");
  EXPECT_FALSE(fs::exists(s / "bild.png"));
  // The next frame must close the window and must not ask for a second picture.
  ui.frame([&] { a.ui(host); });
  EXPECT_EQ(host.pictures, 1);
  EXPECT_EQ(host.closes, 1);
}

TEST_F(Frame, picture_mode_notes_a_window_picture_only_once_it_is_in_the_file) {
  // The start-up ends with 1 when no picture came out; the window tells it through picture_saved.
  test::Scratch s;
  // A plain file stands where the third case needs a folder, so saving below it fails.
  std::ofstream(s / "datei") << "kein Ordner";
  // The second pixel is black, so this picture has two colours and counts as drawn.
  const offscreen::Picture drawn{2, 1, {9, 9, 9, 255, 0, 0, 0, 255}, 2, 1};
  const offscreen::Picture blank{2, 1, {9, 9, 9, 255, 9, 9, 9, 255}, 2, 1};
  struct Case {
    fs::path path;
    offscreen::Picture picture;
    bool saved;
    std::string err;
  } cases[] = {
      {s / "neu" / "bild.png", drawn, true, ""},
      {s / "leer.png", blank, false, "Fensterbild leer, das Bild ohne Fenster bleibt.\n"},
      {s / "datei" / "bild.png", drawn, false, "Bild konnte nicht gespeichert werden: "},
  };
  for (const Case& c : cases) {
    App a(quiet_watch(), c.path);
    FakeHost host;
    ::testing::internal::CaptureStdout();
    ui.frames(120, [&] { a.ui(host); });
    ::testing::internal::GetCapturedStdout();
    // ASSERT stops here if nothing was requested, since calling the empty callback would throw.
    ASSERT_EQ(host.pictures, 1);
    ::testing::internal::CaptureStderr();
    host.picture(c.picture);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Only the beginning is compared, which leaves room for a reason after the save error.
    EXPECT_TRUE(err.starts_with(c.err)) << c.path << ": " << err;
    EXPECT_EQ(a.picture_saved.get(), c.saved) << c.path;
    EXPECT_EQ(fs::exists(c.path), c.saved) << c.path;
    // picture_done is set in all three cases, even when saving failed; picture_saved alone tells
    // success.
    EXPECT_TRUE(a.picture_done.get()) << c.path;
  }
}

TEST_F(Frame, PictureModeClosesAfterFrame1200WithoutAPicture) {
  App a(quiet_watch(), fs::path("/nicht/da.png"));
  FakeHost host;
  ::testing::internal::CaptureStdout();
  // The request of frame 120 is never answered here. Frame 1200 still waits, and frame 1201
  // closes.
  ui.frames(1200, [&] { a.ui(host); });
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(host.closes, 0);
  ui.frame([&] { a.ui(host); });
  EXPECT_EQ(host.closes, 1);
}

}  // namespace
}  // namespace velunor::ui
