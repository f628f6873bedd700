/*
 * Writes a list of records as indented JSON and reads such text back into records. The root is an
 * object with one member, whose key names the record kind and whose value is the list. Writer
 * appends everything to one string. Reader walks the bytes once with a single position; its
 * methods return false at the first failure and leave the message in error_, which Reader::read
 * turns into the failed Result. The Shape specializations tell the generic record readers which
 * fields a kind has, so writer, field tables and VARIANTS must stay in step.
 */
#include "model/json.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "model/text.hpp"
#include "platform/utf8.hpp"

namespace velunor::model {
namespace {

using u8 = unsigned char;

using platform::utf8_sequence;

// Expects a code point that is no surrogate; string_body rejects or joins those before calling.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ---------------------------------------------------------------------------------------------
// Writer

class Writer {
 public:
  std::string out;

  void indent(int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

  void integer(std::int64_t v) {
    // The longest int64_t text, the minimum with its sign, has 20 characters, so the buffer
    // suffices and the result's error code needs no check.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }

  void boolean(bool v) { out.append(v ? "true" : "false"); }

  // Copies stretches of unchanged bytes in one go: `run` is the first byte not yet written, and
  // only a byte that needs replacing or escaping flushes the stretch before it.
  void string(std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    const auto* p = reinterpret_cast<const u8*>(s.data());
    const std::size_t n = s.size();
    std::size_t run = 0, i = 0;
    while (i < n) {
      const u8 c = p[i];
      if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        std::size_t bad;
        const std::size_t len = utf8_sequence(p + i, n - i, bad);
        if (len > 0) {
          i += len;
          continue;
        }
        out.append(s.data() + run, i - run);
        // Invalid bytes become one U+FFFD per `bad` bytes, because the reader would refuse the
        // whole text if they were written through.
        out.append("\xEF\xBF\xBD");
        i += bad;
        run = i;
        continue;
      }
      out.append(s.data() + run, i - run);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
          out.append(esc, 6);
        }
      }
      ++i;
      run = i;
    }
    out.append(s.data() + run, n - run);
    out.push_back('"');
  }

  // Opens an object member or list element: the separator, the line feed and the indentation.
  void item(bool first, int level) {
    if (!first) out.push_back(',');
    out.push_back('\n');
    indent(level);
  }

  // The name is written without escaping, so it must hold no quote, backslash or control
  // character; the fixed field names and VARIANTS meet this.
  void key(bool first, int level, std::string_view name) {
    item(first, level);
    out.push_back('"');
    out.append(name);
    out.append("\": ");
  }

  // `level` is the depth of the line that holds the opening bracket: elements go one level deeper
  // and the closing bracket returns to `level`. An empty list stays on its line as [].
  template <class T, class F>
  void list(const std::vector<T>& values, int level, F&& element) {
    if (values.empty()) {
      out.append("[]");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& v : values) {
      item(first, level + 1);
      first = false;
      element(v);
    }
    out.push_back('\n');
    indent(level);
    out.push_back(']');
  }

  void strings(const std::vector<std::string>& v, int level) {
    list(v, level, [&](const std::string& s) { string(s); });
  }
  void integers(const std::vector<std::int64_t>& v, int level) {
    list(v, level, [&](std::int64_t x) { integer(x); });
  }

