/*
 * Runs SQL on one SQLite connection and keeps going when the schema names something only the phone
 * provides. exec and query pass through run, which repeats run_once: the error text of a failed
 * attempt yields the missing name, a substitute is registered on the connection, and the statement
 * is tried again. each_row, fold_wal and alias_tokenizer stay outside that loop. Prepared
 * statements live in the Db, keyed by their SQL text, so run_once has to hand each one back reset
 * or have it forgotten after a failure.
 */
#include "devices/ios_write/sqlite.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "crypto/keys.hpp"
#include "platform/utf8.hpp"

namespace velunor::devices::ios_write {
namespace fs = std::filesystem;
using model::Error;
using model::Result;

namespace {

// Counts the first run too, so one statement gets at most 15 repairs. The bound also ends the loop
// when a registration succeeds but the same error comes back.
constexpr int ATTEMPTS = 16;

// SQLite expects file names in UTF-8 on every platform, while path.string() would use the narrow
// code page on Windows.
std::string utf8_name(const fs::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// "file:" URI of an absolute path; every byte outside the unreserved set is percent-encoded, so
// that "?", "#" and "%" in a folder name stay part of the name.
std::string immutable_uri(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  const auto u8 = abs.generic_u8string();
  std::string out = "file:";
  if (u8.empty() || u8.front() != u8'/') out += '/';  // a drive letter: file:///C:/...
  for (char8_t ch : u8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/' || c == ':') {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte, so a space becomes "%20" and "ü" becomes "%C3%BC".
      out += fmt::format("%{:02X}", c);
    }
  }
  // Added after the encoding, so that this "?" remains the delimiter before the parameters.
  return out + "?mode=ro&immutable=1";
}

// Gives SQLite's result code. Text and blobs are bound as SQLITE_TRANSIENT: SQLite takes its own
// copy, and the Value need not outlive the call.
int bind(sqlite3_stmt* s, int index, const Value& v) {
  return std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return sqlite3_bind_null(s, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(s, index, x);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(s, index, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // data() of an empty string is not null, so the value is empty text, not NULL.
          return sqlite3_bind_text64(s, index, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          return sqlite3_bind_blob64(s, index, x.bytes.data(), x.bytes.size(), SQLITE_TRANSIENT);
        }
      },
      v);
}

// The statement must stand on a row. SQLite's pointers hold only until the next step or reset, so
// text and blobs are copied out at once.
Value column(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(s, i);
    case SQLITE_FLOAT: return sqlite3_column_double(s, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      // The length is asked after the text was fetched, because fetching may convert to UTF-8 and
      // change it. Taking the byte count rather than the terminator keeps embedded zero bytes.
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
      // SQLite gives a null pointer for a blob of length zero; it becomes an empty Blob, not NULL.
      return Blob{std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)))};
    }
    default: return std::monostate{};
  }
}

// One attempt: prepare (or take the kept statement), bind, step to the end, reset. Rows go to
// `rows` when it is given.
Result<void> run_once(Db& db, std::string_view sql, std::span<const Value> params, std::vector<Row>* rows) {
  // The connection keeps ownership of the statement; nothing here finalizes it directly.
  sqlite3_stmt* st = db.prepared(sql);
  if (!st) {
    if (sqlite3_errcode(db.get()) == SQLITE_OK) return {};  // only white space or a comment
    return std::unexpected(db.error());
  }
  const auto failed = [&] {
    Error e = db.error();  // before the reset, which may change the connection's message
    sqlite3_reset(st);
    // Dropped rather than kept, so that the next attempt prepares the text afresh with the
    // substitute registered in between.
    db.forget(sql);
    return std::unexpected(std::move(e));
  };
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite counts parameters from 1: params[0] goes to ?1. A value too many fails here with a
    // range error, while a placeholder without a value reads as NULL.
    if (bind(st, static_cast<int>(i + 1), params[i]) != SQLITE_OK) return failed();
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // Without a place for rows the statement is still stepped to its end, since only then is its
    // work complete.
    if (!rows) continue;
    const int n = sqlite3_column_count(st);
    Row row;
    row.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(column(st, i));
    rows->push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return failed();
  // The reset ends the kept statement's hold on the database. It leaves the bindings in place, so
  // they are cleared separately; otherwise a later run with fewer values would see the old ones.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return {};
}

// --- substitutes ---------------------------------------------------------------------------

enum class Substitute : std::uint8_t { Guid, FirstArgument, Null };

// Folds A to Z alone, independent of the locale, since SQLite matches function names without
// regard to ASCII case and a schema may spell them either way.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lo(x) == lo(y);
         });
}

