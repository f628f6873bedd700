#include "crypto/container.hpp"

#include "platform/env.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velunor::crypto {
namespace fs = std::filesystem;
using model::io_error;

namespace {

model::Error damaged() { return model::Error(std::string(TEXT_DAMAGED)); }

// Room that is allocated but never cleared: every byte is written before it is read. A fresh
// zero-filled megabyte per item cost more than storing a small item itself.
class Room {
 public:
  std::uint8_t* get(std::size_t size) {
    if (size > cap_) {
      p_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      cap_ = size;
    }
    return p_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> p_;
  std::size_t cap_ = 0;
};

// One frame's sealed bytes as read.
struct Frame {
  Room room;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// A failed write of restored bytes keeps the system's own text, but still says "full" to callers
// that stop a kind's files for lack of space.
model::Error sink_error(const std::error_code& ec) {
  model::Error e = io_error(ec);
  e.text = ec.message();
  return e;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// `buf` holds `plain_len` bytes of plaintext and room for the tag behind them; sealed in place.
model::Result<void> write_sealed(FileWriter& out, Cipher& cipher, std::uint64_t counter, bool last,
                                 std::span<std::uint8_t> buf, std::size_t plain_len) {
  const Nonce nonce = frame_nonce(counter, last);
  if (!cipher.seal(nonce, PREFIX, buf.first(plain_len), buf.data())) return model::fail(std::string(TEXT_ENCRYPT_FAILED));
  const auto len = static_cast<std::uint32_t>(plain_len + TAG_SIZE);
  const std::uint8_t head[4] = {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  if (auto w = out.write(head); !w) return std::unexpected(io_error(w.error()));
  if (auto w = out.write(buf.first(plain_len + TAG_SIZE)); !w) return std::unexpected(io_error(w.error()));
  return {};
}

// Reads one frame's length field; a length beyond the limit is refused before anything is
// allocated or read.
model::Result<std::uint32_t> read_length(FileReader& in) {
  std::uint8_t head[4];
  auto n = in.read_full(head);
  if (!n) return model::fail(n.error().message());
  if (*n < 4) return std::unexpected(damaged());
  const std::uint32_t len = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                            (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (len > MAX_FRAME || len < TAG_SIZE) return std::unexpected(damaged());
  return len;
}

model::Result<void> read_body(FileReader& in, std::span<std::uint8_t> body) {
  auto n = in.read_full(body);
  if (!n) return model::fail(n.error().message());
  if (*n < body.size()) return std::unexpected(damaged());
  return {};
}

// Reads one frame's sealed bytes into `frame`.
model::Result<void> read_sealed(FileReader& in, Frame& frame) {
  auto len = read_length(in);
  if (!len) return std::unexpected(len.error());
  frame.data = frame.room.get(*len);
  frame.size = *len;
  return read_body(in, {frame.data, frame.size});
}

model::Result<void> read_sealed(FileReader& in, Bytes& buf) {
  auto len = read_length(in);
  if (!len) return std::unexpected(len.error());
  buf.resize(*len);
  return read_body(in, buf);
}

// A thread that runs one job at a time. Workers are kept by the thread that started them, from
// item to item: starting two threads for every item of a few megabytes cost a tenth of its time.
class Worker {
 public:
  Worker() : thread_([this] { run(); }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Only when the job handed over before has ended.
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
    }
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return job_ != nullptr || stop_; });
      if (!job_) return;
      auto job = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

// The idle workers of the calling thread. A child made by fork has none of their threads: it
// forgets them (never joins them) when it first needs a worker or when the thread ends.
class IdleWorkers {
 public:
  ~IdleWorkers() { forget_if_forked(); }

  std::unique_ptr<Worker> take() {
    forget_if_forked();
    if (workers_.empty()) return std::make_unique<Worker>();
    auto w = std::move(workers_.back());
    workers_.pop_back();
    return w;
  }
  void give(std::unique_ptr<Worker> w) {
    forget_if_forked();
    workers_.push_back(std::move(w));
  }

 private:
  void forget_if_forked() {
    const long pid = platform::process_id();
    if (pid == pid_) return;
    for (auto& w : workers_) (void)w.release();
    workers_.clear();
    pid_ = pid;
  }

  std::vector<std::unique_ptr<Worker>> workers_;
  long pid_ = platform::process_id();
};

IdleWorkers& idle_workers() {
  thread_local IdleWorkers idle;
  return idle;
}

// One step at a time on a worker: `start` hands a job over, `wait` gives its result. Reading, the
// cipher and writing run side by side this way; on one thread a container could not keep up with
// a plain copy. The first `inline_jobs` jobs run at once on the caller's thread, so items of up to
// a group of chunks (most files) never wake another thread.
template <class R>
class Stage {
 public:
  explicit Stage(int inline_jobs) : inline_left_(inline_jobs) {}
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage() {
    if (!worker_) return;
    if (busy_) wait();  // a step left behind by an early return still uses the caller's buffers
    idle_workers().give(std::move(worker_));
  }

  // Only when no job is outstanding (every start is followed by its wait).
  void start(std::function<R()> job) {
    if (inline_left_ > 0) {
      --inline_left_;
      result_ = job();
      return;
    }
    if (!worker_) worker_ = idle_workers().take();
    busy_ = true;
    worker_->post([this, job = std::move(job)] {
      R r = job();
      std::lock_guard lock(mutex_);
      result_ = std::move(r);
      changed_.notify_all();
    });
  }

  R wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return result_.has_value(); });
    R r = std::move(*result_);
    result_.reset();
    busy_ = false;
    return r;
  }

