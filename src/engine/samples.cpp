/*
 * Builds two small device folders under the temporary folder and fills them with made-up files and
 * records. Both are created as devices first and filled afterwards, and the first failing step
 * ends the call with its error. The picture folder doubles as the mark that a device already has
 * its content: when it exists, the fill step returns at once, so a repeated call leaves the
 * content alone. The second device shares a picture and a contact with the first, which gives a
 * scan duplicates to find.
 */
#include "engine/samples.hpp"

#include <fmt/format.h>

#include "devices/folder/files.hpp"
#include "devices/folder/folder_device.hpp"
#include "devices/folder/paths.hpp"
#include "platform/paths.hpp"

namespace velunor::engine {
namespace fs = std::filesystem;
using devices::folder::FolderDevice;
using model::Result;

namespace {

// An existing folder is no error, since `create_directories` then leaves the error code clear.
Result<void> make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(model::io_error(ec));
  return {};
}

Result<void> write_filled(const fs::path& file, std::size_t size, char byte) {
  return devices::folder::write_replacing(file, std::string(size, byte));
}

model::Contact contact(std::string given, std::string family, std::string phone, std::vector<std::string> emails = {}) {
  model::Contact c;
  // Joined before `given` and `family` are moved into their fields, as their contents are
  // unspecified afterwards.
  c.name = given + " " + family;
  c.given = std::move(given);
  c.family = std::move(family);
  c.phones = {std::move(phone)};
  c.emails = std::move(emails);
  return c;
}

Result<void> store(FolderDevice& dev, model::Records records, const devices::Ctx& ctx) {
  auto r = dev.write_records(records, ctx);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> fill_a(const fs::path& a, const devices::Ctx& ctx) {
  auto dev = FolderDevice::open(a);
  if (!dev) return std::unexpected(dev.error());
  const auto pictures = a / "bilder" / "DCIM" / "Camera";
  if (fs::is_directory(pictures)) return {};

  if (auto r = make_dir(pictures); !r) return r;
  for (int i = 0; i < 12; ++i) {
    // Name, size and fill byte follow `i`, from foto_000 with 40,000 bytes of value 0 to foto_011
    // with 51,000 bytes of value 11.
    auto r = write_filled(pictures / fmt::format("foto_{:03}.jpg", i), 40'000 + 1'000 * i, static_cast<char>(i % 251));
    if (!r) return r;
  }
  const struct {
    const char* dir;
    const char* name;
    std::size_t size;
    char byte;
  } files[] = {
      {"videos/DCIM/Camera", "video_1.mp4", 900'000, 7},
      {"dokumente/Download", "rechnung.pdf", 80'000, 1},
      {"apps/de.beispiel.app", "base.apk", 300'000, 2},
  };
  for (const auto& f : files) {
    if (auto r = make_dir(a / f.dir); !r) return r;
    if (auto r = write_filled(a / f.dir / f.name, f.size, f.byte); !r) return r;
  }

  std::vector<model::Contact> contacts = {
      contact("Anna", "Beispiel", "+49 170 1234567"),
      contact("Bernd", "Muster", "0171 7654321", {"bernd.muster@example.com"}),
      contact("Clara", "Probe", "030 123456"),
  };
  model::Event event;
  event.title = "Zahnarzt";
  event.start_ms = 1'800'000'000'000;
  // 3,600,000 ms after the start, so the event lasts one hour.
  event.end_ms = 1'800'003'600'000;
  event.timezone = "Europe/Berlin";
  model::Message message{.address = "+49 170 1234567", .body = "Bis morgen!", .date_ms = 1'700'000'000'000,
                         .sent = true, .read = true};
  model::CallEntry call{.number = "030 123456", .date_ms = 1'700'000'100'000, .duration_s = 61,
                        .kind = model::CALL_OUTGOING};
  // A `Records` holds a single kind, hence one store call per kind; the first failure skips the
  // rest.
  if (auto r = store(**dev, model::Records(std::move(contacts)), ctx); !r) return r;
  if (auto r = store(**dev, model::Records(std::vector{event}), ctx); !r) return r;
  if (auto r = store(**dev, model::Records(std::vector{message}), ctx); !r) return r;
  return store(**dev, model::Records(std::vector{call}), ctx);
}

Result<void> fill_b(const fs::path& b, const devices::Ctx& ctx) {
  const auto pictures = b / "bilder" / "DCIM" / "Camera";
  if (fs::is_directory(pictures)) return {};
  if (auto r = make_dir(pictures); !r) return r;
  // Same name and size as the first picture of A, so `file_key` gives foto_000.jpg|40000 for both,
  // while A's other eleven pictures count as new.
  if (auto r = write_filled(pictures / "foto_000.jpg", 40'000, 0); !r) return r;
  auto dev = FolderDevice::open(b);
  if (!dev) return std::unexpected(dev.error());
  model::Contact anna;
  anna.name = "Anna Beispiel";
  // Anna's number from A, written with a leading 0 in place of +49.
  anna.phones = {"0170 1234567"};
  return store(**dev, model::Records(std::vector{anna}), ctx);
}

}  // namespace

fs::path test_root() {
  // Empty without a usable private folder: a caller that removes it then removes nothing, instead
  // of a folder of that name wherever the program happens to run.
  auto tmp = platform::temp_dir();
  return tmp ? *tmp / "Velunor-testgeraete" : fs::path();
}

model::Result<std::pair<devices::DeviceInfo, devices::DeviceInfo>> ensure_test_devices() {
  auto tmp = platform::temp_dir();
  // Checked before `test_root` is used, because its empty path on failure would make the device
  // folders relative to the current directory.
  if (!tmp) return std::unexpected(tmp.error());
  const auto root = test_root();
  const auto a = root / "testgeraet-a";
  const auto b = root / "testgeraet-b";
  auto info_a = FolderDevice::create(a, "Testgerät A", "Beispielinhalte", std::nullopt);
  if (!info_a) return std::unexpected(info_a.error());
  auto info_b = FolderDevice::create(b, "Testgerät B", "Fast leer", std::nullopt);
  if (!info_b) return std::unexpected(info_b.error());
  const devices::Ctx ctx;
  if (auto r = fill_a(a, ctx); !r) return std::unexpected(r.error());
  if (auto r = fill_b(b, ctx); !r) return std::unexpected(r.error());
  return std::pair{std::move(*info_a), std::move(*info_b)};
}

}  // namespace velunor::engine
