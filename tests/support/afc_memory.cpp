/*
 * Answers file service calls from a map of absolute paths to nodes, in which a folder also keeps
 * the names of its entries in order. connect hands out a client that works directly on the shared
 * tree, so a test sees the client's changes at once. Calls that take a path record the request,
 * then ask for a switched-on fault, and only then touch the tree. Calls that take a handle look it
 * up first, so an unknown handle is refused without a record. The counters of open clients and
 * files rise and fall with the client objects.
 */
#include "support/afc_memory.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace velunor::platform::afc {
namespace {

// Takes an absolute path: "/DCIM/a" gives "/DCIM", while "/DCIM" has its slash at 0 and gives "/"
// instead of an empty string.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::unexpected<Failure> not_found(std::string_view what, const std::string& path) {
  return std::unexpected(Failure{fmt::format("afc {} {}: object not found (8)", what, path), Failure::Cause::NotFound});
}

class MemoryClient final : public Client {
 public:
  explicit MemoryClient(MemoryAfc& phone) : phone_(phone) { ++phone_.open_clients; }
  ~MemoryClient() override {
    --phone_.open_clients;
    // Files left open leave no "close" line in the record; only the counter is put right.
    phone_.open_files -= static_cast<int>(files_.size());  // they go with the connection
  }

  Status<std::vector<std::string>> list(const std::string& path) override {
    phone_.request("list " + path);
    // The fault comes before the lookup, so it is counted and returned even when the path does not
    // exist.
    if (auto f = phone_.fault(Call::List, path)) return std::unexpected(f->failure);
    MemoryNode* node = phone_.find(path);
    if (!node) return not_found("read_directory", path);
    if (!node->folder)
      return std::unexpected(Failure{fmt::format("afc read_directory {}: read error (4)", path)});
    // One step only: if the other folder has a lists_as of its own, it is not followed.
    if (!node->lists_as.empty()) node = phone_.find(node->lists_as);
    std::vector<std::string> out;
    if (phone_.dots) out = {".", ".."};
    out.insert(out.end(), node->names.begin(), node->names.end());
    return out;
  }

  Status<EntryInfo> info(const std::string& path) override {
    phone_.request("info " + path);
    if (auto f = phone_.fault(Call::Info, path)) return std::unexpected(f->failure);
    const MemoryNode* node = phone_.find(path);
    if (!node) return not_found("get_file_info", path);
    // A set type text wins over the folder flag, and the size is then that of the data, even for a
    // folder.
    if (!node->type.empty()) return EntryInfo{node->type, node->data.size()};
    if (node->folder) return EntryInfo{"S_IFDIR", 64};
    return EntryInfo{"S_IFREG", node->data.size()};
  }

  Status<void> make_folder(const std::string& path) override {
    phone_.request("mkdir " + path);
    if (auto f = phone_.fault(Call::MakeFolder, path)) return std::unexpected(f->failure);
    if (const MemoryNode* node = phone_.find(path)) {
      if (node->folder) return {};  // as the service answers for a folder that is there
      return std::unexpected(Failure{fmt::format("afc make_directory {}: object exists (16)", path)});
    }
    // Unlike add_folder, which tests use to build trees, this call does not make missing parents.
    const MemoryNode* parent = phone_.find(parent_of(path));
    if (!parent || !parent->folder) return not_found("make_directory", path);
    phone_.add_folder(path);
    return {};
  }