 private:
  int inline_left_;
  std::unique_ptr<Worker> worker_;
  bool busy_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<R> result_;
};

using WriteResult = std::expected<void, std::error_code>;

// Frames travel between the steps in groups: handing over single frames cost more in thread
// wake-ups on a busy machine than the cipher itself. An item of at most one chunk is one group
// on the caller's thread; a larger one goes frame by frame through the three steps, since in
// groups an item of a few megabytes would be read, sealed and written one after the other.
constexpr std::size_t GROUP = 4;

struct Pace {
  std::size_t per_group;
  int inline_jobs;
};

Pace pace_for(std::uint64_t size) { return size <= CHUNK ? Pace{GROUP, 1} : Pace{1, 0}; }

// One frame in a group's buffer (length field, chunk, tag), and the final frame.
constexpr std::size_t SLOT = 4 + MAX_FRAME;
constexpr std::size_t FINAL = 4 + TAG_SIZE;

// Up to one group's byte ranges, written in order.
struct Pieces {
  std::array<std::span<const std::uint8_t>, GROUP> at;
  std::size_t count = 0;
};

// Writes handed-over bytes behind the caller's back; each `put` first collects the previous
// write's result, so its bytes must stay untouched until the put after next.
class Writes {
 public:
  Writes(FileWriter& out, int inline_jobs) : out_(out), stage_(inline_jobs) {}
  WriteResult put(const Pieces& pieces) {
    if (auto w = finish(); !w) return w;
    stage_.start([this, pieces]() -> WriteResult {
      for (std::size_t i = 0; i < pieces.count; ++i) {
        if (auto w = out_.write(pieces.at[i]); !w) return w;
      }
      return {};
    });
    busy_ = true;
    return {};
  }
  WriteResult finish() {
    if (!busy_) return {};
    busy_ = false;
    return stage_.wait();
  }

