#include <condition_variable>
#include <deque>
#include <fmt/core.h>
#include <memory>
#include <mutex>
#include <thread>

#include "model/format.hpp"
#include "model/text.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "proc/proc.hpp"

namespace velunor::proc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t READ_SIZE = 8192;
constexpr auto QUIET = std::chrono::milliseconds(50);
// Pieces in flight: a program that floods its output waits for the runner instead of filling
// the memory, and the runner still looks at the limit and the cancel flag between pieces.
constexpr std::size_t QUEUE_PIECES = 64;

struct Piece {
  bool is_err = false;
  std::string bytes;
};

// Carries pieces from the two reader threads to the runner. The readers are never joined: a
// process the program left behind may hold a pipe open long after the run has ended.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable space;
  std::deque<Piece> pieces;
  int senders = 2;
  bool receiver_gone = false;
};

void read_pipe(std::shared_ptr<Channel> chan, platform::PipeReader pipe, bool is_err) {
  std::string buf(READ_SIZE, '\0');
  for (;;) {
    std::ptrdiff_t n = pipe.read(buf.data(), buf.size());
    if (n <= 0) break;
    std::unique_lock lock(chan->mutex);
    chan->space.wait(lock, [&] { return chan->pieces.size() < QUEUE_PIECES || chan->receiver_gone; });
    if (chan->receiver_gone) break;
    chan->pieces.push_back(Piece{is_err, buf.substr(0, static_cast<std::size_t>(n))});
    chan->ready.notify_one();
  }
  {
    std::lock_guard lock(chan->mutex);
    --chan->senders;
    chan->ready.notify_one();
  }
  // `pipe` closes here, on this thread.
}

enum class Recv { Piece, Timeout, AllGone };

Recv receive(Channel& chan, Piece& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(chan.mutex);
  chan.ready.wait_for(lock, wait, [&] { return !chan.pieces.empty() || chan.senders == 0; });
  if (!chan.pieces.empty()) {
    out = std::move(chan.pieces.front());
    chan.pieces.pop_front();
    lock.unlock();
    chan.space.notify_all();
    return Recv::Piece;
  }
  return chan.senders == 0 ? Recv::AllGone : Recv::Timeout;
}

// Both streams share one line buffer: a partial line is completed by the next piece of either.
void feed_lines(std::string& buffer, std::string_view piece, const LineFn& on_line) {
  std::size_t scan = buffer.size();
  buffer.append(piece);
  std::size_t begin = 0;
  for (std::size_t i = scan; i < buffer.size(); ++i) {
    if (buffer[i] != '\n' && buffer[i] != '\r') continue;
    std::string text = platform::lossy_utf8(std::string_view(buffer).substr(begin, i + 1 - begin));
    std::string_view line = model::trim(text);
    if (!line.empty() && on_line) on_line(line);
    begin = i + 1;
  }
  buffer.erase(0, begin);
}

std::int32_t code_of(const platform::ExitStatus& st) {
  // A program we killed counts as ended with exit code 1, as on Windows.
  if (st.killed) return 1;
  return st.code.value_or(-1);
}

model::Result<Output> run_started(const std::string& program, platform::Child child, std::chrono::seconds limit,
                                  const devices::Ctx* ctx, const LineFn& on_line) {
  auto chan = std::make_shared<Channel>();
  std::thread(read_pipe, chan, child.take_stdout(), false).detach();
  std::thread(read_pipe, chan, child.take_stderr(), true).detach();
  const auto start = Clock::now();

  struct Hangup {
    Channel& chan;
    ~Hangup() {
      {
        std::lock_guard lock(chan.mutex);
        chan.receiver_gone = true;
        chan.pieces.clear();
      }
      chan.space.notify_all();
    }
  } hangup{*chan};

  std::string out_bytes;
  std::string err_bytes;
  std::string line_buffer;
  std::optional<platform::ExitStatus> exit;
  bool timed_out = false;

  auto over_limit = [&] { return Clock::now() - start > limit; };
  auto canceled = [&] { return ctx != nullptr && ctx->canceled(); };
  auto kill_and_wait = [&] {
    child.kill();
    exit = child.wait();
  };

  for (;;) {
    Piece piece;
    Recv got = receive(*chan, piece, QUIET);
    if (got == Recv::AllGone) {
      // Both streams are closed; the program may still run. Wait for it in short steps so that
      // the limit and the cancel flag still apply.
      while (!exit) {
        if ((exit = child.poll())) break;
        if (over_limit()) {
          kill_and_wait();
          timed_out = true;
        } else if (canceled()) {
          kill_and_wait();
        } else {
          std::this_thread::sleep_for(QUIET);
        }
      }
      break;
    }
    if (got == Recv::Timeout && exit) break;  // exited, and quiet for a while
    if (got == Recv::Piece) {
      if (out_bytes.size() + err_bytes.size() + piece.bytes.size() > OUTPUT_LIMIT) {
        if (!exit) kill_and_wait();
        return model::fail(fmt::format("{} hat mehr als {} ausgegeben und wurde beendet.", program,
                                       model::fmt_size(OUTPUT_LIMIT)));
      }
      // Without a callback no line is looked for, and no second copy of the output is kept.
      if (on_line) feed_lines(line_buffer, piece.bytes, on_line);
      (piece.is_err ? err_bytes : out_bytes) += piece.bytes;
    }
    if (!exit) exit = child.poll();
    if (over_limit()) {
      if (!exit) kill_and_wait();
      timed_out = true;
      break;
    }
    if (canceled()) {
      if (!exit) kill_and_wait();
      break;
    }
  }

  Output result;
  result.out = platform::lossy_utf8(std::move(out_bytes));
  result.err = platform::lossy_utf8(std::move(err_bytes));
  result.code = exit ? code_of(*exit) : -1;
  result.timed_out = timed_out;
  result.success = exit && !exit->killed && exit->code == 0 && !timed_out;
  return result;
}

}  // namespace

model::Result<Output> run_cancel(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::seconds limit, const devices::Ctx* ctx,
                                 const LineFn& on_line) {
  auto started = platform::Child::start(program, args);
  if (!started) return std::unexpected(fmt::format("{} konnte nicht gestartet werden: {}", program, started.error()));
  return run_started(program, std::move(*started), limit, ctx, on_line);
}

model::Result<Output> run_input(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::seconds limit, std::string_view input) {
  auto started = platform::Child::start(program, args, {}, input);
  if (!started) return std::unexpected(fmt::format("{} konnte nicht gestartet werden: {}", program, started.error()));
  return run_started(program, std::move(*started), limit, nullptr, LineFn{});
}

model::Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::seconds limit) {
  return run_cancel(program, args, limit, nullptr, LineFn{});
}

}  // namespace velunor::proc