  void record(const Contact& c) {
    // The kind's key sits at level 1 and each record at level 2, so the fields are at level 3. The
    // comma operator guarantees that a key is written before its value.
    constexpr int L = 3;
    key(true, L, "name"), string(c.name);
    key(false, L, "given"), string(c.given);
    key(false, L, "family"), string(c.family);
    key(false, L, "phones"), strings(c.phones, L);
    key(false, L, "emails"), strings(c.emails, L);
    key(false, L, "org"), string(c.org);
    key(false, L, "note"), string(c.note);
    key(false, L, "phone_types"), integers(c.phone_types, L);
    key(false, L, "email_types"), integers(c.email_types, L);
  }
  // The reader requires all of these members, so dropping or renaming one here makes the written
  // text unreadable unless Shape<Event> changes too.
  void record(const Event& e) {
    constexpr int L = 3;
    key(true, L, "title"), string(e.title);
    key(false, L, "start_ms"), integer(e.start_ms);
    key(false, L, "end_ms"), integer(e.end_ms);
    key(false, L, "all_day"), boolean(e.all_day);
    key(false, L, "location"), string(e.location);
    key(false, L, "description"), string(e.description);
    key(false, L, "timezone"), string(e.timezone);
    key(false, L, "rrule"), string(e.rrule);
  }
  void record(const Message& m) {
    constexpr int L = 3;
    key(true, L, "address"), string(m.address);
    key(false, L, "body"), string(m.body);
    key(false, L, "date_ms"), integer(m.date_ms);
    key(false, L, "sent"), boolean(m.sent);
    key(false, L, "read"), boolean(m.read);
  }
  void record(const CallEntry& c) {
    constexpr int L = 3;
    key(true, L, "number"), string(c.number);
    key(false, L, "date_ms"), integer(c.date_ms);
    key(false, L, "duration_s"), integer(c.duration_s);
    key(false, L, "kind"), integer(c.kind);
  }
};

// The position of a name is also the index of its alternative in Records::data: the writer looks
// names up by that index, and the switch in Reader::read relies on the same order.
constexpr std::array<std::string_view, 4> VARIANTS = {"Contacts", "Events", "Messages", "Calls"};

// ---------------------------------------------------------------------------------------------
// Reader

constexpr const char* EOF_VALUE = "EOF while parsing a value";
constexpr const char* EOF_LIST = "EOF while parsing a list";
constexpr const char* EOF_OBJECT = "EOF while parsing an object";
constexpr const char* EOF_STRING = "EOF while parsing a string";

// A parsed JSON number: an unsigned or signed integer, or a floating-point value.
struct Number {
  // Tells which of the three values below is set. Signed is used for integers with a minus sign
  // only, so "-0" is Signed with the value 0.
  enum Kind { Unsigned, Signed, Float } kind = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string float_text(double f) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  // The shortest form of a whole value may lack a point and an exponent; "3.0" instead of "3"
  // keeps it recognisable as floating point in a message.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string number_text(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Float: break;
  }
  return fmt::format("floating point `{}`", float_text(n.f));
}

// The text of a found string inside a message, with quotes and control characters escaped.
std::string quoted(std::string_view s) { return "string " + debug_quoted(s); }

// Left undefined on purpose of the generic readers: a record kind without its own specialization
// does not compile.
template <class T>
struct Shape;

class Reader {
 public:
  // Keeps only a pointer into the text, which must therefore outlive the reader.
  explicit Reader(std::string_view in)
      : p_(reinterpret_cast<const u8*>(in.data())), n_(in.size()) {}

  Result<Records> read();

  // Value readers; each starts where a value is due (white space may come first).
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  template <class Int>
  bool read_int(Int& out, const char* expected);
  bool read_strings(std::vector<std::string>& out);
  bool read_ints(std::vector<std::int64_t>& out);
  template <class T>
  bool read_record(T& out);

 private:
  const u8* p_;
  std::size_t n_;
  // Index of the next unread byte; it never passes n_, and cur() may be called only while it is
  // below n_.
  std::size_t i_ = 0;
  // Line number and first byte of the line, advanced by skip_ws alone and used for nothing but
  // error positions.
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::string error_;
  // Buffer shared by all member names to save allocations. The next key overwrites it, so a name
  // must be matched to its field or variant before the member's value is read.
  std::string key_;
  // The open brackets of the value that skip_value is passing over, innermost last.
  std::vector<u8> stack_;

  bool eof() const { return i_ >= n_; }
  u8 cur() const { return p_[i_]; }

  void skip_ws() {
    while (i_ < n_) {
      const u8 c = p_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  // Failures at the last byte read (`fail`) or at the next byte (`fail_peek`); both return false.
  bool fail_at(std::size_t at, std::string message) {
    std::size_t line = line_, start = line_start_;
    // Only a raw line feed inside a string (itself an error) lies past the tracked line start.
    for (std::size_t k = start; k < at && k < n_; ++k) {
      if (p_[k] == '\n') {
        ++line;
        start = k + 1;
      }
    }
    // `at` is the index just behind the reported byte, so the difference is a column counted in
    // bytes from 1. If the third byte of the first line was the last one read, i_ is 3 and the
    // column is 3.
    error_ = fmt::format("{} at line {} column {}", message, line, at - start);
    return false;
  }
  bool fail(std::string message) { return fail_at(i_, std::move(message)); }
  // The next byte has not been consumed yet, hence the added one; at the end of the text the
  // position stays on the last byte.
  bool fail_peek(std::string message) { return fail_at(std::min(n_, i_ + 1), std::move(message)); }

  bool ident(const char* rest);
  bool number(Number& out, bool want_value);
  bool string_body(std::string* out);
  bool hex4(std::uint32_t& out);
  bool invalid_type(const char* expected);
  bool skip_value();
  bool colon();
  template <class F>
  bool sequence(F&& element);
  template <class T>
  bool record_object(T& out);
  template <class T>
  bool record_array(T& out);
  template <class T>
  bool records_array(Records& out);
};

// Checks the rest of a literal whose first letter the caller has consumed. A wrong byte is
// consumed before the failure, so the reported column points at it.
bool Reader::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (eof()) return fail(EOF_VALUE);
    if (p_[i_++] != static_cast<u8>(*rest)) return fail("expected ident");
  }
  return true;
}