 private:
  FileWriter& out_;
  Stage<WriteResult> stage_;
  bool busy_ = false;
};

void put_length(std::uint8_t* at, std::size_t len) {
  at[0] = static_cast<std::uint8_t>(len >> 24);
  at[1] = static_cast<std::uint8_t>(len >> 16);
  at[2] = static_cast<std::uint8_t>(len >> 8);
  at[3] = static_cast<std::uint8_t>(len);
}

// Writes the container into the temporary file; `next` gives the following chunk of at most
// CHUNK bytes in the given buffer (fewer only at the end of the source).
template <class Next>
model::Result<void> write_container(const Key& key, const FileHeader& header, FileWriter& out, Next&& next) {
  auto salt = random_bytes(SALT_SIZE);
  if (!salt) return std::unexpected(salt.error());
  auto cipher = sub_key(key, *salt, FILE_LABEL);
  if (!cipher) return std::unexpected(cipher.error());
  const std::string json = header_json(header);
  if (json.size() > CHUNK) return model::fail(std::string(TEXT_ENCRYPT_FAILED));

  // Three groups of frames take turns: while one is sealed, the next is read and the one before
  // written. A group's frames (length field, chunk, tag; sealed in place) lie back to back in one
  // buffer, which only the last chunk of an item leaves short, so a group is one write. The first
  // group's buffer also holds the prefix, the salt and the header frame in front, the last one the
  // final frame behind: a small item is a single write.
  const std::size_t head = PREFIX_SIZE + SALT_SIZE + 4 + json.size() + TAG_SIZE;
  struct Group {
    std::uint8_t* bytes = nullptr;
    std::array<std::size_t, GROUP> sizes{};
    std::size_t count = 0;
    bool more = false;
  };
  std::array<Group, 3> groups;
  // Kept by the thread from item to item: memory handed back after each one came back as fresh
  // pages that the system clears, which for items of a few megabytes cost more than the cipher.
  // Only what a chunk is read into is ever touched, so small items keep few pages.
  thread_local std::array<Room, 3> rooms;
  const Pace pace = pace_for(header.size);
  Stage<model::Result<void>> reads(pace.inline_jobs);
  Writes writes(out, pace.inline_jobs);
  auto read_into = [&](std::size_t k) {
    Group* g = &groups[k % 3];
    g->bytes = rooms[k % 3].get(head + GROUP * SLOT + FINAL);
    reads.start([&next, g, head, per = pace.per_group]() -> model::Result<void> {
      g->count = 0;
      g->more = true;
      while (g->more && g->count < per) {
        auto n = next(std::span(g->bytes + head + g->count * SLOT + 4, CHUNK));
        if (!n) return std::unexpected(n.error());
        g->more = *n == CHUNK;
        if (*n > 0) g->sizes[g->count++] = *n;
      }
      return {};
    });
  };
  std::uint64_t counter = 1;
  read_into(0);
  for (std::size_t k = 0;; ++k) {
    if (auto r = reads.wait(); !r) return r;
    Group& g = groups[k % 3];
    if (g.more) read_into(k + 1);
    std::size_t start = head;
    if (k == 0) {
      std::memcpy(g.bytes, PREFIX.data(), PREFIX_SIZE);
      std::memcpy(g.bytes + PREFIX_SIZE, salt->data(), SALT_SIZE);
      std::uint8_t* frame = g.bytes + PREFIX_SIZE + SALT_SIZE;
      std::memcpy(frame + 4, json.data(), json.size());
      if (!cipher->seal(frame_nonce(0, false), PREFIX, {frame + 4, json.size()}, frame + 4)) {
        return model::fail(std::string(TEXT_ENCRYPT_FAILED));
      }
      put_length(frame, json.size() + TAG_SIZE);
      start = 0;
    }
    std::size_t end = head;
    for (std::size_t i = 0; i < g.count; ++i) {
      std::uint8_t* slot = g.bytes + end;  // == head + i * SLOT: every earlier chunk was full
      const std::size_t n = g.sizes[i];
      if (!cipher->seal(frame_nonce(counter, false), PREFIX, {slot + 4, n}, slot + 4)) {
        return model::fail(std::string(TEXT_ENCRYPT_FAILED));
      }
      put_length(slot, n + TAG_SIZE);
      end += 4 + n + TAG_SIZE;
      ++counter;
    }
    if (!g.more) {
      if (!cipher->seal(frame_nonce(counter, true), PREFIX, {}, g.bytes + end + 4)) {
        return model::fail(std::string(TEXT_ENCRYPT_FAILED));
      }
      put_length(g.bytes + end, TAG_SIZE);
      end += FINAL;
    }
    if (end > start) {
      Pieces p;
      p.at[p.count++] = std::span<const std::uint8_t>(g.bytes + start, end - start);
      if (auto w = writes.put(p); !w) return std::unexpected(io_error(w.error()));
    }
    if (!g.more) break;
  }
  if (auto w = writes.finish(); !w) return std::unexpected(io_error(w.error()));
  if (auto c = out.close(); !c) return std::unexpected(io_error(c.error()));
  return {};
}

template <class Next>
model::Result<void> encrypt_with(const Key& key, const FileHeader& header, const platform::Folder& dir,
                                 const fs::path& name, Next&& next) {
  auto pending = dir.create_pending(name);
  if (!pending) return std::unexpected(io_error(pending.error()));
  auto out = FileWriter::over(std::move(pending->file()));
  // On failure the pending file is dropped, and nothing of it stays.
  if (auto r = write_container(key, header, out, next); !r) return r;
  if (auto ec = pending->commit(/*keep_failed=*/true)) return std::unexpected(io_error(ec));
  return {};
}

template <class Next>
model::Result<void> encrypt_with(const Key& key, const FileHeader& header, const fs::path& dest, Next&& next) {
  auto dir = platform::Folder::open(dest.parent_path(), true);
  if (!dir) return std::unexpected(io_error(dir.error()));
  return encrypt_with(key, header, *dir, dest.filename(), next);
}

// Up to GROUP frames as read, the last of them possibly the final frame.
struct Batch {
  std::array<Frame, GROUP> frames;
  std::size_t count = 0;
  bool final = false;
};

// `emit` gets the plaintexts of a group's data frames, which stay valid until the call after the
// next one; `done` runs before success is returned. Both run on the caller's thread. The batches
// are the caller's, so that they outlive a write still running in `emit`.
template <class Emit, class Done>
model::Result<FileHeader> decrypt_with(const Key& key, const fs::path& path, std::array<Batch, 3>& batches, Emit&& emit,
                                       Done&& done) {
  auto opened = open_file(key, path);
  if (!opened) return std::unexpected(opened.error());
  // As in writing: the next group is read (each frame with the look-ahead that tells whether it
  // is the final frame) while this one is opened and the one before reaches the sink.
  const Pace pace = pace_for(opened->header.size);
  Stage<model::Result<void>> reads(pace.inline_jobs);
  auto read_into = [&](std::size_t k) {
    Batch* b = &batches[k % 3];
    FileReader* reader = &opened->reader;
    reads.start([b, reader, per = pace.per_group]() -> model::Result<void> {
      b->count = 0;
      b->final = false;
      while (!b->final && b->count < per) {
        if (auto r = read_sealed(*reader, b->frames[b->count]); !r) return std::unexpected(r.error());
        auto end = reader->at_end();
        if (!end) return model::fail(end.error().message());
        b->final = *end;
        ++b->count;
      }
      return {};
    });
  };
  std::uint64_t counter = 1;
  std::uint64_t total = 0;
  read_into(0);
  for (std::size_t k = 0;; ++k) {
    if (auto r = reads.wait(); !r) return std::unexpected(r.error());
    Batch& b = batches[k % 3];
    if (!b.final) read_into(k + 1);
    Pieces plain;
    for (std::size_t i = 0; i < b.count; ++i) {
      Frame& frame = b.frames[i];
      const bool last = b.final && i + 1 == b.count;
      if (!opened->cipher.open(frame_nonce(counter, last), PREFIX, {frame.data, frame.size}, frame.data)) {
        return std::unexpected(damaged());
      }
      if (last) break;  // the final frame is empty by construction and no part of the item
      plain.at[plain.count++] = std::span<const std::uint8_t>(frame.data, frame.size - TAG_SIZE);
      total += frame.size - TAG_SIZE;
      ++counter;
    }
    if (b.final && total != opened->header.size) return std::unexpected(damaged());
    if (plain.count > 0) {
      if (auto w = emit(plain); !w) return std::unexpected(w.error());
    }
    if (b.final) {
      if (auto d = done(); !d) return std::unexpected(d.error());
      return std::move(opened->header);
    }
  }
}

}  // namespace

std::string header_json(const FileHeader& header) {
  nlohmann::ordered_json j;
  j["kind"] = header.kind;
  j["rel"] = header.rel;
  j["size"] = header.size;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<FileHeader> parse_header(std::string_view json) {
  const auto j = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto kind = j.find("kind");
  const auto rel = j.find("rel");
  const auto size = j.find("size");
  if (kind == j.end() || !kind->is_string() || rel == j.end() || !rel->is_string() || size == j.end() ||
      !size->is_number_unsigned()) {
    return std::nullopt;
  }
  return FileHeader{kind->get<std::string>(), rel->get<std::string>(), size->get<std::uint64_t>()};
}

Nonce frame_nonce(std::uint64_t counter, bool last) {
  Nonce n{};
  for (int i = 0; i < 8; ++i) n[3 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  n[11] = last ? 1 : 0;
  return n;
}

model::Result<void> write_frame(FileWriter& out, Cipher& cipher, std::uint64_t counter, bool last,
                                std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > CHUNK) return model::fail(std::string(TEXT_ENCRYPT_FAILED));
  Bytes buf(plaintext.size() + TAG_SIZE);
  std::copy(plaintext.begin(), plaintext.end(), buf.begin());
  return write_sealed(out, cipher, counter, last, buf, plaintext.size());
}

model::Result<Bytes> read_frame(FileReader& in, Cipher& cipher) {
  Bytes frame;
  if (auto r = read_sealed(in, frame); !r) return std::unexpected(r.error());
  if (!cipher.open(frame_nonce(0, false), PREFIX, frame, frame.data())) return std::unexpected(damaged());
  frame.resize(frame.size() - TAG_SIZE);
  return frame;
}

namespace {

auto reading(FileReader& source) {
  return [&](std::span<std::uint8_t> chunk) -> model::Result<std::size_t> {
    auto n = source.read_full(chunk);
    if (!n) return model::fail(n.error().message());
    return *n;
  };
}

auto copying(std::span<const std::uint8_t> source) {
  return [source, offset = std::size_t{0}](std::span<std::uint8_t> chunk) mutable -> model::Result<std::size_t> {
    const std::size_t n = std::min(chunk.size(), source.size() - offset);
    if (n > 0) std::memcpy(chunk.data(), source.data() + offset, n);
    offset += n;
    return n;
  };
}

}  // namespace

model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, FileReader& source,
                                    const platform::Folder& dir, const fs::path& name) {
  return encrypt_with(key, header, dir, name, reading(source));
}

model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, std::string_view source,
                                    const platform::Folder& dir, const fs::path& name) {
  return encrypt_with(key, header, dir, name, copying(as_bytes(source)));
}

