#pragma once
// An in-memory portable-device service for tests: devices with object trees that tests build and
// inspect, and failures they switch on per call. Not thread-safe; one test thread uses it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/portable.hpp"

namespace velunor::platform::portable {

struct MemoryObject {
  std::string id;
  std::string parent;
  ObjectValues values;
  std::optional<ObjectFormat> format;
  std::string data;
  StorageValues storage;  // for the children of the device object
  std::vector<std::string> kids;

  // Failures of the calls on this object.
  std::optional<Failure> children_fail, values_fail, storage_fail, read_fail;
  bool no_stream = false;                       // read_resource gives no stream
  std::optional<std::size_t> read_fails_after;  // read fails once this many bytes have been read
  std::optional<std::uint32_t> optimal_size;
};

struct MemoryDevice {
  std::string id;
  std::optional<std::string> friendly_name;  // absent: the query fails
  std::optional<std::string> model;          // absent: the query fails
  std::optional<Failure> open_fail, create_folder_fail, create_object_fail, commit_fail;
  bool folder_without_id = false;              // create_folder succeeds but returns no id
  bool no_write_stream = false;                // create_object gives no stream
  std::optional<std::size_t> write_capacity;   // bytes the device takes per object, then short writes
  std::map<std::string, MemoryObject> objects;  // the device object included
  int opens = 0, closes = 0, folders_created = 0, reverts = 0, commits = 0, open_sessions = 0;
  int next_id = 1;
};

class MemoryManager final : public Manager {
 public:
  MemoryDevice& add_device(std::string id, std::optional<std::string> friendly_name = "Testhandy");
  MemoryDevice& device(const std::string& id) { return devices_.at(id); }
  std::string add_storage(MemoryDevice& dev, std::uint64_t capacity, std::uint64_t free_bytes);
  std::string add_folder(MemoryDevice& dev, const std::string& parent, const std::string& name,
                         ContentType type = ContentType::Folder);
  std::string add_file(MemoryDevice& dev, const std::string& parent, const std::string& name, std::string data,
                       ContentType type = ContentType::GenericFile);
  // An object by the names on its way from the device object ("Interner Speicher/DCIM"); null if none.
  MemoryObject* find(MemoryDevice& dev, const std::string& names);
  static std::string name_of(const MemoryObject& obj);

  std::optional<Failure> list_fail;
  std::map<std::string, std::string> parents;  // instance id to the parent's instance id

  Status<std::vector<std::string>> devices() override;
  Status<std::string> friendly_name(const std::string& device_id) override;
  Status<std::string> parent_instance_id(const std::string& instance_id) override;
  Status<std::unique_ptr<Session>> open(const std::string& device_id, std::string_view client_name) override;

  std::string last_client_name;

 private:
  std::map<std::string, MemoryDevice> devices_;
  std::vector<std::string> order_;
};

}  // namespace velunor::platform::portable
