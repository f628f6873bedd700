// The file service over libimobiledevice. Connecting takes the multiplexer's steps one by one, so
// that each failure can be told apart: our own connection to the multiplexer first (for the
// system's reason when it is not there), then libusbmuxd's device list, then libimobiledevice's
// lockdown session (pair record from the multiplexer, TLS when the iPhone asks for it), the
// service start and the service's connection.
#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <usbmuxd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "platform/afc.hpp"
#include "platform/posix/apple_mux.hpp"

namespace velunor::platform::afc {
namespace {

// Gives the text that failure messages show beside the numeric code. A code without a case here
// reads as plain "error" and can then be told apart only by that number.
std::string_view afc_name(afc_error_t e) {
  switch (e) {
    case AFC_E_SUCCESS: return "success";
    case AFC_E_UNKNOWN_ERROR: return "unknown error";
    case AFC_E_OP_HEADER_INVALID: return "invalid header";
    case AFC_E_NO_RESOURCES: return "no resources";
    case AFC_E_READ_ERROR: return "read error";
    case AFC_E_WRITE_ERROR: return "write error";
    case AFC_E_UNKNOWN_PACKET_TYPE: return "unknown packet type";
    case AFC_E_INVALID_ARG: return "invalid argument";
    case AFC_E_OBJECT_NOT_FOUND: return "object not found";
    case AFC_E_OBJECT_IS_DIR: return "object is a directory";
    case AFC_E_PERM_DENIED: return "permission denied";
    case AFC_E_SERVICE_NOT_CONNECTED: return "service not connected";
    case AFC_E_OP_TIMEOUT: return "operation timed out";
    case AFC_E_TOO_MUCH_DATA: return "too much data";
    case AFC_E_END_OF_DATA: return "end of data";
    case AFC_E_OP_NOT_SUPPORTED: return "operation not supported";
    case AFC_E_OBJECT_EXISTS: return "object exists";
    case AFC_E_OBJECT_BUSY: return "object busy";
    case AFC_E_NO_SPACE_LEFT: return "no space left";
    case AFC_E_OP_WOULD_BLOCK: return "operation would block";
    case AFC_E_IO_ERROR: return "input/output error";
    case AFC_E_OP_INTERRUPTED: return "operation interrupted";
    case AFC_E_OP_IN_PROGRESS: return "operation in progress";
    case AFC_E_INTERNAL_ERROR: return "internal error";
    case AFC_E_MUX_ERROR: return "multiplexer error";
    case AFC_E_NO_MEM: return "out of memory";
    case AFC_E_NOT_ENOUGH_DATA: return "not enough data";
    case AFC_E_DIR_NOT_EMPTY: return "directory not empty";
    default: return "error";
  }
}

// Sorts the library's codes into the causes a caller can tell apart. A code without a case, such
// as AFC_E_PERM_DENIED, becomes Other and differs from the rest only in its message.
Failure::Cause afc_cause(afc_error_t e) {
  switch (e) {
    case AFC_E_OBJECT_NOT_FOUND: return Failure::Cause::NotFound;
    case AFC_E_NO_SPACE_LEFT: return Failure::Cause::NoSpace;
    // What the library answers once the connection has gone: nothing more comes from it.
    case AFC_E_MUX_ERROR:
    case AFC_E_SERVICE_NOT_CONNECTED: return Failure::Cause::Disconnected;
    default: return Failure::Cause::Other;
  }
}

// The result converts to the Status of whichever method returns it, since std::unexpected carries
// the error alone. For `what` "remove_path /a" and AFC_E_OBJECT_NOT_FOUND the message is "afc
// remove_path /a: object not found (8)" and the cause NotFound.
std::unexpected<Failure> afc_failure(std::string_view what, afc_error_t e) {
  return std::unexpected(
      Failure{fmt::format("afc {}: {} ({})", what, afc_name(e), static_cast<int>(e)), afc_cause(e)});
}

// The library takes paths as C strings, so an inner NUL would cut the path there and the call
// would act on another object: "a", NUL, "b" would become "a". The {:?} format escapes the NUL,
// which keeps it visible in the message.
std::unexpected<Failure> bad_path(const std::string& path) {
  return std::unexpected(Failure{fmt::format("afc: path holds a NUL byte: {:?}", path)});
}

// One AFC connection together with the device handle it runs over. The object owns both until it
// is destroyed and cannot be copied, as a second copy would free them again. Each method that
// takes a path refuses an inner NUL before it calls the library; the handles that open returns go
// to read, write and close.
class LibClient final : public Client {
 public:
  LibClient(idevice_t device, afc_client_t afc) : device_(device), afc_(afc) {}
  ~LibClient() override {
    // The client is freed before the device, the reverse of the order in which connect made them,
    // because the service's connection runs over the device handle.
    afc_client_free(afc_);  // closes the service's connection and with it every open file
    idevice_free(device_);
  }
  LibClient(const LibClient&) = delete;
  LibClient& operator=(const LibClient&) = delete;