model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, FileReader& source, const fs::path& dest) {
  return encrypt_with(key, header, dest, reading(source));
}

model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, std::span<const std::uint8_t> source,
                                    const fs::path& dest) {
  return encrypt_with(key, header, dest, copying(source));
}

model::Result<void> encrypt_to_file(const Key& key, const FileHeader& header, std::string_view source,
                                    const fs::path& dest) {
  return encrypt_to_file(key, header, as_bytes(source), dest);
}

model::Result<OpenedFile> open_file(const Key& key, const fs::path& path) {
  auto reader = FileReader::open_regular(path);
  if (!reader && platform::is_refused_entry(reader.error())) return std::unexpected(damaged());
  if (!reader) return model::fail(reader.error().message());
  std::array<std::uint8_t, PREFIX_SIZE + SALT_SIZE> start{};
  auto n = reader->read_full(start);
  if (!n) return model::fail(n.error().message());
  if (*n < start.size() || !std::equal(PREFIX.begin(), PREFIX.end(), start.begin())) return std::unexpected(damaged());
  auto cipher = sub_key(key, std::span(start).subspan(PREFIX_SIZE), FILE_LABEL);
  if (!cipher) return std::unexpected(cipher.error());
  auto plain = read_frame(*reader, *cipher);
  if (!plain) return std::unexpected(plain.error());
  auto header = parse_header(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!header) return std::unexpected(damaged());
  return OpenedFile{std::move(*reader), std::move(*cipher), std::move(*header)};
}

