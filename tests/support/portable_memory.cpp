/*
 * Plays portable devices from memory. A device is a flat map of objects by id, and the parent and
 * kids fields of those objects form the tree. The manager builds devices and opens sessions; a
 * session finds objects by id and hands out streams. Sessions and streams refer to the manager's
 * own data, so the device must stay in place while they are in use. Failures a test has set are
 * returned by the matching call, and written bytes become an object only at commit.
 */
#include "support/portable_memory.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace velunor::platform::portable {
namespace {

const Failure NOT_FOUND{"Element nicht gefunden.", 0x80070490};

// Ids are numbered per device, so "o1" may exist on two devices. An unknown parent makes at()
// throw, which is why create_folder and commit check the parent first.
MemoryObject& insert(MemoryDevice& dev, const std::string& parent, MemoryObject obj) {
  obj.id = fmt::format("o{}", dev.next_id++);
  obj.parent = parent;
  dev.objects.at(parent).kids.push_back(obj.id);
  // std::move is only a cast here: the key is copied from obj.id before the object itself is moved
  // into the map.
  auto [it, _] = dev.objects.emplace(obj.id, std::move(obj));
  return it->second;
}

class MemoryRead final : public ReadStream {
 public:
  explicit MemoryRead(const MemoryObject& obj) : obj_(obj) {}
  std::uint32_t optimal_size() const override { return obj_.optimal_size.value_or(262144); }
  Status<std::size_t> read(std::span<std::byte> buf) override {
    // With 8 bytes of data, read_fails_after 5 and a buffer of 4, reads give 4, then 1, then this
    // failure. A limit beyond the end of the data is not reached, and reads there end with 0 as
    // usual.
    if (obj_.read_fails_after && pos_ >= *obj_.read_fails_after) return std::unexpected(Failure{"", 0x8007001F});
    std::size_t n = std::min(buf.size(), obj_.data.size() - pos_);
    // Cuts the read at the limit, so that exactly that many bytes arrive before the failure.
    if (obj_.read_fails_after) n = std::min(n, *obj_.read_fails_after - pos_);
    std::memcpy(buf.data(), obj_.data.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const MemoryObject& obj_;
  std::size_t pos_ = 0;
};

class MemoryWrite final : public WriteStream {
 public:
  MemoryWrite(MemoryDevice& dev, NewObject object) : dev_(dev), object_(std::move(object)) {}
  ~MemoryWrite() override {
    // done_ is set by commit and revert, so this counts only streams dropped without either.
    if (!done_) ++dev_.reverts;  // abandoned: nothing stored
  }
  std::uint32_t optimal_size() const override { return 1 << 20; }
  Status<std::size_t> write(std::span<const std::byte> data) override {
    std::size_t n = data.size();
    // The limit applies to this stream's own bytes: with capacity 10 and 8 already held, a write
    // of 4 takes 2 and the next takes 0. The inner min keeps the subtraction from wrapping if the
    // capacity is set below what is already held.
    if (dev_.write_capacity) n = std::min(n, *dev_.write_capacity - std::min(*dev_.write_capacity, data_.size()));
    data_.append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }
  Status<void> commit() override {
    // Set before the checks: a commit that fails has still ended the stream, and neither revert
    // nor the destructor then counts it as reverted.
    done_ = true;
    if (dev_.commit_fail) return std::unexpected(*dev_.commit_fail);
    // The parent is looked up only now, because create_object does not check it and the folder may
    // have gone in the meantime.
    if (!dev_.objects.contains(object_.parent_id)) return std::unexpected(NOT_FOUND);
    MemoryObject obj;
    obj.values.name = object_.name;
    obj.values.original_file_name = object_.name;
    // The size announced at create_object, not the number of bytes that arrived, so the two can
    // differ after a short write.
    obj.values.size = object_.size;
    obj.values.content_type = object_.content_type;
    obj.format = object_.format;
    obj.data = std::move(data_);
    insert(dev_, object_.parent_id, std::move(obj));
    ++dev_.commits;
    return {};
  }
  void revert() override {
    if (!done_) ++dev_.reverts;
    // Keeps the destructor, or a second revert, from counting the same stream again.
    done_ = true;
  }

 private:
  MemoryDevice& dev_;
  NewObject object_;
  std::string data_;
  bool done_ = false;
};

class MemorySession final : public Session {
 public:
  explicit MemorySession(MemoryDevice& dev) : dev_(dev) { ++dev_.open_sessions; }
  ~MemorySession() override { close(); }

  Status<std::vector<std::string>> children(const std::string& id) override {
    auto* obj = get(id);
    if (!obj) return std::unexpected(NOT_FOUND);
    // An unknown id is reported before the failure set on an object, since that failure is stored
    // in the object.
    if (obj->children_fail) return std::unexpected(*obj->children_fail);
    return obj->kids;
  }
  Status<ObjectValues> values(const std::string& id) override {
    auto* obj = get(id);
    if (!obj) return std::unexpected(NOT_FOUND);
    if (obj->values_fail) return std::unexpected(*obj->values_fail);
    return obj->values;
  }
  Status<std::string> model() override {
    if (!dev_.model) return std::unexpected(Failure{"", 0x80070032});
    return *dev_.model;
  }
  Status<StorageValues> storage_values(const std::string& id) override {
    auto* obj = get(id);
    if (!obj) return std::unexpected(NOT_FOUND);
    if (obj->storage_fail) return std::unexpected(*obj->storage_fail);
    return obj->storage;
  }
  Status<std::unique_ptr<ReadStream>> read_resource(const std::string& id) override {
    auto* obj = get(id);
    if (!obj) return std::unexpected(NOT_FOUND);
    if (obj->read_fail) return std::unexpected(*obj->read_fail);
    // A success that holds a null pointer: callers have to check the pointer as well as the
    // status.
    if (obj->no_stream) return std::unique_ptr<ReadStream>();
    return std::make_unique<MemoryRead>(*obj);
  }
  Status<std::string> create_folder(const std::string& parent, const std::string& name) override {
    // The failure set on the device comes before the parent check, so it shows even for an unknown
    // parent.
    if (dev_.create_folder_fail) return std::unexpected(*dev_.create_folder_fail);
    if (!get(parent)) return std::unexpected(NOT_FOUND);
    MemoryObject obj;
    obj.values.name = name;
    obj.values.original_file_name = name;
    obj.values.content_type = ContentType::Folder;
    ++dev_.folders_created;
    std::string id = insert(dev_, parent, std::move(obj)).id;
    // The folder is stored and counted all the same; only the returned id is empty, and the caller
    // has to find the folder by listing the parent.
    return dev_.folder_without_id ? std::string() : id;
  }
  Status<std::unique_ptr<WriteStream>> create_object(const NewObject& object) override {
    if (dev_.create_object_fail) return std::unexpected(*dev_.create_object_fail);
    if (dev_.no_write_stream) return std::unique_ptr<WriteStream>();
    return std::make_unique<MemoryWrite>(dev_, object);
  }
  void close() override {
    // An explicit close followed by the destructor must count once, or open_sessions would fall
    // too far.
    if (closed_) return;
    closed_ = true;
    ++dev_.closes;
    --dev_.open_sessions;
  }

 private:
  MemoryObject* get(const std::string& id) {
    auto it = dev_.objects.find(id);
    return it == dev_.objects.end() ? nullptr : &it->second;
  }
  MemoryDevice& dev_;
  bool closed_ = false;
};

}  // namespace

MemoryDevice& MemoryManager::add_device(std::string id, std::optional<std::string> friendly_name) {
  MemoryDevice dev;
  dev.id = id;
  dev.friendly_name = std::move(friendly_name);
  dev.model = "Testmodell";
  // The root is put in directly because insert needs an existing parent. Storages hang below its
  // fixed id, and find starts there.
  MemoryObject root;
  root.id = std::string(DEVICE_OBJECT_ID);
  root.values.name = "Gerät";
  root.values.content_type = ContentType::FunctionalObject;
  dev.objects.emplace(root.id, std::move(root));
  // Keeps the order of adding, which is the order devices() reports.
  order_.push_back(id);
  return devices_.insert_or_assign(id, std::move(dev)).first->second;
}

std::string MemoryManager::add_storage(MemoryDevice& dev, std::uint64_t capacity, std::uint64_t free_bytes) {
  MemoryObject obj;
  // Numbered by the root's children so far: the first storage is "Speicher 1", the next "Speicher
  // 2". No original file name is set, so name_of falls back to this name.
  obj.values.name = fmt::format("Speicher {}", dev.objects.at(std::string(DEVICE_OBJECT_ID)).kids.size() + 1);
  obj.values.content_type = ContentType::FunctionalObject;
  obj.storage = StorageValues{capacity, free_bytes};
  return insert(dev, std::string(DEVICE_OBJECT_ID), std::move(obj)).id;
}

std::string MemoryManager::add_folder(MemoryDevice& dev, const std::string& parent, const std::string& name,
                                      ContentType type) {
  // Builds the tree for a test without touching folders_created or the failures set for
  // create_folder, so those reflect only what sessions do.
  MemoryObject obj;
  obj.values.name = name;
  obj.values.original_file_name = name;
  obj.values.content_type = type;
  return insert(dev, parent, std::move(obj)).id;
}

std::string MemoryManager::add_file(MemoryDevice& dev, const std::string& parent, const std::string& name,
                                    std::string data, ContentType type) {
  MemoryObject obj;
  obj.values.name = name;
  obj.values.original_file_name = name;
  // Must be read before the data is moved away below.
  obj.values.size = data.size();
  obj.values.content_type = type;
  obj.data = std::move(data);
  return insert(dev, parent, std::move(obj)).id;
}

std::string MemoryManager::name_of(const MemoryObject& obj) {
  return obj.values.original_file_name.value_or(obj.values.name.value_or(""));
}

MemoryObject* MemoryManager::find(MemoryDevice& dev, const std::string& names) {
  MemoryObject* at = &dev.objects.at(std::string(DEVICE_OBJECT_ID));
  std::size_t pos = 0;
  // For "Speicher 1/DCIM" the parts are 0 to 10 and 11 to 15; pos then becomes 16, beyond the
  // length of 15, and the loop ends. An empty string still runs once, looking for a child with an
  // empty name, so it does not return the root.
  while (pos <= names.size()) {
    std::size_t end = std::min(names.find('/', pos), names.size());
    const std::string part = names.substr(pos, end - pos);
    MemoryObject* next = nullptr;
    // Either the original file name or the display name may match; among children of the same name
    // the first one added wins.
    for (const auto& kid : at->kids)
      if (name_of(dev.objects.at(kid)) == part || dev.objects.at(kid).values.name == part) {
        next = &dev.objects.at(kid);
        break;
      }
    if (!next) return nullptr;
    at = next;
    pos = end + 1;
  }
  return at;
}

Status<std::vector<std::string>> MemoryManager::devices() {
  if (list_fail) return std::unexpected(*list_fail);
  return order_;
}

Status<std::string> MemoryManager::friendly_name(const std::string& device_id) {
  auto it = devices_.find(device_id);
  if (it == devices_.end() || !it->second.friendly_name) return std::unexpected(NOT_FOUND);
  return *it->second.friendly_name;
}

Status<std::string> MemoryManager::parent_instance_id(const std::string& instance_id) {
  auto it = parents.find(instance_id);
  if (it == parents.end()) return std::unexpected(Failure{"", 0x0000000D});
  return it->second;
}

Status<std::unique_ptr<Session>> MemoryManager::open(const std::string& device_id, std::string_view client_name) {
  // Noted before any check, so a test can see the name even when the open fails; opens counts
  // successful opens only.
  last_client_name = client_name;
  auto it = devices_.find(device_id);
  if (it == devices_.end()) return std::unexpected(NOT_FOUND);
  if (it->second.open_fail) return std::unexpected(*it->second.open_fail);
  ++it->second.opens;
  return std::make_unique<MemorySession>(it->second);
}

}  // namespace velunor::platform::portable