// One callback serves every substitute function; the user data pointer is no address but the
// Substitute value that register_function put there.
void substitute_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  switch (static_cast<Substitute>(reinterpret_cast<std::uintptr_t>(sqlite3_user_data(ctx)))) {
    case Substitute::Guid: {
      const std::string id = new_uuid();
      // The id ends with this block, so SQLite must copy it.
      sqlite3_result_text(ctx, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      return;
    }
    case Substitute::FirstArgument:
      // The functions are registered for any number of arguments, so a call with none is possible
      // and gives NULL.
      if (argc > 0) sqlite3_result_value(ctx, argv[0]);
      else sqlite3_result_null(ctx);
      return;
    case Substitute::Null: sqlite3_result_null(ctx); return;
  }
}

// Byte order of the UTF-8 texts, invalid sequences first read as U+FFFD.
int byte_order(void*, int na, const void* a, int nb, const void* b) {
  std::string_view x(static_cast<const char*>(a), static_cast<std::size_t>(na));
  std::string_view y(static_cast<const char*>(b), static_cast<std::size_t>(nb));
  // These own the repaired texts that x and y may point into, so they must live until the
  // comparison is done.
  std::string fx, fy;
  if (!platform::is_valid_utf8(x)) x = fx = platform::lossy_utf8(x);
  if (!platform::is_valid_utf8(y)) y = fy = platform::lossy_utf8(y);
  // Compares as unsigned bytes: "Z" (5A) comes before "a" (61), and "ä" (C3 A4) after "z" (7A). Of
  // two texts with a common start the shorter comes first.
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Two names get a behaviour of their own; a function of any other name gives NULL for whatever
// arguments it is called with.
Result<void> register_function(Db& db, const std::string& name) {
  Substitute kind = Substitute::Null;
  if (ascii_iequals(name, "ab_generate_guid")) kind = Substitute::Guid;
  else if (ascii_iequals(name, "ab_update_value_from_trigger")) kind = Substitute::FirstArgument;
  // Innocuous: they have no side effects, and the schema's triggers must be allowed to call them.
  const int rc = sqlite3_create_function_v2(db.get(), name.c_str(), -1, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                            reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind)),
                                            &substitute_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db.error());
  return {};
}

// The collation order is byte_order for every name. It keeps no state, hence the null context and
// no destructor.
Result<void> register_collation(Db& db, const std::string& name) {
  if (sqlite3_create_collation_v2(db.get(), name.c_str(), SQLITE_UTF8, nullptr, &byte_order, nullptr) != SQLITE_OK) {
    return std::unexpected(db.error());
  }
  return {};
}

// The statement with repairs: each attempt that fails for a missing object registers it.
Result<void> run(Db& db, std::string_view sql, std::span<const Value> params, std::vector<Row>* rows) {
  for (int attempt = 1;; ++attempt) {
    // A failed attempt may already have delivered rows; without this they would appear twice in
    // the result.
    if (rows) rows->clear();
    auto r = run_once(db, sql, params, rows);
    if (r || attempt == ATTEMPTS) return r;
    // A message names one missing object at a time, so a statement that lacks three needs four
    // attempts.
    const auto [kind, name] = missing_object(r.error().text);
    Result<void> fixed;
    switch (kind) {
      case 'f': fixed = register_function(db, name); break;
      case 'c': fixed = register_collation(db, name); break;
      case 't': fixed = alias_tokenizer(db, name); break;
      default: return r;
    }
    // When the substitute cannot be registered, that error is reported in place of the statement's
    // own.
    if (!fixed) return fixed;
  }
}

// Name after the first `marker`, up to its next occurrence: leading white space skipped, then
// the longest run of letters, digits (any script), "_" and "-".
std::string name_after(std::string_view message, std::string_view marker) {
  const auto at = message.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = message.substr(at + marker.size());
  // Without a second marker find gives npos, and the whole rest stays.
  rest = rest.substr(0, rest.find(marker));
  while (!rest.empty() && (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r'))) rest.remove_prefix(1);
  const auto* s = reinterpret_cast<const std::uint8_t*>(rest.data());
  const auto len = static_cast<std::int32_t>(rest.size());
  std::int32_t i = 0, end = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0 || !(u_isalnum(c) || c == '_' || c == '-')) break;
    // Moves only past an accepted character, whereas i has already passed the one that ends the
    // loop. "unknown tokenizer: my-tok, x" therefore gives "my-tok", and an invalid UTF-8 sequence
    // ends the name before its first byte.
    end = i;
  }
  return std::string(rest.substr(0, static_cast<std::size_t>(end)));
}

}  // namespace

// --- connection ----------------------------------------------------------------------------

