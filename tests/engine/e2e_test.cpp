// Transfers between real backup folders, plain and protected.
#include <gtest/gtest.h>

#include <fstream>

#include "devices/folder/folder_device.hpp"
#include "devices/folder/paths.hpp"
#include "devices/open/open.hpp"
#include "platform/paths.hpp"
#include "engine/scan.hpp"
#include "engine/transfer.hpp"
#include "fake_device.hpp"
#include "scratch.hpp"

namespace velunor::engine {
namespace {
namespace fs = std::filesystem;
using devices::DeviceInfo;
using devices::folder::FolderDevice;

// Scans here ask for every kind the model lists, so kinds the test leaves empty are checked too.
const std::vector<ContentType> KINDS(model::ALL_KINDS.begin(), model::ALL_KINDS.end());

model::Contact person(std::string name, std::string phone) {
  model::Contact c;
  c.name = std::move(name);
  c.phones = {std::move(phone)};
  return c;
}

// Without a password the backup is plain, with one it is protected. The id of the returned info is
// the folder's path; the tests build file paths from it.
DeviceInfo backup(const fs::path& dir, const std::string& name, std::optional<std::string> password = {}) {
  auto info = FolderDevice::create(dir, name, "Test", password);
  EXPECT_TRUE(info) << (info ? "" : info.error().text);
  return *info;
}

// Opens the backup anew and lets go of the device on return, so later scans read what was stored
// rather than a device still in use. A failed ASSERT leaves only this helper; the calling test
// runs on.
void write(const DeviceInfo& info, model::Records records) {
  auto dev = devices::open(info);
  ASSERT_TRUE(dev);
  ASSERT_TRUE((*dev)->write_records(records, {}));
}

// Through the device, so that a protected backup is filled the same way.
void push_file(const DeviceInfo& info, ContentType kind, const std::string& rel, const std::string& bytes,
               const fs::path& scratch) {
  // push reads from a path, so the bytes first go into a scratch file outside the backup. The item
  // carries the size of the bytes, which a later scan compares.
  auto src = scratch / "push-src.bin";
  test::write_file(src, bytes);
  auto dev = devices::open(info);
  ASSERT_TRUE(dev);
  ASSERT_TRUE((*dev)->push(kind, {rel, src.string(), bytes.size()}, src, {}));
  fs::remove(src);
}

// Plans arrive one by one through the callback. A failed scan is noted with EXPECT, and the plans
// gathered until then are still returned.
std::vector<TypePlan> scan(const DeviceInfo& a, const DeviceInfo& b) {
  std::vector<TypePlan> plans;
  EXPECT_TRUE(scan_all(a, b, KINDS, {}, [&](TypePlan p) { plans.push_back(std::move(p)); }));
  return plans;
}

// Takes the plans by value, so a caller can go on using its own list. The copy is taken after the
// run returns and outlives the local SharedLive.
Live transfer(const DeviceInfo& a, const DeviceInfo& b, std::vector<TypePlan> plans, devices::Ctx ctx = {}) {
  SharedLive live;
  open_and_transfer(a, b, std::move(plans), ctx, live);
  return live.copy();
}

// The reference points into the caller's vector and is valid only as long as that is. A missing
// kind throws, which fails the test at once.
const TypePlan& of(const std::vector<TypePlan>& plans, ContentType k) {
  for (const auto& p : plans)
    if (p.kind == k) return p;
  throw std::runtime_error("no plan");
}

// Null when the run reported nothing for this kind. The pointer is into live.results, so live must
// outlast it.
const TypeResult* result(const Live& live, ContentType k) {
  for (const auto& r : live.results)
    if (r.kind == k) return &r;
  return nullptr;
}

// A source with pictures, a document, an app and contacts; the target already holds one picture
// (another folder, other letter case, same size) and one contact (other spelling of the number).
struct Fixture {
  test::PrivateTemp tmp;
  DeviceInfo source, target;

