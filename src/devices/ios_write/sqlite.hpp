#pragma once
// The SQLite side of writing into an iPhone's databases: one connection type, statements with
// bound values, and the repair of what the phone's schema names but only the phone provides.
//
// Contents: values and rows; the connection; statements (exec, query, each_row, insert, columns);
// checks (check_lines, fold_wal); substitutes (alias_tokenizer); identifiers (new_uuid).
//
// Every connection switches on extended result codes and waits up to 5 seconds for a lock held
// elsewhere. Errors carry SQLite's own text; a full disk carries ErrorKind::NoSpace.
//
// When a statement fails because the schema names a function, collation or full-text tokenizer
// this connection lacks ("no such function: X", "no such collation sequence: X", "unknown
// tokenizer: X"), a substitute is registered on the connection and the statement is tried again,
// at most 16 attempts in all. Names from the schema only ever reach SQLite as registrations or
// bound values, never as SQL text.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "model/error.hpp"

namespace velunor::devices::ios_write {

struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// NULL, integer, real, UTF-8 text or blob.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Row = std::vector<Value>;
using ColumnSet = std::set<std::string>;
using Pairs = std::vector<std::pair<std::string_view, Value>>;

class Db {
 public:
  enum class Mode : std::uint8_t {
    ReadWrite,  // an existing file; a missing one is an error, not a new empty database
    // Read-only and immutable: no lock, no journal, no -wal or -shm made beside the file. Only
    // for files nobody changes while they are open.
    ReadOnlyImmutable,
  };

  // Fails with SQLite's text.
  static model::Result<Db> open(const std::filesystem::path& path, Mode mode = Mode::ReadWrite);

  Db() = default;
  Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db() { close(); }

  sqlite3* get() const { return db_; }
  void close();
  // The connection's last error as an Error (SQLite's text).
  model::Error error() const;

  // A prepared statement for `sql`, kept for the next run of the same text (a writer runs the
  // same few statements for every record); null when it cannot be prepared. Statements handed
  // out must be reset after use.
  sqlite3_stmt* prepared(std::string_view sql);
  // Drops the kept statement of `sql`.
  void forget(std::string_view sql);

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Runs one statement with `params` bound as ?1..?n, stepping through any rows; gives the number
// of changed rows.
model::Result<std::uint64_t> exec(Db& db, std::string_view sql, std::span<const Value> params = {});
model::Result<std::uint64_t> exec(Db& db, std::string_view sql, std::initializer_list<Value> params);

// Runs one statement and gives all its rows.
model::Result<std::vector<Row>> query(Db& db, std::string_view sql, std::span<const Value> params = {});
model::Result<std::vector<Row>> query(Db& db, std::string_view sql, std::initializer_list<Value> params);

// Runs one statement as it stands, without repairs, and hands each row to `on_row` as it is
// stepped (the same Row, refilled; the callee may take its values). Fails with SQLite's text
// when the statement cannot be prepared, and also when stepping fails after some rows: the
// rows handed over before it are then no complete result.
model::Result<void> each_row(Db& db, std::string_view sql, const std::function<void(Row&)>& on_row);

// Column 0 of the first row; NULL when there is no row or the statement failed. For lookups
// whose failure means nothing found.
Value first_value(const model::Result<std::vector<Row>>& rows);
// The same when it is an integer.
std::optional<std::int64_t> first_integer(const model::Result<std::vector<Row>>& rows);

// Inserts the pairs whose column is in `columns` (in their order) and gives the new row id. With
// no pair left the statement is malformed and SQLite's syntax error comes back.
model::Result<std::int64_t> insert(Db& db, std::string_view table, const ColumnSet& columns, const Pairs& pairs);

// `name` as an SQL identifier in double quotes. Table and column names are the writers' own; they
// are quoted all the same, so that none can become SQL.
std::string quote_identifier(std::string_view name);

// The table's column names; empty when the table is missing.
ColumnSet columns(Db& db, std::string_view table);

// The lines of PRAGMA quick_check, in order.
model::Result<std::vector<std::string>> check_lines(Db& db);

// Folds the write-ahead log into the database file (checkpoint with truncation). Fails when
// rows would stay behind in the log, so that deleting the log afterwards loses nothing.
model::Result<void> fold_wal(Db& db);

// Makes `name` a full-text tokenizer that behaves like the built-in "simple" one.
model::Result<void> alias_tokenizer(Db& db, std::string_view name);

// A random version-4 identifier, upper-case: 8-4-4-4-12 hexadecimal digits.
std::string new_uuid();

// The name of the missing function, collation or tokenizer that `message` reports; empty when
// it names none. The kind is 'f', 'c' or 't'.
std::pair<char, std::string> missing_object(std::string_view message);

}  // namespace velunor::devices::ios_write
