/*
 * Runs the file-mode back end for Android phones against an in-memory device: walking its folders,
 * answering what it supports, and copying files both ways. A walk records the nodes, the first
 * storage and the ids of its folders; listing reads the nodes, and pushing uses the folder ids to
 * find or create its target. Each failure case sets a fault on the fake device, then checks the
 * error text and kind. Counters for opens, sessions, commits and reverts show that sessions get
 * closed and that work is not repeated.
 */
#include "devices/wpd/wpd_device.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/portable_memory.hpp"
#include "wpd_test_util.hpp"

namespace velunor::devices::wpd {
namespace {

using platform::portable::ContentType;
using platform::portable::Failure;
using platform::portable::MemoryDevice;
using platform::portable::MemoryManager;
using platform::portable::MemoryObject;
using platform::portable::ObjectFormat;
using Scratch = test::WpdScratch;

const std::string ID = "\\\\?\\usb#vid_18d1&pid_4ee1#sn0001#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";

// The state keeps its default here; the test for a locked phone sets it on its own copy.
DeviceInfo ready_info() {
  DeviceInfo info;
  info.id = ID;
  info.name = "Pixel";
  info.kind = DeviceKind::Wpd;
  return info;
}

// Keeps the order of the items, so callers that do not test the order sort the result themselves.
std::vector<std::string> rels(const std::vector<FileItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.rel);
  return out;
}

TEST(WpdKind, by_lower_cased_extension) {
  struct Case {
    std::string name;
    WpdKind kind;
  };
  // The extension is what follows the last dot, so "a.b.png" counts as png. An empty extension and
  // heic both fall back to a generic file with an unspecified format.
  const Case cases[] = {
      {"x.JPG", {ContentType::Image, ObjectFormat::Exif}},
      {"x.jpeg", {ContentType::Image, ObjectFormat::Exif}},
      {"a.b.png", {ContentType::Image, ObjectFormat::Png}},
      {"x.heic", {ContentType::GenericFile, ObjectFormat::Unspecified}},
      {"clip.M4V", {ContentType::Video, ObjectFormat::Mp4}},
      {"mp3", {ContentType::Audio, ObjectFormat::Mp3}},  // no dot: the whole name
      {"x.", {ContentType::GenericFile, ObjectFormat::Unspecified}},
  };
  for (const auto& c : cases) EXPECT_EQ(wpd_kind_for(c.name), c.kind) << c.name;
}

// A phone with a first storage holding pictures, music, ignored and deep folders, and a second storage.
struct Phone {
  // Members are initialised in the order they are declared, so the manager comes first, each
  // parent folder stands above its children, and the back end comes last. It is also destroyed
  // first, while the manager it was given still exists.
  MemoryManager mgr;
  MemoryDevice& dev = mgr.add_device(ID);
  std::string s1 = mgr.add_storage(dev, 64'000, 10'000);
  std::string dcim = mgr.add_folder(dev, s1, "DCIM");
  std::string camera = mgr.add_folder(dev, dcim, "Camera");
  std::string img = mgr.add_file(dev, camera, "IMG.JPG", "jpeg-bytes");
  std::string music = mgr.add_folder(dev, s1, "Music");
  std::string song = mgr.add_file(dev, music, "Song.mp3", "mp3");
  std::string android = mgr.add_folder(dev, s1, "Android");
  std::string hidden = mgr.add_file(dev, android, "x.jpg", "x");
  std::string thumbs = mgr.add_folder(dev, s1, ".thumbnails");
  std::string d1 = mgr.add_folder(dev, s1, "a");
  std::string d2 = mgr.add_folder(dev, d1, "b");
  std::string d3 = mgr.add_folder(dev, d2, "c");
  // Counted below the storage, "a" is level one and "d" level four, the deepest level that is
  // entered. The file in "d" is therefore found, and the one in "e" is not.
  std::string d4 = mgr.add_folder(dev, d3, "d");
  std::string d4file = mgr.add_file(dev, d4, "x.jpg", "4");
  std::string d5 = mgr.add_folder(dev, d4, "e");
  std::string d5file = mgr.add_file(dev, d5, "x.jpg", "5");
  std::string s2 = mgr.add_storage(dev, 32'000, 5'000);
  std::string sd_dcim = mgr.add_folder(dev, s2, "DCIM");
  std::string sd_img = mgr.add_file(dev, sd_dcim, "SD.jpg", "sd");

