/*
 * Turns the bytes of one connection into a request line and then into an answer. The reader moves
 * from Line to Header to Answer, or to Drop when no usable line arrives; feed() does this for
 * arriving bytes, while stream_ended() and read_failed() settle the state when no more come. Once
 * it is done, request_path() takes the path from the kept line, choose_answer() matches it below
 * the token, and answer_head() describes the chosen body.
 */
#include "wifi/request.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "model/text.hpp"
#include "platform/utf8.hpp"

namespace velunor::wifi {

// ---------------------------------------------------------------------------------------------
// Reader

std::size_t RequestReader::feed(std::string_view bytes) {
  std::size_t used = 0;
  // One call can cross from the request line into the header. Both bounds leave room while the
  // reader is not done, so each round uses at least one byte and the loop ends.
  while (used < bytes.size() && !done()) {
    const auto rest = bytes.substr(used);
    used += state_ == State::Line ? feed_line(rest) : feed_header(rest);
  }
  return used;
}

std::size_t RequestReader::feed_line(std::string_view bytes) {
  // With 8190 bytes held, just the next two are searched: a line end among them completes the
  // line, otherwise it is full and dropped.
  const auto room = bytes.substr(0, LINE_BYTES_MAX - line_.size());
  const auto feed_at = room.find('\n');
  if (feed_at == std::string_view::npos) {
    line_.append(room);
    // A line that cannot end within the bound is no request line at all.
    if (line_.size() == LINE_BYTES_MAX) state_ = State::Drop;
    return room.size();
  }
  line_.append(room.substr(0, feed_at + 1));
  end_line();
  return feed_at + 1;
}

void RequestReader::end_line() {
  state_ = platform::is_valid_utf8(line_) ? State::Header : State::Drop;
}

std::size_t RequestReader::feed_header(std::string_view bytes) {
  // Header lines are only counted, never kept; a line that ends with at most two bytes (the
  // empty line, or CR LF alone) ends the header. Past any bound the request is answered as read.
  const auto feed_at = bytes.find('\n');
  const std::size_t take = feed_at == std::string_view::npos ? bytes.size() : feed_at + 1;
  const std::size_t line_room = LINE_BYTES_MAX - header_line_;
  const std::size_t header_room = HEADER_BYTES_MAX - header_bytes_;
  const std::size_t used = std::min({take, line_room, header_room});
  header_line_ += used;
  header_bytes_ += used;
  // A bound cut the line short: with 6 bytes of header room left and a 10-byte line, 6 are used
  // and reading stops.
  if (used < take) {
    state_ = State::Answer;
    return used;
  }
  if (feed_at != std::string_view::npos) {
    // The count runs across calls, so CR in one read and LF in the next still make 2.
    const bool last = header_line_ <= 2;
    header_line_ = 0;
    if (last || ++header_lines_ == HEADER_LINES_MAX) state_ = State::Answer;
  }
  // A bound met exactly with no line end in sight ends the header as well.
  if (!done() && (header_line_ == LINE_BYTES_MAX || header_bytes_ == HEADER_BYTES_MAX)) state_ = State::Answer;
  return used;
}

void RequestReader::stream_ended() {
  // Order matters: a valid cut-off line first becomes Header here, and the next test then turns it
  // into Answer.
  if (state_ == State::Line) end_line();
  if (state_ == State::Header) state_ = State::Answer;
}

void RequestReader::read_failed() {
  if (state_ == State::Line) state_ = State::Drop;
  if (state_ == State::Header) state_ = State::Answer;
}

// ---------------------------------------------------------------------------------------------
// Answers

std::string_view request_path(std::string_view request_line) {
  const auto words = model::split_words(request_line);
  return words.size() < 2 ? std::string_view("/") : words[1];
}

std::string landing_page(std::string_view token, bool with_vcard, bool with_ics) {
  std::string page =
      "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>Inhalte übernehmen</title>"
      "<style>body{font:18px -apple-system,sans-serif;margin:2em;color:#222}a{display:block;"
      "background:#333A56;color:#fff;padding:1em;border-radius:10px;text-align:center;"
      "text-decoration:none}</style><h2>Inhalte übernehmen</h2>"
      "<p>Tippen Sie auf einen Knopf und dann auf „Alle hinzufügen“.</p>";
  if (with_vcard) page += fmt::format("<p><a href=\"/{}/kontakte.vcf\">Kontakte hinzufügen</a></p>", token);
  if (with_ics) page += fmt::format("<p><a href=\"/{}/kalender.ics\">Termine hinzufügen</a></p>", token);
  page += "</html>";
  return page;
}

Answer choose_answer(std::string_view path, std::string_view token, std::string_view vcard, std::string_view ics,
                     std::string_view landing) {
  // Everything served lies below "/" and the token; the rest of the path decides.
  std::string_view rest = path;
  if (rest.starts_with('/') && rest.substr(1).starts_with(token)) {
    // For token ab12, /ab12/kontakte.vcf leaves /kontakte.vcf, while /ab12x leaves x, which
    // matches nothing below.
    rest.remove_prefix(1 + token.size());
    // The answer holds views, so the texts passed in must outlive it.
    if (rest.empty() || rest == "/") return {"200 OK", "text/html; charset=utf-8", landing};
    if (rest == "/kontakte.vcf" && !vcard.empty()) return {"200 OK", "text/x-vcard; charset=utf-8", vcard};
    if (rest == "/kalender.ics" && !ics.empty()) return {"200 OK", "text/calendar; charset=utf-8", ics};
  }
  return {"404 Not Found", "text/plain", "Nicht gefunden"};
}

std::string answer_head(const Answer& answer) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                     answer.status, answer.content_type, answer.body.size());
}

}  // namespace velunor::wifi