  // Only the target can be protected. The source is always plain, so its files can be laid
  // straight into the folder.
  explicit Fixture(std::optional<std::string> target_password = {}) {
    source = backup(tmp / "quelle", "Quelle");
    target = backup(tmp / "ziel", "Ziel", std::move(target_password));
    const fs::path s(source.id);
    test::write_file(s / "bilder/DCIM/Camera/a.jpg", std::string(3000, 'a'));
    test::write_file(s / "bilder/DCIM/Camera/b.jpg", std::string(4000, 'b'));
    test::write_file(s / "bilder/Screenshots/c.png", std::string(5000, 'c'));
    test::write_file(s / "dokumente/Download/brief.pdf", "%PDF-1.4 kurz");
    // Two files of one app folder make a single item of 700 + 70 = 770 bytes.
    test::write_file(s / "apps/de.beispiel.app/base.apk", std::string(700, 'k'));
    test::write_file(s / "apps/de.beispiel.app/split.apk", std::string(70, 's'));
    write(source, model::Records(std::vector{person("Anna", "+49 170 1234567"), person("Bernd", "0171 7654321")}));
    // Same size as a.jpg but filled with 'z' instead of 'a': the match rests on name and size, not
    // on content, and the differing bytes later show which file was kept.
    push_file(target, ContentType::Pictures, "Alt/A.JPG", std::string(3000, 'z'), tmp.path());
    // The leading 0 stands in place of +49, so both spellings are one number and Anna counts as
    // held.
    write(target, model::Records(std::vector{person("Anna", "0170 1234567")}));
  }
};

// Of three source pictures a.jpg is held, which leaves 2 new and 1 duplicate; of two contacts only
// Bernd is new. Holds for a plain and a protected target alike.
void expect_first_scan(const std::vector<TypePlan>& plans) {
  EXPECT_EQ(of(plans, ContentType::Pictures).count, 2u);
  EXPECT_EQ(of(plans, ContentType::Pictures).duplicates, 1u);
  EXPECT_EQ(of(plans, ContentType::Contacts).count, 1u);
  EXPECT_EQ(of(plans, ContentType::Contacts).duplicates, 1u);
  EXPECT_EQ(of(plans, ContentType::Documents).count, 1u);
  EXPECT_EQ(of(plans, ContentType::Apps).count, 1u);
  EXPECT_EQ(of(plans, ContentType::Apps).bytes, 770u);
}

// For a scan after a complete transfer: what was new has become a duplicate, so pictures go from 1
// to 3 and contacts from 1 to 2. A kind with nothing new must not be preselected either.
void expect_everything_held(const std::vector<TypePlan>& plans) {
  for (const auto& p : plans) {
    EXPECT_EQ(p.count, 0u) << model::label(p.kind);
    EXPECT_FALSE(p.chosen) << model::label(p.kind);
  }
  EXPECT_EQ(of(plans, ContentType::Pictures).duplicates, 3u);
  EXPECT_EQ(of(plans, ContentType::Contacts).duplicates, 2u);
  EXPECT_EQ(of(plans, ContentType::Apps).duplicates, 1u);
}

void expect_first_results(const Live& live) {
  EXPECT_TRUE(live.finished);
  EXPECT_FALSE(live.error);
  // Stops here if there is no result for pictures, before the pointer is followed.
  ASSERT_TRUE(result(live, ContentType::Pictures));
  EXPECT_EQ(result(live, ContentType::Pictures)->ok, 2u);
  EXPECT_EQ(result(live, ContentType::Pictures)->duplicates, 1u);
  EXPECT_EQ(result(live, ContentType::Pictures)->failed, 0u);
  EXPECT_EQ(result(live, ContentType::Contacts)->ok, 1u);
  EXPECT_EQ(result(live, ContentType::Documents)->ok, 1u);
  EXPECT_EQ(result(live, ContentType::Apps)->ok, 1u);
  // Progress has to end exactly at the announced totals, in items and in bytes.
  EXPECT_EQ(live.done_items, live.total_items);
  EXPECT_EQ(live.done_bytes, live.total_bytes);
  // The temporary folder carries the id of this process, since the transfer runs inside the test;
  // it must be gone once the run is over.
  EXPECT_FALSE(fs::exists(*platform::temp_dir() / ("Velunor-zwischenablage-" + std::to_string(platform::process_id()))));
}

TEST(FolderToFolder, plain_records_and_files_arrive_and_a_second_scan_finds_them) {
  Fixture f;
  auto plans = scan(f.source, f.target);
  expect_first_scan(plans);
  auto live = transfer(f.source, f.target, plans);
  expect_first_results(live);

  const fs::path t(f.target.id);
  EXPECT_EQ(test::read_file(t / "bilder/DCIM/Camera/b.jpg"), std::string(4000, 'b'));
  EXPECT_EQ(test::read_file(t / "bilder/Screenshots/c.png"), std::string(5000, 'c'));
  EXPECT_FALSE(fs::exists(t / "bilder/DCIM/Camera/a.jpg"));  // held as Alt/A.JPG
  EXPECT_EQ(test::read_file(t / "dokumente/Download/brief.pdf"), "%PDF-1.4 kurz");
  EXPECT_EQ(test::read_file(t / "apps/de.beispiel.app/split.apk"), std::string(70, 's'));
  auto dev = devices::open(f.target);
  auto contacts = (*dev)->read_records(ContentType::Contacts, {});
  ASSERT_TRUE(contacts);
  // Compares order and spelling too: the target's own Anna stays first with her 0170 number, and
  // Bernd is added behind her.
  EXPECT_EQ(*contacts, model::Records(std::vector{person("Anna", "0170 1234567"), person("Bernd", "0171 7654321")}));

  auto second = scan(f.source, f.target);
  expect_everything_held(second);
  // Running a plan with nothing new is allowed. It touches no item, yet each result still names
  // its duplicates, so a kind with no items at all must give no result.
  auto again = transfer(f.source, f.target, second);
  for (const auto& r : again.results) {
    EXPECT_EQ(r.ok + r.failed + r.canceled, 0u) << r.label;
    EXPECT_GT(r.duplicates, 0u) << r.label;
  }
}

TEST(FolderToFolder, protected_target_and_restore_from_it) {
  Fixture f("geheim");
  auto plans = scan(f.source, f.target);
  expect_first_scan(plans);
  expect_first_results(transfer(f.source, f.target, plans));
  // No readable copy of the content lies in the protected backup.
  EXPECT_FALSE(fs::exists(fs::path(f.target.id) / "bilder"));
  // The second scan has to recognise the items through the protection, with the same counts as for
  // a plain target.
  expect_everything_held(scan(f.source, f.target));

  // Restoring from the protected backup pulls each file through the staging folder.
  auto restored = backup(f.tmp / "wieder", "Wieder");
  auto back = scan(f.target, restored);
  // Alt/A.JPG, b.jpg and c.png. The source's a.jpg was never copied, because A.JPG stood for it.
  EXPECT_EQ(of(back, ContentType::Pictures).count, 3u);
  auto live = transfer(f.target, restored, back);
  EXPECT_EQ(result(live, ContentType::Pictures)->ok, 3u);
  EXPECT_EQ(result(live, ContentType::Contacts)->ok, 2u);
  EXPECT_EQ(result(live, ContentType::Apps)->ok, 1u);
  const fs::path r(restored.id);
  // The 'z' bytes show that the target's own picture came back, under its own folder and letter
  // case.
  EXPECT_EQ(test::read_file(r / "bilder/Alt/A.JPG"), std::string(3000, 'z'));
  EXPECT_EQ(test::read_file(r / "bilder/DCIM/Camera/b.jpg"), std::string(4000, 'b'));
  EXPECT_EQ(test::read_file(r / "apps/de.beispiel.app/base.apk"), std::string(700, 'k'));
}

// Forwards to a real device and cancels after a number of pushes.
class CancelAfter final : public devices::Device {
 public:
  // The context must be the one the run was given: a copy is kept here, and cancelling it has to
  // reach the run.
  CancelAfter(devices::DevicePtr inner, devices::Ctx ctx, int pushes)
      : inner_(std::move(inner)), ctx_(std::move(ctx)), left_(pushes) {}
  const DeviceInfo& info() const override { return inner_->info(); }
  std::vector<devices::Notice> checks(devices::Role r, const devices::Ctx& c) override { return inner_->checks(r, c); }
  devices::Support can_read(ContentType k) override { return inner_->can_read(k); }
  devices::Support can_write(ContentType k) override { return inner_->can_write(k); }
  bool reads_directly() const override { return inner_->reads_directly(); }
  model::Result<std::vector<FileItem>> list_files(ContentType k, const devices::Ctx& c) override {
    return inner_->list_files(k, c);
  }
  model::Result<void> pull(ContentType k, const FileItem& i, const fs::path& d, const devices::Ctx& c) override {
    return inner_->pull(k, i, d, c);
  }
  model::Result<void> push(ContentType k, const FileItem& i, const fs::path& s, const devices::Ctx& c) override {
    auto r = inner_->push(k, i, s, c);
    // Cancels only after the inner push has returned, so that file is whole and its result still
    // counts. With 2, the first push leaves 1 and the second reaches 0; later pushes go below zero
    // and do not cancel again.
    if (--left_ == 0) ctx_.cancel();
    return r;
  }
  model::Result<Records> read_records(ContentType k, const devices::Ctx& c) override { return inner_->read_records(k, c); }
  model::Result<devices::WriteReport> write_records(const Records& r, const devices::Ctx& c) override {
    return inner_->write_records(r, c);
  }

