/*
 * Drives run_transfer and open_and_transfer with scripted fake devices and checks the calls they
 * recorded, the staging folder and the final live state. files_plan and records_plan build the
 * input, run passes it to the engine, and the tests then read the scripts and the returned
 * snapshot. File content is pulled into staging and pushed from there, unless a direct source lets
 * the target read in place. Records go to the target in one write or are held back for a later
 * hand-over. The staging path depends on the process id alone, so anything a test leaves there
 * meets the next test in the same process.
 */
#include <gtest/gtest.h>

#include "engine/transfer.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/open/open.hpp"
#include "fake_device.hpp"
#include "scratch.hpp"
#include "model/format.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace velunor::engine {
namespace {
using model::ErrorKind;
using test::items;
using test::script;
namespace fs = std::filesystem;

// Rebuilds the path the engine is expected to stage in. The tests compare pushed paths with it and
// check that it is gone afterwards, so a change to the engine's naming has to be repeated here.
fs::path staging_folder() {
  return *platform::temp_dir() / ("Velunor-zwischenablage-" + std::to_string(platform::process_id()));
}

// Derives count and bytes from the list, so numbered(3, 1000) gives 3 items and 3000 bytes. An
// empty list leaves the plan unchosen. The statistics are refreshed after both sums are set.
TypePlan files_plan(ContentType kind, std::vector<FileItem> files) {
  auto p = TypePlan::empty(kind, devices::Support::yes());
  p.files = std::move(files);
  p.count = p.files.size();
  for (const auto& f : p.files) p.bytes += f.size;
  p.refresh_stats();
  p.chosen = p.count > 0;
  return p;
}

// Kind and length are read before the records are moved into the plan. Moving them first would
// leave both to be taken from a moved-from object.
TypePlan records_plan(Records records, devices::Support support = devices::Support::yes()) {
  auto p = TypePlan::empty(records.kind(), std::move(support));
  p.count = records.len();
  p.records = std::move(records);
  p.chosen = p.count > 0;
  return p;
}

// The names and handles run in step: item 1 is DCIM/f1.jpg with the handle src1. The handles name
// no real files, so these items need a source that is pulled from.
std::vector<FileItem> numbered(int n, std::uint64_t size = 10) {
  std::vector<FileItem> out;
  for (int i = 0; i < n; ++i) out.push_back({"DCIM/f" + std::to_string(i) + ".jpg", "src" + std::to_string(i), size});
  return out;
}

// live is a snapshot taken after the run. ctx is a copy of the context the engine worked with and
// still shows the last status text, which means that copies share their state.
struct Outcome {
  Live live;
  devices::Ctx ctx;
};

// The devices are created here around the scripts, while the caller keeps its own pointers to
// them. That is how a test can still read calls, received and pushed_from after the devices are
// gone.
Outcome run(const std::shared_ptr<test::FakeScript>& src, const std::shared_ptr<test::FakeScript>& tgt,
            std::vector<TypePlan> plans, devices::Ctx ctx = {}) {
  SharedLive live;
  run_transfer(test::device(src), test::device(tgt), std::move(plans), ctx, live);
  return {live.copy(), ctx};
}

// Two persons differ in their name alone and share the phone number, so a comparison of contact
// lists rests on the names and their order.
model::Contact person(std::string name) {
  model::Contact c;
  c.name = std::move(name);
  c.phones = {"0170 1234567"};
  return c;
}

TEST(Transfer, files_arrive_through_staging_which_is_removed) {
  auto src = script(), tgt = script();
  auto out = run(src, tgt, {files_plan(ContentType::Pictures, numbered(3, 1000))});
  ASSERT_EQ(tgt->received.size(), 3u);
  EXPECT_EQ(tgt->received["DCIM/f1.jpg"], std::string(1000, 'x'));
  // The staged path is the staging folder, then the folder of the content type, then the item's
  // relative path with its subfolders kept.
  EXPECT_EQ(tgt->pushed_from[0], staging_folder() / "bilder" / "DCIM" / "f0.jpg");
  EXPECT_FALSE(fs::exists(staging_folder()));
  ASSERT_EQ(out.live.results.size(), 1u);
  EXPECT_EQ(out.live.results[0], (TypeResult{.label = "Bilder", .ok = 3, .kind = ContentType::Pictures}));
  EXPECT_EQ(out.live.phase, "Übertragung läuft");
  EXPECT_EQ(out.live.total_bytes, 3000u);
  EXPECT_EQ(out.live.done_bytes, 3000u);
  EXPECT_EQ(out.live.total_items, 3u);
  EXPECT_EQ(out.live.done_items, 3u);
  EXPECT_TRUE(out.live.finished);
  // A finished run reports an estimate of 0, not an empty one.
  EXPECT_EQ(out.live.eta, 0u);
  EXPECT_EQ(tgt->calls.back(), "finish");
  EXPECT_EQ(tgt->count("finish_files bilder"), 1);
  // The status text of the last content type stays in place after the run; the final step does not
  // clear it.
  EXPECT_EQ(out.ctx.status(), "Bilder wird übertragen...");
}

// A restore into a backup folder writes each file once: what the source wrote into the staging
// folder is the very file that ends up in the target (same inode), not a second copy.
TEST(Transfer, a_restore_into_a_backup_folder_writes_each_byte_once) {
  test::PrivateTemp tmp;
  auto src = script();
  std::map<std::string, std::uint64_t> written;  // rel -> inode of the file the pull wrote
  // The inode is noted at the moment of writing. A rename or hard link keeps that number while a
  // copy gets a new one, so the later comparison tells the two apart. This works only if the
  // staging folder and the target lie on the same file system.
  src->on_pull = [&](ContentType, const FileItem& item, const fs::path& dest) -> model::Result<void> {
    test::write_file(dest, std::string(item.size, 'r'));
    written[item.rel] = test::inode(dest);
    return {};
  };
  auto target = devices::folder::FolderDevice::open(tmp / "ziel");
  ASSERT_TRUE(target);
  // One of the three files already exists with other content. The transfer has to replace it, and
  // the file that replaces it must still be the staged one.
  test::write_file(tmp / "ziel/bilder/DCIM/f1.jpg", "alt");
  SharedLive live;
  run_transfer(test::device(src), std::move(*target), {files_plan(ContentType::Pictures, numbered(3, 700))}, {}, live);
  ASSERT_EQ(live.copy().results.at(0).ok, 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string rel = "DCIM/f" + std::to_string(i) + ".jpg";
    EXPECT_EQ(test::read_file(tmp / "ziel/bilder" / rel), std::string(700, 'r')) << rel;
    EXPECT_EQ(test::inode(tmp / "ziel/bilder" / rel), written[rel]) << rel;
  }
  EXPECT_FALSE(fs::exists(staging_folder()));
}

// The stop rules, as sequences of push outcomes: '+' success, 'o' other error, 'v' an error whose
// file name holds "voll", 'F' a full target, 'L' a lost connection.
TEST(Transfer, stop_rules_decide_from_the_error_kind) {
  // ok and failed add up to the length of outcomes, because items that are not tried after a stop
  // count as failed. details counts the listed failures plus the closing connection entry, if
  // there is one.
  struct Case {
    const char* name;
    std::string outcomes;  // one per item
    std::uint64_t ok, failed;
    bool lost;
    std::string note;
    std::size_t details;
  };
  const std::string lost_note(TEXT_CONNECTION_NOTE);
  // The first row traced: four failures, then a success that resets the run of failures, then five
  // in a row, which count as a lost connection. The last two items are not tried but count as
  // failed, so failed is 4 + 5 + 2 = 11. details holds the 9 real failures and the connection
  // entry, 10 together. In the row with the full target the untried items add no details, hence 1
  // detail for 3 failures.
  const Case cases[] = {
      {"four fails, success, five fails", "oooo+ooooooo", 1, 11, true, lost_note, 10},
      {"four fails in a row go on", "oooo+", 1, 4, false, "", 4},
      {"a file called voll does not stop", "vvvv+v+", 2, 5, false, "", 5},
      {"full target stops at once", "+F++", 1, 3, false, "Der Speicher des Gerätes ist voll.", 1},
      {"lost connection stops at once", "+L++", 1, 3, true, lost_note, 2},
  };
  for (const auto& c : cases) {
    auto src = script(), tgt = script();
    // Counts the pushes that reach the target, not the items. at() throws if the engine pushes
    // more often than the case has outcomes.
    std::size_t i = 0;
    tgt->on_push = [&](ContentType, const FileItem& item, const fs::path&) -> model::Result<void> {
      // The texts are chosen to mislead: the 'v' error contains the word for full but has the
      // default kind, and the 'L' text differs from the engine's own connection wording. The
      // result can therefore come from the error kind and the run of failures alone.
      switch (c.outcomes.at(i++)) {
        case '+': return {};
        case 'v': return model::fail("Wundervoll.jpg: Eingabe-/Ausgabefehler");
        case 'F': return model::fail("Der Speicher des Gerätes ist voll.", ErrorKind::NoSpace);
        case 'L': return model::fail("Gerät getrennt", ErrorKind::ConnectionLost);
        default: return model::fail("Fehler bei " + item.rel);
      }
    };
    auto out = run(src, tgt, {files_plan(ContentType::Pictures, numbered(static_cast<int>(c.outcomes.size())))});
    ASSERT_EQ(out.live.results.size(), 1u) << c.name;
    const auto& r = out.live.results[0];
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.failed, c.failed) << c.name;
    EXPECT_EQ(r.note, c.note) << c.name;
    EXPECT_EQ(r.details.size(), c.details) << c.name;
    EXPECT_EQ(out.live.connection_lost, c.lost) << c.name;
    // The connection entry is appended after the real failures, so it has to be the last one.
    if (c.lost) {
      EXPECT_EQ(r.details.back(), (std::pair<std::string, std::string>("Verbindung",
          "Verbindung verloren. Trennen Sie das Gerät und verbinden Sie es wieder, um mit der Übertragung fortzufahren.")))
          << c.name;
    }
    // The file step of the content type is closed exactly once, also when a stop rule ended it
    // early.
    EXPECT_EQ(tgt->count("finish_files bilder"), 1) << c.name;
  }
}

