/*
 * Checks the diagnostic modes of the program by running each with a recording output and
 * replaceable services, and comparing the text word for word. The portable-device modes work on
 * phones held in memory, the self-test on real folder devices with some answers altered, and the
 * tool installation on scripted states and once on the real installer without a connection.
 * DiagnosticServices is the seam: a test fills in the functions its mode needs before calling it.
 * The fixtures hand out pointers to their own members, so they have to stay where they were built
 * until the mode returns.
 */
#include "main/diagnostics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "deps/install.hpp"
#include "deps/locations.hpp"
#include "deps/fake_install_host.hpp"
#include "devices/open/open.hpp"
#include "engine/scan.hpp"
#include "main/start.hpp"
#include "model/text.hpp"
#include "platform/env.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/portable_memory.hpp"
#include "support/scratch.hpp"

namespace velunor::app {
namespace {

namespace fs = std::filesystem;
using deps::CompId;
using deps::CompState;
using devices::DevState;
using devices::DeviceInfo;
using devices::DeviceKind;
using model::ContentType;
using platform::portable::MemoryDevice;
using platform::portable::MemoryManager;

// What a mode wrote, and how many writes it took.
struct Recorded final : Output {
  std::string text;
  int writes = 0;
  // Adds nothing of its own, so line feeds in text come from the code under test, and writes
  // counts the calls and not the lines.
  void write(std::string_view t) override {
    text += t;
    ++writes;
  }
};

// Puts a line feed after the last line too, as the modes do.
std::string lines(std::initializer_list<std::string_view> each) {
  std::string out;
  for (auto l : each) out += std::string(l) + "\n";
  return out;
}

// pad_left keeps the text at the left and fills up behind it, pad_right does the reverse.
// Apple-Gerätetreiber has 19 characters but 20 bytes in UTF-8, so a field of 24 needs 5 spaces;
// counting bytes would give 4 and break the columns. Text longer than its field is not cut.
TEST(Output, fields_count_characters_not_bytes) {
  EXPECT_EQ(pad_left("Apple-Gerätetreiber", 24), "Apple-Gerätetreiber     ");
  EXPECT_EQ(pad_left("Bilder", 12), "Bilder      ");
  EXPECT_EQ(pad_right("7", 6), "     7");
  EXPECT_EQ(pad_right("ä", 2), " ä");
  EXPECT_EQ(pad_left("Überlänge", 3), "Überlänge");  // longer than its field: whole
  EXPECT_EQ(pad_right("1234", 3), "1234");
  EXPECT_EQ(pad_left("", 2), "  ");
}

// The lead-in is recognised with its closing space. A text that has the words but not the space
// does not match and gets the lead-in a second time, and an empty text yields the lead-in alone.
TEST(Output, a_lead_in_stands_once_before_a_failure_text) {
  const std::string lead = "Probelauf fehlgeschlagen: ";
  EXPECT_EQ(with_lead_in(lead, "Ordner fehlt"), "Probelauf fehlgeschlagen: Ordner fehlt");
  EXPECT_EQ(with_lead_in(lead, "Probelauf fehlgeschlagen: Ordner fehlt"), "Probelauf fehlgeschlagen: Ordner fehlt");
  EXPECT_EQ(with_lead_in(lead, "Probelauf fehlgeschlagen:Ordner"), "Probelauf fehlgeschlagen: Probelauf fehlgeschlagen:Ordner");
  EXPECT_EQ(with_lead_in(lead, ""), lead);
}

// Text and line feed go out in the same write, so two calls make two writes, even for an empty
// line.
TEST(Output, a_line_is_one_write_ended_by_a_line_feed) {
  Recorded out;
  out.line("Probelauf bestanden.");
  out.line("");
  EXPECT_EQ(out.text, "Probelauf bestanden.\n\n");
  EXPECT_EQ(out.writes, 2);
}

// The label fills a field of 24 characters and one space follows, so the state starts at the 26th
// character. A progress of 0 prints as Some(0) and is distinct from no progress at all, which
// prints as None. Umlauts stay as they are; only quotes, backslashes and control characters are
// escaped.
TEST(Diagnostics, component_states_in_their_diagnostic_form) {
  struct Case {
    CompId id;
    CompState state;
    std::string line;
  } cases[] = {
      {CompId::AndroidTools, CompState::unknown(), "Android-Werkzeuge        Unknown"},
      {CompId::IosTools, CompState::missing(), "iPhone-Werkzeuge         Missing"},
      {CompId::AppleDriver, CompState::standby(), "Apple-Gerätetreiber      Standby"},
      {CompId::AndroidUsbDriver, CompState::working("Wird vorbereitet..."),
       "Android-USB-Treiber      Working { text: \"Wird vorbereitet...\", percent: None }"},
      {CompId::AndroidTools, CompState::working("Wird heruntergeladen...", 0),
       "Android-Werkzeuge        Working { text: \"Wird heruntergeladen...\", percent: Some(0) }"},
      {CompId::AndroidTools, CompState::working("", 100), "Android-Werkzeuge        Working { text: \"\", percent: Some(100) }"},
      {CompId::AndroidTools, CompState::ready("Version 35.0.2"), "Android-Werkzeuge        Ready(\"Version 35.0.2\")"},
      {CompId::AppleDriver, CompState::ready("läuft"), "Apple-Gerätetreiber      Ready(\"läuft\")"},
      // Quotes, backslashes and control characters escaped: one value stays on one line.
      {CompId::IosTools, CompState::failed("Pfad \"C:\\Tools\"\r\nzeile\tzwei\x01\x7f"),
       "iPhone-Werkzeuge         Failed(\"Pfad \\\"C:\\\\Tools\\\"\\r\\nzeile\\tzwei\\u{1}\\u{7f}\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(component_line(c.id, c.state), c.line);
}

// --- "--probe" -------------------------------------------------------------------------------

const std::string GUID = "#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
// GUID has to be defined above this line, because objects in one source file are initialised in
// the order of their definition.
const std::string PIXEL = "\\\\?\\usb#vid_18d1&pid_4ee1&mi_00#6&abc&0&0000" + GUID;
// The same interface as in PIXEL in its other spelling: without the leading prefix and the closing
// GUID, with backslashes in place of the number signs and in upper case. It serves as the key into
// mgr.parents, so the spelling has to match exactly.
const std::string PIXEL_INSTANCE = "USB\\VID_18D1&PID_4EE1&MI_00\\6&ABC&0&0000";
const std::string MOTO = "\\\\?\\usb#vid_22b8&pid_2e82#zy22#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

// The expected list has the debug-bridge phones first, then the iPhone, then the phone in file
// mode. The Pixel is missing from it because it is the same phone as one of the debug-bridge
// entries.
TEST(Probe, prints_the_block_the_components_and_every_merged_device) {
  MemoryManager mgr;
  MemoryDevice& pixel = mgr.add_device(PIXEL, "Pixel 7");  // also over the debug bridge: merged away
  pixel.model = "GP4BC";
  mgr.add_storage(pixel, 100, 40);
  // The last part of the parent, SN0001, is the value this phone shares with the entry for Annas
  // Galaxy below. Name, model and storage differ, so the merge cannot rest on those.
  mgr.parents[PIXEL_INSTANCE] = "USB\\VID_18D1&PID_4EE1\\SN0001";
  MemoryDevice& moto = mgr.add_device(MOTO, "moto g");
  moto.model = "XT2221";
  mgr.add_storage(moto, 64ull << 30, 3ull << 30);

  std::vector<std::string> caches;  // whether each discovery got a fresh, empty cache
  DiagnosticServices s;
  s.portable = &mgr;
  // The four states take different forms, so the block also shows that text, progress and quotes
  // reach the output intact.
  s.refresh_all = [](deps::DepStatus& status) {
    status.set(CompId::AndroidTools, CompState::ready("Version 35.0.2"));
    status.set(CompId::IosTools, CompState::missing());
    status.set(CompId::AppleDriver, CompState::working("Apple-Treiber wird installiert...", 40));
    status.set(CompId::AndroidUsbDriver, CompState::failed("Kein \"Treiber\""));
  };
  // The entry put into the cache would make a later discovery report a full one if both were given
  // the same cache. The total size comes before the free size in the device entries.
  s.adb_discover = [&](DiagnosticServices::Cache& cache) {
    caches.push_back(cache.empty() ? "adb leer" : "adb voll");
    cache["x"] = {};
    return std::vector<DeviceInfo>{
        {"R58N", "Annas Galaxy", "samsung SM-G991B", "Android 13", "SN0001", DevState::ready(), 128ull << 30,
         5'000'000'000, DeviceKind::Adb},
        {"9A28", "Handy", "", "", "", DevState::attention("Tippen Sie am Handy auf „Zulassen“."), 0, 0, DeviceKind::Adb},
    };
  };
  s.ios_discover = [&](DiagnosticServices::Cache& cache) {
    caches.push_back(cache.empty() ? "ios leer" : "ios voll");
    cache["x"] = {};
    return std::vector<DeviceInfo>{{"00008030-001A", "iPhone von Anna", "iPhone14,5", "iOS 17.4", "00008030-001A",
                                    DevState::ready(), 256ull << 30, 1023, DeviceKind::Ios}};
  };

  Recorded out;
  probe(out, s);
  // The free space shows the rounding and the change of unit: 5,000,000,000 bytes divided by 1024
  // three times is 4.66 GB, while 1023 bytes stay below the first step and print as B. An empty
  // model leaves its field empty between the bars.
  EXPECT_EQ(out.text, system_info() + lines({
                          "Android-Werkzeuge        Ready(\"Version 35.0.2\")",
                          "iPhone-Werkzeuge         Missing",
                          "Apple-Gerätetreiber      Working { text: \"Apple-Treiber wird installiert...\", percent: Some(40) }",
                          "Android-USB-Treiber      Failed(\"Kein \\\"Treiber\\\"\")",
                          "Gerät: Annas Galaxy | samsung SM-G991B | Android | Ready | frei 4,66 GB von 128,00 GB",
                          "Gerät: Handy |  | Android | Attention(\"Tippen Sie am Handy auf „Zulassen“.\") | frei 0 B von 0 B",
                          "Gerät: iPhone von Anna | iPhone14,5 | iPhone / iPad | Ready | frei 1023 B von 256,00 GB",
                          "Gerät: moto g | XT2221 | Dateimodus (MTP) | Ready | frei 3,00 GB von 64,00 GB",
                      }));
  EXPECT_EQ(caches, (std::vector<std::string>{"adb leer", "ios leer"}));
  EXPECT_EQ(out.writes, 1 + 4 + 4);  // the block, then line by line
}

// --- "--probe-files" -------------------------------------------------------------------------

// A phone in file mode with a storage and the usual folders; files are added per test.
struct FilePhone {
  test::Scratch scratch{"diag"};
  test::EnvGuard env;  // the private temporary folder inside the scratch folder
  MemoryManager mgr;
  // The members depend on their order: the device needs the manager, the storage needs the device,
  // and the folders need the storage. Rearranging them would use members that are not yet
  // initialised.
  MemoryDevice& dev = mgr.add_device(MOTO, "moto g");
  std::string storage = mgr.add_storage(dev, 64ull << 30, 3ull << 30);
  std::string camera = mgr.add_folder(dev, mgr.add_folder(dev, storage, "DCIM"), "Camera");
  std::string music = mgr.add_folder(dev, storage, "Music");
  std::string docs = mgr.add_folder(dev, storage, "Documents");
  DiagnosticServices services;

  // The temporary folder is moved into the scratch folder, so the test can look for leftovers
  // there. services keeps a pointer to mgr, so a FilePhone must not be copied.
  FilePhone() {
    env.set("TMPDIR", scratch.path().string());
    services.portable = &mgr;
  }
  // Fills the file with size bytes, so its listed and its real size agree unless a test changes
  // the listing afterwards.
  std::string add(const std::string& folder, const std::string& name, std::size_t size) {
    return mgr.add_file(dev, folder, name, std::string(size, 'b'));
  }
  // The name holds the process id and has to match the one probe_files uses; otherwise the checks
  // that no file remains would look in the wrong place and pass.
  fs::path probe_file() const {
    return test::temp_below(scratch.path()) / ("tuvik_probe_" + std::to_string(platform::process_id()) + ".bin");
  }
};

// A missing phone is a failure of the mode, unlike a phone whose files cannot be listed.
TEST(ProbeFiles, without_a_phone_in_file_mode_fails) {
  MemoryManager mgr;
  DiagnosticServices s;
  s.portable = &mgr;
  Recorded out;
  EXPECT_FALSE(probe_files(out, s));
  EXPECT_EQ(out.text, "Kein Handy im Dateimodus gefunden.\n");
}

// The two pictures add up to 5,002,047 bytes, above the threshold of 5,000,000, but neither
// reaches it alone. The threshold therefore applies to the single file and not to the sum of its
// kind, and no copy is made. Without a copy the mode still succeeds.
TEST(ProbeFiles, lists_the_four_kinds_from_one_walk_and_copies_nothing_below_the_threshold) {
  FilePhone p;
  p.add(p.camera, "IMG_1.jpg", 4'999'999);
  p.add(p.camera, "IMG_2.jpg", 2048);
  p.add(p.music, "Lied.mp3", 3 * 1024 * 1024 + 512 * 1024);
  Recorded out;
  EXPECT_TRUE(probe_files(out, p.services));
  EXPECT_EQ(out.text, lines({
                          "Bilder            2 Dateien  4,8 MB",
                          "Videos            0 Dateien  0 B",
                          "Musik             1 Dateien  3,5 MB",
                          "Dokumente         0 Dateien  0 B",
                          "Dateiliste gelesen in 0 s",
                      }));
  EXPECT_EQ(p.dev.opens, 2);  // described once, walked once
  EXPECT_FALSE(fs::exists(p.probe_file()));
}

// Two files share the smallest qualifying size of 5,000,000 bytes. The picture wins because
// pictures are listed before videos. The document is smaller still, but one byte below the
// threshold.
TEST(ProbeFiles, copies_the_smallest_qualifying_file_and_the_first_listed_among_equals) {
  FilePhone p;
  p.add(p.camera, "gross.jpg", 7'000'000);
  p.add(p.camera, "genau.jpg", 5'000'000);  // exactly the threshold qualifies
  const std::string later = p.add(p.camera, "Film.mp4", 5'000'000);
  // Makes a wrong choice visible: if the video were copied, the read would break off after 10
  // bytes and the mode would return false.
  p.dev.objects.at(later).read_fails_after = 10;  // copying this one would fail
  p.add(p.docs, "knapp.pdf", 4'999'999);
  Recorded out;
  EXPECT_TRUE(probe_files(out, p.services));
  // Sizes are shown in units of 1024: the pictures total 12,000,000 bytes, which is 11.44 and
  // prints as 11,4 MB.
  EXPECT_EQ(out.text, lines({
                          "Bilder            2 Dateien  11,4 MB",
                          "Videos            1 Dateien  4,8 MB",
                          "Musik             0 Dateien  0 B",
                          "Dokumente         1 Dateien  4,8 MB",
                          "Dateiliste gelesen in 0 s",
                          "Probedatei gelesen: 5000000 Bytes, stimmt mit der Liste ueberein.",
                      }));
  EXPECT_FALSE(fs::exists(p.probe_file()));
}

TEST(ProbeFiles, a_copy_of_another_size_or_a_failed_copy_fails_and_leaves_no_file) {
  // listed has to be at least 5,000,000 in each case, or the file would not qualify and no copy
  // would be tried. fails_after is the number of bytes after which reading breaks off.
  struct Case {
    const char* name;
    std::size_t listed, real;
    std::optional<std::size_t> fails_after;
    std::string last;
  } cases[] = {
      {"longer", 5'000'000, 5'000'100, std::nullopt, "Probedatei: 5000100 statt 5000000 Bytes."},
      {"shorter", 6'000'000, 5'000'000, std::nullopt, "Probedatei: 5000000 statt 6000000 Bytes."},
      {"broken", 5'000'000, 5'000'000, 1'000'000, "Probedatei fehlgeschlagen: Lesefehler: HRESULT(0x8007001F)"},
  };
  for (const Case& c : cases) {
    FilePhone p;
    const std::string id = p.add(p.docs, "daten.pdf", c.real);
    // Changes the size in the listing and leaves the content alone, so the copy comes out longer
    // or shorter than announced.
    p.dev.objects.at(id).values.size = c.listed;
    p.dev.objects.at(id).read_fails_after = c.fails_after;
    Recorded out;
    EXPECT_FALSE(probe_files(out, p.services)) << c.name;
    EXPECT_TRUE(out.text.ends_with("Dateiliste gelesen in 0 s\n" + c.last + "\n")) << c.name << "\n" << out.text;
    EXPECT_FALSE(fs::exists(p.probe_file())) << c.name;
    // The whole temporary folder has to be empty, which also rules out a partial copy under
    // another name.
    EXPECT_TRUE(fs::is_empty(test::temp_below(p.scratch.path()))) << c.name;
  }
}

TEST(ProbeFiles, copies_only_into_the_private_temporary_folder) {
  FilePhone p;
  p.add(p.camera, "IMG.jpg", 5'000'000);
  // No private folder to be had: nothing is copied anywhere else instead.
  test::EnvGuard env;
  // All three variables have to go. With one of them left a private folder might still be found
  // and the copy would go ahead.
  for (auto var : {"TMPDIR", "XDG_CACHE_HOME", "HOME"}) env.set(var, std::nullopt);
  Recorded out;
  EXPECT_FALSE(probe_files(out, p.services));
  EXPECT_TRUE(out.text.ends_with("Dateiliste gelesen in 0 s\n"
                                 "Probedatei fehlgeschlagen: Kein Benutzerordner bekannt (HOME ist nicht gesetzt).\n"))
      << out.text;
}

// One successful walk serves the four kinds, but a failed one is not kept, so the walk is repeated
// for each kind. The errors appear in the list and do not fail the mode: with no file listed there
// is nothing to copy, and the result is true.
TEST(ProbeFiles, a_failing_walk_is_tried_for_every_kind_and_without_candidate_succeeds) {
  FilePhone p;
  p.add(p.camera, "IMG.jpg", 6'000'000);
  // The failure sits on the storage itself, so the walk fails before it reaches the picture. The
  // code is printed in hexadecimal behind the text.
  p.dev.objects.at(p.storage).children_fail = platform::portable::Failure{"Zugriff verweigert.", 0x80070005};
  Recorded out;
  EXPECT_TRUE(probe_files(out, p.services));
  const std::string error = "Fehler: Zugriff verweigert. (0x80070005)";
  EXPECT_EQ(out.text, lines({
                          "Bilder       " + error,
                          "Videos       " + error,
                          "Musik        " + error,
                          "Dokumente    " + error,
                          "Dateiliste gelesen in 0 s",
                      }));
  EXPECT_EQ(p.dev.opens, 1 + 4);  // described once, then one walk per kind
}

// --- "--selftest" ------------------------------------------------------------------------------

// A real device with some of its answers changed.
class Altered final : public devices::Device {
 public:
  // With the defaults nothing is altered and the device answers like the one inside it.
  struct Changes {
    std::optional<ContentType> refuse;      // can_write says No
    std::optional<ContentType> fail_push;   // every push of this kind fails
    bool drop_records = false;              // write_records reports success and keeps nothing
  };
  // Takes over the inner device and copies the changes. Later edits to the caller's changes do not
  // reach a device that is already open, so a test sets them before it starts the self-test.
  Altered(devices::DevicePtr inner, Changes changes) : inner_(std::move(inner)), changes_(changes) {}

  const DeviceInfo& info() const override { return inner_->info(); }
  std::vector<devices::Notice> checks(devices::Role role, const devices::Ctx& ctx) override {
    return inner_->checks(role, ctx);
  }
  devices::Support can_read(ContentType kind) override { return inner_->can_read(kind); }
  devices::Support can_write(ContentType kind) override {
    // An empty optional is unequal to any content type, so without a refusal the question goes on
    // to the real device. The same holds for the comparison in push.
    if (changes_.refuse == kind) return devices::Support::no("Nimmt das Gerät nicht an.");
    return inner_->can_write(kind);
  }
  bool reads_directly() const override { return inner_->reads_directly(); }
  model::Result<std::vector<model::FileItem>> list_files(ContentType kind, const devices::Ctx& ctx) override {
    return inner_->list_files(kind, ctx);
  }
  model::Result<void> pull(ContentType kind, const model::FileItem& item, const fs::path& dest,
                           const devices::Ctx& ctx) override {
    return inner_->pull(kind, item, dest, ctx);
  }
  model::Result<void> push(ContentType kind, const model::FileItem& item, const fs::path& src,
                           const devices::Ctx& ctx) override {
    // Returns before the inner device is called, so nothing of the file is stored.
    if (changes_.fail_push == kind) return model::fail("Gerät voll");
    return inner_->push(kind, item, src, ctx);
  }
  void finish_files(ContentType kind, const devices::Ctx& ctx) override { inner_->finish_files(kind, ctx); }
  std::vector<devices::FinishEntry> finish(const devices::Ctx& ctx) override { return inner_->finish(ctx); }
  model::Result<model::Records> read_records(ContentType kind, const devices::Ctx& ctx) override {
    return inner_->read_records(kind, ctx);
  }
  model::Result<devices::WriteReport> write_records(const model::Records& records, const devices::Ctx& ctx) override {
    // Claims that all records were written and none skipped, while the inner device receives none.
    // The transfer looks complete and the gap shows up only in the next scan.
    if (changes_.drop_records) return devices::WriteReport{"", records.len(), 0};
    return inner_->write_records(records, ctx);
  }

 private:
  devices::DevicePtr inner_;
  Changes changes_;
};

// The sample devices in a private folder of the test's own; the target's answers altered.
struct Samples {
  test::Scratch scratch{"selftest"};
  // Uses scratch and has to be declared after it.
  test::EnvGuard env{"TMPDIR", scratch.path().string()};
  Altered::Changes changes;
  int opens = 0;
  // Openings are numbered from 1, so the default of 0 matches none and lets them all through. One
  // pass opens the source and then the target: 1 and 2 for the first scan, 3 and 4 for the
  // transfer, 5 and 6 for the second scan.
  int fail_open = 0;  // the number of the opening that fails (the first scan opens 1 and 2)
  DiagnosticServices services;

  // The function captures this and reads the counters and changes when it is called. The object
  // must therefore not be copied or moved once it is built.
  Samples() {
    services.open = [this](const DeviceInfo& info) -> model::Result<devices::DevicePtr> {
      if (++opens == fail_open) return model::fail("Ordner lässt sich nicht öffnen: " + info.name);
      auto dev = devices::open(info);
      // An opening that fails is passed on as it is, and the source stays unaltered. Only the
      // device named Testgerät B is wrapped.
      if (!dev || info.name != "Testgerät B") return dev;
      return std::make_unique<Altered>(std::move(*dev), changes);
    };
  }
};

// The output is 10 lines for the first scan, 8 for the transfer and 1 for the verdict. The index
// 10 + 4 therefore picks the picture line within the transfer block.
TEST(Selftest, failures_in_the_transfer_fail_the_test_before_the_second_scan) {
  Samples s;
  s.changes.fail_push = ContentType::Pictures;
  Recorded out;
  EXPECT_FALSE(selftest(out, s.services));
  const auto got = model::split_lines(out.text);
  ASSERT_EQ(got.size(), 10u + 8u + 1u) << out.text;
  EXPECT_EQ(got[10 + 4], "Bilder           gelungen   0  Duplikate  1  fehlgeschlagen 11");
  EXPECT_EQ(got.back(), "Probelauf fehlgeschlagen: Es sind Fehler aufgetreten.");
  // Two devices were opened for the first scan and two for the transfer; a second scan would bring
  // the count to 6.
  EXPECT_EQ(s.opens, 4);  // no second scan
}

// The transfer itself reports no failure here. The test fails because the second scan compares the
// real contents and finds the 5 dropped records still new.
TEST(Selftest, contents_the_second_scan_still_finds_new_fail_the_test) {
  Samples s;
  s.changes.drop_records = true;
  Recorded out;
  EXPECT_FALSE(selftest(out, s.services));
  EXPECT_TRUE(out.text.ends_with("Beim zweiten Lauf noch offen: 5\n"
                                 "Probelauf fehlgeschlagen: 5 Inhalte wurden nicht als vorhanden erkannt.\n"))
      << out.text;
}

// The video is counted as new in the first scan and does not arrive, yet nothing is reported as
// open afterwards. A kind the target does not take is left out of that count, or the self-test
// could not pass with such a target.
TEST(Selftest, kinds_the_target_refuses_do_not_count_in_the_second_scan) {
  Samples s;
  s.changes.refuse = ContentType::Videos;
  Recorded out;
  EXPECT_TRUE(selftest(out, s.services)) << out.text;
  EXPECT_NE(out.text.find("Videos           neu   1  Duplikate  0  879 KB\n"), std::string::npos) << out.text;
  EXPECT_TRUE(out.text.ends_with("Beim zweiten Lauf noch offen: 0\nProbelauf bestanden.\n")) << out.text;
}

TEST(Selftest, a_device_that_does_not_open_fails_the_test_with_its_text) {
  // lines_before shows how far the self-test got: nothing is written before the first scan has
  // opened its devices, 10 lines stand after it, and 18 after the transfer.
  struct Case {
    int fail_open;
    std::size_t lines_before;  // lines written before the failure
    std::string last;
  } cases[] = {
      {1, 0, "Probelauf fehlgeschlagen: Ordner lässt sich nicht öffnen: Testgerät A"},   // first scan
      {4, 10, "Probelauf fehlgeschlagen: Ordner lässt sich nicht öffnen: Testgerät B"},  // transfer
      {5, 18, "Probelauf fehlgeschlagen: Ordner lässt sich nicht öffnen: Testgerät A"},  // second scan
  };
  for (const Case& c : cases) {
    // Each case needs new samples, because the counter of openings has to start at 0 and the
    // folders must not hold contents from the case before.
    Samples s;
    s.fail_open = c.fail_open;
    Recorded out;
    EXPECT_FALSE(selftest(out, s.services));
    const auto got = model::split_lines(out.text);
    ASSERT_EQ(got.size(), c.lines_before + 1) << out.text;
    EXPECT_EQ(got.back(), c.last);
  }
}

// --- "--install-tools" ---------------------------------------------------------------------------

TEST(InstallTools, installs_only_what_is_not_ready_and_prints_both_tools) {
  const CompState adb_ready = CompState::ready("Version 35.0.2");
  const CompState ios_ready = CompState::ready("installiert");
  // detected is what the scripted refresh finds, and installed is the state an installation leaves
  // behind. calls fixes the order: one refresh directly before the decision on each tool, and an
  // installation only if that tool is not ready. A failure with the first tool does not keep the
  // second from being handled, but the result is false.
  struct Case {
    const char* name;
    std::map<CompId, CompState> detected;
    std::map<CompId, CompState> installed;  // what an installation ends in
    std::vector<std::string> calls;
    std::string text;
    bool ok;
  } cases[] = {
      {"both present",
       {{CompId::AndroidTools, adb_ready}, {CompId::IosTools, ios_ready}},
       {},
       {"refresh", "refresh"},
       lines({"Android-Werkzeuge        Ready(\"Version 35.0.2\")", "iPhone-Werkzeuge         Ready(\"installiert\")"}),
       true},
      {"both installed",
       {{CompId::AndroidTools, CompState::missing()}, {CompId::IosTools, CompState::missing()}},
       {{CompId::AndroidTools, adb_ready}, {CompId::IosTools, ios_ready}},
       {"refresh", "install Android-Werkzeuge", "refresh", "install iPhone-Werkzeuge"},
       lines({"Android-Werkzeuge        Ready(\"Version 35.0.2\")", "iPhone-Werkzeuge         Ready(\"installiert\")"}),
       true},
      {"android fails",
       {{CompId::AndroidTools, CompState::missing()}, {CompId::IosTools, ios_ready}},
       {{CompId::AndroidTools, CompState::failed("Download fehlgeschlagen.")}},
       {"refresh", "install Android-Werkzeuge", "refresh"},
       lines({"Android-Werkzeuge        Failed(\"Download fehlgeschlagen.\")",
              "iPhone-Werkzeuge         Ready(\"installiert\")"}),
       false},
      {"iphone fails",
       {{CompId::AndroidTools, adb_ready}, {CompId::IosTools, CompState::missing()}},
       {{CompId::IosTools, CompState::failed("Prüfsumme falsch")}},
       {"refresh", "refresh", "install iPhone-Werkzeuge"},
       lines({"Android-Werkzeuge        Ready(\"Version 35.0.2\")", "iPhone-Werkzeuge         Failed(\"Prüfsumme falsch\")"}),
       false},
  };
  // The cases are not const because a successful installation changes what the next refresh
  // detects.
  for (Case& c : cases) {
    std::vector<std::string> calls;
    DiagnosticServices s;
    s.refresh_all = [&](deps::DepStatus& status) {
      calls.push_back("refresh");
      // In the case where Android fails, the second refresh still detects the tool as missing. The
      // condition keeps the Failed state with its text; otherwise the output would say Missing and
      // lose the reason.
      for (const auto& [id, state] : c.detected) {
        // As the real detection: a failed installation stays failed until the tool is found.
        if (!status.get(id).is(CompState::Kind::Failed) || state.is(CompState::Kind::Ready)) status.set(id, state);
      }
    };
    // status arrives by value, yet install_tools has to see the new state. After the iPhone tools
    // are installed no further refresh follows, so the printed state can only come through this
    // copy, which shares its content with the original.
    s.install = [&](CompId id, deps::DepStatus status) {
      calls.push_back("install " + std::string(deps::label(id)));
      // at() throws if an installation is started for a tool the case does not expect to be
      // installed.
      status.set(id, c.installed.at(id));
      // Without this the refresh before the next tool would set the installed one back to missing.
      if (c.installed.at(id).is(CompState::Kind::Ready)) c.detected[id] = c.installed.at(id);
    };
    Recorded out;
    EXPECT_EQ(install_tools(out, s), c.ok) << c.name;
    EXPECT_EQ(out.text, c.text) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST(InstallTools, prints_what_the_installation_ended_in) {
  // The real installation and detection, on a computer without the tools and without a network.
  test::Scratch data{"install"};
  test::EnvGuard env;
  env.set("LOCALAPPDATA", data.path().string());
  // Points the search path at an entry that the test does not fill, so neither the tools nor
  // winget can be found on the computer running the test.
  env.set("PATH", (data.path() / "leer").string());
  deps::Sources sources;
  // Both sources point at the local computer, on a port where no server is expected. The
  // connection is refused at once, with no network involved.
  sources.android_tools = "https://127.0.0.1:9/platform-tools.zip";
  sources.ios_tools = "https://127.0.0.1:9/libimobiledevice.zip";
  // The two pauses are set to zero so that the test does not spend time on them.
  sources.transport.pauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  test::FakeHost host;
  DiagnosticServices s;
  s.refresh_all = [](deps::DepStatus& status) { deps::refresh_all(status); };
  // sources and host are captured by reference, so they have to outlive the call of install_tools
  // below.
  s.install = [&](CompId id, deps::DepStatus status) { deps::install(id, std::move(status), sources, host); };

  Recorded out;
  EXPECT_FALSE(install_tools(out, s));
  // The connection's own words follow the lead-in unchanged; they name the time it took.
  const std::string offline = "Failed(\"Download fehlgeschlagen. Überprüfen Sie die Internet-Verbindung. (";
  const auto got = model::split_lines(out.text);
  ASSERT_EQ(got.size(), 2u) << out.text;
  // Start and end are checked separately because the text between them contains a time that
  // changes from run to run. The Android tools have a second way through winget, whose absence is
  // added to the message; the iPhone message ends with the failed download.
  EXPECT_TRUE(got[0].starts_with("Android-Werkzeuge        " + offline)) << got[0];
  EXPECT_TRUE(got[0].ends_with("Couldn't connect to server) Zweiter Weg: winget ist nicht vorhanden.\")")) << got[0];
  EXPECT_TRUE(got[1].starts_with("iPhone-Werkzeuge         " + offline)) << got[1];
  EXPECT_TRUE(got[1].ends_with("Couldn't connect to server)\")")) << got[1];
}

}  // namespace
}  // namespace velunor::app
