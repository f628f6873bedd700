// Statements on the phone's databases: the repair of missing functions, collations and
// tokenizers, the insert and column helpers, the checks and the identifiers.
#include "devices/ios_write/sqlite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "backup_fixture.hpp"
#include "support/scratch.hpp"

namespace velunor::devices::ios_write {
namespace {

using test::ios::RawDb;
using ::testing::HasSubstr;

// Tests the layer that runs statements on databases whose schema names things only the phone has.
// The fixture builds a database through a raw connection with the phone's extras, closes it and
// opens it again through Db without them. When exec, query or check_lines then hit an error about
// a missing object, missing_object cuts kind and name out of the message, a substitute is
// registered and the statement is tried again. Around this the tests cover the insert and column
// helpers, folding in the log, new identifiers and opening a missing file.
class Sql : public ::testing::Test {
 protected:
  // A database built with the phone's extras, opened afresh without them.
  Db fixture(const std::string& schema) {
    {
      RawDb raw(path_);
      raw.phone_extras();
      raw.exec(schema);
    }
    auto db = Db::open(path_);
    EXPECT_TRUE(db) << db.error().text;
    return std::move(*db);
  }
  // Declared before path_, which is built from it.
  test::Scratch dir_{"ioswrite-sql"};
  std::filesystem::path path_ = dir_ / "t.db";
};

// The kinds are 'f' for a function, 'c' for a collation and 't' for a tokenizer; 0 means there is
// nothing to repair, and the name is then empty. Leading spaces are skipped, the name ends at a
// "(" or space, and the first match counts: "Straße_2-a(x) no such function: other" gives
// "Straße_2-a".
TEST(MissingObject, names_are_cut_from_the_message) {
  struct Case {
    std::string message;
    char kind;
    std::string name;
  } cases[] = {
      {"no such function: AB_GENERATE_GUID", 'f', "AB_GENERATE_GUID"},
      {"unknown function: ab_x()", 'f', "ab_x"},
      {"no such collation sequence: PhoneOrder", 'c', "PhoneOrder"},
      {"unknown tokenizer: MyTok", 't', "MyTok"},
      {"no such function:   Straße_2-a(x) no such function: other", 'f', "Straße_2-a"},
      {"no such function: ", 0, ""},
      {"no such function: (x)", 0, ""},
      {"UNIQUE constraint failed: t.x", 0, ""},
      {"no such table: Files", 0, ""},
  };
  for (const auto& c : cases) {
    const auto [kind, name] = missing_object(c.message);
    EXPECT_EQ(kind, c.kind) << c.message;
    EXPECT_EQ(name, c.name) << c.message;
  }
}

TEST_F(Sql, trigger_functions_get_substitutes) {
  Db db = fixture(R"(
    CREATE TABLE p (id INTEGER PRIMARY KEY, guid TEXT, note TEXT, other TEXT);
    CREATE TRIGGER g AFTER INSERT ON p BEGIN
      UPDATE p SET guid = AB_GENERATE_GUID(), note = ab_update_value_from_trigger(new.note, 'x'),
        other = phone_only(new.id) WHERE id = new.id; END;
  )");
  // The INSERT names no function itself; the error comes from the trigger it fires. Three
  // functions are unknown, so this first call needs several repairs, and the second finds them in
  // place.
  ASSERT_TRUE(exec(db, "INSERT INTO p (note, other) VALUES (?1, 'was')", {std::string("Notiz")}));
  ASSERT_TRUE(exec(db, "INSERT INTO p (note, other) VALUES (?1, 'was')", {std::string("zwei")}));
  auto rows = query(db, "SELECT guid, note, other FROM p ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 2u);
  const auto& g1 = std::get<std::string>((*rows)[0][0]);
  const auto& g2 = std::get<std::string>((*rows)[1][0]);
  EXPECT_TRUE(std::regex_match(g1, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << g1;
  EXPECT_NE(g1, g2);
  // ab_update_value_from_trigger is replaced by a function that returns its first argument, here
  // new.note.
  EXPECT_EQ(std::get<std::string>((*rows)[0][1]), "Notiz");
  // A function with no known meaning gives NULL. The row was inserted with 'was', so NULL proves
  // that the substitute ran.
  EXPECT_TRUE(std::holds_alternative<std::monostate>((*rows)[0][2]));
}

TEST_F(Sql, a_collation_of_the_phone_orders_by_bytes) {
  Db db = fixture("CREATE TABLE t (x TEXT); CREATE INDEX i ON t (x COLLATE PhoneOrder);");
  // Each insert also updates the index, so the collation is needed as early as the first of them.
  for (const char* x : {"b", "ä", "B", "a", "ab"}) ASSERT_TRUE(exec(db, "INSERT INTO t VALUES (?1)", {std::string(x)}));
  // Invalid UTF-8 is compared as U+FFFD (EF BF BD), so it sorts after "ä" (C3 A4).
  ASSERT_TRUE(exec(db, "INSERT INTO t VALUES (CAST(X'FF' AS TEXT))"));
  auto rows = query(db, "SELECT hex(x) FROM t ORDER BY x COLLATE PhoneOrder");
  ASSERT_TRUE(rows) << rows.error().text;
  std::vector<std::string> order;
  for (const auto& r : *rows) order.push_back(std::get<std::string>(r[0]));
  // Plain byte order: "B" (42) precedes "a" (61), and "ab" precedes "b" because 61 is less than
  // 62.
  EXPECT_EQ(order, (std::vector<std::string>{"42", "61", "6162", "62", "C3A4", "FF"}));
}

TEST_F(Sql, a_tokenizer_of_the_phone_becomes_simple) {
  Db db = fixture(R"(CREATE VIRTUAL TABLE f USING fts4(a, tokenize="MyTok");)");
  ASSERT_TRUE(exec(db, "INSERT INTO f (a) VALUES ('Hallo Welt')"));
  // "welt" finds "Welt" because the simple tokenizer lowers ASCII letters when indexing and when
  // searching.
  auto rows = query(db, "SELECT a FROM f WHERE f MATCH 'welt'");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 1u);
}

TEST_F(Sql, alias_tokenizer_enables_the_two_argument_form_itself) {
  Db db = fixture("CREATE TABLE t (x)");
  int now = -1;
  // Switches the setting off and reads it back, so the call below can't profit from a build where
  // it starts switched on.
  ASSERT_EQ(sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &now), SQLITE_OK);
  ASSERT_EQ(now, 0);
  ASSERT_FALSE(query(db, "SELECT fts3_tokenizer('x', fts3_tokenizer('simple'))"));  // refused while off
  auto r = alias_tokenizer(db, "Zweit_Tok");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(exec(db, R"(CREATE VIRTUAL TABLE g USING fts3(a, tokenize="Zweit_Tok"))"));
  EXPECT_TRUE(exec(db, "INSERT INTO g VALUES ('eins zwei')"));
}

TEST_F(Sql, plain_errors_are_returned_at_once) {
  Db db = fixture("CREATE TABLE t (x UNIQUE); INSERT INTO t VALUES (1);");
  // A violated constraint is no missing object, so there is nothing to substitute and SQLite's
  // message comes back unchanged.
  auto r = exec(db, "INSERT INTO t VALUES (?1)", {std::int64_t{1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "UNIQUE constraint failed: t.x");
  // The same text runs again afterwards, with its new values.
  EXPECT_TRUE(exec(db, "INSERT INTO t VALUES (?1)", {std::int64_t{2}}));
  EXPECT_TRUE(exec(db, "INSERT INTO t VALUES (?1)", {std::int64_t{3}}));
  auto rows = query(db, "SELECT count(*) FROM t");
  ASSERT_TRUE(rows);
  // Rows 1, 2 and 3; the refused duplicate added nothing.
  EXPECT_EQ((*rows)[0][0], Value(std::int64_t{3}));
}

TEST_F(Sql, repairs_stop_after_sixteen_attempts) {
  Db db = fixture("CREATE TABLE t (x)");
  // SQLite names one missing function per attempt, so n unknown functions take n repairs and n + 1
  // attempts. The substitutes return NULL, which coalesce turns into 0.
  const auto calls = [](int n) {
    std::string sql = "SELECT 0";
    for (int i = 1; i <= n; ++i) sql += " + coalesce(f" + std::to_string(i) + "(), 0)";
    return sql;
  };
  EXPECT_TRUE(query(db, calls(15)));  // fifteen repairs, sixteenth attempt succeeds
  // Substitutes belong to a connection. On the old one f1 to f15 already exist, and only a fresh
  // one needs the full sixteen repairs and so a seventeenth attempt.
  Db fresh = std::move(*Db::open(path_));
  auto r = query(fresh, calls(16));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text, HasSubstr("no such function: f"));  // the one SQLite met last
}

TEST_F(Sql, insert_keeps_only_the_columns_the_table_has) {
  Db db = fixture("CREATE TABLE \"my table\" (a TEXT, b BLOB, c REAL)");
  const ColumnSet cols = columns(db, "my table");
  EXPECT_EQ(cols, (ColumnSet{"a", "b", "c"}));
  // "gone" is left out together with its value, so the values after it still meet their own
  // columns. The blob has a zero byte and an explicit length to show that it isn't cut short.
  auto id = insert(db, "my table", cols,
                   {{"a", std::string("x")}, {"gone", std::int64_t{5}}, {"b", Blob{std::string("\0\1", 2)}}, {"c", 0.5}});
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(*id, 1);
  auto rows = query(db, "SELECT a, b, c FROM \"my table\"");
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0], (Row{std::string("x"), Blob{std::string("\0\1", 2)}, 0.5}));
  // With no column left the statement has an empty list, and SQLite's syntax error is passed on.
  auto none = insert(db, "my table", cols, {{"gone", std::int64_t{1}}});
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().text, HasSubstr("syntax error"));
  EXPECT_TRUE(columns(db, "missing").empty());
}

TEST_F(Sql, the_check_runs_on_an_index_with_the_phones_collation) {
  Db db = fixture("CREATE TABLE t (x TEXT); CREATE INDEX i ON t (x COLLATE PhoneOrder); INSERT INTO t VALUES ('a');");
  // Checking the index means comparing its keys, so the check itself needs the missing collation.
  auto lines = check_lines(db);
  ASSERT_TRUE(lines) << lines.error().text;
  EXPECT_EQ(*lines, std::vector<std::string>{"ok"});
}

TEST_F(Sql, a_log_that_cannot_be_folded_in_is_an_error) {
  {
    RawDb raw(path_);
    // This connection stays open on purpose: when the last one closes, SQLite folds in the log by
    // itself.
    raw.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    auto db = Db::open(path_);
    ASSERT_TRUE(db);
    // Keeps the expected failure short; the blocked attempt gives up after 10 ms.
    sqlite3_busy_timeout(db->get(), 10);
    // A reader on an older snapshot keeps frames in the log.
    RawDb reader(path_);
    // BEGIN alone takes no snapshot. The SELECT does, and the row inserted next lies beyond it.
    reader.exec("BEGIN; SELECT * FROM t;");
    raw.exec("INSERT INTO t VALUES (2)");
    auto r = fold_wal(*db);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Das Änderungsprotokoll (-wal) der Datenbank lässt sich nicht einarbeiten.");
    // Once the reader has let go of its snapshot, the same call succeeds.
    reader.exec("COMMIT");
    EXPECT_TRUE(fold_wal(*db));
  }
  RawDb(dir_ / "plain.db").exec("CREATE TABLE t (x)");
  auto plain = Db::open(dir_ / "plain.db");
  EXPECT_TRUE(fold_wal(*plain));  // outside WAL mode there is nothing to fold
}

TEST(NewUuid, is_a_random_version_four_identifier) {
  const std::string a = new_uuid(), b = new_uuid();
  EXPECT_NE(a, b);
  // A random digit could be right by chance, hence many rounds. Position 14 holds the version and
  // position 19 the variant, which allows only 8, 9, A or B.
  for (int i = 0; i < 200; ++i) {
    const std::string u = new_uuid();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89AB").find(u[19]), std::string::npos) << u;
    EXPECT_TRUE(std::regex_match(u, std::regex("[0-9A-F-]+"))) << u;
  }
}

TEST(Open, a_missing_database_is_not_created) {
  test::Scratch dir("ioswrite-open");
  auto db = Db::open(dir / "none.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text, "unable to open database file");
  // Opening must not leave an empty database behind, as SQLite does by default.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));
}

}  // namespace
}  // namespace velunor::devices::ios_write
