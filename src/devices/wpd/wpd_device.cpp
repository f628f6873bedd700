/*
 * Reads and writes files on a phone through the platform's portable-device service. A single walk
 * records the objects found, the first storage and the ids of its folders; listing filters those
 * nodes, and writing uses the storage and folder ids to find or create the target folder. Listing
 * and writing start the walk themselves, while reading needs only the object id carried by the
 * item. Each walk, read and write opens its own session, and contacts and other records are
 * answered without touching the phone.
 */
#include "devices/wpd/wpd_device.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "model/classify.hpp"
#include "model/file_error.hpp"
#include "model/relpath.hpp"
#include "model/text.hpp"
#include "platform/file.hpp"

namespace velunor::devices::wpd {
namespace {

constexpr std::size_t MIN_BUFFER = 65536, MAX_BUFFER = 4194304;

// Keeps the device's suggestion between 64 KiB and 4 MiB. A suggestion of 0 gives 65536, so the
// buffer is never empty and a read of 0 bytes can stand for the end of the data.
std::size_t buffer_size(std::uint32_t optimal) {
  return std::clamp<std::size_t>(optimal, MIN_BUFFER, MAX_BUFFER);
}

ErrorKind kind_of(const portable::Failure& f) {
  switch (f.cause) {
    case portable::Failure::Cause::StorageFull: return ErrorKind::NoSpace;
    case portable::Failure::Cause::Disconnected: return ErrorKind::ConnectionLost;
    case portable::Failure::Cause::Other: break;
  }
  return ErrorKind::Other;
}

std::unexpected<Error> file_error(const std::error_code& ec) { return std::unexpected(model::io_error(ec)); }

// The result code in the form the read and write errors show it.
std::string hresult(std::uint32_t code) { return fmt::format("HRESULT({})", portable::hex_code(code)); }

// Every operation opens the device itself and closes it on every way out.
struct Opened {
  std::unique_ptr<portable::Session> session;
  // Locals declared after this object, such as the data streams, are destroyed first, so the
  // session is closed only once they are gone. The unique_ptr rules out copies and with them a
  // second close.
  ~Opened() {
    if (session) session->close();
  }
  portable::Session* operator->() const { return session.get(); }
};

// An absent type equals neither value, so an object without a content type counts as a file.
bool is_folder_type(const std::optional<portable::ContentType>& t) {
  return t == portable::ContentType::Folder || t == portable::ContentType::FunctionalObject;
}

}  // namespace

WpdKind wpd_kind_for(std::string_view file_name) {
  using portable::ContentType;
  using portable::ObjectFormat;
  const std::size_t dot = file_name.rfind('.');
  // "IMG_1.JPG" gives "jpg". A name without a dot is compared whole, so a file called just "mp3"
  // is treated as audio.
  const std::string ext = model::lower(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return {ContentType::Image, ObjectFormat::Exif};
  if (ext == "png") return {ContentType::Image, ObjectFormat::Png};
  if (ext == "mp4" || ext == "m4v") return {ContentType::Video, ObjectFormat::Mp4};
  if (ext == "mp3") return {ContentType::Audio, ObjectFormat::Mp3};
  return {ContentType::GenericFile, ObjectFormat::Unspecified};
}

model::Result<std::unique_ptr<portable::Session>> open_device(portable::Manager& manager,
                                                              const std::string& device_id) {
  auto session = manager.open(device_id, CLIENT_NAME);
  if (!session) return std::unexpected(fmt::format("Gerät lässt sich nicht öffnen: {}", failure_text(session.error())));
  return std::move(*session);
}

model::Result<std::vector<std::string>> children(portable::Session& session, const std::string& id) {
  auto ids = session.children(id);
  if (!ids) return std::unexpected(failure_text(ids.error()));
  return std::move(*ids);
}

Result<void> WpdDevice::scan(const Ctx& ctx) {
  // nodes_ is filled only at the end of a walk, so after a failed one the next call walks again.
  if (nodes_) return {};
  ctx.say(std::string(WALK_STATUS));
  auto session = open_device(manager_, info_.id);
  if (!session) return std::unexpected(session.error());
  Opened dev{std::move(*session)};

  auto storages = children(*dev.session, std::string(portable::DEVICE_OBJECT_ID));
  if (!storages) return std::unexpected(storages.error());

  std::vector<Node> found;
  for (std::size_t s = 0; s < storages->size(); ++s) {
    const std::string& storage = (*storages)[s];
    // The first storage is the target for push. Files are still collected from all storages. It is
    // set before the cancel check, so a canceled walk also knows where to write.
    if (s == 0) storage_id_ = storage;
    // An explicit stack instead of recursion; the storage itself has an empty path, so its
    // children start with their bare names.
    std::vector<std::pair<std::string, std::string>> stack{{storage, ""}};
    while (!stack.empty()) {
      if (ctx.canceled()) break;  // what was found so far stands as the device's content
      // The entry is moved out before the pop, because the loop below pushes onto the same stack
      // and may reallocate it.
      const auto [id, path] = std::move(stack.back());
      stack.pop_back();
      auto kids = children(*dev.session, id);
      // A folder that cannot be listed fails the whole walk, whereas a single object whose values
      // cannot be read is skipped.
      if (!kids) return std::unexpected(kids.error());
      for (const std::string& kid : *kids) {
        if (kid.empty()) continue;
        auto values = dev->values(kid);
        if (!values) continue;
        const std::string name = values->original_file_name.value_or(values->name.value_or(""));
        // The name becomes part of local and backup paths: a name that could climb out or split is left out.
        if (!model::is_plain_name(name)) continue;
        std::string child_path = path.empty() ? name : path + "/" + name;
        const bool folder = is_folder_type(values->content_type);
        // At most three slashes means folders down to the fourth level are opened: "a/b/c/d" is
        // still listed, while a folder "a/b/c/d/e" is recorded as a node but not entered.
        if (folder && std::ranges::count(child_path, '/') <= 3 && !model::is_ignored_folder(name)) {
          // Only the first storage's folders are kept, since push writes nowhere else and an id
          // from another storage would send the file there. Lower case lets push match a path
          // whatever its spelling.
          if (s == 0) folder_ids_[model::lower(child_path)] = kid;
          stack.emplace_back(kid, child_path);
        }
        found.push_back(Node{kid, std::move(child_path), values->size.value_or(0), folder});
      }
    }
  }
  nodes_ = std::move(found);
  return {};
}

std::vector<Notice> WpdDevice::checks(Role, const Ctx&) {
  // A ready phone gets only the hint about file mode; otherwise the text of its state becomes a
  // notice that blocks.
  if (info_.state.is_ready()) return {Notice{std::string(READY_NOTICE), NoticeLevel::Info}};
  return {Notice{info_.state.text, NoticeLevel::Blocking}};
}

Support WpdDevice::can_read(ContentType kind) {
  return model::is_file_kind(kind) ? Support::yes() : Support::no(std::string(NEEDS_DEBUGGING));
}

Support WpdDevice::can_write(ContentType kind) { return can_read(kind); }

Result<std::vector<FileItem>> WpdDevice::list_files(ContentType kind, const Ctx& ctx) {
  if (auto walked = scan(ctx); !walked) return std::unexpected(walked.error());
  std::vector<FileItem> out;
  // Folders are in the node list too and must be left out here. The object id goes into the item,
  // where pull takes it to read the data.
  for (const Node& n : *nodes_)
    if (!n.is_folder && model::classify(n.path) == kind) out.push_back(FileItem{n.path, n.id, n.size});
  return out;
}

Result<void> WpdDevice::pull(ContentType, const FileItem& item, const std::filesystem::path& dest, const Ctx& ctx) {
  std::error_code ec;
  // A bare file name has no parent to create. The error-code overload reports a failure in ec
  // instead of throwing.
  if (dest.has_parent_path()) std::filesystem::create_directories(dest.parent_path(), ec);
  if (ec) return file_error(ec);
  auto session = open_device(manager_, info_.id);
  if (!session) return std::unexpected(session.error());
  Opened dev{std::move(*session)};
  auto out = platform::File::open(dest, platform::OpenMode::Write);
  if (!out) return file_error(out.error());

  auto stream = dev->read_resource(item.path);
  if (!stream)
    return model::fail(fmt::format("Datei lässt sich nicht lesen: {}", failure_text(stream.error())),
                       kind_of(stream.error()));
  // The call can succeed and still hand back no stream, which has to be caught before the
  // dereference below.
  if (!*stream) return model::fail("Datei lässt sich nicht lesen");

  std::vector<std::byte> buf(buffer_size((*stream)->optimal_size()));
  while (true) {
    // Checked before every block, so a cancel takes effect after at most one buffer of data.
    if (ctx.canceled()) return model::canceled();
    auto got = (*stream)->read(buf);
    if (!got) return model::fail(fmt::format("Lesefehler: {}", hresult(got.error().code)), kind_of(got.error()));
    if (*got == 0) break;
    if (auto why = out->write(buf.data(), *got)) return file_error(why);
  }
  if (auto why = out->close()) return file_error(why);  // some file systems report a full disk only here
  return {};
}

Result<void> WpdDevice::push(ContentType, const FileItem& item, const std::filesystem::path& src, const Ctx& ctx) {
  // The walk must come first: it supplies the storage id and the folder ids used below.
  if (auto walked = scan(ctx); !walked) return std::unexpected(walked.error());
  if (storage_id_.empty()) return model::fail(std::string(NO_STORAGE));

  // A relative path from another device must not reach outside the folder it names.
  auto parts = model::relative_parts(item.rel);
  if (!parts) return std::unexpected(std::move(parts.error()));
  const std::string file_name(parts->back());
  // Everything but the last part is a folder: "DCIM/Camera/a.jpg" gives the segments "DCIM" and
  // "Camera" and the file name "a.jpg".
  const std::vector<std::string> segments(parts->begin(), parts->end() - 1);

  auto session = open_device(manager_, info_.id);
  if (!session) return std::unexpected(session.error());
  Opened dev{std::move(*session)};

  // Descends from the storage root one segment at a time, with parent holding the id of the
  // deepest folder reached. For "DCIM/Camera" the keys looked up are "dcim" and then
  // "dcim/camera"; a missing folder is created under the current parent.
  std::string parent = storage_id_;
  std::string running;
  for (const std::string& segment : segments) {
    running = running.empty() ? segment : running + "/" + segment;
    const std::string key = model::lower(running);
    if (auto it = folder_ids_.find(key); it != folder_ids_.end() && !it->second.empty()) {
      parent = it->second;
      continue;
    }
    auto made = dev->create_folder(parent, segment);
    if (!made)
      return model::fail(fmt::format("Ordner {} lässt sich nicht anlegen: {}", segment, failure_text(made.error())),
                         kind_of(made.error()));
    // Without an id the next file would land in no folder at all; nothing is cached, so the next push retries.
    if (made->empty())
      return model::fail(fmt::format("Ordner {} lässt sich nicht anlegen: {}", segment,
                                     "Das Gerät hat keine Kennung für den Ordner gemeldet."));
    // Remembered so that later files for this folder reuse it instead of creating it again.
    folder_ids_[key] = *made;
    parent = *made;
  }

  auto in = platform::File::open(src, platform::OpenMode::Read);
  if (!in) return file_error(in.error());
  auto size = in->size();
  if (!size) return file_error(size.error());
  // The new object is announced with its full length, so the size must be known before any data is
  // sent.
  const std::uint64_t length = *size;

  const WpdKind kind = wpd_kind_for(file_name);
  auto created = dev->create_object(portable::NewObject{parent, file_name, length, kind.content_type, kind.format});
  if (!created)
    return model::fail(fmt::format("Datei lässt sich nicht anlegen: {}", failure_text(created.error())),
                       kind_of(created.error()));
  if (!*created) return model::fail("Datei lässt sich nicht anlegen");
  portable::WriteStream& stream = **created;

  std::vector<std::byte> buf(buffer_size(stream.optimal_size()));
  // Nothing has been written yet, but the object was already requested, so it is reverted as in
  // the later cancel.
  if (ctx.canceled()) {
    stream.revert();
    return model::canceled();
  }
  while (true) {
    auto got = in->read(buf.data(), buf.size());
    if (!got) return file_error(got.error());  // the stream is dropped uncommitted
    const std::size_t n = *got;
    // The end of the source is the only place that commits. An empty file gets here on the first
    // read and is committed without a write.
    if (n == 0) {
      if (auto done = stream.commit(); !done)
        return model::fail(fmt::format("Datei lässt sich nicht abschließen: {}", failure_text(done.error())),
                           kind_of(done.error()));
      return {};
    }
    auto wrote = stream.write(std::span<const std::byte>(buf.data(), n));
    // A short write counts as a failure, because continuing with the next block would leave a gap
    // in the file. It carries no error code of its own, hence the 0 in the message.
    if (!wrote || *wrote < n) {
      stream.revert();
      if (!wrote) return model::fail(fmt::format("Schreibfehler: {}", hresult(wrote.error().code)), kind_of(wrote.error()));
      return model::fail(fmt::format("Schreibfehler: {}", hresult(0)));
    }
    if (ctx.canceled()) {
      stream.revert();
      return model::canceled();
    }
  }
}

Result<Records> WpdDevice::read_records(ContentType kind, const Ctx&) { return Records::empty(kind); }

// Reports the note and the number of records given instead of failing.
Result<WriteReport> WpdDevice::write_records(const Records& records, const Ctx&) {
  return WriteReport{std::string(RECORDS_NOTE), 0, records.len()};
}

}  // namespace velunor::devices::wpd