// The file has the same name as the label of the closing connection entry. One ordinary failure
// under that name must not set connection_lost, so the flag cannot be derived from the details.
TEST(Transfer, a_file_named_verbindung_does_not_mark_a_lost_connection) {
  auto src = script(), tgt = script();
  tgt->on_push = [](ContentType, const FileItem&, const fs::path&) -> model::Result<void> { return model::fail("x"); };
  auto out = run(src, tgt, {files_plan(ContentType::Documents, {{"Verbindung", "p", 3}})});
  EXPECT_EQ(out.live.results.at(0).details.at(0).first, "Verbindung");
  EXPECT_FALSE(out.live.connection_lost);
}

// Three items cover three outcomes: f0 leaves a partial file and reports an error, f1 reports
// success with 4 of 2048 bytes, and f2 has no known size and delivers 7 bytes. Only f2 may be
// pushed.
TEST(Transfer, failed_or_short_pull_never_reaches_the_target) {
  auto src = script(), tgt = script();
  src->on_pull = [](ContentType, const FileItem& item, const fs::path& dest) -> model::Result<void> {
    // The handler makes the parent folder itself. Without it the stream would fail to open without
    // any exception, and the test would check a missing file, not a short one.
    fs::create_directories(dest.parent_path());
    if (item.rel == "DCIM/f0.jpg") {
      std::ofstream(dest) << "part";
      return model::fail("Lesefehler");
    }
    std::ofstream(dest) << std::string(item.rel == "DCIM/f1.jpg" ? 4 : 7, 'y');
    return {};
  };
  auto files = numbered(3, 2048);
  files[2].size = 0;  // an unknown size is not checked
  auto out = run(src, tgt, {files_plan(ContentType::Pictures, files)});
  // The complete call list is compared, so a push of f0 or f1 would show up even if the target had
  // refused it.
  EXPECT_EQ(tgt->calls, (std::vector<std::string>{"push DCIM/f2.jpg", "finish_files bilder", "finish"}));
  const auto& r = out.live.results.at(0);
  EXPECT_EQ(r.ok, 1u);
  EXPECT_EQ(r.failed, 2u);
  ASSERT_EQ(r.details.size(), 2u);
  EXPECT_EQ(r.details[0], (std::pair<std::string, std::string>("DCIM/f0.jpg", "Lesefehler")));
  EXPECT_EQ(r.details[1].second, "Nur " + model::fmt_size(4) + " von " + model::fmt_size(2048) + " gelesen");
  EXPECT_FALSE(fs::exists(staging_folder()));
}

