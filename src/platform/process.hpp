#pragma once
// Child processes, started without a terminal and with standard input from the null device;
// both output streams arrive through pipes. Callers never see a process id or a descriptor.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velunor::platform {

// Variables the child gets on top of this process's environment; a name that is set already
// takes the value given here.
using EnvAdditions = std::vector<std::pair<std::string, std::string>>;

// The reading end of one of the child's output pipes; closed when dropped.
class PipeReader {
 public:
  PipeReader();  // closed
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Blocks until bytes arrive. The number of bytes read, 0 at the end of the stream, -1 on an error.
  std::ptrdiff_t read(char* buffer, std::size_t size);

 private:
  friend class Child;
  struct Native;
  std::unique_ptr<Native> native_;
};

// How a child ended: its exit code, or none when a signal ended it.
struct ExitStatus {
  std::optional<std::int32_t> code;
  bool killed = false;  // ended by kill() below
};

class Child {
 public:
  // Starts `program` (a path, or a name looked up in PATH) with `args` after it and `env` added
  // to its environment. With `input`, standard input is a pipe holding exactly those bytes (at
  // most INPUT_MAX, written before the program starts, so it reads them and then the end); else
  // the null device. Fails with the system's reason, such as "No such file or directory".
  static std::expected<Child, std::string> start(const std::string& program, const std::vector<std::string>& args,
                                                 const EnvAdditions& env = {},
                                                 std::optional<std::string_view> input = std::nullopt);
  static constexpr std::size_t INPUT_MAX = 4096;

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped, so no zombie stays behind.
  ~Child();

  // Each can be taken once; later calls give a closed reader.
  PipeReader take_stdout();
  PipeReader take_stderr();

  // The status once the child has ended, without blocking; absent while it runs.
  std::optional<ExitStatus> poll();
  // Blocks until the child has ended.
  ExitStatus wait();
  // Kills the child and everything else in its process group. Does nothing once the child was
  // reaped by poll() or wait(): its id may then belong to somebody else.
  void kill();

 private:
  struct Native;
  explicit Child(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// Whether a process with this id exists on this machine (one that ended and was not yet reaped
// counts too).
bool process_running(long pid);

// Starts `program` with `args` and `env` added to its environment as a program of its own, the
// way the program restarts itself: the three standard handles shared with this process, and it
// lives on when this process ends. It is neither waited
// for nor killed by the caller. Fails with the system's reason.
std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& args,
                                                const EnvAdditions& env = {});

}  // namespace velunor::platform
