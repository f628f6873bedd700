/*
 * Checks how a request is read and answered, on plain strings and without a socket. The first two
 * tests run tables of input through read(), which drives a RequestReader, and expect the same
 * state and number of bytes taken however the input is cut into pieces. The others call the later
 * steps singly: the path from the request line, the answer for that path, the head for that
 * answer, and the landing page.
 */
#include "wifi/request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velunor::wifi {
namespace {
using State = RequestReader::State;

constexpr std::string_view TOKEN = "0123456789abcdef01234567";

// What one run of the reader left behind. used adds up what feed() returned, so it tells where in
// the input the reader stopped.
struct Read {
  State state;
  std::string line;
  std::size_t used = 0;
};

// Feeds `bytes` in pieces of `piece` bytes, then ends as told, as the server would.
enum class End { None, Stream, Failure };
Read read(std::string_view bytes, End end = End::None, std::size_t piece = SIZE_MAX) {
  RequestReader r;
  std::size_t used = 0;
  // With SIZE_MAX, substr() cuts the piece to what is there and the next step is past the end. at
  // moves on by the piece, not by what feed() returned, so this counts on feed() taking a whole
  // piece unless the reader gets done within it.
  for (std::size_t at = 0; at < bytes.size() && !r.done(); at += piece) used += r.feed(bytes.substr(at, piece));
  if (!r.done() && end == End::Stream) r.stream_ended();
  if (!r.done() && end == End::Failure) r.read_failed();
  return {r.state(), r.request_line(), used};
}

TEST(Request, reader_stops_where_the_header_ends_and_keeps_only_the_request_line) {
  struct Case {
    std::string in;
    End end;
    State state;
    std::string line;
    // Counted from the start of the input. In the first case the header after the request line is
    // 9 + 13 + 2 = 24 bytes; in the second it is 19 + 2 = 21, and the four bytes of the body stay
    // untaken.
    std::size_t used;
  };
  const std::string get = "GET /a HTTP/1.1\r\n";
  const Case cases[] = {
      {get + "Host: x\r\nAccept: */*\r\n\r\n", End::None, State::Answer, get, get.size() + 24},
      // A body or a next request is not the request's.
      {get + "Content-Length: 4\r\n\r\nname", End::None, State::Answer, get, get.size() + 21},
      {get + "\n", End::None, State::Answer, get, get.size() + 1},
      // A header line of at most two bytes with its line end ends the header, as the empty one.
      {get + "x\nrest", End::None, State::Answer, get, get.size() + 2},
      {get + "Host: x\r\n", End::None, State::Header, get, get.size() + 9},
      {get + "Host: x\r\n", End::Stream, State::Answer, get, get.size() + 9},
      {get + "Host: x\r\n", End::Failure, State::Answer, get, get.size() + 9},
      {"GET /a HTTP/1.1", End::None, State::Line, "GET /a HTTP/1.1", 15},
      {"GET /a HTTP/1.1", End::Failure, State::Drop, "GET /a HTTP/1.1", 15},
      // A line cut short by the end of the stream is still a request line.
      {"GET /a HTTP/1.1", End::Stream, State::Answer, "GET /a HTTP/1.1", 15},
      {"", End::Stream, State::Answer, "", 0},
      {"GET /\xFF HTTP/1.1\r\n\r\n", End::None, State::Drop, "GET /\xFF HTTP/1.1\r\n", 17},
      {"GET /\xC3", End::Stream, State::Drop, "GET /\xC3", 6},
      // Only the request line must be UTF-8.
      {get + "X: \xFF\r\n\r\n", End::None, State::Answer, get, get.size() + 8},
  };
  for (const auto& c : cases) {
    // Single bytes part \r from \n, and pieces of seven end in the middle of lines, so the reader
    // has to carry its place from one feed() to the next.
    for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
      const Read r = read(c.in, c.end, piece);
      EXPECT_EQ(r.state, c.state) << c.in << " in pieces of " << piece;
      EXPECT_EQ(r.line, c.line) << c.in;
      EXPECT_EQ(r.used, c.used) << c.in << " in pieces of " << piece;
    }
  }
}

