// Pictures and videos of an iPhone over its file service: the camera folders listed, one file
// copied from the phone, one file copied into its camera folder. Each call opens its own
// connection and drops it when it ends; none looks at the cancel flag, the engine stops between
// files.
#include <fmt/format.h>

#include <cstddef>
#include <system_error>
#include <vector>

#include "devices/ios/file_service.hpp"
#include "devices/ios/ios_device.hpp"
#include "model/classify.hpp"
#include "model/file_error.hpp"
#include "model/relpath.hpp"
#include "platform/file.hpp"

namespace velunor::devices::ios {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CAMERA_ROOT = "/DCIM";
// Candidates tried for a free name before the push gives up.
constexpr unsigned NAME_TRIES = 1000;

std::unexpected<Error> file_error(const std::error_code& ec) { return std::unexpected(model::io_error(ec)); }

// "IMG_0001 (2).JPG" for the second file named IMG_0001.JPG; a name without an extension, or
// with nothing before its dot, gets the number at its end.
std::string numbered_name(std::string_view name, unsigned n) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

// The first name in the folder that no entry has: the file service can only create or truncate,
// so a picture already on the phone under that name would otherwise be overwritten.
Result<std::string> free_path(afc::Client& client, std::string_view name) {
  for (unsigned n = 1; n <= NAME_TRIES; ++n) {
    const std::string path =
        fmt::format("{}/{}", PUSH_FOLDER, n == 1 ? std::string(name) : numbered_name(name, n));
    auto info = client.info(path);
    if (!info && info.error().cause == afc::Failure::Cause::NotFound) return path;
    if (!info) return std::unexpected(afc_error(info.error()));
  }
  return model::fail(fmt::format("Im iPhone ist kein freier Name für {} mehr zu finden.", name));
}

// A path as the walk builds it: absolute, of clean names only.
bool is_walk_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (std::string_view part : model::split_relative(path.substr(1)))
    if (!model::is_clean_name(part)) return false;
  return true;
}

std::span<const std::byte> bytes(const std::vector<std::byte>& buf, std::size_t n) {
  return std::span<const std::byte>(buf.data(), n);
}

}  // namespace

Result<std::vector<FileItem>> IosDevice::list_files(ContentType kind, const Ctx& ctx) {
  ctx.say(std::string(WALK_STATUS));
  auto client = afc_client(files_, udid());
  if (!client) return std::unexpected(client.error());
  std::vector<FileItem> all;
  if (auto walked = afc_walk(**client, CAMERA_ROOT, all, WalkLimits{.ctx = &ctx}); !walked)
    return std::unexpected(walked.error());
  std::vector<FileItem> out;
  for (FileItem& item : all)
    if (model::classify(item.rel) == kind) out.push_back(std::move(item));
  return out;
}

Result<void> IosDevice::pull(ContentType, const FileItem& item, const fs::path& dest, const Ctx&) {
  if (!is_walk_path(item.path)) return model::fail(model::bad_path_text(item.path));
  std::error_code ec;
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
  if (ec) return file_error(ec);
  auto out = platform::File::open(dest, platform::OpenMode::Write);
  if (!out) return file_error(out.error());

  auto client = afc_client(files_, udid());
  if (!client) return std::unexpected(client.error());
  auto file = (*client)->open(item.path, afc::Mode::ReadOnly);
  if (!file) return std::unexpected(afc_error(file.error()));
  std::vector<std::byte> buf(COPY_BUFFER);
  for (;;) {
    auto got = (*client)->read(*file, buf);
    // The phone's file is not closed after a failure: it goes with the connection.
    if (!got) return std::unexpected(afc_error(got.error()));
    if (*got == 0) break;
    if (std::error_code why = out->write(buf.data(), *got)) return file_error(why);
  }
  if (auto closed = (*client)->close(*file); !closed) return std::unexpected(afc_error(closed.error()));
  // Some file systems report a full disk only here.
  if (std::error_code why = out->close()) return file_error(why);
  return {};
}

Result<void> IosDevice::push(ContentType, const FileItem& item, const fs::path& src, const Ctx&) {
  // The name comes from another device: it must name one file in the camera folder.
  auto parts = model::relative_parts(item.rel);
  if (!parts) return std::unexpected(std::move(parts.error()));
  const std::string_view name = parts->back();
  if (!model::is_clean_name(name)) return model::fail(model::bad_path_text(item.rel));
  auto in = platform::File::open(src, platform::OpenMode::Read);
  if (!in) return file_error(in.error());

  auto client = afc_client(files_, udid());
  if (!client) return std::unexpected(client.error());
  afc::Client& phone = **client;
  (void)phone.make_folder(std::string(PUSH_FOLDER));  // there already, as a rule
  auto target = free_path(phone, name);
  if (!target) return std::unexpected(target.error());
  auto file = phone.open(*target, afc::Mode::WriteTruncate);
  if (!file) return std::unexpected(afc_error(file.error()));

  // A file cut short would stay in the camera roll as a broken picture, and a second try would
  // not replace it but land beside it: what this push created goes again on failure.
  const auto failed = [&](Error e) -> Result<void> {
    (void)phone.close(*file);
    (void)phone.remove(*target);
    return std::unexpected(std::move(e));
  };
  std::vector<std::byte> buf(COPY_BUFFER);
  for (;;) {
    auto got = in->read(buf.data(), buf.size());
    if (!got) return failed(model::io_error(got.error()));
    if (*got == 0) break;
    if (auto written = phone.write(*file, bytes(buf, *got)); !written) return failed(afc_error(written.error()));
  }
  if (auto closed = phone.close(*file); !closed) {
    (void)phone.remove(*target);
    return std::unexpected(afc_error(closed.error()));
  }
  return {};
}

}  // namespace velunor::devices::ios