// A direct source hands out its own file path as the handle, and the target reads from there
// without a pull. An app is a folder with its packages inside and not a plain file, so it still
// has to go through staging.
TEST(Transfer, direct_source_pushes_in_place_but_apps_are_staged) {
  auto src = script(), tgt = script();
  src->direct = true;
  auto tmp = *platform::temp_dir() / "engine-direct-src.bin";
  std::ofstream(tmp) << "12345";
  auto app = files_plan(ContentType::Apps, {{"de.beispiel.app", "app-handle", 0}});
  src->on_pull = [](ContentType k, const FileItem&, const fs::path& dest) -> model::Result<void> {
    EXPECT_EQ(k, ContentType::Apps);
    fs::create_directories(dest);
    std::ofstream(dest / "base.apk") << "apk";
    return {};
  };
  tgt->on_push = [](ContentType k, const FileItem&, const fs::path& from) -> model::Result<void> {
    // For an app the pushed path is the folder holding base.apk; for other content it is the file
    // itself.
    EXPECT_TRUE(k == ContentType::Apps ? fs::is_regular_file(from / "base.apk") : fs::is_regular_file(from));
    return {};
  };
  auto out = run(src, tgt, {files_plan(ContentType::Documents, {{"a.pdf", tmp.string(), 5}}), app});
  EXPECT_EQ(src->count("pull a.pdf"), 0);
  EXPECT_EQ(src->count("pull de.beispiel.app"), 1);
  ASSERT_EQ(tgt->pushed_from.size(), 2u);
  EXPECT_EQ(tgt->pushed_from[0], tmp);
  EXPECT_EQ(tgt->pushed_from[1], staging_folder() / "apps" / "de.beispiel.app");
  // A file pushed in place belongs to the source. The engine's clean-up must leave it alone, and
  // the test removes it itself.
  EXPECT_TRUE(fs::exists(tmp));
  EXPECT_EQ(out.live.results.at(1).ok, 1u);
  fs::remove(tmp);
}