TEST(Request, reader_bounds_the_request_line_and_the_header) {
  const std::string get = "GET /a HTTP/1.1\r\n";
  // Seven bytes are the "GET /" in front and the line end behind: the bound counts the line end
  // too.
  const std::string longest_line = "GET /" + std::string(LINE_BYTES_MAX - 7, 'a') + "\r\n";
  ASSERT_EQ(longest_line.size(), LINE_BYTES_MAX);
  const std::string header_line = "X-Fill: " + std::string(LINE_BYTES_MAX - 10, 'f') + "\r\n";
  ASSERT_EQ(header_line.size(), LINE_BYTES_MAX);
  std::string many_lines;
  // Each line has 6 bytes, so the expected 6 * HEADER_LINES_MAX means that the reader stops right
  // after the last line allowed. Together they must stay below HEADER_BYTES_MAX, or that bound
  // would be met first.
  for (std::size_t i = 0; i < HEADER_LINES_MAX + 5; ++i) many_lines += "X: 1\r\n";
  // Lines of 1005 bytes, so that the total is met before the number of lines. It counts from after
  // the request line and may be met in the middle of a line.
  std::string big_header;
  while (big_header.size() < HEADER_BYTES_MAX + LINE_BYTES_MAX) big_header += "X: " + std::string(1000, 'b') + "\r\n";

  struct Case {
    const char* what;
    std::string in;
    State state;
    std::size_t used;
  };
  const Case cases[] = {
      {"longest request line", longest_line + "\r\n", State::Answer, LINE_BYTES_MAX + 2},
      // A request line that cannot end within the bound is dropped as soon as the bound is met.
      {"too long request line", longest_line.substr(0, LINE_BYTES_MAX - 1) + "a\n", State::Drop, LINE_BYTES_MAX},
      {"endless request line", std::string(3 * LINE_BYTES_MAX, 'a'), State::Drop, LINE_BYTES_MAX},
      {"longest header line", get + header_line + "\r\n", State::Answer, get.size() + LINE_BYTES_MAX + 2},
      // Past a bound of the header, the request is answered as it stands.
      {"too long header line", get + "X" + header_line, State::Answer, get.size() + LINE_BYTES_MAX},
      {"endless header line", get + std::string(3 * LINE_BYTES_MAX, 'h'), State::Answer, get.size() + LINE_BYTES_MAX},
      {"too many header lines", get + many_lines, State::Answer, get.size() + 6 * HEADER_LINES_MAX},
      {"too big header", get + big_header, State::Answer, get.size() + HEADER_BYTES_MAX},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {SIZE_MAX, std::size_t{1}, std::size_t{4096}}) {
      const Read r = read(c.in, End::None, piece);
      EXPECT_EQ(r.state, c.state) << c.what << " in pieces of " << piece;
      EXPECT_EQ(r.used, c.used) << c.what << " in pieces of " << piece;
      // Holds for dropped lines too: a request line without end does not make the reader's copy
      // grow past the bound.
      EXPECT_LE(r.line.size(), LINE_BYTES_MAX) << c.what;
    }
  }
  EXPECT_EQ(read(longest_line + "\r\n").line, longest_line);
}

TEST(Request, path_is_the_second_word_of_the_request_line) {
  // The method is not looked at, a query stays part of the path, and a line without a second word
  // gives "/". The last literals are in two parts because a b right after \xA0 would be read as
  // one more hex digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"GET /a/b HTTP/1.1\r\n", "/a/b"},
      {"GET  \t/a   HTTP/1.0\n", "/a"},
      {"POST /x?y=1 HTTP/1.1\r\n", "/x?y=1"},
      {"GET /a", "/a"},
      {"GET\r\n", "/"},
      {"", "/"},
      {"GET /a\xC2\xA0" "b HTTP/1.1\r\n", "/a\xC2\xA0" "b"},  // only ASCII white space separates
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(request_path(line), path) << line;
}

