#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

extern char** environ;

namespace velunor::platform {

struct PipeReader::Native {
  int fd = -1;
  ~Native() {
    if (fd >= 0) ::close(fd);
  }
};

struct Child::Native {
  pid_t pid = -1;  // -1 once reaped
  int out_fd = -1;
  int err_fd = -1;
  bool kill_sent = false;
  ~Native() {
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
  }
};

PipeReader::PipeReader() = default;
PipeReader::PipeReader(PipeReader&& other) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&& other) noexcept = default;
PipeReader::~PipeReader() = default;

std::ptrdiff_t PipeReader::read(char* buffer, std::size_t size) {
  if (!native_ || native_->fd < 0) return 0;
  for (;;) {
    ssize_t n = ::read(native_->fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool have_actions = false;
  bool have_attr = false;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

void close_pair(int p[2]) {
  if (p[0] >= 0) ::close(p[0]);
  if (p[1] >= 0) ::close(p[1]);
}

// This process's environment with the additions in place: "NAME=value" texts and the pointer
// list over them that exec takes.
struct Environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;

  explicit Environment(const EnvAdditions& added) {
    std::set<std::string> names;
    for (const auto& [name, value] : added) names.insert(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!names.contains(std::string(entry.substr(0, entry.find('='))))) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
    for (auto& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Signals the child starts with at their defaults, whatever this process did with them.
int reset_signals(posix_spawnattr_t& attr, short flags) {
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  int rc = posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  return rc;
}

// A pipe that already holds `input` and whose writing end is closed: the reader gets the bytes,
// then the end. Filled before the child exists, so a child that never reads cannot block us and
// one that ends early cannot raise SIGPIPE here.
std::expected<int, std::string> input_pipe(std::string_view input) {
  if (input.size() > Child::INPUT_MAX) return std::unexpected(std::string(std::strerror(E2BIG)));
  int p[2] = {-1, -1};
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(p[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      close_pair(p);
      return std::unexpected(std::string(std::strerror(e)));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(p[1]);
  return p[0];
}

}  // namespace

Child::Child(std::unique_ptr<Native> native) : native_(std::move(native)) {}

std::expected<Child, std::string> Child::start(const std::string& program, const std::vector<std::string>& args,
                                               const EnvAdditions& env, std::optional<std::string_view> input) {
  int in = -1;
  if (input) {
    auto made = input_pipe(*input);
    if (!made) return std::unexpected(made.error());
    in = *made;
  }
  struct CloseIn {
    int& fd;
    ~CloseIn() {
      if (fd >= 0) ::close(fd);
    }
  } close_in{in};

  // Close-on-exec, so that programs started at the same time by other threads do not inherit
  // our ends and keep the streams open.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close_pair(out);
    return std::unexpected(std::string(std::strerror(e)));
  }

  SpawnSetup s;
  int rc = posix_spawn_file_actions_init(&s.actions);
  s.have_actions = rc == 0;
  if (rc == 0) {
    rc = in >= 0 ? posix_spawn_file_actions_adddup2(&s.actions, in, 0)
                 : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, out[1], 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, err[1], 2);
  if (rc == 0) rc = posix_spawnattr_init(&s.attr);
  s.have_attr = s.have_attr || rc == 0;
  // A session of its own: no controlling terminal, and a process group that a kill reaches whole.
  if (rc == 0) rc = reset_signals(s.attr, POSIX_SPAWN_SETSID);

  auto argv = argv_of(program, args);
  Environment environment(env);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environment.pointers.data());
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  auto native = std::make_unique<Native>();
  native->pid = pid;
  native->out_fd = out[0];
  native->err_fd = err[0];
  return Child(std::move(native));
}

Child::Child(Child&& other) noexcept = default;

Child::~Child() {
  if (!native_) return;
  if (native_->pid > 0) {
    kill();
    wait();
  }
}

PipeReader Child::take_stdout() {
  PipeReader r;
  r.native_ = std::make_unique<PipeReader::Native>();
  if (native_) r.native_->fd = std::exchange(native_->out_fd, -1);
  return r;
}

PipeReader Child::take_stderr() {
  PipeReader r;
  r.native_ = std::make_unique<PipeReader::Native>();
  if (native_) r.native_->fd = std::exchange(native_->err_fd, -1);
  return r;
}

namespace {

ExitStatus decode(int raw, bool kill_sent) {
  ExitStatus st;
  if (WIFEXITED(raw)) st.code = static_cast<std::int32_t>(WEXITSTATUS(raw));
  st.killed = kill_sent && WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  return st;
}

}  // namespace

std::optional<ExitStatus> Child::poll() {
  if (!native_ || native_->pid <= 0) return std::nullopt;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(native_->pid, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  native_->pid = -1;
  if (r < 0) return ExitStatus{};  // somebody else reaped it: no status to report
  return decode(raw, native_->kill_sent);
}

ExitStatus Child::wait() {
  if (!native_ || native_->pid <= 0) return ExitStatus{};
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(native_->pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  native_->pid = -1;
  if (r < 0) return ExitStatus{};
  return decode(raw, native_->kill_sent);
}

void Child::kill() {
  // Until we reap it, the child (even as a zombie) keeps its id and its group id reserved.
  if (!native_ || native_->pid <= 0) return;
  native_->kill_sent = true;
  if (::kill(-native_->pid, SIGKILL) != 0) ::kill(native_->pid, SIGKILL);
}

std::expected<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& args,
                                                const EnvAdditions& env) {
  SpawnSetup s;
  int rc = posix_spawn_file_actions_init(&s.actions);
  s.have_actions = rc == 0;
  if (rc == 0) rc = posix_spawnattr_init(&s.attr);
  s.have_attr = s.have_attr || rc == 0;
  if (rc == 0) rc = reset_signals(s.attr, 0);
  auto argv = argv_of(program, args);
  Environment environment(env);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environment.pointers.data());
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Reaped on a thread of its own whenever it ends, so that it leaves no zombie while this
  // process lives on; when this process ends first, the system takes the child over.
  std::thread([pid] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool process_running(long pid) {
  if (pid <= 0) return false;
  // Signal 0 only asks; a process of another user answers with EPERM and exists all the same.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace velunor::platform