 private:
  devices::DevicePtr inner_;
  devices::Ctx ctx_;
  int left_;
};

TEST(FolderToFolder, cancelled_run_stops_between_items_without_partial_files) {
  test::PrivateTemp tmp;
  auto source = backup(tmp / "quelle", "Quelle");
  auto target = backup(tmp / "ziel", "Ziel");
  // Each video has its own size, 100000 to 100005 bytes, so the size alone tells which file it is
  // and whether it is cut.
  for (int i = 0; i < 6; ++i)
    test::write_file(fs::path(source.id) / "videos" / ("v" + std::to_string(i) + ".mp4"), std::string(100'000 + i, 'v'));
  test::write_file(fs::path(source.id) / "dokumente/x.pdf", "pdf");
  write(source, model::Records(std::vector{person("Anna", "1")}));
  auto plans = scan(source, target);
  // Keeps the three kinds that have something to copy: videos, documents and contacts.
  std::erase_if(plans, [](const TypePlan& p) { return !p.chosen; });
  // Videos go first, so the cancel falls in the middle of a kind with several items while the
  // other kinds are still waiting.
  std::stable_partition(plans.begin(), plans.end(), [](const TypePlan& p) { return p.kind == ContentType::Videos; });

  devices::Ctx ctx;
  SharedLive live;
  auto src = devices::open(source);
  auto tgt = devices::open(target);
  // The run takes over both devices. The same ctx goes to the wrapper and to the run, which ties
  // the second push to the cancel.
  run_transfer(std::move(*src), std::make_unique<CancelAfter>(std::move(*tgt), ctx, 2), plans, ctx, live);
  auto l = live.copy();
  // Kinds the run never reached still get a result, with their items counted as canceled.
  ASSERT_EQ(l.results.size(), 3u);
  EXPECT_EQ(l.results[0].ok, 2u);
  // Six videos less the two pushed before the cancel.
  EXPECT_EQ(l.results[0].canceled, 4u);
  // The other two kinds hold one item each, so their order does not matter.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(l.results[i].ok, 0u);
    EXPECT_EQ(l.results[i].canceled, 1u);
  }
  // Exactly the two finished files, whole, and nothing else.
  std::vector<FileItem> held;
  devices::folder::walk(target.id, fs::path(target.id) / "videos", held);
  ASSERT_EQ(held.size(), 2u);
  for (const auto& h : held) {
    // rel starts at the backup folder, as in "videos/v3.mp4", where position 8 is the digit; v3
    // must therefore have 100003 bytes.
    EXPECT_EQ(h.size, 100'000 + static_cast<std::uint64_t>(h.rel.at(8) - '0')) << h.rel;
  }
  // Kinds that never began must not even leave an empty folder.
  EXPECT_FALSE(fs::exists(fs::path(target.id) / "dokumente"));
  EXPECT_FALSE(fs::exists(fs::path(target.id) / "kontakte"));
  // A cancelled run also counts as finished.
  EXPECT_TRUE(l.finished);
}

}  // namespace
}  // namespace velunor::engine
