// The real program with its window under Xvfb. The checks run in a copy of this test program
// inside a network namespace of its own (so that the fixed single-instance port is free and no
// running copy of the program answers) with an X server of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/drawn.hpp"
#include "support/headless.hpp"
#include "support/pictures.hpp"
#include "support/scratch.hpp"
#include "support/x11.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/folder/manifest.hpp"
#include "engine/samples.hpp"
#include "ui/mod/app.hpp"

namespace velunor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* TITLE = "Velunor 0.1.50";
constexpr std::uint32_t NAVY = 0x333a56;
constexpr std::uint32_t PANEL = 0xf9f9f9;

// Runs the tests of `suite` in a copy of this program inside a network namespace of its own.
void in_own_network(const std::string& suite) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private network namespace here";
  if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "Xvfb is missing";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string cmd = fmt::format(
      "unshare -rn sh -c 'ip link set lo up && exec \"$0\" --gtest_also_run_disabled_tests "
      "--gtest_filter=\"{}.*\" --gtest_brief=1' '{}'",
      suite, self.string());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(Window, RunsInANetworkOfItsOwn) { in_own_network("DISABLED_OwnNetwork"); }
// Apart, so that the demo screens run beside the other window tests.
TEST(Window, DemoScreensRunInANetworkOfTheirOwn) { in_own_network("DISABLED_DemoWindow"); }

// A running copy of the program, with its output collected on threads.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    auto child = platform::Child::start(VELUNOR_PROGRAM, args);
    if (!child) {
      ADD_FAILURE() << child.error();
      return;
    }
    child_.emplace(std::move(*child));
    const auto collect = [](platform::PipeReader pipe, std::string& into) {
      char buf[512];
      for (std::ptrdiff_t n; (n = pipe.read(buf, sizeof buf)) > 0;) into.append(buf, static_cast<std::size_t>(n));
    };
    reader_ = std::thread(collect, child_->take_stderr(), std::ref(stderr_));
    out_reader_ = std::thread(collect, child_->take_stdout(), std::ref(stdout_));
  }
  ~Program() {
    if (child_) child_->kill();
    if (reader_.joinable()) reader_.join();
    if (out_reader_.joinable()) out_reader_.join();
  }
  // The exit code once the program has ended within `limit`; absent while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (child_) {
      if (auto status = child_->poll()) {
        if (reader_.joinable()) reader_.join();
        if (out_reader_.joinable()) out_reader_.join();
        return status->code.value_or(-1);
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // Only after wait() gave an exit code.
  const std::string& err() const { return stderr_; }
  const std::string& out() const { return stdout_; }

 private:
  std::optional<platform::Child> child_;
  std::thread reader_, out_reader_;
  std::string stderr_, stdout_;
};

class DISABLED_OwnNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x_.name().empty()) GTEST_SKIP() << "Xvfb did not start";
    env_.set("DISPLAY", x_.name());
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("LOCALAPPDATA", (scratch_ / "data").string());
    env_.set("USERPROFILE", (scratch_ / "profile").string());
    env_.set("PATH", (scratch_ / "bin").string());
    // The sample folders go into the scratch folder too.
    env_.set("TMPDIR", std::nullopt);
    env_.set("XDG_CACHE_HOME", (scratch_ / "cache").string());
    // A debug bridge that knows one phone once the file "attached" exists, and notes its calls.
    const fs::path tools = scratch_ / "data/Velunor/werkzeuge/platform-tools";
    test::write_file(tools / "adb", fmt::format(R"(#!/bin/sh
echo "$@" >> '{0}/adb.log'
case "$1" in
  devices) echo "List of devices attached"; [ -f '{0}/attached' ] && printf 'TEST1234\tunauthorized\n' ;;
  version) printf 'Android Debug Bridge version 1.0.41\nVersion 35.0.1-11580240\n' ;;