// Needs a current byte, which the callers have seen to be a minus sign or a digit. It checks the
// JSON syntax by hand and collects an integer on the way; with `want_value` false it stops after
// the syntax check and leaves `out` alone.
bool Reader::number(Number& out, bool want_value) {
  const std::size_t start = i_;
  bool negative = false;
  if (cur() == '-') {
    negative = true;
    ++i_;
  }
  if (eof()) return fail(EOF_VALUE);
  const u8 first = p_[i_++];
  std::uint64_t mag = 0;
  bool too_long = false;
  if (first == '0') {
    // JSON allows no leading zeros, so "01" fails here while "0" and "0.1" go on.
    if (!eof() && cur() >= '0' && cur() <= '9') return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    mag = first - '0';
    while (!eof() && cur() >= '0' && cur() <= '9') {
      const unsigned d = cur() - '0';
      // Tests for overflow before multiplying. With 1844674407370955161 collected, a further 5
      // still fits and gives the largest uint64_t, while a 6 sets too_long. The remaining digits
      // are then only consumed, and the value is parsed as floating point below.
      if (!too_long && (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10)) too_long = true;
      if (!too_long) mag = mag * 10 + d;
      ++i_;
    }
  } else {
    return fail("invalid number");
  }
  bool fraction = false;
  std::int64_t exp = 0;
  if (!eof() && cur() == '.') {
    fraction = true;
    ++i_;
    if (eof()) return fail_peek(EOF_VALUE);
    if (cur() < '0' || cur() > '9') return fail_peek("invalid number");
    while (!eof() && cur() >= '0' && cur() <= '9') ++i_;
  }
  if (!eof() && (cur() == 'e' || cur() == 'E')) {
    fraction = true;
    ++i_;
    bool exp_negative = false;
    if (!eof() && (cur() == '+' || cur() == '-')) exp_negative = p_[i_++] == '-';
    if (eof()) return fail(EOF_VALUE);
    const u8 d = p_[i_++];
    if (d < '0' || d > '9') return fail("invalid number");
    exp = d - '0';
    while (!eof() && cur() >= '0' && cur() <= '9') {
      // Stops the exponent from growing once it has ten digits, so endless digits cannot overflow
      // it. The exact size no longer matters there; it only serves to tell too large from too
      // small.
      if (exp < 1'000'000'000) exp = exp * 10 + (cur() - '0');
      ++i_;
    }
    if (exp_negative) exp = -exp;
  }
  // A skipped number needs correct syntax only, so 1e999 is accepted in an unknown member although
  // it would be out of range as a wanted value.
  if (!want_value) return true;

  if (!fraction && !too_long) {
    if (!negative) {
      out.kind = Number::Unsigned;
      out.u = mag;
    } else if (mag <= std::uint64_t{1} << 63) {
      out.kind = Number::Signed;
      // The magnitude 2^63 does not fit int64_t, so it is mapped straight to the minimum instead
      // of being converted and negated.
      out.i = mag == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(mag);
    } else {
      out.kind = Number::Float;
      // Below the int64_t range only a floating-point value can stand for the number; read_int
      // then refuses it for its kind.
      out.f = -static_cast<double>(mag);
    }
    return true;
  }
  out.kind = Number::Float;
  const char* b = reinterpret_cast<const char*>(p_ + start);
  // Parses the checked bytes again from the minus sign on, since the loops above kept no fraction
  // digits.
  const auto r = std::from_chars(b, reinterpret_cast<const char*>(p_ + i_), out.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the decimal magnitude tells which.
    const char* q = b + (negative ? 1 : 0);
    const char* end = reinterpret_cast<const char*>(p_ + i_);
    const char* d = q;
    while (d < end && *d >= '0' && *d <= '9') ++d;
    // Estimates the power of ten of the leading digit: digits before the point add to the
    // exponent, zeros after "0." subtract from it. 1e400 gives 401 and is an error; 1e-400 gives
    // -399 and becomes zero.
    std::int64_t magnitude = exp;
    if (!(d - q == 1 && *q == '0')) {
      magnitude += d - q;
    } else if (d < end && *d == '.') {
      for (++d; d < end && *d == '0'; ++d) --magnitude;
    }
    if (magnitude > 0) return fail("number out of range");
    // A value too small for a double is no error; it becomes zero and keeps its sign.
    out.f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail("invalid number");
  }
  return true;
}

bool Reader::hex4(std::uint32_t& out) {
  // Too few bytes are left for four digits: the position moves to the end, so the failure is
  // reported there. i_ never exceeds n_, so the subtraction cannot wrap.
  if (n_ - i_ < 4) {
    i_ = n_;
    return fail(EOF_STRING);
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const u8 c = p_[i_ + k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      // All four places are consumed before failing, so the column is the same whichever digit is
      // wrong.
      i_ += 4;
      return fail("invalid escape");
    }
    out = out * 16 + d;
  }
  i_ += 4;
  return true;
}

// After the opening quote. `out` null: the string is checked but not kept (skipped members).
bool Reader::string_body(std::string* out) {
  // Only remembered at first: an unfinished string, a control character or a bad escape further on
  // is reported in preference. At the closing quote the string is refused, even when it is being
  // skipped.
  bool bad_utf8 = false;
  std::size_t run = i_;
  // Copies the bytes from `run` up to the current one. It must run before the position moves past
  // a quote or backslash, or that byte would end up in the text.
  const auto flush = [&] {
    if (out) out->append(reinterpret_cast<const char*>(p_ + run), i_ - run);
  };
  for (;;) {
    while (i_ < n_) {
      const u8 c = p_[i_];
      if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
        ++i_;
      } else if (c >= 0x80) {
        std::size_t bad;
        const std::size_t len = utf8_sequence(p_ + i_, n_ - i_, bad);
        if (len == 0) {
          bad_utf8 = true;
          i_ += bad;
        } else {
          i_ += len;
        }
      } else {
        break;
      }
    }
    if (eof()) return fail(EOF_STRING);
    const u8 c = cur();
    if (c == '"') {
      flush();
      ++i_;
      if (bad_utf8) return fail("invalid unicode code point");
      return true;
    }
    if (c != '\\') {
      // The control byte is consumed first so that the reported position includes it; for a raw
      // line feed this places the error on the following line.
      ++i_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    flush();
    ++i_;
    if (eof()) return fail(EOF_STRING);
    const u8 e = p_[i_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return fail("invalid escape");
    }
    if (e != 'u') {
      if (out) out->push_back(plain);
    } else {
      std::uint32_t cp;
      // Four digits are required even when the text is not kept.
      if (!hex4(cp)) return false;
      // A skipped value only needs to be well-formed; pairing matters where text is kept.
      if (out) {
        // A low half may only follow a high half, so on its own it is an error.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (eof()) return fail(EOF_STRING);
          if (p_[i_++] != '\\') return fail("unexpected end of hex escape");
          if (eof()) return fail(EOF_STRING);
          if (p_[i_++] != 'u') return fail("unexpected end of hex escape");
          std::uint32_t low;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(*out, cp);
      }
    }
    // The next stretch starts behind the escape, whose own bytes must not be copied.
    run = i_;
  }
}

// The value due here has the wrong JSON type: names what was found, as far as it is well-formed.
bool Reader::invalid_type(const char* expected) {
  std::string found;
  // Reads the current byte, so callers must have ruled out the end of the text. Literals, strings
  // and numbers are consumed whole, and a syntax error in them takes precedence over the type
  // error.
  switch (cur()) {
    case 'n':
      ++i_;
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++i_;
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      ++i_;
      std::string s;
      if (!string_body(&s)) return false;
      found = quoted(s);
      break;
    }
    // Lists and objects are named by their opening bracket alone; their contents are not examined.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (cur() == '-' || (cur() >= '0' && cur() <= '9')) {
        Number num;
        if (!number(num, true)) return false;
        found = number_text(num);
        break;
      }
      return fail_peek("expected value");
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Passes the colon between a key and its value. White space behind it is left to the reader of the
// value.
bool Reader::colon() {
  skip_ws();
  if (eof()) return fail_peek(EOF_OBJECT);
  if (cur() != ':') return fail_peek("expected `:`");
  ++i_;
  return true;
}

// Skips one value of any shape. Iterative: nesting depth costs heap, never stack.
bool Reader::skip_value() {
  // The buffer is reused between calls, and a leftover bracket would make the loop wait for a
  // close that never comes.
  stack_.clear();
  for (;;) {
    // A value is due.
    skip_ws();
    if (eof()) return fail_peek(EOF_VALUE);
    const u8 c = cur();
    bool opened = false;
    switch (c) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        break;
      case '"':
        ++i_;
        if (!string_body(nullptr)) return false;
        break;
      case '[':
      case '{':
        ++i_;
        stack_.push_back(c);
        opened = true;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number unused;
          if (!number(unused, false)) return false;
          break;
        }
        return fail_peek("expected value");
    }
    if (opened) {
      // A container was just opened. If it is not empty, its first element is due next, for an
      // object after the key and colon, and the outer loop reads it.
      const u8 open = stack_.back();
      skip_ws();
      if (eof()) return fail_peek(open == '[' ? EOF_LIST : EOF_OBJECT);
      if (cur() != (open == '[' ? ']' : '}')) {
        if (open == '{') {
          if (cur() != '"') return fail_peek("key must be a string");
          ++i_;
          if (!string_body(nullptr) || !colon()) return false;
        }
        continue;
      }
      // An empty container closes at once and then counts as a complete value like a number or
      // string.
      ++i_;
      stack_.pop_back();
    }
    // A value is complete: close containers until one goes on with a further member.
    for (;;) {
      // With nothing open, the completed value is the one the call was made for. For [1,{"a":2}]
      // the stack grows to two brackets; after the 2 this loop closes both and returns.
      if (stack_.empty()) return true;
      const u8 open = stack_.back();
      const u8 close = open == '[' ? ']' : '}';
      skip_ws();
      if (eof()) return fail_peek(open == '[' ? EOF_LIST : EOF_OBJECT);
      if (cur() == close) {
        ++i_;
        stack_.pop_back();
        continue;
      }
      if (cur() != ',') return fail_peek(open == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      ++i_;
      skip_ws();
      if (eof()) return fail_peek(EOF_VALUE);
      // A comma promises another member, so [1,] is refused here instead of being taken as a
      // closed list.
      if (cur() == close) return fail_peek("trailing comma");
      if (open == '{') {
        if (cur() != '"') return fail_peek("key must be a string");
        ++i_;
        if (!string_body(nullptr) || !colon()) return false;
      }
      // The comma, and for an object the next key and colon, are consumed; the outer loop goes on
      // with the value due.
      break;
    }
  }
}

