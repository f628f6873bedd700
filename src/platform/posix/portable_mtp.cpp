// Portable devices over libmtp. An MTP device takes one session at a time and opening one is
// slow, so each attached device keeps one libmtp connection for the process, and every call on
// it holds that device's lock. Sessions are light handles on the shared connection.
#include <fcntl.h>
#include <libmtp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <filesystem>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "platform/portable.hpp"

namespace velunor::platform::portable {
namespace {

// The WPD device interface class, so that the ids read like those of the Windows device manager.
constexpr std::string_view WPD_INTERFACE = "{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
// Stands in Ref::object for a storage itself and is passed to libmtp as the parent when a
// storage's top level is listed or gets a new folder.
constexpr std::uint32_t ROOT = LIBMTP_FILES_AND_FOLDERS_ROOT;
// Reported when nothing more exact is at hand: an error stack without entries, or a temporary
// folder that cannot be had.
constexpr std::uint32_t CODE_FAIL = 0x80004005;

// The manager's map, sessions and streams share this by shared_ptr, so a stream keeps the
// connection alive after its session is gone. MtpManager::conn creates it without a connection and
// fills dev and partial_reads later under m. The same mutex guards meta and the libmtp calls made
// on dev.
struct Conn {
  std::mutex m;
  // A copy of its own, because the manager replaces its table of raw devices on each successful
  // listing while opening needs a pointer to this data.
  LIBMTP_raw_device_t raw{};
  LIBMTP_mtpdevice_t* dev = nullptr;
  bool partial_reads = false;
  std::map<std::uint32_t, ObjectValues> meta;  // learnt from listings, so a walk needs no call per object