esac
exit 0
)",
                                                 scratch_.path().string()));
    fs::permissions(tools / "adb", fs::perms::owner_all);
    fs::create_directories(VELUNOR_PICTURES);
  }

  // Waits until `test` holds for a picture of the screen, up to `limit`; gives the last picture.
  template <class F>
  std::optional<test::XPicture> picture_until(F&& test, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::optional<test::XPicture> p;
    do {
      p = test::grab_screen(x_.name());
      if (p && test(*p)) return p;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  void save(const test::XPicture& p, const std::string& name) {
    const std::string path = std::string(VELUNOR_PICTURES) + "/" + name;
    EXPECT_TRUE(test::write_png(p, path)) << path;
  }
  std::string adb_log() const { return test::read_file(scratch_ / "adb.log"); }
  // iPhone tools present, so that no installation starts and the pages stay as drawn.
  void ios_tools_present() {
    const fs::path ios = scratch_ / "data/Velunor/werkzeuge/libimobiledevice/idevice_id";
    test::write_file(ios, "#!/bin/sh\nexit 0\n");
    fs::permissions(ios, fs::perms::owner_all);
  }
  // The program's window once its first frame is drawn, with the input focus.
  std::optional<Window> drawn_window(const test::XDisplay& d) {
    auto w = d.wait_for(TITLE, 30s);
    if (!w || !picture_until([](const test::XPicture& p) { return p.at(512, 15) == NAVY; }, 30s)) return std::nullopt;
    d.focus(*w);
    return w;
  }

  test::Xvfb x_;
  test::Scratch scratch_{"win"};
  test::EnvGuard env_;
};

TEST_F(DISABLED_OwnNetwork, WindowOpensRepaintsByItselfAndClosesInOrder) {
  Program program({});
  test::XDisplay d(x_.name());
  ASSERT_NE(d.get(), nullptr);
  auto w = d.wait_for(TITLE, 30s);
  ASSERT_TRUE(w) << "no window titled " << TITLE;
  EXPECT_EQ(d.size(*w), std::pair(1024, 640));
  EXPECT_EQ(d.min_size(*w), std::optional(std::pair(1024, 640)));
  EXPECT_EQ(d.window_class(*w), std::pair(std::string("velunor"), std::string("velunor")));

  // The first frame: navy header, light panels.
  auto first = picture_until([](const test::XPicture& p) { return p.at(512, 15) == NAVY; }, 30s);
  ASSERT_TRUE(first) << "the window was never drawn";
  save(*first, "window-start.png");
  EXPECT_EQ(first->at(100, 300), PANEL);
  EXPECT_EQ(first->at(512, 630), PANEL);
  EXPECT_EQ(first->at(900, 300), PANEL);
  EXPECT_NE(first->at(1100, 300), PANEL);  // outside the window

  // A phone shows up; with no input at all the source column shows it within a watcher cycle.
  const auto column = [](const test::XPicture& p) {
    std::vector<std::uint32_t> px;
    for (int y = 30; y < 200; ++y)
      for (int x = 0; x < 252; ++x) px.push_back(p.at(x, y));
    return px;
  };
  const auto before = column(*first);
  test::write_file(scratch_ / "attached", "");
  auto changed = picture_until([&](const test::XPicture& p) { return column(p) != before; }, 10s);
  ASSERT_TRUE(changed) << "the column was not drawn again";
  save(*changed, "window-phone.png");

  d.request_close(*w);
  EXPECT_EQ(program.wait(15s), 0) << "the program did not end after the close request";
  EXPECT_NE(adb_log().find("kill-server\n"), std::string::npos) << adb_log();
}

TEST_F(DISABLED_OwnNetwork, SecondStartEndsAtOnceAndBringsTheFirstForward) {
  Program first({});
  test::XDisplay d(x_.name());
  ASSERT_NE(d.get(), nullptr);
  auto w = d.wait_for(TITLE, 30s);
  ASSERT_TRUE(w);
  ASSERT_TRUE(picture_until([](const test::XPicture& p) { return p.at(512, 15) == NAVY; }, 30s));
  d.focus_root();
  ASSERT_NE(d.focus(), *w);

  Program second({"--updated"});
  EXPECT_EQ(second.wait(15s), 0);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (d.focus() != *w && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(d.focus(), *w) << "the first window did not take the focus";
  // Still one window.
  EXPECT_TRUE(d.find(TITLE));
  d.request_close(*w);
  EXPECT_EQ(first.wait(15s), 0);
}

TEST_F(DISABLED_OwnNetwork, WithoutADisplayTheStartEndsWithTheWindowError) {
  env_.set("DISPLAY", std::nullopt);
  const std::string lead = "Fenster konnte nicht geoeffnet werden: ";
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  // Rendering in software already: no second try.
  Program software({"--useswopengl"});
  EXPECT_EQ(software.wait(30s), 1);
  EXPECT_TRUE(software.err().starts_with(lead)) << software.err();
  EXPECT_EQ(count(software.err(), lead), 1) << software.err();
  EXPECT_EQ(count(software.err(), "\nError: "), 1) << software.err();

  // Otherwise the copy in software takes over (and fails the same way): the first one ends with 0.
  Program first({"--screen", "start"});
  EXPECT_EQ(first.wait(30s), 0);
  EXPECT_EQ(count(first.err(), lead), 2) << first.err();
  EXPECT_EQ(count(first.err(), "\nError: "), 1) << first.err();
}

TEST_F(DISABLED_OwnNetwork, PictureModeDrawsWithoutAndThenWithTheWindow) {
  // With a display: the window's own picture replaces the one drawn without it, then it closes.
  const fs::path shown = scratch_ / "bilder/fenster.png";
  Program with_window({"--screenshot", shown.string()});
  EXPECT_EQ(with_window.wait(60s), 0) << with_window.err();
  EXPECT_TRUE(with_window.out().starts_with("Bildzeit im Schnitt: ")) << with_window.out();
  EXPECT_EQ(with_window.err(), "");
  EXPECT_GT(fs::file_size(shown), 1000u);

  // Without one: the picture drawn without a window stays, and the window failure ends with 0.
  env_.set("DISPLAY", std::nullopt);
  const fs::path drawn = scratch_ / "neu/ohne.png";
  Program without({"--screenshot", drawn.string(), "--useswopengl"});
  EXPECT_EQ(without.wait(60s), 0);
  EXPECT_TRUE(without.err().starts_with("Fenster konnte nicht geoeffnet werden: ")) << without.err();
  EXPECT_EQ(without.err().find("Error: "), std::string::npos) << without.err();
  EXPECT_GT(fs::file_size(drawn), 1000u);
  fs::copy_file(drawn, std::string(VELUNOR_PICTURES) + "/ohne-fenster.png", fs::copy_options::overwrite_existing);
  fs::copy_file(shown, std::string(VELUNOR_PICTURES) + "/fensterbild.png", fs::copy_options::overwrite_existing);
}

TEST_F(DISABLED_OwnNetwork, picture_mode_ends_with_1_when_no_picture_came_out) {
  // A file where the picture's folder would be: no picture can be saved there.
  test::write_file(scratch_ / "datei", "kein Ordner");
  const fs::path blocked = scratch_ / "datei" / "bild.png";
  const std::string offscreen_failed = "Bild ohne Fenster konnte nicht gespeichert werden: ";

  // With a display, the window's own picture fails as well.
  Program with_window({"--screenshot", blocked.string(), "--screen", "abschluss"});
  EXPECT_EQ(with_window.wait(60s), 1) << with_window.err();
  EXPECT_TRUE(with_window.err().starts_with(offscreen_failed)) << with_window.err();
  EXPECT_NE(with_window.err().find("\nBild konnte nicht gespeichert werden: "), std::string::npos) << with_window.err();

  // Without one, the window does not open either.
  env_.set("DISPLAY", std::nullopt);
  Program without({"--screenshot", blocked.string(), "--useswopengl"});
  EXPECT_EQ(without.wait(60s), 1) << without.err();
  EXPECT_TRUE(without.err().starts_with(offscreen_failed)) << without.err();
  EXPECT_NE(without.err().find("\nFenster konnte nicht geoeffnet werden: "), std::string::npos) << without.err();
  EXPECT_EQ(without.err().find("Error: "), std::string::npos) << without.err();
  EXPECT_FALSE(fs::exists(blocked));
}

// Where the window draws a widget, from a frame of the same drawing code without a window (same
// size, same faces); `prepare` puts that App into the state the window is in.
template <class F>
ImVec2 spot(const std::string& label, F&& prepare) {
  ui::App app(watch::Shared(false, watch::Services{}), std::nullopt);
  prepare(app);
  test::Headless headless;
  headless.frames(2, [&] { app.draw(); });
  const ui::parts::Item* item = headless.find(label);
  if (item == nullptr || item->kind == ui::parts::Kind::Text) {
    ADD_FAILURE() << "no widget " << label;
    return {};
  }
  return item->rect.centre();
}

bool near_colour(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 3) return false;
  return true;
}

TEST_F(DISABLED_OwnNetwork, driver_page_switches_the_sample_devices_on_and_the_home_page_lists_them) {
  ios_tools_present();
  Program program({});
  test::XDisplay d(x_.name());
  ASSERT_NE(d.get(), nullptr);
  auto w = drawn_window(d);
  ASSERT_TRUE(w);

  const ImVec2 drivers = spot("Treiber verwalten", [](ui::App&) {});
  const auto on_drivers = [](ui::App& a) { a.page = ui::Page::Drivers; };
  const ImVec2 samples = spot("Testgeräte anzeigen", on_drivers);
  const ImVec2 back = spot("Zurück", on_drivers);
  ASSERT_LT(back.y, 640 - 18) << "the driver page's back button is out of sight";

  // The driver page has no columns: its cards run across the whole width.
  d.click(*w, static_cast<int>(drivers.x), static_cast<int>(drivers.y));
  const int card_y = static_cast<int>(samples.y);
  auto page = picture_until([&](const test::XPicture& p) { return p.at(1000, card_y) == 0xffffff; }, 10s);
  ASSERT_TRUE(page) << "the driver page did not open";

  // Ticking the box makes the sample folders and lists them.
  const auto box = [&](const test::XPicture& p) {
    std::vector<std::uint32_t> px;
    for (int y = card_y - 6; y <= card_y + 6; ++y)
      for (int x = 12; x < 60; ++x) px.push_back(p.at(x, y));
    return px;
  };
  const auto unticked = box(*page);
  d.click(*w, static_cast<int>(samples.x), card_y);
  auto ticked = picture_until([&](const test::XPicture& p) { return box(p) != unticked; }, 10s);
  ASSERT_TRUE(ticked) << "the box was not ticked";
  std::this_thread::sleep_for(500ms);
  save(*test::grab_screen(x_.name()), "drivers.png");
  EXPECT_TRUE(fs::is_directory(scratch_ / "cache/velunor/tmp/Velunor-testgeraete/testgeraet-a"));

  // Back home, the two folders are source and target: a folder picture fills each column.
  d.click(*w, static_cast<int>(back.x), static_cast<int>(back.y));
  const auto folders = [](const test::XPicture& p) {
    const auto accent_in = [&](int x0, int x1) {
      for (int y = 120; y < 300; y += 4)
        for (int x = x0; x < x1; x += 4)
          if (near_colour(p.at(x, y), 0xfebf00)) return true;
      return false;
    };
    return accent_in(24, 244) && accent_in(780, 1000);
  };
  auto home = picture_until(folders, 10s);
  ASSERT_TRUE(home) << "the home page does not show the two sample folders";
  save(*home, "home.png");

  d.request_close(*w);
  EXPECT_EQ(program.wait(15s), 0);
}

// The same pages in this process, driven by the same clicks as the window, to learn where the
// window draws what the next click needs. Its own threads check and scan the same devices (they
// only read them); it never starts a run.
class Twin {
 public:
  Twin() { app.services.spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); }; }

  void frame() { ui.frames(2, [&] { app.draw(); }); }
  // The mouse wheel turned far down over the page, as the window's test does it.
  void scroll_to_end(ImVec2 at) {
    ImGuiContext* old = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ui.context());
    ImGui::GetIO().MousePos = at;
    ImGui::GetIO().MouseWheel = -40;
    ImGui::SetCurrentContext(old);
    frame();
    frame();
  }
  // Where the `nth` widget labelled `label` sits in the last frame.
  std::optional<ImVec2> where(const std::string& label, int nth = 0) const {
    for (const auto& i : ui.items())
      if (i.text == label && i.kind != ui::parts::Kind::Text && nth-- == 0) return i.rect.centre();
    return std::nullopt;
  }
  void click(const std::string& label, int nth = 0) {
    ui.click(label, nth);
    frame();
    EXPECT_FALSE(ui.pending()) << label;
  }
  template <class F>
  bool until(F&& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
      frame();
    }
    frame();
    return true;
  }

  ui::App app{watch::Shared(false, watch::Services{}), std::nullopt};
  test::Headless ui;
};