  WpdDevice wpd{ready_info(), mgr};
  Ctx ctx;
};

TEST(WpdWalk, walks_once_and_lists_each_kind_from_both_storages) {
  Phone p;
  Device& d = p.wpd;
  auto pics = d.list_files(model::ContentType::Pictures, p.ctx);
  ASSERT_TRUE(pics) << pics.error().text;
  EXPECT_EQ(p.ctx.status(), "Geräteinhalt wird gelesen...");
  std::vector<std::string> got = rels(*pics);
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<std::string>{"DCIM/Camera/IMG.JPG", "DCIM/SD.jpg", "a/b/c/d/x.jpg"}));
  const FileItem& camera_item = *std::ranges::find(*pics, "DCIM/Camera/IMG.JPG", &FileItem::rel);
  // For a listed file, path holds the object id on the phone, which pull() needs later, while rel
  // holds the readable path. The size is the length of "jpeg-bytes", 10.
  EXPECT_EQ(camera_item.path, p.img);
  EXPECT_EQ(camera_item.size, 10u);

  EXPECT_EQ(rels(*d.list_files(model::ContentType::Music, p.ctx)), std::vector<std::string>{"Music/Song.mp3"});
  EXPECT_TRUE(d.list_files(model::ContentType::Contacts, p.ctx)->empty());
  EXPECT_TRUE(d.list_files(model::ContentType::Apps, p.ctx)->empty());
  // Four listings, yet one open: the kinds after the first are answered from the stored walk.
  EXPECT_EQ(p.dev.opens, 1);
  EXPECT_EQ(p.dev.open_sessions, 0);
  EXPECT_EQ(p.mgr.last_client_name, "Velunor");

  EXPECT_EQ(p.wpd.storage_id(), p.s1);
  // Only descended folders of the first storage, under lower-cased paths.
  EXPECT_EQ(p.wpd.folder_ids(), (std::map<std::string, std::string>{{"dcim", p.dcim},
                                                                     {"dcim/camera", p.camera},
                                                                     {"music", p.music},
                                                                     {"a", p.d1},
                                                                     {"a/b", p.d2},
                                                                     {"a/b/c", p.d3},
                                                                     {"a/b/c/d", p.d4}}));
  // Not entered: Android, .thumbnails, the fifth level; they are still nodes themselves.
  const auto& nodes = *p.wpd.nodes();
  for (const auto& id : {p.hidden, p.d5file}) EXPECT_EQ(std::ranges::count(nodes, id, &Node::id), 0);
  for (const auto& id : {p.android, p.thumbs, p.d5}) EXPECT_EQ(std::ranges::count(nodes, id, &Node::id), 1);
}

TEST(WpdWalk, is_depth_first_with_children_together_and_names_checked) {
  MemoryManager mgr;
  MemoryDevice& dev = mgr.add_device(ID);
  const std::string s = mgr.add_storage(dev, 1, 1);
  const std::string a = mgr.add_folder(dev, s, "A");
  // A functional object has children as a folder does, so it has to be entered and marked as one.
  const std::string b = mgr.add_folder(dev, s, "B", ContentType::FunctionalObject);
  const std::string r = mgr.add_file(dev, s, "r.txt", "r");
  const std::string a1 = mgr.add_file(dev, a, "a1.jpg", "1");
  const std::string b1 = mgr.add_file(dev, b, "b1.jpg", "22");
  // Only the object name; no name at all; names that would climb out or split; unreadable values.
  const std::string named = mgr.add_file(dev, s, "ignored", "n");
  dev.objects.at(named).values.original_file_name.reset();
  dev.objects.at(named).values.name = "Name.pdf";
  const std::string nameless = mgr.add_file(dev, s, "", "n");
  dev.objects.at(nameless).values.original_file_name.reset();
  dev.objects.at(nameless).values.name.reset();
  const std::string up = mgr.add_folder(dev, s, "..");
  mgr.add_file(dev, up, "escape.jpg", "e");
  mgr.add_file(dev, s, "a\\b.jpg", "s");
  mgr.add_file(dev, s, "c/d.jpg", "s");
  const std::string broken = mgr.add_file(dev, s, "broken.jpg", "b");
  // Unreadable values drop just this object and the walk goes on, whereas a folder whose children
  // cannot be listed makes the whole walk fail.
  dev.objects.at(broken).values_fail = Failure{"kaputt", 1};
  // A missing size is reported as 0, although the file holds one byte.
  dev.objects.at(r).values.size.reset();

  WpdDevice wpd(ready_info(), mgr);
  ASSERT_TRUE(wpd.scan(Ctx()));
  // All children of the storage are listed before any folder is entered, and then the last folder
  // goes first, so "B/b1.jpg" precedes "A/a1.jpg". The objects with no name, with "..", with a
  // separator in the name or with unreadable values are absent, and so is the file inside "..".
  EXPECT_EQ(*wpd.nodes(), (std::vector<Node>{{a, "A", 0, true},
                                             {b, "B", 0, true},
                                             {r, "r.txt", 0, false},
                                             {named, "Name.pdf", 1, false},
                                             {b1, "B/b1.jpg", 2, false},
                                             {a1, "A/a1.jpg", 1, false}}));
}

