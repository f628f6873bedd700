#pragma once
// Errors are values: a German text for the user, and beside it the category that callers act on.
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace velunor::model {

enum class ErrorKind : std::uint8_t {
  Other,
  NoSpace,         // the target or this computer has run out of space
  ConnectionLost,  // the device went away during the operation
  Canceled,        // the user cancelled
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Other;

  Error() = default;
  // Implicit, so that `std::unexpected(text)` serves wherever a Result is returned.
  Error(std::string t, ErrorKind k = ErrorKind::Other) : text(std::move(t)), kind(k) {}
  Error(const char* t, ErrorKind k = ErrorKind::Other) : text(t), kind(k) {}

  bool operator==(const Error&) const = default;
};

// The text alone, as test failures and diagnostics show it.
inline std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.text; }

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected(Error(std::move(text), kind));
}

inline constexpr std::string_view TEXT_CANCELED = "Abgebrochen";

// What an operation that stopped for the cancel flag returns.
inline std::unexpected<Error> canceled() { return fail(std::string(TEXT_CANCELED), ErrorKind::Canceled); }

}  // namespace velunor::model