  // dev is still null here if opening the device never succeeded.
  ~Conn() {
    if (dev) LIBMTP_Release_Device(dev);
  }
};

// Walks the whole stack: the last entry with a text gives the message, the last entry gives the
// code, and a cause stays set even if later entries carry none. STORAGE_FULL with "full" followed
// by a general error without text thus yields "full", the general code and Cause::StorageFull. The
// stack is cleared afterwards so that the next failure does not report these entries again.
// Callers hold the device's lock.
Failure failure_from_stack(LIBMTP_mtpdevice_t* dev, std::string_view fallback) {
  Failure f{std::string(fallback), CODE_FAIL};
  for (LIBMTP_error_t* e = dev ? LIBMTP_Get_Errorstack(dev) : nullptr; e; e = e->next) {
    if (e->error_text && *e->error_text) f.message = e->error_text;
    f.code = static_cast<std::uint32_t>(e->errornumber);
    if (e->errornumber == LIBMTP_ERROR_STORAGE_FULL) f.cause = Failure::Cause::StorageFull;
    if (e->errornumber == LIBMTP_ERROR_USB_LAYER || e->errornumber == LIBMTP_ERROR_NO_DEVICE_ATTACHED)
      f.cause = Failure::Cause::Disconnected;
  }
  if (dev) LIBMTP_Clear_Errorstack(dev);
  return f;
}

// The code is the plain errno value. Callers pass errno straight after the failing call, before
// another call can change it.
Failure system_failure(int err) {
  return Failure{std::error_code(err, std::generic_category()).message(), static_cast<std::uint32_t>(err)};
}

ContentType content_of(LIBMTP_filetype_t t) {
  if (t == LIBMTP_FILETYPE_FOLDER) return ContentType::Folder;
  if (LIBMTP_FILETYPE_IS_IMAGE(t)) return ContentType::Image;
  if (LIBMTP_FILETYPE_IS_VIDEO(t)) return ContentType::Video;
  if (LIBMTP_FILETYPE_IS_AUDIO(t)) return ContentType::Audio;
  return ContentType::GenericFile;
}

// Unspecified leaves the switch and is sent as an unknown type. Without a default label, compilers
// can warn when a new format is not handled here.
LIBMTP_filetype_t filetype_of(ObjectFormat f) {
  switch (f) {
    case ObjectFormat::Exif: return LIBMTP_FILETYPE_JPEG;
    case ObjectFormat::Png: return LIBMTP_FILETYPE_PNG;
    case ObjectFormat::Mp4: return LIBMTP_FILETYPE_MP4;
    case ObjectFormat::Mp3: return LIBMTP_FILETYPE_MP3;
    case ObjectFormat::Unspecified: break;
  }
  return LIBMTP_FILETYPE_UNKNOWN;
}

// Copies what it needs, so the caller may destroy the libmtp record right afterwards. A folder
// gets no size, and a record without a file name leaves both names unset.
ObjectValues values_of(const LIBMTP_file_t& f) {
  ObjectValues v;
  if (f.filename) v.original_file_name = v.name = std::string(f.filename);
  if (f.filetype != LIBMTP_FILETYPE_FOLDER) v.size = f.filesize;
  v.content_type = content_of(f.filetype);
  return v;
}

// Object ids: "s:<storage>" for a storage, "o:<storage>:<object>" for anything below one.
struct Ref {
  // Tells the two id forms apart: "s:65537" becomes {true, 65537, ROOT} and "o:65537:42" becomes
  // {false, 65537, 42}. Callers check this before using object as the number of a real object.
  bool storage = false;
  std::uint32_t storage_id = 0, object = 0;
};

// Accepts decimal digits only, and the whole text must be used up. An empty text, "12a", "-1" and
// "4294967296" (one above the 32-bit range) all give nullopt.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Does not treat DEVICE_OBJECT_ID specially, so children and values test for it first. Surplus
// parts are refused: in "o:1:2:3" the text after the first colon is "2:3", which number rejects.
std::optional<Ref> parse(std::string_view id) {
  if (id.starts_with("s:")) {
    auto s = number(id.substr(2));
    if (!s) return std::nullopt;
    return Ref{true, *s, ROOT};
  }
  if (id.starts_with("o:")) {
    id.remove_prefix(2);
    const std::size_t colon = id.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto s = number(id.substr(0, colon)), o = number(id.substr(colon + 1));
    if (!s || !o) return std::nullopt;
    return Ref{false, *s, *o};
  }
  return std::nullopt;
}

// Used for malformed ids, for ids of the wrong kind, and for storages that are not in the device's
// current list.
const Failure BAD_ID{"Unbekannte Objektkennung.", 0x80070057};

// A private temporary file, gone from the folder at once; closed with the object.
struct TempFile {
  int fd = -1;
  TempFile() = default;
  // The source is left with -1, so the descriptor is closed by exactly one object.
  TempFile(TempFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
  }
  Status<void> make() {
    auto dir = temp_dir();
    if (!dir) return std::unexpected(Failure{dir.error(), CODE_FAIL});
    // mkstemp writes the chosen name over the X characters, so it needs a writable buffer, and
    // unlink then finds the real name in the same string.
    std::string pattern = (*dir / "Velunor-mtp-XXXXXX").string();
    fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(system_failure(errno));
    ::unlink(pattern.c_str());
    return {};
  }
};

// Fetches one range per read and takes the device's lock only for that range, so other calls on
// the device can run between two reads. The size is fixed when the stream is opened and marks the
// end.
class PartialRead final : public ReadStream {
 public:
  PartialRead(std::shared_ptr<Conn> c, std::uint32_t object, std::uint64_t size)
      : c_(std::move(c)), object_(object), size_(size) {}
  std::uint32_t optimal_size() const override { return 1 << 20; }
  Status<std::size_t> read(std::span<std::byte> buf) override {
    if (pos_ >= size_ || buf.empty()) return 0;
    // Limited by the buffer, by the bytes left and by 16 MiB, which also keeps the cast to 32 bits
    // lossless. With a 20 MiB object and a 32 MiB buffer, the first read asks for 16 MiB and the
    // second for 4 MiB.
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>({std::uint64_t{buf.size()}, size_ - pos_, std::uint64_t{1} << 24}));
    std::lock_guard lock(c_->m);
    unsigned char* data = nullptr;
    unsigned int got = 0;
    if (LIBMTP_GetPartialObject(c_->dev, object_, pos_, want, &data, &got) != 0) {
      std::free(data);
      return std::unexpected(failure_from_stack(c_->dev, "Lesen vom Gerät fehlgeschlagen."));
    }
    // Keeps the copy inside buf even if the device reports more bytes than were asked for.
    got = std::min<unsigned int>(got, want);
    std::memcpy(buf.data(), data, got);
    std::free(data);
    pos_ += got;
    if (got == 0) pos_ = size_;  // a device that gives nothing more has nothing more
    return got;
  }