TEST(WpdWalk, failures_and_cancellation) {
  {  // a folder whose children cannot be listed fails the walk; the next call walks again
    Phone p;
    // Pictures are asked for but the music folder fails: one walk serves all kinds, so any folder
    // it enters can break it.
    p.dev.objects.at(p.music).children_fail = Failure{"Gerät antwortet nicht.", 0x8007001F};
    auto r = p.wpd.list_files(model::ContentType::Pictures, p.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Gerät antwortet nicht. (0x8007001F)");
    // Nothing is kept from a failed walk; a partial list stored here would be taken for the full
    // content by the next call.
    EXPECT_FALSE(p.wpd.nodes());
    EXPECT_EQ(p.dev.open_sessions, 0);
    p.dev.objects.at(p.music).children_fail.reset();
    EXPECT_TRUE(p.wpd.list_files(model::ContentType::Pictures, p.ctx));
    EXPECT_EQ(p.dev.opens, 2);
  }
  {  // an open failure
    Phone p;
    // Without a message the error text shows the bare code; with one, the code follows in
    // brackets.
    p.dev.open_fail = Failure{"", 0x80070005};
    auto r = p.wpd.list_files(model::ContentType::Pictures, p.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Gerät lässt sich nicht öffnen: 0x80070005");
  }
  {  // no storage: an empty walk, and nowhere to store
    MemoryManager mgr;
    mgr.add_device(ID);
    WpdDevice wpd(ready_info(), mgr);
    EXPECT_TRUE(wpd.list_files(model::ContentType::Pictures, Ctx())->empty());
    Scratch tmp;
    auto r = wpd.push(model::ContentType::Pictures, FileItem{"x.jpg", "", 1}, tmp.write("x.jpg", "x"), Ctx());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Auf dem Gerät wurde kein Speicher gefunden.");
  }
  {  // cancelled before the walk: what was found so far is the whole content, without error
    Phone p;
    p.ctx.cancel();
    auto r = p.wpd.list_files(model::ContentType::Pictures, p.ctx);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(p.wpd.nodes());
    // The first storage is noted before the cancellation takes effect, so it is known even though
    // no node was collected.
    EXPECT_EQ(p.wpd.storage_id(), p.s1);
  }
}

TEST(WpdDevice, answers_as_a_file_mode_phone) {
  Phone p;
  Device& d = p.wpd;
  const std::string reason = "Dafür USB-Debugging am Handy aktivieren. Die Anleitung steht in der Gerätewahl.";
  for (auto kind : model::ALL_KINDS) {
    // File kinds can be read and written, and all the others are refused in both directions with
    // the same reason.
    const bool files = model::is_file_kind(kind);
    EXPECT_EQ(d.can_read(kind), files ? Support::yes() : Support::no(reason)) << model::number(kind);
    EXPECT_EQ(d.can_write(kind), files ? Support::yes() : Support::no(reason)) << model::number(kind);
  }
  EXPECT_EQ(d.checks(Role::Target, p.ctx),
            (std::vector<Notice>{{"Dateimodus: Bilder, Videos, Musik und Dokumente gehen sofort. Für Kontakte, "
                                  "Kalender, Nachrichten und Apps aktivieren Sie USB-Debugging am Handy.",
                                  NoticeLevel::Info}}));
  DeviceInfo locked = ready_info();
  locked.state = DevState::attention("Entsperren Sie das Handy und erlauben Sie den Zugriff auf die Dateien.");
  // The blocking notice takes its text from the state in the description and replaces the general
  // hint about file mode. The phone itself is not asked.
  WpdDevice locked_dev(locked, p.mgr);
  EXPECT_EQ(locked_dev.checks(Role::Source, p.ctx),
            (std::vector<Notice>{{locked.state.text, NoticeLevel::Blocking}}));

  EXPECT_EQ(*d.read_records(model::ContentType::Calendar, p.ctx), Records::empty(model::ContentType::Calendar));
  // Music is no record kind, so the answer falls back to an empty set of contacts.
  EXPECT_EQ(*d.read_records(model::ContentType::Music, p.ctx), Records::empty(model::ContentType::Contacts));
  const Records three(std::vector<model::Contact>(3));
  // Writing records succeeds as a call but stores nothing: three contacts give the counts 0 and 3,
  // with the reason as text.
  EXPECT_EQ(*d.write_records(three, p.ctx), (WriteReport{"Dafür USB-Debugging am Handy aktivieren.", 0, 3}));
  EXPECT_EQ(p.dev.opens, 0);  // none of these touches the phone
}

TEST(WpdPull, copies_the_object_into_a_new_local_file) {
  Phone p;
  Scratch tmp;
  std::string big(300'000, 'z');
  // The pattern runs through all 256 byte values, including zero and line ends, so a copy made in
  // text mode or cut at a zero would differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  p.dev.objects.at(p.img).data = big;
  // With 64 KiB blocks the 300,000 bytes take four full reads and a last one of 37,856 bytes.
  p.dev.objects.at(p.img).optimal_size = 1000;  // raised to 64 KiB: several reads
  // The folders "stage" and "bilder" do not exist yet, so pull() has to create them.
  const auto dest = tmp.dir() / "stage" / "bilder" / "IMG.JPG";
  tmp.write("old", "");
  // The item still says 10 bytes while the object holds 300,000. The copy must follow the stream
  // to its end and not trust the listed size.
  ASSERT_TRUE(p.wpd.pull(model::ContentType::Pictures, FileItem{"DCIM/Camera/IMG.JPG", p.img, 10}, dest, p.ctx));
  EXPECT_EQ(test::read_file(dest), big);
  EXPECT_EQ(p.dev.open_sessions, 0);
}

TEST(WpdPull, failure_texts) {
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures, so each case reaches
    // everything it changes through the Phone it is given.
    void (*arrange)(Phone&);
    std::string text;
    ErrorKind kind;
  };
  // The error kind comes from the failure's cause: Disconnected becomes ConnectionLost, and a
  // failure without a cause becomes Other. A fault in the middle of reading uses the HRESULT form
  // of the text, unlike a fault on opening the resource.
  const Case cases[] = {
      {"open", [](Phone& p) { p.dev.open_fail = Failure{"Zugriff verweigert.", 0x80070005}; },
       "Gerät lässt sich nicht öffnen: Zugriff verweigert. (0x80070005)", ErrorKind::Other},
      {"resource", [](Phone& p) { p.dev.objects.at(p.img).read_fail = Failure{"Weg.", 0x80070490}; },
       "Datei lässt sich nicht lesen: Weg. (0x80070490)", ErrorKind::Other},
      {"gone",
       [](Phone& p) {
         p.dev.objects.at(p.img).read_fail = Failure{"", 0x8007048F, Failure::Cause::Disconnected};
       },
       "Datei lässt sich nicht lesen: 0x8007048F", ErrorKind::ConnectionLost},
      {"no stream", [](Phone& p) { p.dev.objects.at(p.img).no_stream = true; }, "Datei lässt sich nicht lesen",
       ErrorKind::Other},
      {"read", [](Phone& p) { p.dev.objects.at(p.img).read_fails_after = 4; }, "Lesefehler: HRESULT(0x8007001F)",
       ErrorKind::Other},
      {"cancel", [](Phone& p) { p.ctx.cancel(); }, "Abgebrochen", ErrorKind::Canceled},
  };
  for (const auto& c : cases) {
    Phone p;
    Scratch tmp;
    c.arrange(p);
    auto r = p.wpd.pull(model::ContentType::Pictures, FileItem{"DCIM/Camera/IMG.JPG", p.img, 10},
                        tmp.dir() / "x.jpg", p.ctx);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), Error(c.text, c.kind)) << c.what;
    EXPECT_EQ(p.dev.open_sessions, 0) << c.what;
  }
  // A destination that cannot be created gives the system's message.
  Phone p;
  Scratch tmp;
  // A regular file stands where a folder is needed, so creating "sub" fails. The message depends
  // on the system, so the test only asks that there is one.
  const auto blocker = tmp.write("file", "x");
  auto r = p.wpd.pull(model::ContentType::Pictures, FileItem{"", p.img, 0}, blocker / "sub" / "x.jpg", p.ctx);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
}