Result<Db> Db::open(const fs::path& path, Mode mode) {
  std::string name;
  // NOMUTEX leaves out the connection's own lock, so one Db must not be used by two threads at the
  // same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::ReadWrite) {
    name = utf8_name(path);
    flags |= SQLITE_OPEN_READWRITE;
  } else {
    name = immutable_uri(path);
    flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // Owned before the result is checked: SQLite usually gives a handle even when opening fails, and
  // it has to be closed. Only without memory for one is it null, and then the text comes from the
  // code alone.
  Db db(raw);
  if (rc != SQLITE_OK) return std::unexpected(raw ? db.error() : Error(sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

// Closes its own connection first, then takes the other's handle and leaves null there, so that
// the handle is closed once. Assigning to itself must not reach close().
Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

// Statements go first, because sqlite3_close_v2 keeps the connection alive while any of them
// remains. Afterwards the object is empty, so a second call, such as the destructor's, does
// nothing.
void Db::close() {
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// The key is the exact text, so a different space makes a different statement. A call with a new
// text may empty the whole store; a pointer from an earlier call must not be used after that.
sqlite3_stmt* Db::prepared(std::string_view sql) {
  std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) return it->second;
  if (statements_.size() >= 64) {  // a bound for callers that build many different texts
    for (auto& [text, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
  }
  sqlite3_stmt* st = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement of the text is compiled; what follows it is ignored.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
          SQLITE_OK ||
      !st) {
    sqlite3_finalize(st);
    return nullptr;
  }
  statements_.emplace(std::move(key), st);
  return st;
}

// Pointers to this statement are dead afterwards; an unknown text changes nothing.
void Db::forget(std::string_view sql) {
  if (auto it = statements_.find(std::string(sql)); it != statements_.end()) {
    sqlite3_finalize(it->second);
    statements_.erase(it);
  }
}

Error Db::error() const {
  if (!db_) return Error("out of memory");
  // With extended codes on, the low byte holds the primary code, so the mask finds a full disk
  // whatever detail the higher bits carry.
  const bool full = (sqlite3_extended_errcode(db_) & 0xff) == SQLITE_FULL;
  return Error(sqlite3_errmsg(db_), full ? model::ErrorKind::NoSpace : model::ErrorKind::Other);
}

// --- statements ----------------------------------------------------------------------------

Result<std::uint64_t> exec(Db& db, std::string_view sql, std::span<const Value> params) {
  if (auto r = run(db, sql, params, nullptr); !r) return std::unexpected(r.error());
  // SQLite sets this count only on INSERT, UPDATE and DELETE, without rows changed by triggers.
  // After any other statement it is still the count of an earlier one.
  return static_cast<std::uint64_t>(sqlite3_changes64(db.get()));
}

Result<std::uint64_t> exec(Db& db, std::string_view sql, std::initializer_list<Value> params) {
  // The list's values live until the caller's full expression ends, so the span stays valid during
  // the call.
  return exec(db, sql, std::span<const Value>(params.begin(), params.size()));
}

Result<std::vector<Row>> query(Db& db, std::string_view sql, std::span<const Value> params) {
  std::vector<Row> rows;
  if (auto r = run(db, sql, params, &rows); !r) return std::unexpected(r.error());
  return rows;
}

Result<std::vector<Row>> query(Db& db, std::string_view sql, std::initializer_list<Value> params) {
  return query(db, sql, std::span<const Value>(params.begin(), params.size()));
}

// Uses a statement of its own instead of a kept one, so on_row may run other statements on this
// connection, even the same text, without resetting this one.
Result<void> each_row(Db& db, std::string_view sql, const std::function<void(Row&)>& on_row) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK || !raw) {
    sqlite3_finalize(raw);
    return std::unexpected(db.error());
  }
  // Finalizes on every way out, also when on_row throws.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, &sqlite3_finalize);
  Row row;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const int n = sqlite3_column_count(raw);
    // Rebuilt for each row, since the callee may have moved the values out.
    row.clear();
    for (int i = 0; i < n; ++i) row.push_back(column(raw, i));
    on_row(row);
  }
  if (rc != SQLITE_DONE) return std::unexpected(db.error());
  return {};
}

Value first_value(const Result<std::vector<Row>>& rows) {
  if (!rows || rows->empty() || rows->front().empty()) return std::monostate{};
  return rows->front().front();
}

std::optional<std::int64_t> first_integer(const Result<std::vector<Row>>& rows) {
  const Value v = first_value(rows);
  // No conversion: the text "5" or the real 5.0 gives nothing.
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  return std::nullopt;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

Result<std::int64_t> insert(Db& db, std::string_view table, const ColumnSet& cols, const Pairs& pairs) {
  std::string names, marks;
  std::vector<Value> values;
  for (const auto& [name, value] : pairs) {
    if (!cols.contains(std::string(name))) continue;
    // Tests the values kept so far, not the position in pairs, so a skipped first pair leaves no
    // stray comma. Pairs a, b, c with only b and c in the table give ("b", "c") VALUES (?, ?).
    if (!values.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += quote_identifier(name);
    marks += '?';
    values.push_back(value);
  }
  const std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_identifier(table), names, marks);
  if (auto r = exec(db, sql, values); !r) return std::unexpected(r.error());
  // Must be read before another insert on this connection. Rows that a trigger inserts do not
  // disturb it, as SQLite restores the value when the trigger ends.
  return sqlite3_last_insert_rowid(db.get());
}

ColumnSet columns(Db& db, std::string_view table) {
  ColumnSet out;
  auto rows = query(db, "SELECT name FROM pragma_table_info(?1)", {Value(std::string(table))});
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (const auto* name = std::get_if<std::string>(&row.at(0))) out.insert(*name);
  }
  return out;
}

Result<std::vector<std::string>> check_lines(Db& db) {
  // Through the repairs: an index with a collation the phone alone has cannot even be checked.
  auto rows = query(db, "PRAGMA quick_check");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  // A sound database gives the single line "ok".
  for (auto& row : *rows) {
    if (auto* text = std::get_if<std::string>(&row.at(0))) out.push_back(std::move(*text));
  }
  return out;
}

Result<void> fold_wal(Db& db) {
  // Rows are (busy, frames in the log, frames checkpointed); (0, -1, -1) outside WAL mode.
  std::vector<Row> rows;
  if (auto r = run_once(db, "PRAGMA wal_checkpoint(TRUNCATE)", {}, &rows); !r) return r;
  const auto num = [&](std::size_t i) {
    const auto* v = rows.empty() || rows[0].size() <= i ? nullptr : std::get_if<std::int64_t>(&rows[0][i]);
    // -2 stands for a missing or non-integer column and can never pass as the 0 required of the
    // busy flag.
    return v ? *v : -2;
  };
  // (0, -1, -1) and (0, 0, 0) pass; (1, 5, 3) fails as busy, and (0, 5, 3) because two frames
  // stayed in the log.
  if (num(0) != 0 || num(1) != num(2)) {
    return model::fail("Das Änderungsprotokoll (-wal) der Datenbank lässt sich nicht einarbeiten.");
  }
  return {};
}

Result<void> alias_tokenizer(Db& db, std::string_view name) {
  // Plain statements here: a missing fts3_tokenizer must not be "repaired" by a substitute.
  if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr) != SQLITE_OK) {
    return std::unexpected(db.error());
  }
  std::vector<Row> rows;
  // With one argument the function gives the address of the tokenizer's module as a blob; with
  // two, as below, it enters that address under the new name. The address means something only
  // within this process.
  if (auto r = run_once(db, "SELECT fts3_tokenizer('simple')", {}, &rows); !r) return r;
  const Blob* simple = rows.empty() ? nullptr : std::get_if<Blob>(&rows[0].at(0));
  if (!simple) return model::fail("fts3_tokenizer('simple') gab keinen Wert.");
  const Value params[] = {std::string(name), *simple};
  return run_once(db, "SELECT fts3_tokenizer(?1, ?2)", params, nullptr);
}

std::string new_uuid() {
  std::array<std::uint8_t, 16> b{};
  // A failed or short result falls through to the other source, so the identifier is never left at
  // zeros.
  if (auto r = crypto::random_bytes(b.size()); r && r->size() == b.size()) {
    std::copy(r->begin(), r->end(), b.begin());
  } else {
    std::random_device rd;  // the system's source as well
    for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  }
  // Sets the version digit to 4 (AB becomes 4B), and the next line the variant bits to binary 10
  // (FF becomes BF). The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string h;
  for (auto x : b) h += fmt::format("{:02X}", x);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

std::pair<char, std::string> missing_object(std::string_view message) {
  static constexpr std::pair<char, std::string_view> MARKERS[] = {
      {'f', "no such function: "},
      {'f', "unknown function: "},
      {'c', "no such collation sequence: "},
      {'t', "unknown tokenizer: "},
  };
  // The first marker followed by a usable name decides.
  for (const auto& [kind, marker] : MARKERS) {
    if (auto name = name_after(message, marker); !name.empty()) return {kind, std::move(name)};
  }
  // Kind 0 matches no case in run, which then returns the statement's error unchanged.
  return {0, {}};
}

}  // namespace velunor::devices::ios_write