  Status<Handle> open(const std::string& path, Mode mode) override {
    phone_.request(fmt::format("open {} {}", path, static_cast<int>(mode)));
    if (auto f = phone_.fault(Call::Open, path)) return std::unexpected(f->failure);
    MemoryNode* node = phone_.find(path);
    if (mode == Mode::ReadOnly) {
      if (!node) return not_found("file_open", path);
    } else {
      // Any mode but ReadOnly creates a missing file and empties an existing one, so later writes
      // append to nothing.
      const MemoryNode* parent = phone_.find(parent_of(path));
      if (!parent || !parent->folder) return not_found("file_open", path);
      if (node && node->folder) return std::unexpected(Failure{fmt::format("afc file_open {}: object is a directory (9)", path)});
      if (!node) node = &phone_.add_file(path, "");
      node->data.clear();
    }
    if (node->folder) return std::unexpected(Failure{fmt::format("afc file_open {}: object is a directory (9)", path)});
    // Handles count up from 1 within one client and are not reused, so a closed handle stays
    // invalid.
    const Handle h = next_++;
    files_[h] = Open{path, 0, mode};
    ++phone_.open_files;
    return h;
  }

  Status<std::size_t> read(Handle file, std::span<std::byte> buf) override {
    auto it = files_.find(file);
    if (it == files_.end()) return std::unexpected(Failure{"afc file_read: invalid argument (7)"});
    phone_.request("read " + it->second.path);
    if (auto f = phone_.fault(Call::Read, it->second.path)) return std::unexpected(f->failure);
    // Looked up anew by path for each read: a file removed while open makes the read fail instead
    // of leaving a dangling pointer.
    MemoryNode* node = phone_.find(it->second.path);
    if (!node) return std::unexpected(Failure{"afc file_read: read error (4)"});
    // The file may have become shorter since the last read. With pos 10 and 4 bytes left in the
    // file, at becomes 4 and n becomes 0, and the subtraction below cannot wrap.
    const std::size_t at = std::min(it->second.pos, node->data.size());
    // With 10 bytes of data, max_read 4 and a large buffer, successive reads give 4, 4, 2 and then
    // 0, which marks the end.
    const std::size_t n = std::min({buf.size(), node->data.size() - at, phone_.max_read});
    std::memcpy(buf.data(), node->data.data() + at, n);
    it->second.pos = at + n;
    return n;
  }

  Status<void> write(Handle file, std::span<const std::byte> data) override {
    auto it = files_.find(file);
    if (it == files_.end() || it->second.mode == Mode::ReadOnly)
      return std::unexpected(Failure{"afc file_write: invalid argument (7)"});
    phone_.request(fmt::format("write {} {}", it->second.path, data.size()));
    if (auto f = phone_.fault(Call::Write, it->second.path)) return std::unexpected(f->failure);
    MemoryNode* node = phone_.find(it->second.path);
    if (!node) return std::unexpected(Failure{"afc file_write: write error (5)"});
    // All or nothing: with 10 bytes free, a write of 12 stores nothing and leaves the 10 as they
    // are.
    if (phone_.free_bytes) {
      if (*phone_.free_bytes < data.size())
        return std::unexpected(Failure{"afc file_write: no space left (18)", Failure::Cause::NoSpace});
      *phone_.free_bytes -= data.size();
    }
    // Writes go to the end of the data; pos serves reads only.
    node->data.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }

  Status<void> close(Handle file) override {
    auto it = files_.find(file);
    if (it == files_.end()) return std::unexpected(Failure{"afc file_close: invalid argument (7)"});
    // A copy, because erasing the entry destroys the string that is still needed for the fault
    // lookup.
    const std::string path = it->second.path;
    phone_.request("close " + path);
    // The handle is given up before the fault is asked, so a close that fails still releases the
    // file, and a second close gets "invalid argument".
    files_.erase(it);
    --phone_.open_files;
    if (auto f = phone_.fault(Call::Close, path)) return std::unexpected(f->failure);
    return {};
  }

  Status<void> remove(const std::string& path) override {
    phone_.request("remove " + path);
    if (auto f = phone_.fault(Call::Remove, path)) return std::unexpected(f->failure);
    const MemoryNode* node = phone_.find(path);
    if (!node) return not_found("remove_path", path);
    if (node->folder && !node->names.empty())
      return std::unexpected(Failure{fmt::format("afc remove_path {}: directory not empty (33)", path)});
    phone_.erase(path);
    return {};
  }

