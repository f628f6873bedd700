#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velunor::platform {

PipeReader::PipeReader(PipeReader&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::ptrdiff_t PipeReader::read(char* buffer, std::size_t size) {
  if (fd_ < 0) return 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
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

}  // namespace

std::expected<Child, std::string> Child::start(const std::string& program, const std::vector<std::string>& args) {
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
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, out[1], 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, err[1], 2);
  if (rc == 0) rc = posix_spawnattr_init(&s.attr);
  s.have_attr = s.have_attr || rc == 0;
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGCHLD);
  // A session of its own: no controlling terminal, and a process group that a kill reaches whole.
  if (rc == 0) rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &defaults);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return Child(static_cast<long>(pid), out[0], err[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), err_fd_(other.err_fd_), kill_sent_(other.kill_sent_) {
  other.pid_ = -1;
  other.out_fd_ = -1;
  other.err_fd_ = -1;
}

Child::~Child() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (pid_ > 0) {
    kill();
    wait();
  }
}

PipeReader Child::take_stdout() {
  int fd = out_fd_;
  out_fd_ = -1;
  return PipeReader(fd);
}

PipeReader Child::take_stderr() {
  int fd = err_fd_;
  err_fd_ = -1;
  return PipeReader(fd);
}

ExitStatus Child::decode(int raw) const {
  ExitStatus st;
  if (WIFEXITED(raw)) st.code = static_cast<std::int32_t>(WEXITSTATUS(raw));
  st.killed = kill_sent_ && WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  return st;
}

std::optional<ExitStatus> Child::poll() {
  if (pid_ <= 0) return std::nullopt;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  pid_ = -1;
  if (r < 0) return ExitStatus{};  // somebody else reaped it: no status to report
  return decode(raw);
}

ExitStatus Child::wait() {
  if (pid_ <= 0) return ExitStatus{};
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(pid_), &raw, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  if (r < 0) return ExitStatus{};
  return decode(raw);
}

void Child::kill() {
  // Until we reap it, the child (even as a zombie) keeps its id and its group id reserved.
  if (pid_ <= 0) return;
  kill_sent_ = true;
  if (::kill(-static_cast<pid_t>(pid_), SIGKILL) != 0) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

}  // namespace velunor::platform
