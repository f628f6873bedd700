#pragma once
// An in-memory iPhone file service for tests: one iPhone with a tree of folders and files that
// tests build and inspect, failures they switch on per call, short reads, a phone that fills up,
// and a record of every request. Not thread-safe; one test thread uses it.
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/afc.hpp"

namespace velunor::platform::afc {

enum class Call : std::uint8_t { Connect, List, Info, MakeFolder, Open, Read, Write, Close, Remove };

// A failure of one kind of call at `path` (any path when empty; reads, writes and closes go by the
// open file's path), once `pass` such calls have gone through; every later one fails too.
struct Fault {
  Call call = Call::Connect;
  std::string path;
  int pass = 0;
  Failure failure;
  Stage stage = Stage::Service;  // of a failed connect
  int seen = 0;                  // matching calls so far
};

struct MemoryNode {
  bool folder = false;
  std::string data;
  std::vector<std::string> names;  // a folder's entries in listing order, without "." and ".."
  std::string type;                // the type text given instead of "S_IFDIR" or "S_IFREG"
  std::string lists_as;            // a folder whose listing is that of this other folder
};

class MemoryAfc final : public Service {
 public:
  explicit MemoryAfc(std::string udid) : udid(std::move(udid)) { nodes["/"] = MemoryNode{.folder = true}; }

  // With its missing parents; each new entry is listed after its elder siblings.
  MemoryNode& add_folder(const std::string& path);
  MemoryNode& add_file(const std::string& path, std::string data);
  MemoryNode* find(const std::string& path);
  void erase(const std::string& path);
  // The file's content; absent when there is no such file.
  std::optional<std::string> content(const std::string& path);

  std::string udid;
  std::map<std::string, MemoryNode> nodes;  // by absolute path
  std::vector<Fault> faults;
  std::size_t max_read = std::numeric_limits<std::size_t>::max();  // bytes one read gives at most
  std::optional<std::uint64_t> free_bytes;                          // the phone's room for written bytes
  bool dots = true;                                                 // listings begin with "." and ".."
  std::chrono::milliseconds delay{0};                               // how long every request takes

  // What happened: every request ("connect U velunor", "list /DCIM", "info /DCIM/a", "mkdir /x",
  // "open /x 3", "read /x", "write /x 5", "close /x", "remove /x"), and what is still open.
  std::vector<std::string> requests;
  int connects = 0, open_clients = 0, open_files = 0;

  std::expected<std::unique_ptr<Client>, ConnectFailure> connect(const std::string& udid,
                                                                 std::string_view label) override;

  // For the client: the failure switched on for this call, if any (counts the call).
  std::optional<Fault> fault(Call call, const std::string& path);
  void request(std::string line);
};

}  // namespace velunor::platform::afc