 private:
  struct Open {
    std::string path;
    std::size_t pos = 0;
    Mode mode = Mode::ReadOnly;
  };
  // The service must outlive its clients, since the destructor still writes to its counters.
  MemoryAfc& phone_;
  std::map<Handle, Open> files_;
  Handle next_ = 1;
};

}  // namespace

// Recurses upwards until find meets an existing folder, at the latest "/". For "/a/b" in an empty
// tree it adds "/a" first, then "/a/b". The parent reference stays valid across the insertion
// because std::map does not move its nodes.
MemoryNode& MemoryAfc::add_folder(const std::string& path) {
  if (MemoryNode* node = find(path)) return *node;
  MemoryNode& parent = add_folder(parent_of(path));
  parent.names.push_back(name_of(path));
  return nodes[path] = MemoryNode{.folder = true};
}

MemoryNode& MemoryAfc::add_file(const std::string& path, std::string data) {
  // Only the data of an existing entry changes; its name is already in the parent's list, and a
  // second push would list it twice.
  if (MemoryNode* node = find(path)) {
    node->data = std::move(data);
    return *node;
  }
  add_folder(parent_of(path)).names.push_back(name_of(path));
  return nodes[path] = MemoryNode{.data = std::move(data)};
}

MemoryNode* MemoryAfc::find(const std::string& path) {
  if (path == "/") return &nodes.at("/");
  if (!path.starts_with('/')) return nullptr;
  // Part by part, so that a path through a folder that lists another folder's entries resolves
  // to those entries.
  std::string at;
  MemoryNode* node = nullptr;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    // If "/A" lists "/B", then "/A/x" is looked up as "/B/x". A target of "/" becomes an empty
    // prefix, since "//x" would match no key. The swap happens only when a further part follows,
    // so find("/A") returns "/A" itself.
    if (node && !node->lists_as.empty()) at = node->lists_as == "/" ? "" : node->lists_as;
    at += "/" + path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto it = nodes.find(at);
    // Every leading folder has to be in the map too, and a trailing slash gives an empty last part
    // that normally matches nothing.
    if (it == nodes.end()) return nullptr;
    node = &it->second;
    if (end == std::string::npos) return node;
    start = end + 1;
  }
}

void MemoryAfc::erase(const std::string& path) {
  nodes.erase(path);
  // The map and the parent's name list have to change together, or list would name an entry that
  // info cannot find.
  if (MemoryNode* parent = find(parent_of(path))) std::erase(parent->names, name_of(path));
}

std::optional<std::string> MemoryAfc::content(const std::string& path) {
  const MemoryNode* node = find(path);
  if (!node || node->folder) return std::nullopt;
  return node->data;
}

std::optional<Fault> MemoryAfc::fault(Call call, const std::string& path) {
  for (Fault& f : faults) {
    if (f.call != call || (!f.path.empty() && f.path != path)) continue;
    // With pass 2, seen is 0 and 1 for the first two matching calls, which go through; the third
    // sees 2 and fails. A fault that still lets calls pass does not end the loop, so later
    // matching faults count the call as well.
    if (f.seen++ >= f.pass) return f;
  }
  return std::nullopt;
}

void MemoryAfc::request(std::string line) {
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  requests.push_back(std::move(line));
}

std::expected<std::unique_ptr<Client>, ConnectFailure> MemoryAfc::connect(const std::string& id,
                                                                          std::string_view label) {
  request(fmt::format("connect {} {}", id, label));
  // Counts attempts, including those refused below; open_clients rises only once a client is made.
  ++connects;
  // The path asked for is empty, so a Connect fault takes effect only if its own path is empty.
  if (auto f = fault(Call::Connect, "")) return std::unexpected(ConnectFailure{f->stage, f->failure});
  if (id != udid)
    return std::unexpected(
        ConnectFailure{Stage::Lookup, Failure{fmt::format("usbmuxd: device not found: {}", id), Failure::Cause::Disconnected}});
  return std::make_unique<MemoryClient>(*this);
}

}  // namespace velunor::platform::afc
