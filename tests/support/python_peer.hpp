#pragma once
// Runs a Python script that checks our output independently, and gives what it printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velunor::test {

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output and error of `python3 script args...`; a non-zero exit fails the test.
inline std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = "timeout 60 /usr/bin/python3 " + shell_quote(script);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  return out;
}

}  // namespace velunor::test