TEST_F(DISABLED_OwnNetwork, content_and_transfer_pages_of_runs_started_by_clicks) {
  ios_tools_present();
  // An Android phone that shows up once "attached" exists and answers every command with
  // nothing; a file copied onto it waits while "hold" exists.
  const fs::path adb = scratch_ / "data/Velunor/werkzeuge/platform-tools/adb";
  test::write_file(adb, fmt::format(R"(#!/bin/sh
echo "$@" >> '{0}/adb.log'
case "$1" in
  devices) echo "List of devices attached"; [ -f '{0}/attached' ] && printf 'TEST1234\tdevice\n' ;;
  version) printf 'Android Debug Bridge version 1.0.41\n' ;;
esac
if [ "$3" = shell ]; then
  case "$4" in
    getprop) printf '[ro.product.manufacturer]: [Google]\n[ro.product.model]: [Pixel 7]\n[ro.build.version.release]: [14]\n' ;;
    "df -k /sdcard") printf 'Filesystem 1K-blocks Used Available Use%% Mounted on\n/dev/fuse 115000000 60000000 55000000 53%% /storage/emulated\n' ;;
  esac
fi
if [ "$3" = push ]; then
  case "$5" in /sdcard/*) while [ -f '{0}/hold' ]; do sleep 0.1; done ;; esac
fi
exit 0
)",
                                    scratch_.path().string()));
  fs::permissions(adb, fs::perms::owner_all);

  Program program({});
  test::XDisplay d(x_.name());
  ASSERT_NE(d.get(), nullptr);
  auto w = drawn_window(d);
  ASSERT_TRUE(w);
  const auto click = [&](std::optional<ImVec2> at) {
    ASSERT_TRUE(at);
    d.click(*w, static_cast<int>(at->x), static_cast<int>(at->y));
  };
  // A primary button drawn enabled: its amber fill beside its label.
  const auto amber_at = [&](ImVec2 at) {
    return [at](const test::XPicture& p) {
      const int x = static_cast<int>(at.x) - 50, y = static_cast<int>(at.y);
      return x >= 0 && y >= 0 && x < p.width && y < p.height && near_colour(p.at(x, y), 0xfebf00);
    };
  };
  // The content page is taller than the window: to its end, in the window and the twin alike.
  const ImVec2 page_middle{512, 400};
  const auto to_the_end = [&](Twin& twin) {
    d.scroll_down(*w, static_cast<int>(page_middle.x), static_cast<int>(page_middle.y), 40);
    twin.scroll_to_end(page_middle);
  };

  // The sample devices on, through the driver page.
  const ImVec2 drivers = spot("Treiber verwalten", [](ui::App&) {});
  const auto on_drivers = [](ui::App& a) { a.page = ui::Page::Drivers; };
  d.click(*w, static_cast<int>(drivers.x), static_cast<int>(drivers.y));
  std::this_thread::sleep_for(500ms);
  const ImVec2 samples = spot("Testgeräte anzeigen", on_drivers);
  d.click(*w, static_cast<int>(samples.x), static_cast<int>(samples.y));
  std::this_thread::sleep_for(500ms);
  const ImVec2 back = spot("Zurück", on_drivers);
  d.click(*w, static_cast<int>(back.x), static_cast<int>(back.y));

  // The twin lists the same two folders, read from what the window made.
  Twin twin;
  const fs::path root = engine::test_root();
  for (const char* name : {"testgeraet-a", "testgeraet-b"}) {
    auto manifest = devices::folder::read_manifest(root / name);
    ASSERT_TRUE(manifest) << name;
    twin.app.test_devices.push_back(devices::folder::info_for(root / name, *manifest));
  }
  twin.app.show_test_devices = true;
  twin.frame();
  ASSERT_EQ(twin.app.target_info->name, "Testgerät B");

  // Sample A to sample B: checks, method, then the content page once the scan is done.
  click(twin.where("Weiter"));
  twin.click("Weiter");
  ASSERT_TRUE(twin.until([&] { return twin.app.checks.get().has_value(); }));
  std::this_thread::sleep_for(1s);
  click(twin.where("Weiter"));
  twin.click("Weiter");
  ASSERT_EQ(twin.app.page, ui::Page::Method);
  click(twin.where("Weiter"));
  twin.click("Weiter");
  ASSERT_TRUE(twin.until([&] { return twin.app.scan_done.get(); }));
  std::this_thread::sleep_for(1s);
  save(*test::grab_screen(x_.name()), "content.png");
  to_the_end(twin);
  const auto start = twin.where("Übertragung starten");
  ASSERT_TRUE(start);
  auto content = picture_until(amber_at(*start), 20s);
  ASSERT_TRUE(content) << "the content page did not become ready";
  save(*content, "content-end.png");
  click(start);
  // Small samples: the run is over before long, and its files are in B.
  const fs::path b = root / "testgeraet-b";
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(b / "bilder/DCIM/Camera/foto_011.jpg") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(b / "bilder/DCIM/Camera/foto_011.jpg"));
  EXPECT_TRUE(fs::exists(b / "videos/DCIM/Camera/video_1.mp4"));

  // Sample A to the phone, whose copies wait: the transfer page stays while they do.
  test::write_file(scratch_ / "hold", "");
  test::write_file(scratch_ / "attached", "");
  std::this_thread::sleep_for(1s);
  click(spot("Zum Hauptmenü", [](ui::App& a) { a.page = ui::Page::Summary; }));
  // The twin goes the same way, over the summary page, whose empty page leaves no scrolled place.
  twin.app.page = ui::Page::Summary;
  twin.frame();
  twin.click("Zum Hauptmenü");
  // The phone is listed first once the watcher has found it.
  twin.app.watch.set_devices({devices::DeviceInfo{.id = "TEST1234", .name = "Google Pixel 7", .model = "Google Pixel 7",
                                                  .system = "Android 14", .serial = "TEST1234",
                                                  .total_bytes = 115'000'000ull * 1024,
                                                  .free_bytes = 55'000'000ull * 1024,
                                                  .kind = devices::DeviceKind::Adb}});
  twin.frame();
  const auto phone_card = [&](const test::XPicture& p) {
    const auto accent_or_body = [&](int x0, int x1) {
      for (int y = 120; y < 220; y += 3)
        for (int x = x0; x < x1; x += 3)
          if (near_colour(p.at(x, y), 0x2d4b87)) return true;
      return false;
    };
    return accent_or_body(264, 500);
  };
  auto home = picture_until(phone_card, 20s);
  ASSERT_TRUE(home) << "the phone did not show up on the home page";
  std::this_thread::sleep_for(1s);
  save(*test::grab_screen(x_.name()), "home-phone.png");
  click(twin.where("Als Ziel"));
  twin.click("Als Ziel");
  ASSERT_EQ(twin.app.target_id, "TEST1234");
  std::this_thread::sleep_for(500ms);
  click(twin.where("Weiter"));
  twin.click("Weiter");
  ASSERT_TRUE(twin.until([&] { return twin.app.checks.get().has_value(); }));
  std::this_thread::sleep_for(1s);
  click(twin.where("Weiter"));
  twin.click("Weiter");
  click(twin.where("Weiter"));
  twin.click("Weiter");
  ASSERT_TRUE(twin.until([&] { return twin.app.scan_done.get(); }));
  std::this_thread::sleep_for(1s);
  save(*test::grab_screen(x_.name()), "content-phone.png");
  to_the_end(twin);
  const auto start_phone = twin.where("Übertragung starten");
  ASSERT_TRUE(start_phone);
  ASSERT_TRUE(picture_until(amber_at(*start_phone), 20s)) << "the content page did not become ready";
  click(start_phone);
  // The overall bar's track across the progress card: the transfer page is up.
  const auto transfer_page = [](const test::XPicture& p) {
    int line = 0;
    for (int x = 290; x < 730; x += 10) line += near_colour(p.at(x, 141), 0xdde0e8) || near_colour(p.at(x, 141), 0xfebf00);
    return line > 30;
  };
  auto running = picture_until(transfer_page, 20s);
  if (!running) save(*test::grab_screen(x_.name()), "transfer-missing.png");
  ASSERT_TRUE(running) << "the transfer page did not show";
  std::this_thread::sleep_for(1500ms);
  save(*test::grab_screen(x_.name()), "transfer.png");
  EXPECT_NE(adb_log().find("push"), std::string::npos);

  // A close request while the run goes on only asks whether to cancel.
  d.request_close(*w);
  // "Ja, abbrechen", white beside the question, where the panel showed before.
  auto asked = picture_until([](const test::XPicture& p) { return p.at(580, 530) == 0xffffff; }, 10s);
  EXPECT_TRUE(asked);
  EXPECT_EQ(program.wait(1s), std::nullopt);
  save(*test::grab_screen(x_.name()), "transfer-close.png");

  // Once the copies go on, the run ends on the summary and the window closes.
  fs::remove(scratch_ / "hold");
  EXPECT_TRUE(picture_until([&](const test::XPicture& p) { return !transfer_page(p); }, 30s));
  d.request_close(*w);
  EXPECT_EQ(program.wait(20s), 0);
}

// ---- the demo screens

// The window's part of the screen as a picture.
offscreen::Picture window_part(const test::XPicture& screen) {
  offscreen::Picture p;
  p.width = 1024;
  p.height = 640;
  p.rgba.reserve(1024 * 640 * 4);
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 1024; ++x) {
      const std::uint32_t c = screen.at(x, y);
      p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                   static_cast<std::uint8_t>(c), 255});
    }
  return p;
}

// Both drawings of a screen, the window's by OpenGL and ours, differ at triangle edges (ours draws
// shared edges twice, and takes a pixel whose centre lies on an edge, which OpenGL leaves to one
// side) by small amounts; a pixel counts as different beyond this, and the share of such pixels may
// not pass the limit (about the outline of one large button, or two short lines of text).
constexpr int WINDOW_TOLERANCE = 40;
constexpr double WINDOW_SHARE = 0.001;

// A demo state drawn without a window in this process, from the same folders and tools the program
// uses (the component states as its watcher finds them), its work done before the first pass.
test::Drawn drawn_here(std::string_view screen) {
  watch::Shared watcher(false);
  watcher.services().refresh_all(watcher.deps());
  ui::App app(watcher, std::nullopt);
  app.services.spawn = [](std::function<void()> work) { work(); };
  app.demo_screen(screen);
  return test::draw_offscreen(app, 4);
}

class DISABLED_DemoWindow : public DISABLED_OwnNetwork {
 protected:
  void SetUp() override {
    DISABLED_OwnNetwork::SetUp();
    if (IsSkipped()) return;
    // Both tool sets present, so that the watcher installs nothing and no banner appears.
    ios_tools_present();
  }
};

TEST_F(DISABLED_DemoWindow, picture_mode_draws_the_named_screen_without_and_with_the_window) {
  const test::Drawn here = drawn_here("abschluss");
  const fs::path shown = scratch_ / "fenster.png", drawn = scratch_ / "ohne.png";
  Program with_window({"--screen", "abschluss", "--screenshot", shown.string()});
  EXPECT_EQ(with_window.wait(60s), 0) << with_window.err();
  EXPECT_EQ(with_window.err(), "");
  env_.set("DISPLAY", std::nullopt);
  Program without({"--screenshot", drawn.string(), "--screen", "abschluss"});
  EXPECT_EQ(without.wait(60s), 0) << without.err();

  const auto window = test::read_png(shown), offscreen = test::read_png(drawn);
  ASSERT_TRUE(window && offscreen);
  // The program's picture without a window is ours to the pixel; the window's is OpenGL's.
  EXPECT_LE(test::differing_share(*offscreen, here.picture, 8), 0.0001);
  EXPECT_LE(test::differing_share(*window, here.picture, WINDOW_TOLERANCE), WINDOW_SHARE);
  fs::copy_file(shown, std::string(VELUNOR_PICTURES) + "/abschluss-fensterbild.png", fs::copy_options::overwrite_existing);
}

TEST_F(DISABLED_DemoWindow, each_screen_opens_in_the_window_as_it_is_drawn_without_one) {
  for (std::string_view name : ui::DEMO_SCREENS) {
    const std::string screen(name);
    const test::Drawn here = drawn_here(screen);
    Program program({"--screen", screen});
    test::XDisplay d(x_.name());
    ASSERT_NE(d.get(), nullptr);
    auto w = d.wait_for(TITLE, 30s);
    ASSERT_TRUE(w) << screen;
    // The window does its work in the background: wait until it has settled on the picture.
    std::optional<offscreen::Picture> shown;
    double share = 1;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (share > WINDOW_SHARE && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
      if (auto grabbed = test::grab_screen(x_.name())) {
        shown = window_part(*grabbed);
        share = test::differing_share(*shown, here.picture, WINDOW_TOLERANCE);
      }
    }
    ASSERT_TRUE(shown) << screen;
    ASSERT_TRUE(offscreen::save_png(*shown, std::string(VELUNOR_PICTURES) + "/demo-" + screen + "-fenster.png"));
    ASSERT_TRUE(offscreen::save_png(here.picture, std::string(VELUNOR_PICTURES) + "/demo-" + screen + "-ohne.png"));
    EXPECT_LE(share, WINDOW_SHARE) << screen << ": the window never showed what is drawn without it";
    d.request_close(*w);
    if (screen == "uebertragung") {
      // A transfer runs there, so the window stays open and asks first; the program is ended.
      EXPECT_EQ(program.wait(3s), std::nullopt) << screen;
      continue;
    }
    EXPECT_EQ(program.wait(15s), 0) << screen << "\n" << program.err();
  }
}

}  // namespace
}  // namespace velunor