// The climbing parts are dropped from a relative path, so ../../x.jpg is staged as x.jpg directly
// in the folder of its type. The path .. has nothing left after that and fails before the source
// is asked for it, without stopping the item before it.
TEST(Transfer, a_climbing_path_is_staged_inside_and_an_empty_one_fails_that_item_only) {
  auto src = script(), tgt = script();
  std::vector<fs::path> staged;
  src->on_pull = [&](ContentType, const FileItem& item, const fs::path& dest) -> model::Result<void> {
    staged.push_back(dest);
    test::write_file(dest, std::string(item.size, 'x'));
    return {};
  };
  auto out = run(src, tgt, {files_plan(ContentType::Pictures, {{"../../x.jpg", "p", 1}, {"..", "q", 1}})});
  const auto& r = out.live.results.at(0);
  EXPECT_EQ(r.ok, 1u);
  EXPECT_EQ(r.failed, 1u);
  EXPECT_EQ(r.details, (std::vector<std::pair<std::string, std::string>>{{"..", "Unzulässiger Dateipfad: „..“"}}));
  EXPECT_EQ(src->count("pull .."), 0);
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0].filename(), "x.jpg");
  EXPECT_EQ(staged[0].parent_path().filename(), "bilder");
}

// Of five pictures the first arrives and the second push cancels the run. That item and the three
// untried ones count as canceled, so the result is 1 ok and 4 canceled, with no failure. Later
// plans are reported as canceled in full.
TEST(Transfer, cancel_during_files_skips_the_rest_and_the_final_step) {
  auto src = script(), tgt = script();
  devices::Ctx ctx;
  int pushes = 0;
  tgt->on_push = [&](ContentType, const FileItem&, const fs::path&) -> model::Result<void> {
    if (++pushes == 2) {
      // run receives a copy of ctx, yet the cancel here has to reach the engine. The test depends
      // on copies of a context sharing the cancel flag.
      ctx.cancel();
      return model::fail("Abgebrochen", ErrorKind::Canceled);
    }
    return {};
  };
  auto contacts = records_plan(Records(std::vector{person("A"), person("B")}));
  auto out = run(src, tgt, {files_plan(ContentType::Pictures, numbered(5)), contacts,
                            files_plan(ContentType::Videos, numbered(2))}, ctx);
  ASSERT_EQ(out.live.results.size(), 3u);
  EXPECT_EQ(out.live.results[0].ok, 1u);
  EXPECT_EQ(out.live.results[0].canceled, 4u);
  EXPECT_EQ(out.live.results[0].failed, 0u);
  EXPECT_EQ(out.live.results[1], (TypeResult{.label = "Kontakte", .canceled = 2, .kind = ContentType::Contacts}));
  EXPECT_EQ(out.live.results[2], (TypeResult{.label = "Videos", .canceled = 2, .kind = ContentType::Videos}));
  // The file step that had begun is still closed, while the final step for the whole device is
  // left out after a cancel.
  EXPECT_EQ(tgt->count("finish_files bilder"), 1);
  EXPECT_EQ(tgt->count("finish"), 0);
  EXPECT_EQ(tgt->count("write kontakte"), 0);
  EXPECT_TRUE(out.live.finished);
  EXPECT_FALSE(fs::exists(staging_folder()));
}

