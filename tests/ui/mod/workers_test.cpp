/*
 * Tests the background jobs that an App starts (device checks, scan, transfer, clone, Find My
 * query, password removal, and the list, unlock and delete of backups) with scripted devices and
 * replaced services. In a Rig, starting a job only queues its work, so a test can look at the
 * state in between, change the app, and then run the work in the order it wants. The recurring
 * pattern starts a job twice, runs the newer work first and the older one last, and expects no
 * trace of the older outcome in the app. That holds only if a job works on its own copies of the
 * input and cannot reach the cells or the result of a later start. One scan test repeats the
 * pattern with real threads, and the delete test works on real files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/fake_device.hpp"
#include "support/files.hpp"
#include "support/scratch.hpp"
#include "ui/mod/app.hpp"

namespace velunor::ui {
namespace {

using devices::DeviceKind;
using devices::Notice;
using devices::NoticeLevel;
using engine::Live;
using engine::TypePlan;
using engine::TypeResult;
using model::ContentType;

// The clone notes print these units as GB: 50 * GIB appears as "50,00 GB".
constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

// An App whose workers open scripted devices and whose threads wait in a queue until the test
// runs them, in the order it chooses.
struct Rig {
  // Both services capture this, so a Rig has to stay where it was built; a copy or a moved one
  // would still write into the first.
  Rig() {
    // Runs when the queued work runs, not when the job is started, so a test can still change
    // open_errors or a script in between. The id is noted before the error lookup, which is why
    // failed attempts show up in opened too. An id without a script makes at() throw.
    app.services.open = [this](const DeviceInfo& info) -> model::Result<devices::DevicePtr> {
      opened.push_back(info.id);
      if (auto it = open_errors.find(info.id); it != open_errors.end()) return model::fail(it->second);
      return test::device(scripts.at(info.id));
    };
    app.services.spawn = [this](std::function<void()> work) { queued.push_back(std::move(work)); };
  }

  // A device the workers can open; its script is scripts[id].
  DeviceInfo device(const std::string& id, const std::string& name) {
    // The id finds the script, while the serial is what the services for iPhones are given: device
    // "s" is asked for as "udid-s". The script keeps a copy of the info as it is here, so later
    // changes to the returned value do not reach it.
    DeviceInfo info{.id = id, .name = name, .serial = "udid-" + id};
    scripts[id] = test::script();
    scripts[id]->info = info;
    return info;
  }
  void choose(const DeviceInfo& source, const DeviceInfo& target) {
    app.source_info = source;
    app.target_info = target;
  }
  // Runs the thread started `n`-th (from 0).
  void run(std::size_t n) { queued.at(n)(); }
  // Runs everything in starting order, including work that already ran through run(). The work
  // must not start further threads here, because adding to the vector would invalidate the loop
  // over it.
  void run_all() {
    for (auto& work : queued) work();
  }

  App app{watch::Shared(false, watch::Services{}), std::nullopt};
  std::vector<std::function<void()>> queued;
  // Shared with the devices made from them, so notices set before the work runs are seen by the
  // device, and its calls can be read afterwards.
  std::map<std::string, std::shared_ptr<test::FakeScript>> scripts;
  std::map<std::string, std::string> open_errors;
  std::vector<std::string> opened;
};

// Keeps order and repetitions, so comparing the outcome with an expected list also catches a kind
// that arrived twice or too early.
std::vector<ContentType> kinds_of(const std::vector<TypePlan>& plans) {
  std::vector<ContentType> out;
  for (const auto& p : plans) out.push_back(p.kind);
  return out;
}

const std::vector<ContentType> ALL(model::ALL_KINDS.begin(), model::ALL_KINDS.end());

// ---- checks

TEST(Checks, pair_each_notice_with_its_device_source_first) {
  Rig r;
  r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
  r.scripts["a"]->notices = {{"Akku schwach", NoticeLevel::Warning}};
  r.scripts["b"]->notices = {{"Bereit", NoticeLevel::Info}, {"Gesperrt", NoticeLevel::Blocking}};
  r.app.checks.set(CheckList{});  // an earlier result
  // A copy of the context from before the start. Cancelling it below must not stop the new checks,
  // which shows that run_checks puts a fresh context into the app.
  const devices::Ctx before = r.app.ctx;
  r.app.run_checks();
  EXPECT_EQ(r.app.checks.get(), std::nullopt);  // none while the checks run
  EXPECT_EQ(r.app.page, Page::Home);
  before.cancel();
  EXPECT_FALSE(r.app.ctx.canceled());
  r.run_all();
  EXPECT_EQ(r.app.checks.get(), (CheckList{{"Handy A", {"Akku schwach", NoticeLevel::Warning}},
                                            {"Handy B", {"Bereit", NoticeLevel::Info}},
                                            {"Handy B", {"Gesperrt", NoticeLevel::Blocking}}}));
  EXPECT_EQ(r.scripts["a"]->calls, std::vector<std::string>{"checks source"});
  EXPECT_EQ(r.scripts["b"]->calls, std::vector<std::string>{"checks target"});
  // The status keeps the text of the last step, and the target is checked after the source.
  EXPECT_EQ(r.app.ctx.status(), "Zielgerät wird überprüft...");
}

// A device that cannot be opened does not end the check: its error text becomes a Blocking notice
// under its name, and the other device is still checked. With both gone the list has two entries,
// the source's first.
TEST(Checks, a_device_that_does_not_open_is_one_blocking_notice) {
  struct Case {
    std::string what;
    bool source_fails, target_fails, target_missing;
    CheckList want;
  } cases[] = {
      {"both fail, source first", true, true, false,
       {{"Handy A", {"A ist weg", NoticeLevel::Blocking}}, {"Handy B", {"B ist weg", NoticeLevel::Blocking}}}},
      {"only the target fails", false, true, false,
       {{"Handy A", {"Bereit", NoticeLevel::Info}}, {"Handy B", {"B ist weg", NoticeLevel::Blocking}}}},
      {"no target: only the source is checked", false, false, true, {{"Handy A", {"Bereit", NoticeLevel::Info}}}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
    r.scripts["a"]->notices = {{"Bereit", NoticeLevel::Info}};
    if (c.source_fails) r.open_errors["a"] = "A ist weg";
    if (c.target_fails) r.open_errors["b"] = "B ist weg";
    if (c.target_missing) r.app.target_info.reset();
    r.app.run_checks();
    r.run_all();
    EXPECT_EQ(r.app.checks.get(), c.want) << c.what;
  }
}

// The two runs see different worlds: the second cannot open the source, the first, run last, can.
// If the late one could still write, the blocking entry "A ist weg" would vanish from the list.
TEST(Checks, an_outdated_check_never_replaces_the_list_of_a_newer_one) {
  Rig r;
  r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
  r.scripts["b"]->notices = {{"Bereit", NoticeLevel::Info}};
  r.app.run_checks();
  r.app.run_checks();
  r.open_errors["a"] = "A ist weg";  // the second check finds the source gone
  r.run(1);
  r.open_errors.clear();  // the first, ending later, finds it back
  r.run(0);
  EXPECT_EQ(r.app.checks.get(), (CheckList{{"Handy A", {"A ist weg", NoticeLevel::Blocking}},
                                            {"Handy B", {"Bereit", NoticeLevel::Info}}}));
}

// ---- scan

TEST(Scan, without_source_or_target_ends_at_once_and_starts_no_thread) {
  // The flag tells which device stays: false takes the source away, true the target. Either gap
  // must give the same error, and scan_done has to be true although no work was queued, or the
  // page would wait for a scan that never runs.
  for (bool source : {false, true}) {
    Rig r;
    r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
    (source ? r.app.target_info : r.app.source_info).reset();
    r.app.expanded_kind = ContentType::Pictures;
    r.app.go_content();
    EXPECT_EQ(r.app.page, Page::Content);
    EXPECT_EQ(r.app.expanded_kind, std::nullopt);
    EXPECT_EQ(r.app.scan_error.get(), "Quelle oder Ziel fehlt.");
    EXPECT_TRUE(r.app.scan_done.get());
    EXPECT_TRUE(r.app.plans.get().empty());
    EXPECT_TRUE(r.queued.empty());
  }
}

// Only a transfer with Method::Lite narrows the kinds to three. A backup or restore with Lite
// still set from earlier scans all of them, so the method must be judged together with the flow.
TEST(Scan, kinds_follow_flow_and_method_and_arrive_once_in_order) {
  const std::vector<ContentType> lite = {ContentType::Contacts, ContentType::Pictures, ContentType::Videos};
  struct Case {
    Flow flow;
    Method method;
    std::vector<ContentType> kinds;
  } cases[] = {
      {Flow::Transfer, Method::Lite, lite},
      {Flow::Transfer, Method::Switch, ALL},
      {Flow::Transfer, Method::Clone, ALL},
      {Flow::Backup, Method::Lite, ALL},  // the method counts only between two devices
      {Flow::Restore, Method::Lite, ALL},
  };
  for (const Case& c : cases) {
    Rig r;
    r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
    r.app.flow = c.flow;
    r.app.method = c.method;
    r.app.go_content();
    // Nothing has run yet, so this shows that go_content itself marks the scan as open before its
    // thread begins.
    EXPECT_FALSE(r.app.scan_done.get());
    r.run_all();
    EXPECT_EQ(kinds_of(r.app.plans.get()), c.kinds) << static_cast<int>(c.flow) << static_cast<int>(c.method);
    EXPECT_TRUE(r.app.scan_done.get());
    EXPECT_EQ(r.app.scan_error.get(), std::nullopt);
    EXPECT_EQ(r.app.ctx.status(), "");
  }
}

TEST(Scan, a_device_that_does_not_open_is_the_scans_error) {
  Rig r;
  r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
  r.open_errors["b"] = "Das Zielgerät antwortet nicht.";
  r.app.go_content();
  r.run_all();
  EXPECT_EQ(r.app.scan_error.get(), "Das Zielgerät antwortet nicht.");
  EXPECT_TRUE(r.app.scan_done.get());
  EXPECT_TRUE(r.app.plans.get().empty());
}

TEST(Scan, an_outdated_scan_never_adds_plans_to_a_newer_one) {
  Rig r;
  r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
  r.app.method = Method::Lite;
  r.app.go_content();
  // Holds on to the first scan's cell and context before the second go_content gives the app new
  // ones. The copied context still belongs to the first scan, so cancelling it stops that scan and
  // leaves the later one alone.
  const auto first_plans = r.app.plans;
  const devices::Ctx first_ctx = r.app.ctx;
  first_ctx.cancel();  // "Zurück" on the content page
  r.app.method = Method::Switch;
  r.app.go_content();
  r.run(1);
  r.run(0);  // the cancelled scan ends late (it was cancelled before its first kind)
  EXPECT_EQ(kinds_of(r.app.plans.get()), ALL);
  EXPECT_TRUE(r.app.scan_done.get());
  EXPECT_FALSE(r.app.ctx.canceled());
  EXPECT_TRUE(first_plans.get().empty());
}

// The same with real threads: the first scan is held at its first device until the second
// has ended, then lets go.
TEST(Scan, a_scan_held_back_until_a_newer_one_ended_stays_out_of_it) {
  App app(watch::Shared(false, watch::Services{}), std::nullopt);
  auto old_source = test::script();
  // One old picture as a marker: had the held-back scan added its plans to the newer ones, the
  // list would be longer than ALL or count this file.
  old_source->files[ContentType::Pictures] = test::items({{"DCIM/alt.jpg", 10}});
  auto new_source = test::script();
  auto target = test::script();
  std::promise<void> release;
  // A shared future, because the lambda below is stored in a std::function, which needs a copyable
  // callable; a plain std::future can only be moved.
  std::shared_future<void> gate = release.get_future().share();
  app.services.open = [&, gate](const DeviceInfo& info) -> model::Result<devices::DevicePtr> {
    if (info.id == "alt") {
      gate.wait();
      return test::device(old_source);
    }
    return test::device(info.id == "neu" ? new_source : target);
  };
  // One latch for each scan, picked by starting order. They let the test wait for detached
  // threads, which cannot be joined and which use the locals of this test by reference.
  std::latch first_done(1), second_done(1);
  std::atomic<int> started{0};
  app.services.spawn = [&](std::function<void()> work) {
    std::latch& done = started++ == 0 ? first_done : second_done;
    std::thread([work = std::move(work), &done] {
      work();
      done.count_down();
    }).detach();
  };
  app.source_info = DeviceInfo{.id = "alt", .name = "Alt"};
  app.target_info = DeviceInfo{.id = "ziel", .name = "Ziel"};
  app.go_content();
  app.source_info = DeviceInfo{.id = "neu", .name = "Neu"};
  app.go_content();
  // The order of these three steps is the test. Releasing the gate before the second scan has
  // ended would allow the old one to finish first, and without the last wait the plans would be
  // read, and the locals destroyed, while the old thread still works.
  second_done.wait();
  release.set_value();
  first_done.wait();
  const auto plans = app.plans.get();
  ASSERT_EQ(kinds_of(plans), ALL);
  EXPECT_EQ(plans[4].count, 0u);  // the held-back scan's picture is not there
  EXPECT_TRUE(app.scan_done.get());
}

// ---- transfer

std::vector<TypePlan> pictures_plan(int files) {
  // Builds one chosen plan with ten bytes for each file: pictures_plan(3) holds f0 to f2, count 3
  // and bytes 30. Count and bytes are set by hand to agree with the list, and the stats are
  // refreshed once the files are in.
  auto p = TypePlan::empty(ContentType::Pictures, devices::Support::yes());
  for (int i = 0; i < files; ++i) p.files.push_back({"DCIM/f" + std::to_string(i) + ".jpg", "src", 10});
  p.count = p.files.size();
  p.bytes = 10 * p.count;
  p.refresh_stats();
  p.chosen = true;
  return {p};
}

TEST(Transfer, without_both_devices_nothing_starts) {
  Rig r;
  r.app.source_info = r.device("a", "Handy A");
  // Set to a page other than Transfer, so that a start which switches the page before it looks for
  // the target would be noticed.
  r.app.page = Page::Content;
  r.app.start_transfer();
  r.app.start_clone();
  EXPECT_EQ(r.app.page, Page::Content);
  EXPECT_TRUE(r.queued.empty());
}

TEST(Transfer, runs_the_copied_plans_into_a_fresh_live) {
  Rig r;
  r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
  r.app.plans.set(pictures_plan(2));
  // A finished run left in the cell. Unless start_transfer replaces it, the page would take the
  // new run for ended before its thread has begun.
  r.app.live.update([](Live& l) { l.finished = true; });  // the run before
  r.app.confirm_cancel = true;
  r.app.start_transfer();
  EXPECT_EQ(r.app.page, Page::Transfer);
  EXPECT_FALSE(r.app.confirm_cancel);
  EXPECT_EQ(r.app.live.copy(), Live{});
  r.app.plans.set({});  // the thread has its own copy
  r.run_all();
  const Live l = r.app.live.copy();
  EXPECT_TRUE(l.finished);
  ASSERT_EQ(l.results.size(), 1u);
  // Fields not named here keep their defaults, so the comparison also demands that nothing failed,
  // was cancelled or left a note.
  EXPECT_EQ(l.results[0], (TypeResult{.label = "Bilder", .ok = 2, .kind = ContentType::Pictures}));
  EXPECT_EQ(r.scripts["b"]->received.size(), 2u);
}

// Both devices are opened before either error is judged. In the second case both fail and the
// source's error is the one reported.
TEST(Transfer, a_device_that_does_not_open_finishes_with_its_error) {
  struct Case {
    bool source_fails;
    std::string error;
  } cases[] = {{false, "B ist weg"}, {true, "A ist weg"}};
  for (const Case& c : cases) {
    Rig r;
    r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
    r.open_errors["b"] = "B ist weg";
    if (c.source_fails) r.open_errors["a"] = "A ist weg";
    r.app.plans.set(pictures_plan(1));
    r.app.start_transfer();
    r.run_all();
    const Live l = r.app.live.copy();
    EXPECT_EQ(l.error, c.error);
    EXPECT_TRUE(l.finished);
    EXPECT_TRUE(l.results.empty());
    EXPECT_EQ(r.opened, (std::vector<std::string>{"a", "b"}));  // both are tried
  }
}

// The runs are told apart by their size: the cancelled one has one file, the new one three. A
// result of 3 in the app's cell therefore comes from the new run alone.
TEST(Transfer, a_cancelled_run_that_ends_late_leaves_the_new_run_alone) {
  Rig r;
  r.choose(r.device("a", "Handy A"), r.device("b", "Handy B"));
  r.app.plans.set(pictures_plan(1));
  r.app.start_transfer();
  const auto first_live = r.app.live;
  r.app.ctx.cancel();
  r.app.plans.set(pictures_plan(3));
  r.app.start_transfer();
  EXPECT_FALSE(r.app.ctx.canceled());
  r.run(1);
  r.run(0);
  const Live l = r.app.live.copy();
  ASSERT_EQ(l.results.size(), 1u);
  EXPECT_EQ(l.results[0].ok, 3u);
  EXPECT_TRUE(first_live.copy().finished);  // the cancelled run did end, in its own cell
}

// ---- clone

struct CloneCase {
  std::string what;
  std::optional<std::string> blocker;
  // Left out of a case, both results are successes, since an empty Result<void> holds a value.
  model::Result<void> backup;
  model::Result<void> restore;
  bool cancel_during_backup = false;
  // By default 64 - 14 = 50 GiB are used on the source, against 20 GiB free on the computer.
  std::uint64_t total = 64 * GIB, free = 14 * GIB, computer_free = 20 * GIB;
  // Wanted.
  std::vector<std::string> calls;
  std::uint64_t ok = 0, failed = 0, canceled = 0;
  std::string note;
};

// A Rig with two iPhones whose clone services write each call into one list, so a case can compare
// which steps ran and in what order. The lambdas hold their own copy of the case, because it may
// be a temporary that is gone once the constructor returns.
struct CloneRig : Rig {
  explicit CloneRig(const CloneCase& c) {
    DeviceInfo source = device("s", "iPhone A");
    source.kind = DeviceKind::Ios;
    source.total_bytes = c.total;
    source.free_bytes = c.free;
    DeviceInfo target = device("t", "iPhone B");
    target.kind = DeviceKind::Ios;
    choose(source, target);
    // The space is asked of the data folder itself, whose name the fake notes.
    app.services.data_dir = [this] { return data.path() / "Velunor"; };
    // Has to be the folder that start_clone derives from data_dir; if the two differ, the restore
    // entry in calls ends in "elsewhere".
    work = data.path() / "Velunor" / "iphone-klon";
    test::write_file(work / "udid-x" / "Manifest.db", "alt");  // left from an earlier clone
    app.services.free_space = [this, c](const fs::path& p) {
      calls.push_back("free " + p.filename().string());
      return c.computer_free;
    };
    app.services.restore_blocker = [this, c](const std::string& udid) {
      calls.push_back("blocker " + udid);
      return c.blocker;
    };
    app.services.make_backup = [this, c](const std::string& udid, const fs::path& dir, const devices::Ctx& ctx) {
      // Whether the folder exists is asked before the write below creates it, so the addition
      // appears only if the leftovers of the earlier clone were not cleared.
      calls.push_back("backup " + udid + (fs::exists(dir) ? " into an old folder" : ""));
      // Leaves something behind even when the case fails or is cancelled, so the later check that
      // the work folder is gone proves a real removal.
      test::write_file(dir / udid / "Manifest.db", "neu");
      if (c.cancel_during_backup) ctx.cancel();
      return c.backup;
    };
    app.services.restore_clone = [this, c](const std::string& to, const std::string& from, const fs::path& dir,
                                           bool with_system, const devices::Ctx& ctx) {
      // Additions for the folder appear only on a deviation, while "with system" is part of every
      // expected restore entry.
      calls.push_back("restore " + to + " from " + from + (dir == work ? "" : " elsewhere") +
                      (with_system ? " with system" : ""));
      // Taken in the middle of the restore, because the end of the clone overwrites these values:
      // two items are then done and the fraction is empty.
      const Live l = app.live.copy();
      during_restore = {l.done_items, l.type_label, ctx.status(), ctx.fraction()};
      return c.restore;
    };
  }
  test::Scratch data;
  fs::path work;
  std::vector<std::string> calls;
  struct {
    std::uint64_t done_items = 0;
    std::string label, status;
    std::optional<float> fraction;
  } during_restore;
};

TEST(Clone, backs_the_source_up_and_restores_it_onto_the_target) {
  const std::string no_space = "Nicht genügend Speicherplatz auf Ihrem Computer.";
  // In the table only failures of this kind are followed by a query for the free space and get the
  // two sizes added to the note. The needed size is what the source uses, 64 - 14 = 50. If that is
  // less than what is free, a tenth more than the free space is shown: 64 - 63 = 1 is below 10, so
  // 11,00. Without known sizes it is 2,00.
  const auto full = model::fail(no_space, model::ErrorKind::NoSpace);
  const CloneCase cases[] = {
      {.what = "success",
       .calls = {"blocker udid-t", "backup udid-s", "restore udid-t from udid-s with system"},
       .ok = 1},
      {.what = "the target is locked",
       .blocker = "Die Code-Sperre ist auf dem iPhone eingeschaltet.",
       .calls = {"blocker udid-t"},
       .failed = 1,
       .note = "Die Code-Sperre ist auf dem iPhone eingeschaltet. Am Zielgerät wurde nichts verändert."},
      {.what = "the backup fails",
       .backup = model::fail("Backup fehlgeschlagen: kaputt"),
       .calls = {"blocker udid-t", "backup udid-s"},
       .failed = 1,
       .note = "Backup fehlgeschlagen: kaputt"},
      {.what = "the restore fails",
       .restore = model::fail("Wiederherstellung fehlgeschlagen: kaputt"),
       .calls = {"blocker udid-t", "backup udid-s", "restore udid-t from udid-s with system"},
       .failed = 1,
       .note = "Wiederherstellung fehlgeschlagen: kaputt"},
      {.what = "cancelled",
       .backup = model::fail("Abgebrochen", model::ErrorKind::Canceled),
       .cancel_during_backup = true,
       .calls = {"blocker udid-t", "backup udid-s"},
       .canceled = 1,
       .note = "Abgebrochen"},
      {.what = "no space: the used bytes exceed the free space",
       .backup = full,
       .calls = {"blocker udid-t", "backup udid-s", "free Velunor"},
       .failed = 1,
       .note = no_space + " Benötigter freier Speicherplatz: 50,00 GB. Verfügbarer freier Speicherplatz: 20,00 GB."},
      {.what = "no space: less used than free is shown as a tenth more than free",
       .backup = full,
       .total = 64 * GIB,
       .free = 63 * GIB,
       .computer_free = 10 * GIB,
       .calls = {"blocker udid-t", "backup udid-s", "free Velunor"},
       .failed = 1,
       .note = no_space + " Benötigter freier Speicherplatz: 11,00 GB. Verfügbarer freier Speicherplatz: 10,00 GB."},
      {.what = "no space: unknown sizes count as 2 GiB used",
       .backup = full,
       .total = 0,
       .free = 0,
       .computer_free = GIB,
       .calls = {"blocker udid-t", "backup udid-s", "free Velunor"},
       .failed = 1,
       .note = no_space + " Benötigter freier Speicherplatz: 2,00 GB. Verfügbarer freier Speicherplatz: 1,00 GB."},
  };
  for (const CloneCase& c : cases) {
    CloneRig r(c);
    r.app.start_clone();
    EXPECT_EQ(r.app.page, Page::Transfer) << c.what;
    EXPECT_EQ(r.app.live.copy(), Live{}) << c.what;
    r.run_all();
    EXPECT_EQ(r.calls, c.calls) << c.what;
    const Live l = r.app.live.copy();
    ASSERT_EQ(l.results.size(), 1u) << c.what;
    EXPECT_EQ(l.results[0], (TypeResult{.label = "Klon (alle Inhalte und Einstellungen)",
                                        .note = c.note,
                                        .ok = c.ok,
                                        .failed = c.failed,
                                        .canceled = c.canceled}))
        << c.what;
    EXPECT_EQ(l.phase, "Klonen") << c.what;
    EXPECT_EQ(l.total_items, 2u) << c.what;
    // Both steps count as done however the clone ended, even when the blocker stopped it before
    // the backup.
    EXPECT_EQ(l.done_items, 2u) << c.what;
    EXPECT_TRUE(l.finished) << c.what;
    EXPECT_FALSE(fs::exists(r.work)) << c.what;  // emptied before and after
    EXPECT_EQ(r.app.ctx.fraction(), std::nullopt) << c.what;
  }
}

TEST(Clone, writing_the_target_shows_the_second_step) {
  CloneRig r(CloneCase{});
  r.app.start_clone();
  r.run_all();
  // The backup is the first of two items, so one is done while the target is written, and the
  // fraction starts again at zero for the second.
  EXPECT_EQ(r.during_restore.done_items, 1u);
  EXPECT_EQ(r.during_restore.label, "Schreiben auf Zielgerät...");
  EXPECT_EQ(r.during_restore.status, "Schreiben auf Zielgerät...");
  EXPECT_EQ(r.during_restore.fraction, 0.0f);
  EXPECT_EQ(r.calls.at(1), "backup udid-s");  // the old work folder was gone before the backup
}

// ---- Find My

TEST(FindMy, counts_as_on_however_the_tool_prints_true_and_off_for_anything_else) {
  struct Case {
    std::optional<std::string> answer;
    bool on;
  } cases[] = {
      // How tool builds print an associated phone.
      {"true", true}, {"True", true}, {"TRUE", true}, {"yes", true}, {"Yes", true}, {"1", true}, {" true\n", true},
      // Anything else, and a query that failed.
      {"false", false}, {"False", false}, {"no", false}, {"0", false}, {"", false}, {"truee", false}, {"2", false},
      {"on", false}, {std::nullopt, false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.choose(r.device("s", "iPhone A"), r.device("t", "iPhone B"));
    std::vector<std::string> asked;
    r.app.services.lockdown_value = [&](const std::string& udid, std::optional<std::string_view> domain,
                                        std::string_view key) {
      asked.push_back(udid + " " + std::string(domain.value_or("-")) + " " + std::string(key));
      return c.answer;
    };
    // Old values on purpose: a confirmation and an answer for an earlier target must not survive
    // into the new preparation.
    r.app.find_my.set(true);
    r.app.clone_confirmed = true;
    r.app.go_clone_prepare();
    EXPECT_EQ(r.app.page, Page::ClonePrepare);
    EXPECT_FALSE(r.app.clone_confirmed);
    EXPECT_EQ(r.app.find_my.get(), std::nullopt);  // unknown while the query runs
    r.run_all();
    EXPECT_EQ(r.app.find_my.get(), c.on) << c.answer.value_or("(none)");
    // Exactly one query, addressed to the target by its serial; the source is not asked.
    EXPECT_EQ(asked, std::vector<std::string>{"udid-t com.apple.fmip IsAssociated"});
  }
}

TEST(FindMy, without_a_target_nothing_is_asked) {
  Rig r;
  r.app.go_clone_prepare();
  EXPECT_EQ(r.app.page, Page::ClonePrepare);
  EXPECT_EQ(r.app.find_my.get(), std::nullopt);
  EXPECT_TRUE(r.queued.empty());
}

TEST(FindMy, an_older_query_for_another_target_never_answers_for_the_new_one) {
  Rig r;
  // The answer depends on the device, so the result names its origin: true could only come from
  // the old target, whose query is run last.
  r.app.services.lockdown_value = [](const std::string& udid, auto, auto) -> std::optional<std::string> {
    return udid == "udid-old" ? "true" : "false";
  };
  r.app.target_info = r.device("old", "iPhone alt");
  r.app.go_clone_prepare();
  r.app.target_info = r.device("new", "iPhone neu");
  r.app.go_clone_prepare();
  r.run(1);
  r.run(0);
  EXPECT_EQ(r.app.find_my.get(), false);
}

// ---- password removal

TEST(PasswordRemoval, takes_the_password_out_of_the_field_and_reports_the_outcome) {
  struct Case {
    bool source;
    model::Result<void> outcome;
    std::string udid, text;
  } cases[] = {
      {true, {}, "udid-s", "Verschlüsselungs-Passwort ist entfernt. Prüfen Sie die Geräte erneut."},
      {true, model::fail("Ungültiges Passwort. Versuchen Sie es noch einmal."), "udid-s",
       "Ungültiges Passwort. Versuchen Sie es noch einmal."},
      {false, model::fail("Die Gerätekennung des iPhones ist ungültig."), "",
       "Die Gerätekennung des iPhones ist ungültig."},
  };
  for (const Case& c : cases) {
    Rig r;
    if (c.source) r.app.source_info = r.device("s", "iPhone A");
    std::vector<std::string> asked;
    std::optional<std::string> shown_meanwhile;
    r.app.services.remove_backup_password = [&](const std::string& udid, const std::string& password) {
      asked.push_back(udid + " " + password);
      // Read inside the service, the only moment at which the interim text can be seen, since the
      // outcome replaces it in the same cell.
      shown_meanwhile = r.app.password_removal.get();
      return c.outcome;
    };
    r.app.ios_password = "geheim";
    r.app.start_password_removal();
    // Empty before the work has run, yet the service still receives "geheim": the job took the
    // password with it and the field does not keep it.
    EXPECT_EQ(r.app.ios_password, "");
    r.run_all();
    EXPECT_EQ(asked, std::vector<std::string>{c.udid + " geheim"});
    EXPECT_EQ(shown_meanwhile, "Passwort wird überprüft...");
    EXPECT_EQ(r.app.password_removal.get(), c.text);
  }
}

// ---- backup-folder jobs

BackupList listing(const std::string& name) {
  return {{DeviceInfo{.id = "/b/" + name, .name = name, .kind = DeviceKind::Folder}, {.name = name}}};
}

TEST(BackupJobs, going_to_the_restore_page_resets_it_and_reads_the_list) {
  Rig r;
  std::vector<fs::path> listed;
  r.app.services.list_backups = [&](const fs::path& folder) {
    listed.push_back(folder);
    return listing("eins");
  };
  r.app.backup_dir = "/home/anna/Backups";
  r.app.restore_error = "alt";
  r.app.unlock_error = "alt";
  r.app.unlock_password = "geheim";
  r.app.delete_confirm = 2;
  r.app.go_restore_select();
  EXPECT_EQ(r.app.flow, Flow::Restore);
  EXPECT_EQ(r.app.page, Page::RestoreSelect);
  EXPECT_EQ(r.app.restore_error, std::nullopt);
  EXPECT_EQ(r.app.unlock_error, std::nullopt);
  EXPECT_EQ(r.app.unlock_password, "");
  EXPECT_EQ(r.app.delete_confirm, std::nullopt);
  EXPECT_TRUE(r.app.list_job.is_running());
  r.app.backup_dir = "/anderswo";  // the job has its own copy
  r.run_all();
  EXPECT_EQ(listed, std::vector<fs::path>{"/home/anna/Backups"});
  EXPECT_FALSE(r.app.list_job.is_running());
  EXPECT_EQ(r.app.list_job.take(), listing("eins"));
  // A result is handed out once; the second take finds nothing, so a page that asks on each frame
  // applies the list a single time.
  EXPECT_EQ(r.app.list_job.take(), std::nullopt);
}

// The job counts as running only until its newest start has ended. The older list, delivered
// afterwards, is dropped and does not stand in line behind the newer one: the second take is
// empty.
TEST(BackupJobs, an_older_list_never_overwrites_a_newer_one) {
  Rig r;
  r.app.services.list_backups = [](const fs::path& folder) { return listing(folder.filename().string()); };
  r.app.backup_dir = "/alt";
  r.app.reload_backups();
  r.app.backup_dir = "/neu";  // another folder chosen
  r.app.reload_backups();
  r.run(1);
  EXPECT_FALSE(r.app.list_job.is_running());  // the older job does not keep the page waiting
  r.run(0);
  EXPECT_EQ(r.app.list_job.take(), listing("neu"));
  EXPECT_EQ(r.app.list_job.take(), std::nullopt);
}

// Both unlocks really reach the service, as asked shows, but only the outcome of the later start
// is delivered, together with the backup it belongs to. The late "Falsches Passwort." for the
// first must not be shown against the second.
TEST(BackupJobs, an_unlock_delivers_the_backup_it_unlocked) {
  Rig r;
  std::vector<std::string> asked;
  r.app.services.unlock = [&](const fs::path& folder, const std::string& password) -> model::Result<void> {
    asked.push_back(folder.string() + " " + password);
    if (password != "richtig") return model::fail("Falsches Passwort.");
    return {};
  };
  const DeviceInfo first{.id = "/b/eins", .name = "eins", .kind = DeviceKind::Folder};
  const DeviceInfo second{.id = "/b/zwei", .name = "zwei", .kind = DeviceKind::Folder};
  r.app.start_unlock(first, "falsch");
  r.app.start_unlock(second, "richtig");
  r.run(1);
  r.run(0);
  EXPECT_EQ(asked, (std::vector<std::string>{"/b/zwei richtig", "/b/eins falsch"}));
  auto got = r.app.unlock_job.take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->backup, second);
  EXPECT_TRUE(got->result.has_value());
  EXPECT_EQ(r.app.unlock_job.take(), std::nullopt);

  // After its result was taken the job can be started again. This is the third start of the test,
  // hence number 2.
  r.app.start_unlock(first, "falsch");
  r.run(2);
  got = r.app.unlock_job.take();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->backup, first);
  EXPECT_EQ(got->result, std::unexpected(std::string("Falsches Passwort.")));
}

// No service is replaced here: the id of a backup is its path, and the job deletes that folder on
// the disk. So the test builds its own in a scratch folder, with a neighbour that has to survive.
TEST(BackupJobs, delete_removes_the_backup_folder_with_everything_in_it) {
  Rig r;
  test::Scratch s;
  test::write_file(s / "eins/bilder/DCIM/a.jpg", "x");
  test::write_file(s / "eins/manifest.json", "{}");
  test::write_file(s / "zwei/manifest.json", "{}");
  r.app.start_delete(DeviceInfo{.id = (s / "eins").string(), .kind = DeviceKind::Folder});
  EXPECT_TRUE(r.app.delete_job.is_running());
  r.run_all();
  auto got = r.app.delete_job.take();
  ASSERT_TRUE(got);
  // Two layers: take() says whether a result is there, the inner value whether the deletion
  // succeeded.
  EXPECT_TRUE(got->has_value());
  EXPECT_FALSE(fs::exists(s / "eins"));
  EXPECT_TRUE(fs::exists(s / "zwei/manifest.json"));
}

}  // namespace
}  // namespace velunor::ui
