#pragma once
// One request to the hand-over server, without the socket: the bounded reader of its request
// line and header, and the choice of the answer by path.
//
// Bounds: the request line and each header line take at most LINE_BYTES_MAX bytes with their
// line end, the header at most HEADER_LINES_MAX lines and HEADER_BYTES_MAX bytes. Only the
// request line is kept, so a connection holds at most LINE_BYTES_MAX bytes whatever is sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velunor::wifi {

inline constexpr std::size_t LINE_BYTES_MAX = 8 * 1024;
inline constexpr std::size_t HEADER_LINES_MAX = 100;
inline constexpr std::size_t HEADER_BYTES_MAX = 64 * 1024;

class RequestReader {
 public:
  enum class State : std::uint8_t {
    Line,    // reading the request line
    Header,  // reading and dropping header lines
    Answer,  // read as far as it will be: answer it
    Drop,    // no usable request line: close without an answer
  };

  // Takes bytes as they arrive and gives how many of them the request used; the rest (a body,
  // bytes past a bound) is not the request's. Takes nothing once done().
  std::size_t feed(std::string_view bytes);
  // The client ended its stream. A request line cut short still counts when it is valid UTF-8.
  void stream_ended();
  // A read failed or a time limit ran out: without a whole request line nothing is answered, a
  // header that did not end is answered all the same.
  void read_failed();

  State state() const { return state_; }
  bool done() const { return state_ == State::Answer || state_ == State::Drop; }
  // The request line with its line end, once the state is Answer.
  const std::string& request_line() const { return line_; }

 private:
  std::size_t feed_line(std::string_view bytes);
  std::size_t feed_header(std::string_view bytes);
  void end_line();

  State state_ = State::Line;
  std::string line_;
  std::size_t header_line_ = 0;  // bytes of the header line being read
  std::size_t header_lines_ = 0;
  std::size_t header_bytes_ = 0;
};

// The second word of the request line, "/" when it has fewer than two.
std::string_view request_path(std::string_view request_line);

struct Answer {
  std::string_view status;        // "200 OK"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::string_view body;          // one of the texts given to choose_answer, or a fixed text
};

// The German landing page: one link per non-empty text, as paths below the token.
std::string landing_page(std::string_view token, bool with_vcard, bool with_ics);

// By exact comparison of the whole path; anything unknown, and a file whose text is empty, is
// "404 Not Found" with "Nicht gefunden". `landing` is landing_page() of the same texts.
Answer choose_answer(std::string_view path, std::string_view token, std::string_view vcard, std::string_view ics,
                     std::string_view landing);

// "HTTP/1.1 {status}\r\nContent-Type: {type}\r\nContent-Length: {bytes}\r\nConnection: close\r\n\r\n".
std::string answer_head(const Answer& answer);

}  // namespace velunor::wifi
