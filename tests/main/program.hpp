#pragma once
// The program itself, run as a child for the roads that end before any window or guard.
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace velunor::test {

struct Ran {
  int code = -1;
  std::string out, err;
};

// Runs the program to its end with `env` added to the inherited environment.
inline Ran run_program(const std::vector<std::string>& args, const platform::EnvAdditions& env = {}) {
  Ran r;
  auto child = platform::Child::start(VELUNOR_PROGRAM, args, env);
  if (!child) return r;
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  char buf[512];
  for (std::ptrdiff_t n; (n = out.read(buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  for (std::ptrdiff_t n; (n = err.read(buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  r.code = child->wait().code.value_or(-1);
  return r;
}

}  // namespace velunor::test