// The error kind alone does not make an item canceled; the context must have been canceled too.
// Otherwise a device could hide a failure behind that kind.
TEST(Transfer, abgebrochen_without_a_cancel_is_a_failure) {
  auto src = script(), tgt = script();
  tgt->on_push = [](ContentType, const FileItem&, const fs::path&) -> model::Result<void> {
    return model::fail("Abgebrochen", ErrorKind::Canceled);
  };
  auto out = run(src, tgt, {files_plan(ContentType::Pictures, numbered(1))});
  EXPECT_EQ(out.live.results.at(0).failed, 1u);
  EXPECT_EQ(out.live.results.at(0).canceled, 0u);
}

// Five plans without work lead to two results. A refusal is reported if it concerns items, here 2
// as unsupported, and a supported plan is reported if its content is already on the target, here 4
// duplicates. The empty refusal, the plan with items that was deselected and the plan with a read
// error leave nothing.
TEST(Transfer, unworked_plans_leave_results_only_for_refusals_and_held_content) {
  auto src = script(), tgt = script();
  auto refused = files_plan(ContentType::Music, numbered(2));
  refused.support = devices::Support::no("Keine Musik.");
  // files_plan marks a plan with items as chosen, so the refused and the left-out plan are
  // deselected by hand.
  refused.chosen = false;
  auto refused_empty = TypePlan::empty(ContentType::Bookmarks, devices::Support::no("Nie."));
  auto held = TypePlan::empty(ContentType::Videos, devices::Support::yes());
  held.duplicates = 4;
  auto left_out = files_plan(ContentType::Documents, numbered(1));
  left_out.chosen = false;
  left_out.duplicates = 3;
  auto broken = TypePlan::empty(ContentType::Calls, devices::Support::yes());
  broken.error = "kaputt";
  auto out = run(src, tgt, {refused, refused_empty, held, left_out, broken});
  ASSERT_EQ(out.live.results.size(), 2u);
  EXPECT_EQ(out.live.results[0],
            (TypeResult{.label = "Musik", .note = "Keine Musik.", .unsupported = 2, .kind = ContentType::Music}));
  EXPECT_EQ(out.live.results[1], (TypeResult{.label = "Videos", .duplicates = 4, .kind = ContentType::Videos}));
  EXPECT_EQ(tgt->calls, (std::vector<std::string>{"finish"}));
  EXPECT_TRUE(out.live.finished);
}

// A report of 1 written and 1 skipped becomes 1 ok and 1 failed. An error from the write fails the
// whole batch, so 3 calls give 3 failures with the error text as note. Duplicates come from the
// plan, not from the report.
TEST(Transfer, records_go_to_write_records_with_report_counts) {
  auto src = script(), tgt = script();
  tgt->on_write = [](const Records& r) -> model::Result<devices::WriteReport> {
    if (r.kind() == ContentType::Calls) return model::fail("Anrufe gesperrt");
    return devices::WriteReport{.note = "Hinweis", .written = 1, .skipped = 1};
  };
  auto contacts = records_plan(Records(std::vector{person("A"), person("B")}));
  contacts.duplicates = 5;
  auto calls = records_plan(Records(std::vector<model::CallEntry>(3)));
  auto out = run(src, tgt, {contacts, calls});
  ASSERT_EQ(out.live.results.size(), 2u);
  EXPECT_EQ(out.live.results[0], (TypeResult{.label = "Kontakte", .note = "Hinweis", .ok = 1, .duplicates = 5,
                                             .failed = 1, .kind = ContentType::Contacts}));
  EXPECT_EQ(out.live.results[1],
            (TypeResult{.label = "Anrufprotokolle", .note = "Anrufe gesperrt", .failed = 3, .kind = ContentType::Calls}));
  // Failed and skipped records count as done: 2 contacts and 3 calls make 5.
  EXPECT_EQ(out.live.done_items, 5u);
  EXPECT_EQ(out.live.total_items, 5u);
  EXPECT_EQ(tgt->written.at(0), *contacts.records);
}