// After "[": reads elements until "]" and consumes it.
template <class F>
bool Reader::sequence(F&& element) {
  // `element` must consume exactly one value and return false after recording an error. The
  // separator is checked from the second round on, so in "[,1]" it is the element's reader that
  // refuses the comma.
  for (bool first = true;; first = false) {
    skip_ws();
    if (eof()) return fail_peek(EOF_LIST);
    if (cur() == ']') {
      ++i_;
      return true;
    }
    if (!first) {
      if (cur() != ',') return fail_peek("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (eof()) return fail_peek(EOF_VALUE);
      if (cur() == ']') return fail_peek("trailing comma");
    }
    if (!element()) return false;
  }
}

bool Reader::read_string(std::string& out) {
  skip_ws();
  if (eof()) return fail_peek(EOF_VALUE);
  if (cur() != '"') return invalid_type("a string");
  ++i_;
  // string_body appends, so earlier content has to go first.
  out.clear();
  return string_body(&out);
}

bool Reader::read_bool(bool& out) {
  skip_ws();
  if (eof()) return fail_peek(EOF_VALUE);
  if (cur() == 't') {
    ++i_;
    // Stored before the rest of the word is checked; after a false return the value means nothing.
    out = true;
    return ident("rue");
  }
  if (cur() == 'f') {
    ++i_;
    out = false;
    return ident("alse");
  }
  return invalid_type("a boolean");
}

// Works for signed types only, since both limits are compared with the parsed number: unsigned
// numbers are held against the upper limit and negative ones against the lower. `expected` is the
// type's name in the messages.
template <class Int>
bool Reader::read_int(Int& out, const char* expected) {
  skip_ws();
  if (eof()) return fail_peek(EOF_VALUE);
  const u8 c = cur();
  if (c != '-' && (c < '0' || c > '9')) return invalid_type(expected);
  Number num;
  if (!number(num, true)) return false;
  // The notation decides, not the value: 5.0 and 1e3 are refused although they are whole numbers.
  if (num.kind == Number::Float) {
    return fail(fmt::format("invalid type: {}, expected {}", number_text(num), expected));
  }
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  if (num.kind == Number::Unsigned) {
    // With a 32-bit target, 2147483648 fails here and 2147483647 passes.
    if (num.u > static_cast<std::uint64_t>(hi)) {
      return fail(fmt::format("invalid value: {}, expected {}", number_text(num), expected));
    }
    out = static_cast<Int>(num.u);
  } else {
    if (num.i < lo) {
      return fail(fmt::format("invalid value: {}, expected {}", number_text(num), expected));
    }
    out = static_cast<Int>(num.i);
  }
  return true;
}

bool Reader::read_strings(std::vector<std::string>& out) {
  skip_ws();
  if (eof()) return fail_peek(EOF_VALUE);
  if (cur() != '[') return invalid_type("a sequence");
  ++i_;
  out.clear();
  // Each string is read straight into its new element. The reference stays valid because the list
  // does not grow again until that read is over.
  return sequence([&] { return read_string(out.emplace_back()); });
}

bool Reader::read_ints(std::vector<std::int64_t>& out) {
  skip_ws();
  if (eof()) return fail_peek(EOF_VALUE);
  if (cur() != '[') return invalid_type("a sequence");
  ++i_;
  out.clear();
  return sequence([&] { return read_int(out.emplace_back(), "i64"); });
}

// Field names in declaration order, how many must be present, and how each is read.
template <>
struct Shape<Contact> {
  static constexpr const char* NAME = "struct Contact";
  static constexpr const char* LENGTH = "struct Contact with 9 elements";
  static constexpr std::array<std::string_view, 9> KEYS = {
      "name", "given", "family", "phones", "emails", "org", "note", "phone_types", "email_types"};
  // The last two lists may be missing. Both record readers treat the first REQUIRED entries of
  // KEYS as mandatory, so optional fields must stay at the end.
  static constexpr std::size_t REQUIRED = 7;
  static bool read(Reader& r, Contact& c, std::size_t f) {
    switch (f) {
      case 0: return r.read_string(c.name);
      case 1: return r.read_string(c.given);
      case 2: return r.read_string(c.family);
      case 3: return r.read_strings(c.phones);
      case 4: return r.read_strings(c.emails);
      case 5: return r.read_string(c.org);
      case 6: return r.read_string(c.note);
      case 7: return r.read_ints(c.phone_types);
      default: return r.read_ints(c.email_types);
    }
  }
};

// The position in KEYS is the case number in `read` and also the element's place in the array
// form, so the three change together. No field is optional.
template <>
struct Shape<Event> {
  static constexpr const char* NAME = "struct Event";
  static constexpr const char* LENGTH = "struct Event with 8 elements";
  static constexpr std::array<std::string_view, 8> KEYS = {
      "title", "start_ms", "end_ms", "all_day", "location", "description", "timezone", "rrule"};
  static constexpr std::size_t REQUIRED = 8;
  static bool read(Reader& r, Event& e, std::size_t f) {
    switch (f) {
      case 0: return r.read_string(e.title);
      case 1: return r.read_int(e.start_ms, "i64");
      case 2: return r.read_int(e.end_ms, "i64");
      case 3: return r.read_bool(e.all_day);
      case 4: return r.read_string(e.location);
      case 5: return r.read_string(e.description);
      case 6: return r.read_string(e.timezone);
      default: return r.read_string(e.rrule);
    }
  }
};

// All five fields are mandatory in both forms; the boolean fields accept true and false only, not
// 0 or 1.
template <>
struct Shape<Message> {
  static constexpr const char* NAME = "struct Message";
  static constexpr const char* LENGTH = "struct Message with 5 elements";
  static constexpr std::array<std::string_view, 5> KEYS = {"address", "body", "date_ms", "sent",
                                                           "read"};
  static constexpr std::size_t REQUIRED = 5;
  static bool read(Reader& r, Message& m, std::size_t f) {
    switch (f) {
      case 0: return r.read_string(m.address);
      case 1: return r.read_string(m.body);
      case 2: return r.read_int(m.date_ms, "i64");
      case 3: return r.read_bool(m.sent);
      default: return r.read_bool(m.read);
    }
  }
};

// `kind` is the one integer here checked against the 32-bit range; a larger number fails instead
// of being cut.
template <>
struct Shape<CallEntry> {
  static constexpr const char* NAME = "struct CallEntry";
  static constexpr const char* LENGTH = "struct CallEntry with 4 elements";
  static constexpr std::array<std::string_view, 4> KEYS = {"number", "date_ms", "duration_s", "kind"};
  static constexpr std::size_t REQUIRED = 4;
  static bool read(Reader& r, CallEntry& c, std::size_t f) {
    switch (f) {
      case 0: return r.read_string(c.number);
      case 1: return r.read_int(c.date_ms, "i64");
      case 2: return r.read_int(c.duration_s, "i64");
      default: return r.read_int(c.kind, "i32");
    }
  }
};

// Reads the members after "{" in any order. Unknown names are skipped with their values, however
// often they occur, while a known name may occur once.
template <class T>
bool Reader::record_object(T& out) {
  using S = Shape<T>;
  std::array<bool, S::KEYS.size()> seen{};
  for (bool first = true;; first = false) {
    skip_ws();
    if (eof()) return fail_peek(EOF_OBJECT);
    if (cur() == '}') break;
    if (!first) {
      if (cur() != ',') return fail_peek("expected `,` or `}`");
      ++i_;
      skip_ws();
      if (eof()) return fail_peek(EOF_VALUE);
      if (cur() == '}') return fail_peek("trailing comma");
    }
    if (cur() != '"') return fail_peek("key must be a string");
    ++i_;
    // string_body appends to the key, so the previous name must be removed.
    key_.clear();
    if (!string_body(&key_)) return false;
    std::size_t field = S::KEYS.size();
    // KEYS.size() stands for an unknown name. The tables have at most nine entries, so a plain
    // search does.
    for (std::size_t f = 0; f < S::KEYS.size(); ++f) {
      if (S::KEYS[f] == key_) {
        field = f;
        break;
      }
    }
    // Checked before the value is read, so a second value never replaces the first.
    if (field < S::KEYS.size() && seen[field]) {
      skip_ws();
      return fail(fmt::format("duplicate field `{}`", S::KEYS[field]));
    }
    if (!colon()) return false;
    if (field < S::KEYS.size()) {
      if (!S::read(*this, out, field)) return false;
      seen[field] = true;
    } else if (!skip_value()) {
      return false;
    }
  }
  ++i_;  // the closing brace
  // Reports the first missing field in the order of KEYS. Optional ones that did not occur keep
  // the state the record was created with.
  for (std::size_t f = 0; f < S::REQUIRED; ++f) {
    if (!seen[f]) return fail(fmt::format("missing field `{}`", S::KEYS[f]));
  }
  return true;
}

// Reads a record given as a list of bare values in the order of KEYS, a form the writer does not
// produce. A contact may end after seven, eight or nine elements.
template <class T>
bool Reader::record_array(T& out) {
  using S = Shape<T>;
  for (std::size_t f = 0; f < S::KEYS.size(); ++f) {
    skip_ws();
    if (eof()) return fail_peek(EOF_LIST);
    if (cur() == ']') {
      ++i_;
      // `f` counts the elements read so far: a contact closed after five gives "invalid length 5,
      // expected struct Contact with 9 elements".
      if (f < S::REQUIRED) return fail(fmt::format("invalid length {}, expected {}", f, S::LENGTH));
      return true;  // the optional lists stay empty
    }
    if (f > 0) {
      if (cur() != ',') return fail_peek("expected `,` or `]`");
      ++i_;
      skip_ws();
      if (eof()) return fail_peek(EOF_VALUE);
      if (cur() == ']') return fail_peek("trailing comma");
    }
    if (!S::read(*this, out, f)) return false;
  }
  skip_ws();
  if (eof()) return fail_peek(EOF_LIST);
  if (cur() == ']') {
    ++i_;
    return true;
  }
  // Every field is filled, so nothing but the bracket may follow. The byte behind a comma decides
  // whether the comma itself or a surplus element is reported.
  if (cur() == ',') {
    ++i_;
    skip_ws();
    if (!eof() && cur() == ']') return fail_peek("trailing comma");
  }
  return fail_peek("trailing characters");
}

// Accepts a record as an object or as an array; any other type is named in the error together with
// the record's struct name.
template <class T>
bool Reader::read_record(T& out) {
  skip_ws();
  if (eof()) return fail_peek(EOF_VALUE);
  if (cur() == '{') {
    ++i_;
    return record_object(out);
  }
  if (cur() == '[') {
    ++i_;
    return record_array(out);
  }
  return invalid_type(Shape<T>::NAME);
}

template <class T>
bool Reader::records_array(Records& out) {
  skip_ws();
  if (eof()) return fail_peek(EOF_VALUE);
  if (cur() != '[') return invalid_type("a sequence");
  ++i_;
  // Filled apart from `out`, so a failure midway leaves the caller's records untouched.
  std::vector<T> list;
  // Growing by doubling would at its last step hold the old and the new list at once, up to
  // three times the records. Once the first records show their size in the file, reserve for
  // what the rest of the file can hold at that rate; never more than the rest of the file in
  // bytes, so that small first records before a large skipped member cannot inflate it.
  constexpr std::size_t SAMPLE = 256;
  const std::size_t begin = i_;
  if (!sequence([&] {
        // True once, as the 257th record begins, since the list only grows.
        if (list.size() == SAMPLE) {
          // Average bytes per record, separators included. If the first 256 take 51200 bytes, that
          // is 200 each; 2000000 bytes left then give 10000, and the margin of a 32nd plus 16
          // makes it 10328. The minimum of one rules out a division by zero.
          const std::size_t per_record = std::max<std::size_t>(1, (i_ - begin) / SAMPLE);
          std::size_t estimate = (n_ - i_) / per_record;
          estimate += estimate / 32 + 16;
          list.reserve(SAMPLE + std::min(estimate, (n_ - i_) / sizeof(T)));
        }
        return read_record(list.emplace_back());
      })) {
    return false;
  }
  out = Records(std::move(list));
  return true;
}

// Exact comparison, upper and lower case included; the index returned selects the record type in
// Reader::read.
std::optional<std::size_t> variant_of(std::string_view name) {
  for (std::size_t v = 0; v < VARIANTS.size(); ++v) {
    if (VARIANTS[v] == name) return v;
  }
  return std::nullopt;
}

std::string unknown_variant(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`, `{}`", name, VARIANTS[0],
                     VARIANTS[1], VARIANTS[2], VARIANTS[3]);
}

Result<Records> Reader::read() {
  Records result;
  // The lambda gathers every failure into one bool, so error_ is turned into a Result at a single
  // place.
  const bool ok = [&] {
    skip_ws();
    if (eof()) return fail_peek(EOF_VALUE);
    if (cur() == '"') {
      ++i_;
      key_.clear();
      if (!string_body(&key_)) return false;
      if (!variant_of(key_)) return fail(unknown_variant(key_));
      // A bare variant name has no records to carry; this message has no position.
      error_ = "invalid type: unit variant, expected newtype variant";
      return false;
    }
    if (cur() != '{') return fail_peek("expected value");
    ++i_;
    skip_ws();
    if (eof()) return fail_peek(EOF_VALUE);
    // The root must name a kind, so an empty object is refused and not read as an empty list.
    if (cur() == '}') return fail_peek("expected value");
    if (cur() != '"') return fail_peek("key must be a string");
    ++i_;
    key_.clear();
    if (!string_body(&key_)) return false;
    // Resolved now because reading the records overwrites key_.
    const auto variant = variant_of(key_);
    if (!variant) return fail(unknown_variant(key_));
    if (!colon()) return false;
    bool read_ok = false;
    switch (*variant) {
      case 0: read_ok = records_array<Contact>(result); break;
      case 1: read_ok = records_array<Event>(result); break;
      case 2: read_ok = records_array<Message>(result); break;
      default: read_ok = records_array<CallEntry>(result); break;
    }
    if (!read_ok) return false;
    skip_ws();
    if (eof()) return fail_peek(EOF_OBJECT);
    // The root holds exactly one member, so even a comma after the list is an error.
    if (cur() != '}') return fail("expected value");
    ++i_;
    // White space may follow the closing brace, anything else may not.
    skip_ws();
    if (!eof()) return fail_peek("trailing characters");
    return true;
  }();
  // Qualified because the plain name would find the member function `fail`, which returns bool.
  if (!ok) return model::fail(std::move(error_));
  return result;
}

}  // namespace

std::string records_to_json(const Records& records) {
  Writer w;
  // A rough guess of 192 bytes per record to save regrowth; longer records merely make the string
  // grow.
  w.out.reserve(64 + records.len() * 192);
  w.out.append("{");
  w.key(true, 1, VARIANTS[records.data.index()]);
  // The visited list's element type selects the matching Writer::record overload, so every
  // alternative of the variant needs one.
  std::visit(
      [&](const auto& list) {
        w.list(list, 1, [&](const auto& r) {
          w.out.push_back('{');
          w.record(r);
          w.out.push_back('\n');
          w.indent(2);
          w.out.push_back('}');
        });
      },
      records.data);
  w.out.append("\n}");
  // `out` is a member of a local object, which a plain return would copy; the move avoids
  // duplicating the whole text.
  return std::move(w.out);
}

// Kept strings are copied out of the text while reading, so it only has to live until the call
// returns.
Result<Records> records_from_json_text(std::string_view text) { return Reader(text).read(); }

// Views the bytes as characters without copying them; the reader turns them back into unsigned
// bytes.
Result<Records> records_from_json_bytes(std::span<const std::uint8_t> bytes) {
  return Reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).read();
}

Result<Records> records_from_json_bytes(std::string_view bytes) { return Reader(bytes).read(); }

}  // namespace velunor::model
