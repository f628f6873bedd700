// The hand-over server's request reader: whatever arrives, in whatever pieces, it keeps at most
// one bounded line, uses only bytes it was given, decides the same way for every split, and the
// answer it leads to has a head that states its body's length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"
#include "wifi/request.hpp"

using namespace velunor;
using wifi::RequestReader;

namespace {

[[noreturn]] void broken(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(input.size(), 400)), input.data());
  std::abort();
}

struct Outcome {
  RequestReader::State state;
  std::string line;
  std::size_t used;
  bool operator==(const Outcome&) const = default;
};

// Feeds `in` in pieces whose sizes follow `pieces` (cycled; 0 means the rest at once), then ends
// the stream or fails the read.
Outcome read(std::string_view in, std::string_view pieces, bool failed) {
  RequestReader r;
  std::size_t at = 0, used = 0, k = 0;
  while (at < in.size() && !r.done()) {
    std::size_t n = pieces.empty() ? 0 : static_cast<unsigned char>(pieces[k++ % pieces.size()]);
    if (n == 0) n = in.size() - at;
    n = std::min(n, in.size() - at);
    const std::size_t took = r.feed(in.substr(at, n));
    if (took > n) broken("reader used more than it was given", in);
    if (took < n && !r.done()) broken("reader left bytes while still reading", in);
    used += took;
    at += n;
  }
  if (!r.done()) failed ? r.read_failed() : r.stream_ended();
  if (!r.done()) broken("reader not done at the end of its input", in);
  return {r.state(), r.request_line(), used};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest arrives.
  const std::size_t split = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::string_view pieces(reinterpret_cast<const char*>(data) + 1, split);
  const std::string_view in(reinterpret_cast<const char*>(data) + 1 + split, size - 1 - split);

  for (const bool failed : {false, true}) {
    const Outcome whole = read(in, "", failed);
    if (read(in, pieces, failed) != whole) broken("pieces change the outcome", in);
    if (read(in, "\x01", failed) != whole) broken("single bytes change the outcome", in);
    if (whole.line.size() > wifi::LINE_BYTES_MAX) broken("request line beyond its bound", in);
    if (whole.used > in.size() || in.substr(0, whole.line.size()) != whole.line) broken("line is not the input's", in);
    if (whole.state != RequestReader::State::Answer) continue;
    if (!platform::is_valid_utf8(whole.line)) broken("answered a line that is not UTF-8", in);

    constexpr std::string_view token = "0123456789abcdef01234567";
    const std::string landing = wifi::landing_page(token, true, false);
    const auto answer = wifi::choose_answer(wifi::request_path(whole.line), token, "vcard", "", landing);
    if (answer.body != landing && answer.body != "vcard" && answer.body != "Nicht gefunden")
      broken("unknown body", in);
    const std::string head = wifi::answer_head(answer);
    const std::string length = "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (!head.starts_with("HTTP/1.1 ") || head.find(length) == std::string::npos || !head.ends_with("\r\n\r\n"))
      broken("head does not state the body", in);
  }
  return 0;
}
