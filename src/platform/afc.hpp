#pragma once
// An iPhone's file service ("com.apple.afc"): a connection to one iPhone, named by its UDID,
// through the device multiplexer and the iPhone's lockdown service, and the file calls the
// program makes on it. Paths are the service's own, absolute, with "/" separators.
//
// The calls are synchronous: each request is sent and its answer awaited before the call
// returns. A client belongs to one thread at a time; dropping it closes the connection and every
// file still open on it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velunor::platform::afc {

// A failed call: the client's own rendering of what failed (the step, the error's name and its
// code; not for the user on its own), and what it means where the client can tell.
struct Failure {
  enum class Cause : std::uint8_t {
    Other,
    NotFound,      // no entry at the path
    NoSpace,       // the iPhone is full
    Disconnected,  // the connection to the iPhone is gone
  };
  std::string text;
  Cause cause = Cause::Other;

  bool operator==(const Failure&) const = default;
};

template <class T>
using Status = std::expected<T, Failure>;

// Which step of connecting failed: reaching the multiplexer, finding the iPhone in its list, or
// everything from lockdown (pair record, session, TLS, starting the service) to the service's
// own connection.
enum class Stage : std::uint8_t { Multiplexer, Lookup, Service };

struct ConnectFailure {
  Stage stage = Stage::Service;
  Failure failure;

  bool operator==(const ConnectFailure&) const = default;
};

// The type text that marks a folder; every other type is a file to the program.
inline constexpr std::string_view FOLDER_TYPE = "S_IFDIR";

struct EntryInfo {
  std::string type;  // "S_IFDIR", "S_IFREG", "S_IFLNK", ...
  std::uint64_t size = 0;

  bool operator==(const EntryInfo&) const = default;
};

// Open modes in the service's own numbering.
enum class Mode : std::uint32_t {
  ReadOnly = 1,
  WriteTruncate = 3,  // write only, created when missing, emptied when present
};

using Handle = std::uint64_t;

class Client {
 public:
  virtual ~Client() = default;
  // The entry names of a folder (bare names) in the service's order, "." and ".." included
  // where the service gives them.
  virtual Status<std::vector<std::string>> list(const std::string& path) = 0;
  virtual Status<EntryInfo> info(const std::string& path) = 0;
  virtual Status<void> make_folder(const std::string& path) = 0;
  virtual Status<Handle> open(const std::string& path, Mode mode) = 0;
  // Up to buf.size() bytes at the front of `buf`; 0 at the end of the file.
  virtual Status<std::size_t> read(Handle file, std::span<std::byte> buf) = 0;
  // Every byte, or a failure.
  virtual Status<void> write(Handle file, std::span<const std::byte> data) = 0;
  virtual Status<void> close(Handle file) = 0;
  // Removes a file (or an empty folder).
  virtual Status<void> remove(const std::string& path) = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  // A new connection to the file service of the attached iPhone whose UDID is exactly `udid`;
  // `label` names the program to the iPhone's lockdown service. Nothing stays open after a
  // failure.
  virtual std::expected<std::unique_ptr<Client>, ConnectFailure> connect(const std::string& udid,
                                                                         std::string_view label) = 0;
};

// The computer's own device multiplexer (usbmuxd here; USBMUXD_SOCKET_ADDRESS names another).
// Safe to use from several threads; each connection is a client of its own.
Service& system();

}  // namespace velunor::platform::afc
