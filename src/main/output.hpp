#pragma once
// Where the command-line modes write: plain text, each line passed on as soon as it is written,
// so that whoever reads the program's output sees how far a long mode has come.
#include <cstddef>
#include <string>
#include <string_view>

namespace velunor::app {

class Output {
 public:
  virtual ~Output() = default;
  // Writes the text as it stands and passes it on at once.
  virtual void write(std::string_view text) = 0;
  // The text followed by a line feed, in one write.
  void line(std::string_view text);
};

// Standard output, flushed after every write.
Output& standard_output();

// A failure text after the mode's fixed lead-in ("Probelauf fehlgeschlagen: "); a text from below
// that already begins with the same lead-in keeps it once.
std::string with_lead_in(std::string_view lead, std::string_view text);

// The value in a field of `width` characters (not bytes) filled with blanks, the value at the
// left or at the right; a longer value is written whole.
std::string pad_left(std::string_view value, std::size_t width);
std::string pad_right(std::string_view value, std::size_t width);

}  // namespace velunor::app