// Support with a hint means that the target takes nothing by itself. Contacts and events move to
// the pending lists, nothing is written, and ok stays 0 because the user has yet to confirm. The
// items still count as done: 2 + 1 + 2 = 5.
TEST(Transfer, hint_target_keeps_contacts_and_events_for_the_hand_over) {
  auto src = script(), tgt = script();
  const auto hint = devices::Support::hint("Öffnen Sie den QR-Code.");
  model::Event e;
  e.title = "Zahnarzt";
  auto out = run(src, tgt, {records_plan(Records(std::vector{person("A"), person("B")}), hint),
                            records_plan(Records(std::vector{e}), hint),
                            records_plan(Records(std::vector<model::Message>(2)), hint)});
  EXPECT_EQ(tgt->count("write kontakte") + tgt->count("write kalender") + tgt->count("write nachrichten"), 0);
  EXPECT_EQ(out.live.pending_contacts, (std::vector{person("A"), person("B")}));
  EXPECT_EQ(out.live.pending_events, std::vector{e});
  ASSERT_EQ(out.live.results.size(), 3u);
  // The note is put together from the number waiting and the hint text of the plan.
  EXPECT_EQ(out.live.results[0].note, "2 warten auf die Bestätigung am iPhone, siehe unten. Öffnen Sie den QR-Code.");
  EXPECT_EQ(out.live.results[0].ok, 0u);
  EXPECT_EQ(out.live.done_items, 5u);
}

// The writes only queue the records here, so their counts are provisional. Contacts go from 10 to
// the 8 confirmed by the final step, with the other 2 as unsupported; events go from 4 to 3 with 1
// unsupported. An error in the final step turns both queued messages into failures and replaces
// their note.
TEST(Transfer, final_step_counts_replace_the_queued_ones) {
  auto src = script(), tgt = script();
  std::vector<model::Contact> ten(10, person("A"));
  std::vector<model::Event> events(4);
  tgt->on_write = [](const Records& r) -> model::Result<devices::WriteReport> {
    return devices::WriteReport{.note = "vorgemerkt", .written = r.len()};
  };
  // The entry for calls has no plan in this run. It must be ignored and not create a fourth
  // result.
  tgt->on_finish = [](const devices::Ctx& ctx) {
    ctx.set_remaining(12);
    return std::vector<devices::FinishEntry>{{ContentType::Contacts, 8u},
                                             {ContentType::Calendar, 3u},
                                             {ContentType::Messages, std::unexpected("Sicherung fehlgeschlagen")},
                                             {ContentType::Calls, 1u}};
  };
  auto out = run(src, tgt, {records_plan(Records(ten)), records_plan(Records(events)),
                            records_plan(Records(std::vector<model::Message>(2)))});
  ASSERT_EQ(out.live.results.size(), 3u);
  EXPECT_EQ(out.live.results[0], (TypeResult{.label = "Kontakte", .note = std::string(TEXT_EMPTY_ENTRIES), .ok = 8,
                                             .unsupported = 2, .kind = ContentType::Contacts}));
  EXPECT_EQ(out.live.results[1].note, "Termine vor dem 13.12.1932 nimmt das iPhone nicht an.");
  EXPECT_EQ(out.live.results[1].unsupported, 1u);
  EXPECT_EQ(out.live.results[2], (TypeResult{.label = "Nachrichten", .note = "Sicherung fehlgeschlagen",
                                             .failed = 2, .kind = ContentType::Messages}));
  EXPECT_EQ(out.live.current_item, "Letzter Schritt am Zielgerät");
  EXPECT_EQ(out.live.type_label, "");
}

// The exception has to reach the caller unchanged, and the staging folder must be removed on this
// way out as well.
TEST(Transfer, final_step_that_throws_stops_its_ticker_and_removes_the_staging_folder) {
  auto src = script(), tgt = script();
  tgt->on_finish = [](const devices::Ctx&) -> std::vector<devices::FinishEntry> {
    throw std::runtime_error("Zielgerät kaputt");
  };
  SharedLive live;
  EXPECT_THROW(run_transfer(test::device(src), test::device(tgt), {files_plan(ContentType::Pictures, numbered(2))},
                            {}, live),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(staging_folder()));
}