  Status<std::vector<std::string>> list(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return bad_path(path);
    char** names = nullptr;
    const afc_error_t e = afc_read_directory(afc_, path.c_str(), &names);
    if (e != AFC_E_SUCCESS) return afc_failure(fmt::format("read_directory {}", path), e);
    std::vector<std::string> out;
    // The array ends with a null pointer. `names` itself is tested as well, so a null array gives
    // an empty list. No entry is filtered out.
    for (char** n = names; n && *n; ++n) out.emplace_back(*n);
    afc_dictionary_free(names);
    return out;
  }

  // Walks the pairs and keeps two of them, the type text and the size. Other keys are passed over,
  // and a key that does not come leaves its field of EntryInfo as it was initialised.
  Status<EntryInfo> info(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return bad_path(path);
    char** pairs = nullptr;
    const afc_error_t e = afc_get_file_info(afc_, path.c_str(), &pairs);
    if (e != AFC_E_SUCCESS) return afc_failure(fmt::format("get_file_info {}", path), e);
    EntryInfo out;
    // Key, value, key, value, ..., then a null.
    for (char** p = pairs; p && p[0] && p[1]; p += 2) {
      // These views point into the library's memory and must not be used after afc_dictionary_free
      // below.
      const std::string_view key = p[0], value = p[1];
      if (key == "st_ifmt") {
        out.type = value;
      } else if (key == "st_size") {
        std::uint64_t size = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
        // The size is taken only when the whole text is a number that fits 64 bits: "4096" gives
        // 4096, while "", "12x" and "-1" leave the field untouched.
        if (ec == std::errc() && end == value.data() + value.size()) out.size = size;
      }
    }
    afc_dictionary_free(pairs);
    return out;
  }

  Status<void> make_folder(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return bad_path(path);
    const afc_error_t e = afc_make_directory(afc_, path.c_str());
    if (e != AFC_E_SUCCESS) return afc_failure(fmt::format("make_directory {}", path), e);
    return {};
  }

  Status<Handle> open(const std::string& path, Mode mode) override {
    if (path.find('\0') != std::string::npos) return bad_path(path);
    std::uint64_t handle = 0;
    // The mode goes over by its numeric value, so the enumerators of Mode must keep the same
    // numbers as afc_file_mode_t.
    const afc_error_t e = afc_file_open(afc_, path.c_str(), static_cast<afc_file_mode_t>(mode), &handle);
    if (e != AFC_E_SUCCESS) return afc_failure(fmt::format("file_open {}", path), e);
    return handle;
  }

  // Makes a single request: a short count is handed on as it is, without a further call to fill
  // the rest of `buf`.
  Status<std::size_t> read(Handle file, std::span<std::byte> buf) override {
    // The library counts in 32 bits, so a buffer of 5 GiB is asked for only up to 4294967295
    // bytes. With the cast alone the size would wrap, and a buffer of exactly 4 GiB would ask for
    // 0 bytes.
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(buf.size(), std::numeric_limits<std::uint32_t>::max()));
    std::uint32_t got = 0;
    const afc_error_t e = afc_file_read(afc_, file, reinterpret_cast<char*>(buf.data()), want, &got);
    if (e != AFC_E_SUCCESS) return afc_failure("file_read", e);
    // Keeps the count within what was asked for, so that the caller can use it as a length into
    // `buf`.
    return std::min<std::size_t>(got, want);
  }

  // Repeats the call until everything is taken; empty data succeeds without a call. When a later
  // round fails, the bytes of the earlier rounds have already been accepted, and the failure does
  // not say how many.
  Status<void> write(Handle file, std::span<const std::byte> data) override {
    while (!data.empty()) {
      const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), std::numeric_limits<std::uint32_t>::max()));
      std::uint32_t written = 0;
      const afc_error_t e = afc_file_write(afc_, file, reinterpret_cast<const char*>(data.data()), len, &written);
      if (e != AFC_E_SUCCESS) return afc_failure("file_write", e);
      // A service that takes nothing and reports no error would keep this loop going for ever.
      if (written == 0) return afc_failure("file_write", AFC_E_WRITE_ERROR);
      // The bound keeps the offset inside the span, since subspan with an offset past the end is
      // undefined.
      data = data.subspan(std::min<std::size_t>(written, data.size()));
    }
    return {};
  }

  Status<void> close(Handle file) override {
    const afc_error_t e = afc_file_close(afc_, file);
    if (e != AFC_E_SUCCESS) return afc_failure("file_close", e);
    return {};
  }

  Status<void> remove(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return bad_path(path);
    const afc_error_t e = afc_remove_path(afc_, path.c_str());
    if (e != AFC_E_SUCCESS) return afc_failure(fmt::format("remove_path {}", path), e);
    return {};
  }

 private:
  idevice_t device_;
  afc_client_t afc_;
};