 private:
  std::shared_ptr<Conn> c_;
  std::uint32_t object_;
  std::uint64_t size_, pos_ = 0;
};

// Devices without partial reads hand over whole files: the file goes to a private temporary file first.
class SpooledRead final : public ReadStream {
 public:
  // Takes a file that is already filled and rewound. Reading needs no device lock because the data
  // is local by then.
  explicit SpooledRead(TempFile file) : file_(std::move(file)) {}
  std::uint32_t optimal_size() const override { return 1 << 20; }
  Status<std::size_t> read(std::span<std::byte> buf) override {
    const ssize_t n = ::read(file_.fd, buf.data(), buf.size());
    if (n < 0) return std::unexpected(system_failure(errno));
    return static_cast<std::size_t>(n);
  }

 private:
  TempFile file_;
};

// MTP sends an object's data in one transaction announced with its size, so the data is gathered
// in a private temporary file and sent on commit. A send that fails part-way is cancelled and
// whatever object it left is deleted.
class SpooledWrite final : public WriteStream {
 public:
  SpooledWrite(std::shared_ptr<Conn> c, TempFile file, Ref parent, NewObject object)
      : c_(std::move(c)), file_(std::move(file)), parent_(parent), object_(std::move(object)) {}
  std::uint32_t optimal_size() const override { return 1 << 20; }
  // Touches only the temporary file, so a slow producer does not block the device. The loop is
  // needed because the system may take fewer bytes than offered.
  Status<std::size_t> write(std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(file_.fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_failure(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    written_ += done;
    return done;
  }
  Status<void> commit() override {
    // Checked before the device is involved, because the announced size goes into the transaction
    // and must match what the file delivers.
    if (written_ != object_.size)
      return std::unexpected(Failure{"Die Datenmenge passt nicht zur angekündigten Größe.", 0x80070018});
    // Writing left the file position at the end, and the send reads from the current position.
    if (::lseek(file_.fd, 0, SEEK_SET) < 0) return std::unexpected(system_failure(errno));
    LIBMTP_file_t* f = LIBMTP_new_file_t();
    // LIBMTP_destroy_file_t releases the name with free, so it must come from malloc, as strdup's
    // result does.
    f->filename = ::strdup(object_.name.c_str());
    f->filesize = object_.size;
    f->filetype = filetype_of(object_.format);
    f->parent_id = parent_.storage ? 0 : parent_.object;  // sending takes 0 for the storage's root
    f->storage_id = parent_.storage_id;
    std::lock_guard lock(c_->m);
    const int rc = LIBMTP_Send_File_From_File_Descriptor(c_->dev, file_.fd, f, nullptr, nullptr);
    Status<void> result;
    if (rc != 0) {
      // The failure is taken from the stack before the clean-up, since deleting the partial object
      // can add errors of its own; those are cleared below and do not hide the first cause. An
      // item_id of 0 means that there is no object to delete.
      result = std::unexpected(failure_from_stack(c_->dev, "Senden zum Gerät fehlgeschlagen."));
      if (f->item_id != 0) LIBMTP_Delete_Object(c_->dev, f->item_id);
      LIBMTP_Clear_Errorstack(c_->dev);
    }
    LIBMTP_destroy_file_t(f);
    return result;
  }
  void revert() override {}  // nothing has reached the device before commit

 private:
  std::shared_ptr<Conn> c_;
  TempFile file_;
  Ref parent_;
  NewObject object_;
  std::uint64_t written_ = 0;
};

class MtpSession final : public Session {
 public:
  explicit MtpSession(std::shared_ptr<Conn> c) : c_(std::move(c)) {}

  // For the device itself the result is its storages, otherwise the direct children of a storage
  // or folder. Nothing is walked recursively; callers descend with the ids returned here.
  Status<std::vector<std::string>> children(const std::string& id) override {
    std::lock_guard lock(c_->m);
    std::vector<std::string> out;
    if (id == DEVICE_OBJECT_ID) {
      // Refills dev->storage, the list that values and storage_values search.
      if (LIBMTP_Get_Storage(c_->dev, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0)
        return std::unexpected(failure_from_stack(c_->dev, "Speicher des Geräts lassen sich nicht lesen."));
      for (auto* s = c_->dev->storage; s; s = s->next) out.push_back(fmt::format("s:{}", s->id));
      return out;
    }
    auto ref = parse(id);
    if (!ref) return std::unexpected(BAD_ID);
    // A null list means either an empty folder or an error. With the stack emptied first, an entry
    // found after the call shows that it was this listing that failed; an empty folder returns an
    // empty vector.
    LIBMTP_Clear_Errorstack(c_->dev);
    LIBMTP_file_t* list = LIBMTP_Get_Files_And_Folders(c_->dev, ref->storage_id, ref->storage ? ROOT : ref->object);
    if (!list && LIBMTP_Get_Errorstack(c_->dev))
      return std::unexpected(failure_from_stack(c_->dev, "Ordner lässt sich nicht lesen."));
    while (list) {
      // Read before the node is destroyed, since the link goes with it.
      LIBMTP_file_t* next = list->next;
      out.push_back(fmt::format("o:{}:{}", list->storage_id, list->item_id));
      c_->meta[list->item_id] = values_of(*list);
      LIBMTP_destroy_file_t(list);
      list = next;
    }
    return out;
  }

  // Answers from the nearest source: fixed values for the device, dev->storage for a storage, meta
  // for an object listed before, and only then a query to the device. An object's values from meta
  // are therefore as old as its last listing.
  Status<ObjectValues> values(const std::string& id) override {
    std::lock_guard lock(c_->m);
    if (id == DEVICE_OBJECT_ID) return ObjectValues{std::nullopt, "DEVICE", std::nullopt, ContentType::FunctionalObject};
    auto ref = parse(id);
    if (!ref) return std::unexpected(BAD_ID);
    if (ref->storage) {
      for (auto* s = c_->dev->storage; s; s = s->next)
        if (s->id == ref->storage_id) {
          ObjectValues v;
          if (s->StorageDescription) v.name = std::string(s->StorageDescription);
          v.content_type = ContentType::FunctionalObject;
          return v;
        }
      return std::unexpected(BAD_ID);
    }
    if (auto it = c_->meta.find(ref->object); it != c_->meta.end()) return it->second;
    LIBMTP_file_t* f = LIBMTP_Get_Filemetadata(c_->dev, ref->object);
    if (!f) return std::unexpected(failure_from_stack(c_->dev, "Eigenschaften lassen sich nicht lesen."));
    ObjectValues v = values_of(*f);
    LIBMTP_destroy_file_t(f);
    return v;
  }

  Status<std::string> model() override {
    std::lock_guard lock(c_->m);
    char* m = LIBMTP_Get_Modelname(c_->dev);
    if (!m) return std::unexpected(failure_from_stack(c_->dev, "Modell unbekannt."));
    std::string out(m);
    // libmtp hands over a string that the caller must free, hence the copy first.
    std::free(m);
    return out;
  }

  Status<StorageValues> storage_values(const std::string& id) override {
    std::lock_guard lock(c_->m);
    auto ref = parse(id);
    if (!ref || !ref->storage) return std::unexpected(BAD_ID);
    for (auto* s = c_->dev->storage; s; s = s->next)
      if (s->id == ref->storage_id) return StorageValues{s->MaxCapacity, s->FreeSpaceInBytes};
    return std::unexpected(BAD_ID);
  }

  // Chooses the stream by what the device can do: ranges on demand, or the whole object copied to
  // a temporary file before this returns. In the second case the device's lock is held for the
  // whole transfer, so other calls on the device wait for it.
  Status<std::unique_ptr<ReadStream>> read_resource(const std::string& id) override {
    auto ref = parse(id);
    if (!ref || ref->storage) return std::unexpected(BAD_ID);
    std::unique_lock lock(c_->m);
    if (c_->partial_reads) {
      // The size is asked from the device rather than taken from meta, because PartialRead stops
      // at exactly this many bytes.
      LIBMTP_file_t* f = LIBMTP_Get_Filemetadata(c_->dev, ref->object);
      if (!f) return std::unexpected(failure_from_stack(c_->dev, "Datei nicht gefunden."));
      const std::uint64_t size = f->filesize;
      LIBMTP_destroy_file_t(f);
      return std::make_unique<PartialRead>(c_, ref->object, size);
    }
    TempFile file;
    if (auto made = file.make(); !made) return std::unexpected(made.error());
    if (LIBMTP_Get_File_To_File_Descriptor(c_->dev, ref->object, file.fd, nullptr, nullptr) != 0)
      return std::unexpected(failure_from_stack(c_->dev, "Lesen vom Gerät fehlgeschlagen."));
    // The transfer left the position at the end; without this the first read would report the end
    // of the file.
    if (::lseek(file.fd, 0, SEEK_SET) < 0) return std::unexpected(system_failure(errno));
    return std::make_unique<SpooledRead>(std::move(file));
  }

  Status<std::string> create_folder(const std::string& parent_id, const std::string& name) override {
    auto ref = parse(parent_id);
    if (!ref) return std::unexpected(BAD_ID);
    std::lock_guard lock(c_->m);
    std::string copy = name;  // libmtp may adjust the name it is given
    // Folders take ROOT for a storage's root, files (on send) take 0.
    const std::uint32_t made =
        LIBMTP_Create_Folder(c_->dev, copy.data(), ref->storage ? ROOT : ref->object, ref->storage_id);
    // libmtp returns the new folder's id, with 0 meaning failure.
    if (made == 0) return std::unexpected(failure_from_stack(c_->dev, "Ordner lässt sich nicht anlegen."));
    return fmt::format("o:{}:{}", ref->storage_id, made);
  }

  // Does not contact the device and so needs no lock; the object appears there only with commit.
  // The parent id is parsed here, so that a malformed one fails before any data is gathered.
  Status<std::unique_ptr<WriteStream>> create_object(const NewObject& object) override {
    auto ref = parse(object.parent_id);
    if (!ref) return std::unexpected(BAD_ID);
    TempFile file;
    if (auto made = file.make(); !made) return std::unexpected(made.error());
    return std::make_unique<SpooledWrite>(c_, std::move(file), *ref, object);
  }

  void close() override {}  // the connection stays for the next session

 private:
  std::shared_ptr<Conn> c_;
};

std::string device_id_of(const LIBMTP_raw_device_t& raw) {
  return fmt::format("\\\\?\\usb#vid_{:04x}&pid_{:04x}#mtp&{}&{}#{}", raw.device_entry.vendor_id,
                     raw.device_entry.product_id, raw.bus_location, raw.devnum, WPD_INTERFACE);
}

// A file that is missing or unreadable gives an empty line, which number turns into nullopt.
std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB serial of the device at bus/devnum, from sysfs.
std::optional<std::string> usb_serial(std::uint32_t bus, std::uint32_t devnum) {
  // With an error code the iterator does not throw: if the folder cannot be opened, the loop does
  // not run and the result is nullopt.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
    const std::string dir = entry.path().string();
    // Entries without these files, such as those of USB interfaces, compare unequal because an
    // empty optional never equals a number.
    if (number(read_line(dir + "/busnum")) == bus && number(read_line(dir + "/devnum")) == devnum) {
      std::string serial = read_line(dir + "/serial");
      if (serial.empty()) return std::nullopt;
      return serial;
    }
  }
  return std::nullopt;
}

// m_ guards raw_, the devices of the last successful listing, and conns_, the connections by
// device id. It is not held while a Conn's own mutex is taken or a device is opened, so one slow
// device does not hold up the others.
class MtpManager final : public Manager {
 public:
  Status<std::vector<std::string>> devices() override {
    std::call_once(init_, [] { LIBMTP_Init(); });
    LIBMTP_raw_device_t* raw = nullptr;
    int count = 0;
    const LIBMTP_error_number_t rc = LIBMTP_Detect_Raw_Devices(&raw, &count);
    std::vector<std::string> out;
    std::map<std::string, LIBMTP_raw_device_t> seen;
    if (rc == LIBMTP_ERROR_NONE)
      for (int i = 0; i < count; ++i) {
        out.push_back(device_id_of(raw[i]));
        seen.emplace(out.back(), raw[i]);
      }
    std::free(raw);
    // No attached device is a normal, empty listing. Other errors return here, before raw_ and
    // conns_ are touched, so the previous listing stays in force.
    if (rc != LIBMTP_ERROR_NONE && rc != LIBMTP_ERROR_NO_DEVICE_ATTACHED)
      return std::unexpected(Failure{"MTP-Geräte lassen sich nicht auflisten.", static_cast<std::uint32_t>(rc)});
    std::lock_guard lock(m_);
    // Done under the lock that conn holds while it copies pointers out of conns_. A use count of 1
    // seen below therefore means that only the map holds the connection, and nobody can take a new
    // copy meanwhile.
    raw_ = std::move(seen);
    // Connections of devices that went away are dropped once no session uses them.
    std::erase_if(conns_, [&](const auto& kv) { return !raw_.contains(kv.first) && kv.second.use_count() == 1; });
    return out;
  }

  Status<std::string> friendly_name(const std::string& device_id) override {
    // Opens the device if it is not connected yet; the connection then stays for later calls.
    auto c = conn(device_id);
    if (!c) return std::unexpected(c.error());
    std::lock_guard lock((*c)->m);
    char* name = LIBMTP_Get_Friendlyname((*c)->dev);
    if (!name) return std::unexpected(failure_from_stack((*c)->dev, "Gerätename unbekannt."));
    std::string out(name);
    std::free(name);
    return out;
  }

  // Takes bus and device number from the last part and puts the serial in its place:
  // USB\VID_1234&PID_0ABC\MTP&1&7 with the serial A1 becomes USB\VID_1234&PID_0ABC\A1.
  Status<std::string> parent_instance_id(const std::string& instance_id) override {
    // USB\VID_xxxx&PID_xxxx\MTP&<bus>&<devnum>: the parent is the USB device named by its serial.
    const std::size_t cut = instance_id.rfind('\\');
    const std::string_view tail = std::string_view(instance_id).substr(cut == std::string::npos ? 0 : cut + 1);
    if (cut == std::string::npos || !tail.starts_with("MTP&")) return std::unexpected(BAD_ID);
    const std::string_view rest = tail.substr(4);
    const std::size_t amp = rest.find('&');
    // Without a second & there is no device number, so dev is nullopt and the id is refused.
    auto bus = number(rest.substr(0, amp)), dev = amp == std::string_view::npos ? std::nullopt : number(rest.substr(amp + 1));
    if (!bus || !dev) return std::unexpected(BAD_ID);
    auto serial = usb_serial(*bus, *dev);
    if (!serial) return std::unexpected(Failure{"Keine Seriennummer.", 0x0000000D});
    return instance_id.substr(0, cut) + "\\" + *serial;
  }

  Status<std::unique_ptr<Session>> open(const std::string& device_id, std::string_view) override {
    // libmtp has no client name to pass; the device sees the computer's MTP initiator.
    auto c = conn(device_id);
    if (!c) return std::unexpected(c.error());
    return std::make_unique<MtpSession>(std::move(*c));
  }

 private:
  // Finds or creates the entry under m_, then opens the device under that entry's own lock.
  // Threads asking for the same device get the same Conn: the first one opens it, the others wait
  // and find dev set.
  Status<std::shared_ptr<Conn>> conn(const std::string& device_id) {
    bool known;
    {
      std::lock_guard lock(m_);
      known = raw_.contains(device_id);
    }
    // Must run without m_, which devices locks itself. Its result can be ignored, because the
    // lookup below decides whether the device is there.
    if (!known) (void)devices();  // a step that runs before any listing in this process
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lock(m_);
      auto raw = raw_.find(device_id);
      if (raw == raw_.end()) return std::unexpected(Failure{"Das Gerät ist nicht angeschlossen.", 0x8007048F,
                                                            Failure::Cause::Disconnected});
      auto& slot = conns_[device_id];
      if (!slot) {
        slot = std::make_shared<Conn>();
        slot->raw = raw->second;
      }
      c = slot;
    }
    std::lock_guard lock(c->m);  // opening is slow: only this device waits for it
    if (!c->dev) {
      c->dev = LIBMTP_Open_Raw_Device_Uncached(&c->raw);
      // The entry stays in conns_ with dev null, so a later call tries to open it again.
      if (!c->dev)
        return std::unexpected(
            Failure{"Das Gerät lässt sich nicht verbinden; es ist vielleicht von einem anderen Programm belegt.",
                    static_cast<std::uint32_t>(LIBMTP_ERROR_CONNECTING)});
      // Asked once per connection; read_resource uses it to choose between its two kinds of
      // stream.
      c->partial_reads = LIBMTP_Check_Capability(c->dev, LIBMTP_DEVICECAP_GetPartialObject) != 0;
    }
    return c;
  }

  std::once_flag init_;
  std::mutex m_;
  std::map<std::string, LIBMTP_raw_device_t> raw_;
  std::map<std::string, std::shared_ptr<Conn>> conns_;
};

}  // namespace

// Created on the first call, which C++ makes thread-safe for local statics. One manager per
// process is what lets all callers share the same connections.
Manager& system() {
  static MtpManager manager;
  return manager;
}

}  // namespace velunor::platform::portable