TEST(Transfer, staging_folder_that_cannot_be_made_fails_items_until_connection_rule) {
  auto src = script(), tgt = script();
  auto blocker = staging_folder();
  // A plain file at the staging path prevents a folder of that name from being made, so no item
  // gets as far as the pull. Five failures in a row trigger the connection rule and the last two
  // count as failed untried: 7 failures, 5 details plus the connection entry.
  std::ofstream(blocker) << "kein Ordner";
  auto out = run(src, tgt, {files_plan(ContentType::Pictures, numbered(7))});
  const auto& r = out.live.results.at(0);
  EXPECT_EQ(r.failed, 7u);
  EXPECT_EQ(r.details.size(), 6u);
  EXPECT_TRUE(out.live.connection_lost);
  EXPECT_EQ(src->count("pull DCIM/f0.jpg"), 0);
  std::error_code ec;
  // The blocking file has to go, or the later tests in this process could not stage anything. The
  // error code keeps the call from throwing.
  fs::remove_all(blocker, ec);
}

// The estimate is averaged with the previous one in whole seconds, so a change in speed shows up
// gradually.
TEST(Transfer, progress_and_estimate_follow_the_injected_clock) {
  auto src = script(), tgt = script();
  SharedLive live;
  // Counts the clock readings. An additional reading anywhere in run_transfer would shift the
  // expected times below.
  std::atomic<int> tick{0};
  const auto t0 = std::chrono::steady_clock::time_point{};
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  // The push sees the state before its own item is counted, so seen[1] shows the figures after
  // item 1. The values of the first push are not checked.
  tgt->on_push = [&](ContentType, const FileItem&, const fs::path&) -> model::Result<void> {
    auto l = live.copy();
    seen.emplace_back(l.elapsed_secs, l.eta);
    return {};
  };
  // Every clock reading moves on by 5 s: the start, then one reading per item.
  Clock clock = [&] { return t0 + std::chrono::seconds(5 * tick++); };
  auto plan = files_plan(ContentType::Videos, numbered(4, 1024 * 1024));
  run_transfer(test::device(src), test::device(tgt), {plan}, {}, live, clock);
  // After item 1 (5 s, 1 of 4 MiB): 15 s left; item 2 (10 s): (15 + 10) / 2 = 12; item 3: (12 + 5) / 2 = 8.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1], (std::pair<std::uint64_t, std::optional<std::uint64_t>>(5, 15)));
  EXPECT_EQ(seen[2], (std::pair<std::uint64_t, std::optional<std::uint64_t>>(10, 12)));
  EXPECT_EQ(seen[3], (std::pair<std::uint64_t, std::optional<std::uint64_t>>(15, 8)));
  auto l = live.copy();
  EXPECT_TRUE(l.finished);
  EXPECT_EQ(l.eta, 0u);
  EXPECT_FLOAT_EQ(l.fraction(), 1.0F);
}

// Both devices fail to open, with different texts, so the comparison shows which of them was tried
// first. A failed opening ends the run as finished, with no results and no phase.
TEST(OpenAndTransfer, open_failure_goes_into_live_error_source_first) {
  test::PrivateTemp tmp;
  std::ofstream(tmp / "datei") << "x";
  // The id points below a plain file, and the target's name of 300 characters exceeds the usual
  // limit of 255 bytes. Neither can be opened as a folder.
  devices::DeviceInfo bad_source{.id = (tmp / "datei" / "a").string(), .kind = devices::DeviceKind::Folder};
  devices::DeviceInfo bad_target{.id = (tmp / std::string(300, 'b')).string(), .kind = devices::DeviceKind::Folder};
  SharedLive live;
  open_and_transfer(bad_source, bad_target, {files_plan(ContentType::Pictures, numbered(1))}, {}, live);
  auto l = live.copy();
  ASSERT_TRUE(l.error);
  EXPECT_EQ(*l.error, devices::open(bad_source).error().text);
  EXPECT_NE(*l.error, devices::open(bad_target).error().text);
  EXPECT_TRUE(l.finished);
  EXPECT_TRUE(l.results.empty());
  EXPECT_EQ(l.phase, "");
}

}  // namespace
}  // namespace velunor::engine