TEST(Request, answer_by_exact_path_below_the_token) {
  const std::string vcard = "BEGIN:VCARD\r\nFN:Jürgen\r\nEND:VCARD\r\n";
  const std::string ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  const std::string t(TOKEN);
  struct Case {
    std::string path;
    // False passes an empty text, which choose_answer() takes as nothing to offer: its path is
    // then not found, while the landing page is still served.
    bool with_vcard, with_ics;
    std::string_view status, type, body;
  };
  constexpr std::string_view HTML = "text/html; charset=utf-8";
  constexpr std::string_view VCF = "text/x-vcard; charset=utf-8";
  constexpr std::string_view ICS = "text/calendar; charset=utf-8";
  constexpr std::string_view LANDING = "<landing>";
  const Case cases[] = {
      {"/" + t, true, true, "200 OK", HTML, LANDING},
      {"/" + t + "/", true, true, "200 OK", HTML, LANDING},
      {"/" + t, false, false, "200 OK", HTML, LANDING},
      {"/" + t + "/kontakte.vcf", true, true, "200 OK", VCF, vcard},
      {"/" + t + "/kalender.ics", true, true, "200 OK", ICS, ics},
      {"/" + t + "/kontakte.vcf", false, true, "404 Not Found", "text/plain", "Nicht gefunden"},
      {"/" + t + "/kalender.ics", true, false, "404 Not Found", "text/plain", "Nicht gefunden"},
  };
  for (const auto& c : cases) {
    const Answer a = choose_answer(c.path, TOKEN, c.with_vcard ? std::string_view(vcard) : "",
                                   c.with_ics ? std::string_view(ics) : "", LANDING);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.content_type, c.type) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
  }
  std::string upper = t;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Paths are compared as they stand: no case folding, no query cut off, no ".." resolved. One
  // slash after the token is accepted, a second is not, and 23 of the token's 24 characters are
  // not enough.
  const std::string not_found[] = {
      "/", "", "/" + upper, "/fedcba9876543210fedcba98", "/" + t + "//", "/" + t + "x", "/" + t + "?",
      "/" + t + "/?a=1", "/" + t + "/kontakte.vcf?x", "/" + t + "/Kontakte.vcf", "/" + t + "/kontakte.vcf/",
      "//" + t, t, "/" + t.substr(0, 23), "/" + t + "/../" + t,
  };
  for (const auto& path : not_found) {
    const Answer a = choose_answer(path, TOKEN, vcard, ics, LANDING);
    EXPECT_EQ(a.status, "404 Not Found") << path;
    EXPECT_EQ(a.content_type, "text/plain") << path;
    EXPECT_EQ(a.body, "Nicht gefunden") << path;
  }
}

// A length in characters, 13 here, would make the client stop two bytes short of the end. The head
// ends with the empty line and leaves the body to the caller.
TEST(Request, head_counts_the_body_in_bytes) {
  const std::string body = "Jürgen Müller";  // 13 characters, 15 bytes
  EXPECT_EQ(answer_head({"200 OK", "text/x-vcard; charset=utf-8", body}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/x-vcard; charset=utf-8\r\nContent-Length: 15\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(answer_head({"404 Not Found", "text/plain", "Nicht gefunden"}),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 14\r\nConnection: close\r\n\r\n");
}

TEST(Request, landing_page_links_each_waiting_text) {
  // Shared by all four results: a link is left out when its text is not there, and contacts come
  // before events. The links carry the token and are the very paths that choose_answer() answers.
  const std::string lead =
      "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width\"><title>Inhalte übernehmen</title><style>body{font:18px "
      "-apple-system,sans-serif;margin:2em;color:#222}a{display:block;background:#333A56;color:#fff;"
      "padding:1em;border-radius:10px;text-align:center;text-decoration:none}</style><h2>Inhalte "
      "übernehmen</h2><p>Tippen Sie auf einen Knopf und dann auf „Alle hinzufügen“.</p>";
  const std::string contacts = "<p><a href=\"/0123456789abcdef01234567/kontakte.vcf\">Kontakte hinzufügen</a></p>";
  const std::string events = "<p><a href=\"/0123456789abcdef01234567/kalender.ics\">Termine hinzufügen</a></p>";
  EXPECT_EQ(landing_page(TOKEN, true, true), lead + contacts + events + "</html>");
  EXPECT_EQ(landing_page(TOKEN, true, false), lead + contacts + "</html>");
  EXPECT_EQ(landing_page(TOKEN, false, true), lead + events + "</html>");
  EXPECT_EQ(landing_page(TOKEN, false, false), lead + "</html>");
}

}  // namespace
}  // namespace velunor::wifi
