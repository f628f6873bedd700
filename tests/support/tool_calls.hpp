#pragma once
// The call log of a scripted tool (tests/devices/*/fixtures/*.sh): each call one line, each
// argument ended by the unit separator \037, so that blanks and quotes inside arguments survive.
// The same form keys the scenario files the scripts answer from.
#include <string>
#include <string_view>
#include <vector>

namespace velunor::test {

// The logged form of one command line.
inline std::string call_key(const std::vector<std::string>& args) {
  std::string key;
  for (const auto& a : args) key += a + '\x1f';
  return key;
}

// Every call in the log, each its list of arguments.
inline std::vector<std::vector<std::string>> read_call_log(std::string_view log) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> cur;
  std::string arg;
  for (char c : log) {
    if (c == '\x1f') {
      cur.push_back(arg);
      arg.clear();
    } else if (c == '\n' && arg.empty()) {
      out.push_back(cur);
      cur.clear();
    } else {
      arg += c;
    }
  }
  return out;
}

}  // namespace velunor::test