TEST(WpdPush, creates_missing_folders_once_and_stores_below_the_first_storage) {
  Phone p;
  Scratch tmp;
  Device& d = p.wpd;
  const auto src = tmp.write("x", "hello");
  // The walk has already recorded DCIM/Camera, so its id is reused and no folder is made. The
  // item's path stays empty because the local source is a separate argument.
  ASSERT_TRUE(d.push(model::ContentType::Pictures, FileItem{"DCIM/Camera/x.JPG", "", 5}, src, p.ctx));
  EXPECT_EQ(p.dev.folders_created, 0);
  MemoryObject* stored = p.mgr.find(p.dev, "Speicher 1/DCIM/Camera/x.JPG");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->data, "hello");
  EXPECT_EQ(stored->values.size, 5u);
  EXPECT_EQ(stored->values.content_type, ContentType::Image);
  EXPECT_EQ(stored->format, ObjectFormat::Exif);

  // Both kinds of slash separate folders, so this path needs two new ones, "Neu" and "Sub".
  ASSERT_TRUE(d.push(model::ContentType::Documents, FileItem{"Neu\\Sub/a.txt", "", 5}, src, p.ctx));
  EXPECT_EQ(p.dev.folders_created, 2);
  // Folder ids are looked up in lower case, so "neu/SUB" finds the folders made just before and
  // the count stays at 2.
  ASSERT_TRUE(d.push(model::ContentType::Documents, FileItem{"neu/SUB/b.heic", "", 5}, src, p.ctx));
  EXPECT_EQ(p.dev.folders_created, 2);
  // A name without a folder part goes straight below the storage.
  ASSERT_TRUE(d.push(model::ContentType::Music, FileItem{"mp3", "", 5}, src, p.ctx));
  ASSERT_NE(p.mgr.find(p.dev, "Speicher 1/Neu/Sub/a.txt"), nullptr);
  const MemoryObject* heic = p.mgr.find(p.dev, "Speicher 1/Neu/Sub/b.heic");
  ASSERT_NE(heic, nullptr);
  EXPECT_EQ(heic->values.content_type, ContentType::GenericFile);
  EXPECT_EQ(heic->format, ObjectFormat::Unspecified);
  EXPECT_EQ(p.mgr.find(p.dev, "Speicher 1/mp3")->values.content_type, ContentType::Audio);
  // The second storage's DCIM is never reused; pushed files do not change the walk's result.
  EXPECT_EQ(p.mgr.find(p.dev, "Speicher 2/DCIM/x.JPG"), nullptr);
  EXPECT_EQ(d.list_files(model::ContentType::Documents, p.ctx)->size(), 0u);
  EXPECT_EQ(p.dev.commits, 4);
  EXPECT_EQ(p.dev.open_sessions, 0);
}