std::unexpected<ConnectFailure> connect_failure(Stage stage, std::string text, Failure::Cause cause) {
  return std::unexpected(ConnectFailure{stage, Failure{std::move(text), cause}});
}

// Holds no state: each connect starts again from the multiplexer, and the client it returns owns
// what stays open.
class LibService final : public Service {
 public:
  // Stops at the first step that fails and names its stage. The library's handles are released by
  // hand, so a return added after the device handle is made must free that handle and whatever
  // else is open by then.
  std::expected<std::unique_ptr<Client>, ConnectFailure> connect(const std::string& udid,
                                                                 std::string_view label) override {
    using Cause = Failure::Cause;
    const MuxPlaces places = MuxPlaces::system();
    if (std::error_code ec = connect_mux(places.address))
      return connect_failure(Stage::Multiplexer,
                             fmt::format("usbmuxd {}: {} (os error {})", places.address, ec.message(), ec.value()),
                             Cause::Disconnected);
    // The library gets the udid as a C string, which an inner NUL would cut short. Such input is
    // Cause::Other, whereas a well-formed udid that is not in the list counts as Disconnected.
    if (udid.empty() || udid.find('\0') != std::string::npos)
      return connect_failure(Stage::Lookup, fmt::format("usbmuxd: device not found: {:?}", udid), Cause::Other);

    // The multiplexer's list, compared exactly: another letter case is another device.
    usbmuxd_device_info_t* devices = nullptr;
    const int count = usbmuxd_get_device_list(&devices);
    // Zero is no error: with an empty list the loop below does not run and the answer is "device
    // not found".
    if (count < 0)
      return connect_failure(Stage::Lookup, fmt::format("usbmuxd: device list not readable ({})", count),
                             Cause::Disconnected);
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i) listed = udid == devices[i].udid;
    usbmuxd_device_list_free(&devices);
    if (!listed) return connect_failure(Stage::Lookup, fmt::format("usbmuxd: device not found: {}", udid), Cause::Disconnected);

    idevice_t device = nullptr;
    // Both lookups are allowed, so a device that the multiplexer reaches over the network can be
    // opened as well as one on a cable.
    const idevice_error_t de =
        idevice_new_with_options(&device, udid.c_str(), static_cast<idevice_options>(IDEVICE_LOOKUP_USBMUX | IDEVICE_LOOKUP_NETWORK));
    if (de != IDEVICE_E_SUCCESS)  // gone since the list was read
      return connect_failure(Stage::Lookup, fmt::format("idevice: device not found: {} ({})", udid, static_cast<int>(de)),
                             Cause::Disconnected);

    // A string_view need not end in a NUL, and the library wants a C string.
    const std::string name(label);
    lockdownd_client_t lockdown = nullptr;
    lockdownd_error_t le = lockdownd_client_new_with_handshake(device, &lockdown, name.c_str());
    lockdownd_service_descriptor_t service = nullptr;
    // `le` carries the result of the handshake or of the service start, so both failures end in
    // the one branch below. The lockdown client can go once the start has been tried; the
    // descriptor is all the next step needs.
    if (le == LOCKDOWN_E_SUCCESS) {
      le = lockdownd_start_service(lockdown, AFC_SERVICE_NAME, &service);
      lockdownd_client_free(lockdown);
    }
    // Only a multiplexer error counts as a lost device. Any other refusal, say from a locked
    // phone, is Other.
    if (le != LOCKDOWN_E_SUCCESS) {
      idevice_free(device);
      return connect_failure(Stage::Service,
                             fmt::format("lockdown: {} ({})", lockdownd_strerror(le), static_cast<int>(le)),
                             le == LOCKDOWN_E_MUX_ERROR ? Cause::Disconnected : Cause::Other);
    }

    afc_client_t afc = nullptr;
    const afc_error_t ae = afc_client_new(device, service, &afc);
    // Freed before the result is looked at, so that success and failure both release it.
    lockdownd_service_descriptor_free(service);
    if (ae != AFC_E_SUCCESS) {
      idevice_free(device);
      return connect_failure(Stage::Service, fmt::format("afc client_new: {} ({})", afc_name(ae), static_cast<int>(ae)),
                             afc_cause(ae));
    }
    return std::make_unique<LibClient>(device, afc);
  }
};

}  // namespace

// The object is made on the first call, and the language guards that step against several threads
// arriving at once.
Service& system() {
  static LibService service;
  return service;
}

}  // namespace velunor::platform::afc