model::Result<FileHeader> read_header(const Key& key, const fs::path& path) {
  auto opened = open_file(key, path);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->header);
}

// The frames' buffers, kept by the thread from item to item (as the writer's groups are).
static std::array<Batch, 3>& thread_batches() {
  thread_local std::array<Batch, 3> batches;
  return batches;
}

model::Result<FileHeader> decrypt_file(const Key& key, const fs::path& path, std::string& sink) {
  const std::size_t before = sink.size();
  auto& batches = thread_batches();
  auto r = decrypt_with(
      key, path, batches,
      [&](const Pieces& plain) -> model::Result<void> {
        for (std::size_t i = 0; i < plain.count; ++i) {
          sink.append(reinterpret_cast<const char*>(plain.at[i].data()), plain.at[i].size());
        }
        return {};
      },
      []() -> model::Result<void> { return {}; });
  // Authenticated frames of a container that fails later are still no part of a valid item.
  if (!r) sink.resize(before);
  return r;
}

model::Result<FileHeader> decrypt_file(const Key& key, const fs::path& path, FileWriter& sink) {
  auto& batches = thread_batches();  // outlive the writes still running when this returns early
  Writes writes(sink, 1);
  return decrypt_with(
      key, path, batches,
      [&](const Pieces& plain) -> model::Result<void> {
        if (auto w = writes.put(plain); !w) return std::unexpected(sink_error(w.error()));
        return {};
      },
      [&]() -> model::Result<void> {
        if (auto w = writes.finish(); !w) return std::unexpected(sink_error(w.error()));
        return {};
      });
}

}  // namespace velunor::crypto