TEST(WpdPush, refuses_paths_that_leave_their_folder) {
  // Empty, "." and ".." parts are refused wherever they stand, including after a trailing slash,
  // and a backslash counts as a separator too.
  for (const std::string rel :
       {"../x.jpg", "DCIM/../../x.jpg", "a\\..\\x.jpg", "DCIM/.", "DCIM/", "", "./x.jpg", "DCIM//x.jpg"}) {
    Phone p;
    Scratch tmp;
    auto r = p.wpd.push(model::ContentType::Pictures, FileItem{rel, "", 1}, tmp.write("x", "x"), p.ctx);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().text, "Unzulässiger Dateipfad: „" + rel + "“");
    // The whole path is checked before anything is created, so a bad part near the end leaves no
    // folders behind. The sum is zero only if both counters are.
    EXPECT_EQ(p.dev.folders_created + p.dev.commits, 0) << rel;
  }
}

TEST(WpdPush, a_folder_without_id_is_not_cached) {
  Phone p;
  Scratch tmp;
  const auto src = tmp.write("x", "x");
  // The device makes the folder but reports no id for it. Caching an empty id would give later
  // pushes a parent that cannot be used.
  p.dev.folder_without_id = true;
  auto r = p.wpd.push(model::ContentType::Documents, FileItem{"Neu/a.txt", "", 1}, src, p.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Ordner Neu lässt sich nicht anlegen: Das Gerät hat keine Kennung für den Ordner gemeldet.");
  EXPECT_FALSE(p.wpd.folder_ids().contains("neu"));
  EXPECT_EQ(p.dev.commits, 0);
  p.dev.folder_without_id = false;
  // The same back end object succeeds on the second try, so the failed attempt left nothing behind
  // that blocks the path.
  ASSERT_TRUE(p.wpd.push(model::ContentType::Documents, FileItem{"Neu/a.txt", "", 1}, src, p.ctx));
  EXPECT_TRUE(p.wpd.folder_ids().contains("neu"));
}

TEST(WpdPush, failure_texts_and_reverts) {
  struct Case {
    const char* what;
    void (*arrange)(Phone&);
    std::string text;
    ErrorKind kind;
    int reverts;
  };
  // A revert is expected when writing stops after the stream was opened, as with a short write or
  // a cancellation. A failed commit is not reverted. In the short write 3 of 7 bytes are taken
  // while the call itself reports success, hence the code 0x00000000. The cause StorageFull
  // becomes NoSpace.
  const Case cases[] = {
      {"folder", [](Phone& p) { p.dev.create_folder_fail = Failure{"Nein.", 0x80070005}; },
       "Ordner Neu lässt sich nicht anlegen: Nein. (0x80070005)", ErrorKind::Other, 0},
      {"create",
       [](Phone& p) { p.dev.create_object_fail = Failure{"Voll.", 0x80070070, Failure::Cause::StorageFull}; },
       "Datei lässt sich nicht anlegen: Voll. (0x80070070)", ErrorKind::NoSpace, 0},
      {"no stream", [](Phone& p) { p.dev.no_write_stream = true; }, "Datei lässt sich nicht anlegen",
       ErrorKind::Other, 0},
      {"short write", [](Phone& p) { p.dev.write_capacity = 3; }, "Schreibfehler: HRESULT(0x00000000)",
       ErrorKind::Other, 1},
      {"commit", [](Phone& p) { p.dev.commit_fail = Failure{"", 0x8007001F}; },
       "Datei lässt sich nicht abschließen: 0x8007001F", ErrorKind::Other, 0},
      {"cancel", [](Phone& p) { p.ctx.cancel(); }, "Abgebrochen", ErrorKind::Canceled, 1},
  };
  for (const auto& c : cases) {
    Phone p;
    Scratch tmp;
    // Walking first, with a context of its own, makes the arranged fault hit the push and keeps
    // the cancellation in p.ctx away from the walk.
    ASSERT_TRUE(p.wpd.scan(Ctx()));
    c.arrange(p);
    auto r = p.wpd.push(model::ContentType::Documents, FileItem{"Neu/a.txt", "", 7}, tmp.write("a", "1234567"), p.ctx);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), Error(c.text, c.kind)) << c.what;
    EXPECT_EQ(p.dev.reverts, c.reverts) << c.what;
    EXPECT_EQ(p.dev.commits, 0) << c.what;
    EXPECT_EQ(p.dev.open_sessions, 0) << c.what;
  }
  Phone p;
  Scratch tmp;
  // The local source does not exist, so the push must fail with some message; its wording is left
  // open.
  auto r = p.wpd.push(model::ContentType::Documents, FileItem{"a.txt", "", 1}, tmp.dir() / "missing", p.ctx);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace velunor::devices::wpd
