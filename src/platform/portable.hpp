#pragma once
// Phones in file-transfer mode (MTP): the system's list of portable devices, their object trees,
// properties and storages, and reading and writing object data. Object ids are opaque texts that
// stay valid for the device across sessions; the device object itself is DEVICE_OBJECT_ID and its
// children are the storages.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform::portable {

// A failed platform call: the system's message (possibly empty), its result code, and what it
// means for the caller where the platform can tell.
struct Failure {
  enum class Cause : std::uint8_t { Other, StorageFull, Disconnected };
  std::string message;
  std::uint32_t code = 0;
  Cause cause = Cause::Other;

  bool operator==(const Failure&) const = default;
};

// "0x" and eight upper-case hexadecimal digits.
std::string hex_code(std::uint32_t code);
// The message, a blank and the code in parentheses; the code alone when there is no message.
std::string failure_text(const Failure& failure);

template <class T>
using Status = std::expected<T, Failure>;

inline constexpr std::string_view DEVICE_OBJECT_ID = "DEVICE";

enum class ContentType : std::uint8_t { Folder, FunctionalObject, Image, Video, Audio, GenericFile, Other };
enum class ObjectFormat : std::uint8_t { Exif, Png, Mp4, Mp3, Unspecified };

// The four properties a walk reads of every object; absent where the device gives no value.
struct ObjectValues {
  std::optional<std::string> original_file_name;
  std::optional<std::string> name;
  std::optional<std::uint64_t> size;
  std::optional<ContentType> content_type;
};

struct StorageValues {
  std::optional<std::uint64_t> capacity;
  std::optional<std::uint64_t> free_bytes;
};

struct NewObject {
  std::string parent_id;
  std::string name;  // object name and original file name alike
  std::uint64_t size = 0;
  ContentType content_type = ContentType::GenericFile;
  ObjectFormat format = ObjectFormat::Unspecified;
};

class ReadStream {
 public:
  virtual ~ReadStream() = default;
  virtual std::uint32_t optimal_size() const = 0;
  // Bytes placed at the front of `buf`; 0 at the end of the data.
  virtual Status<std::size_t> read(std::span<std::byte> buf) = 0;
};

// Data of a new object. Nothing becomes visible on the device before `commit`; `revert`, or
// dropping the stream without commit, leaves no object behind.
class WriteStream {
 public:
  virtual ~WriteStream() = default;
  virtual std::uint32_t optimal_size() const = 0;
  // Bytes taken; fewer than given means the device stopped taking data.
  virtual Status<std::size_t> write(std::span<const std::byte> data) = 0;
  virtual Status<void> commit() = 0;
  virtual void revert() = 0;
};

// One opened device; used by one thread at a time.
class Session {
 public:
  virtual ~Session() = default;
  // Ids directly below an object, in the order the device enumerates them.
  virtual Status<std::vector<std::string>> children(const std::string& id) = 0;
  virtual Status<ObjectValues> values(const std::string& id) = 0;
  // The model property of the device object.
  virtual Status<std::string> model() = 0;
  virtual Status<StorageValues> storage_values(const std::string& storage_id) = 0;
  // The object's default resource for reading; a null stream when the object has none.
  virtual Status<std::unique_ptr<ReadStream>> read_resource(const std::string& id) = 0;
  // The new folder's id; empty when the device returns none.
  virtual Status<std::string> create_folder(const std::string& parent_id, const std::string& name) = 0;
  // A null stream when the device gives none.
  virtual Status<std::unique_ptr<WriteStream>> create_object(const NewObject& object) = 0;
  virtual void close() = 0;
};

class Manager {
 public:
  virtual ~Manager() = default;
  // The portable-device ids (device interface paths) in the system's order, after refreshing.
  virtual Status<std::vector<std::string>> devices() = 0;
  virtual Status<std::string> friendly_name(const std::string& device_id) = 0;
  // The device instance id of the parent of the device node with this instance id.
  virtual Status<std::string> parent_instance_id(const std::string& instance_id) = 0;
  virtual Status<std::unique_ptr<Session>> open(const std::string& device_id, std::string_view client_name) = 0;
};

// The computer's own portable-device service; safe to use from several threads.
Manager& system();

}  // namespace velunor::platform::portable
