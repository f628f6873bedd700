#pragma once
// Local iPhone backups built by the tests: a Manifest.db with hashed paths and the phone's four
// record databases with the tables and columns the writers use, plus what only a phone has:
// triggers calling phone-only functions, an index with the phone's own collation, full-text
// tables naming tokenizers in quotes and mixed case, and a log (-wal) holding rows that are in
// no database page yet. Built through SQLite's C interface directly, not through the code under
// test; every failure throws. add_messages and add_people fill tables in bulk; tests add their
// hand-filled rows in SQL of their own on top of a schema.
#include <openssl/evp.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

namespace velunor::test::ios {

namespace fs = std::filesystem;

inline std::string hex(std::string_view bytes) {
  static constexpr char D[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += D[c >> 4];
    out += D[c & 15];
  }
  return out;
}

inline std::string sha1(std::string_view bytes) {
  unsigned char out[20];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(out), 20);
}

inline std::string base64(std::string_view bytes) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {A[v >> 18], A[(v >> 12) & 63], A[(v >> 6) & 63], A[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {A[v >> 18], A[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {A[v >> 18], A[(v >> 12) & 63], A[(v >> 6) & 63], '='};
  }
  return out;
}

// The regular files below `root`, relative, sorted.
inline std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The id a backup gives a file of the home domain.
inline std::string file_id(std::string_view rel) { return hex(sha1("HomeDomain-" + std::string(rel))); }

// A raw connection for building fixtures.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    exec("PRAGMA synchronous=OFF");  // fixtures need no durability, and tests stay fast
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  sqlite3* get() { return db_; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string why = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(why + " in: " + sql);
    }
  }
  // Column 0 of every row as text ("NULL" for NULL).
  std::vector<std::string> texts(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      out.push_back(t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, 0))) : "NULL");
    }
    sqlite3_finalize(s);
    return out;
  }
  std::string text(const std::string& sql) {
    auto all = texts(sql);
    if (all.empty()) throw std::runtime_error("no row: " + sql);
    return all.front();
  }
  // What the phone has and a plain SQLite lacks, for building its schemas.
  void phone_extras() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 1, nullptr);
    for (const char* name : {"mytok", "MyTok", "PhoneTok"}) {
      exec(std::string("SELECT fts3_tokenizer('") + name + "', fts3_tokenizer('simple'))");
    }
    sqlite3_create_collation(db_, "PhoneOrder", SQLITE_UTF8, nullptr, &bytes_order);
    const auto first_or_null = [](sqlite3_context* c, int argc, sqlite3_value** argv) {
      if (argc > 0) sqlite3_result_value(c, argv[0]);
      else sqlite3_result_null(c);
    };
    for (const char* name : {"ab_generate_guid", "ab_update_value_from_trigger", "ab_person_vcard", "cal_fold",
                             "sms_sort_key"}) {
      sqlite3_create_function(db_, name, -1, SQLITE_UTF8, nullptr, first_or_null, nullptr, nullptr);
    }
  }

 private:
  static int bytes_order(void*, int na, const void* a, int nb, const void* b) {
    const int c = std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na))
                      .compare(std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
    return c < 0 ? -1 : c > 0;
  }
  sqlite3* db_ = nullptr;
};

// --- schemas -------------------------------------------------------------------------------

inline void address_book_schema(RawDb& db) {
  db.phone_extras();
  db.exec(R"(
    CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Organization TEXT,
      Note TEXT, Kind INTEGER, StoreID INTEGER, FirstSortLanguageIndex INTEGER, LastSortLanguageIndex INTEGER,
      FirstSort TEXT, LastSort TEXT, FirstSortSection TEXT, LastSortSection TEXT, CreationDate INTEGER,
      ModificationDate INTEGER, guid TEXT, ExternalRepresentation BLOB);
    CREATE INDEX ABPerson_last ON ABPerson (Last COLLATE PhoneOrder);
    CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER,
      label INTEGER, value TEXT, guid TEXT);
    CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value));
    CREATE TABLE ABStore (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Enabled INTEGER);
    CREATE VIRTUAL TABLE ABPersonFullTextSearch USING fts4(First, Last, Organization, Note, Phone, Email,
      tokenize = "MyTok");
    CREATE TRIGGER ABPerson_guid AFTER INSERT ON ABPerson WHEN new.guid IS NULL
      BEGIN UPDATE ABPerson SET guid = AB_GENERATE_GUID() WHERE ROWID = new.ROWID; END;
    CREATE TRIGGER ABMultiValue_note AFTER INSERT ON ABMultiValue
      BEGIN UPDATE ABPerson SET Note = ab_update_value_from_trigger(new.value, Note),
        ExternalRepresentation = ab_person_vcard(new.record_id) WHERE ROWID = new.record_id; END;
    INSERT INTO ABStore (Name, Enabled) VALUES ('Lokal', 1);
    INSERT INTO ABMultiValueLabel (value) VALUES ('_$!<Mobile>!$_');
    INSERT INTO ABPerson (First, Last, guid) VALUES ('Erika', 'Mustermann', 'E1');
  )");
}

inline void calendar_schema(RawDb& db) {
  db.phone_extras();
  db.exec(R"(
    CREATE TABLE Calendar (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT);
    CREATE TABLE CalendarItem (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, summary TEXT, description TEXT,
      start_date REAL, end_date REAL, all_day INTEGER, start_tz TEXT, end_tz TEXT, calendar_id INTEGER,
      entity_type INTEGER, has_recurrences INTEGER, UUID TEXT, unique_identifier TEXT, creation_date REAL,
      last_modified REAL, location_id INTEGER);
    CREATE TABLE Location (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, item_owner_id INTEGER);
    CREATE VIRTUAL TABLE CalendarItemSearch USING fts3(summary, tokenize=[PhoneTok]);
    CREATE TRIGGER CalendarItem_search AFTER INSERT ON CalendarItem
      BEGIN INSERT INTO CalendarItemSearch (docid, summary) VALUES (new.ROWID, cal_fold(new.summary)); END;
    INSERT INTO Calendar (title) VALUES ('Privat');
  )");
}

inline void sms_schema(RawDb& db) {
  db.phone_extras();
  db.exec(R"(
    CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, service TEXT NOT NULL,
      uncanonicalized_id TEXT, UNIQUE (id, service));
    CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
      state INTEGER, chat_identifier TEXT, service_name TEXT, is_archived INTEGER DEFAULT 0);
    CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
      handle_id INTEGER DEFAULT 0, service TEXT, version INTEGER DEFAULT 0, date INTEGER, date_read INTEGER,
      date_delivered INTEGER, is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0,
      is_from_me INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0,
      was_data_detected INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0,
      has_dd_results INTEGER DEFAULT 0, sort_id INTEGER);
    CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id));
    CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER DEFAULT 0,
      PRIMARY KEY (chat_id, message_id));
    CREATE INDEX message_idx_date ON message (date);
    CREATE TRIGGER after_insert_on_message AFTER INSERT ON message
      BEGIN UPDATE message SET sort_id = sms_sort_key(new.ROWID, new.date) WHERE ROWID = new.ROWID; END;
    INSERT INTO handle (id, service, uncanonicalized_id) VALUES ('+491701234567', 'SMS', '+491701234567');
    INSERT INTO chat (guid, style, state, chat_identifier, service_name)
      VALUES ('SMS;-;+491701234567', 45, 3, '+491701234567', 'SMS');
    INSERT INTO chat_handle_join VALUES (1, 1);
  )");
}

inline void call_history_schema(RawDb& db) {
  db.phone_extras();
  db.exec(R"(
    CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZANSWERED INTEGER,
      ZCALL_CATEGORY INTEGER, ZCALLTYPE INTEGER, ZHANDLE_TYPE INTEGER, ZNUMBER_AVAILABILITY INTEGER,
      ZORIGINATED INTEGER, ZREAD INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZADDRESS BLOB,
      ZSERVICE_PROVIDER VARCHAR COLLATE PhoneOrder, ZUNIQUE_ID VARCHAR);
    CREATE INDEX ZCALLRECORD_provider ON ZCALLRECORD (ZSERVICE_PROVIDER COLLATE PhoneOrder);
    CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);
    INSERT INTO Z_PRIMARYKEY VALUES (2, 'CallRecord', 0, 0);
  )");
}

// temp.n holds the numbers 1 to `count`, for filling tables in one statement each.
inline void numbers(RawDb& db, int count) {
  db.exec("CREATE TEMP TABLE IF NOT EXISTS n(i)");
  db.exec("DELETE FROM temp.n");
  db.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(count) +
          ") INSERT INTO temp.n SELECT i FROM c");
}

// `count` messages to the fixture's one handle, in one transaction.
inline void add_messages(RawDb& db, int count, std::int64_t first_date = 700000000) {
  db.exec("BEGIN");
  numbers(db, count);
  db.exec("INSERT INTO message (guid, text, handle_id, service, date, is_from_me) SELECT lower(hex(randomblob(16))), "
          "'Nachricht ' || i, 1, 'SMS', " + std::to_string(first_date) + " + i, i % 2 FROM temp.n");
  db.exec("INSERT INTO chat_message_join (chat_id, message_id, message_date) SELECT 1, ROWID, date FROM message "
          "WHERE ROWID NOT IN (SELECT message_id FROM chat_message_join)");
  db.exec("COMMIT");
}

// `count` people, each with a mobile number and an e-mail address, in one transaction.
inline void add_people(RawDb& db, int count) {
  db.exec("BEGIN");
  numbers(db, count);
  const std::string before = db.text("SELECT IFNULL(MAX(ROWID), 0) FROM ABPerson");
  db.exec("INSERT INTO ABPerson (First, Last, Organization, guid) SELECT 'Vorname ' || i, 'Nachname ' || i, "
          "CASE WHEN i % 3 = 0 THEN 'Firma ' || i END, lower(hex(randomblob(16))) FROM temp.n");
  db.exec("INSERT INTO ABMultiValue (record_id, property, identifier, label, value) "
          "SELECT ROWID, 3, 0, 1, '+49 170 ' || ROWID FROM ABPerson WHERE ROWID > " +
          before);
  db.exec("INSERT INTO ABMultiValue (record_id, property, identifier, label, value) "
          "SELECT ROWID, 4, 0, 1, 'p' || ROWID || '@example.org' FROM ABPerson "
          "WHERE ROWID > " + before);
  db.exec("COMMIT");
}

// --- manifest entries ----------------------------------------------------------------------

enum class DigestForm : std::uint8_t { None, Inline, Uid, NullUid, SharedUid };
enum class Form : std::uint8_t { Binary, Xml };

// A keyed archive describing one file, as Manifest.db keeps it: "$objects" [ "$null", the MBFile
// object (with "Size" and maybe "Digest"), its path, its class, an old digest ], and a second
// "Size" inside a nested "Extra" dictionary. SharedUid points "Digest" at the path object.
inline std::string manifest_entry(std::uint64_t size, DigestForm digest, Form form, std::string_view rel = "x") {
  const std::string old(20, '\x11');
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "$version", plist_new_uint(100000));
  plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(1));
  plist_dict_set_item(root, "$top", top);
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_t file = plist_new_dict();
  plist_dict_set_item(file, "$class", plist_new_uid(3));
  plist_dict_set_item(file, "Size", plist_new_uint(size));
  plist_dict_set_item(file, "RelativePath", plist_new_uid(2));
  switch (digest) {
    case DigestForm::None: break;
    case DigestForm::Inline: plist_dict_set_item(file, "Digest", plist_new_data(old.data(), old.size())); break;
    case DigestForm::Uid: plist_dict_set_item(file, "Digest", plist_new_uid(4)); break;
    case DigestForm::NullUid: plist_dict_set_item(file, "Digest", plist_new_uid(0)); break;
    case DigestForm::SharedUid: plist_dict_set_item(file, "Digest", plist_new_uid(2)); break;
  }
  plist_dict_set_item(file, "Mode", plist_new_uint(33188));
  plist_t extra = plist_new_dict();
  plist_dict_set_item(extra, "Size", plist_new_uint(size));
  plist_dict_set_item(file, "Extra", extra);
  plist_array_append_item(objects, file);
  plist_array_append_item(objects, plist_new_string(std::string(rel).c_str()));
  plist_t cls = plist_new_dict();
  plist_dict_set_item(cls, "$classname", plist_new_string("MBFile"));
  plist_array_append_item(objects, cls);
  plist_array_append_item(objects, plist_new_data(old.data(), old.size()));
  plist_dict_set_item(root, "$objects", objects);
  char* out = nullptr;
  std::uint32_t len = 0;
  if (form == Form::Binary) plist_to_bin(root, &out, &len);
  else plist_to_xml(root, &out, &len);
  std::string bytes(out, len);
  std::free(out);
  plist_free(root);
  return bytes;
}

// --- the backup ----------------------------------------------------------------------------

class Backup {
 public:
  explicit Backup(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    RawDb m(manifest());
    m.exec("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)");
  }

  const fs::path& root() const { return root_; }
  fs::path manifest() const { return root_ / "Manifest.db"; }
  fs::path path_of_id(const std::string& id) const { return root_ / id.substr(0, 2) / id; }
  fs::path path_of(std::string_view rel) const { return path_of_id(file_id(rel)); }

  // Stores `content` under the hashed id of `rel` and, unless `entry` is absent, lists it with
  // that manifest entry.
  std::string add(std::string_view rel, std::string_view content,
                  std::optional<std::string> entry = std::string("default")) {
    const std::string id = file_id(rel);
    write_file(path_of_id(id), content);
    if (entry) list(rel, id, *entry == "default" ? manifest_entry(content.size(), DigestForm::Uid, Form::Binary, rel) : *entry);
    return id;
  }

  // A manifest row only; the file itself is not written.
  void list(std::string_view rel, const std::string& id, const std::string& entry) {
    RawDb m(manifest());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(m.get(), "INSERT OR REPLACE INTO Files VALUES (?1, 'HomeDomain', ?2, 1, ?3)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, rel.data(), static_cast<int>(rel.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 3, entry.data(), static_cast<int>(entry.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) throw std::runtime_error("manifest row");
  }

  // The manifest entry of `id` as stored.
  std::string entry(const std::string& id) {
    RawDb m(manifest());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(m.get(), "SELECT file FROM Files WHERE fileID=?1", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW) {
      out.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)), static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    }
    sqlite3_finalize(s);
    return out;
  }

  // Builds a database with `schema` in a side folder and adds it to the backup as `rel`. With
  // `wal_rows`, the database is in WAL mode and the last `wal_rows` messages-like rows that
  // `in_wal` inserts live only in its -wal, which is added as well (with an -shm).
  template <class Schema, class InWal>
  void add_database(std::string_view rel, Schema&& schema, InWal&& in_wal, bool wal) {
    const fs::path side = root_.parent_path() / (root_.filename().string() + "-build");
    fs::create_directories(side);
    const fs::path db_path = side / fs::path(std::string(rel)).filename();
    fs::remove(db_path);
    {
      RawDb db(db_path);
      if (wal) db.exec("PRAGMA journal_mode=WAL");
      schema(db);
      if (wal) {
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_wal_autocheckpoint(db.get(), 0);
        in_wal(db);
        // Taken while the connection is open: closing would fold the log in.
        add(rel, read_file(db_path));
        add(std::string(rel) + "-wal", read_file(db_path.string() + "-wal"));
        add(std::string(rel) + "-shm", read_file(db_path.string() + "-shm"));
      }
    }
    if (!wal) add(rel, read_file(db_path));
    fs::remove_all(side);
  }
  template <class Schema>
  void add_database(std::string_view rel, Schema&& schema) {
    add_database(rel, schema, [](RawDb&) {}, false);
  }

 private:
  fs::path root_;
};

inline constexpr std::string_view CONTACTS_DB = "Library/AddressBook/AddressBook.sqlitedb";
inline constexpr std::string_view CALENDAR_DB = "Library/Calendar/Calendar.sqlitedb";
inline constexpr std::string_view SMS_DB = "Library/SMS/sms.db";
inline constexpr std::string_view CALLS_DB = "Library/CallHistoryDB/CallHistory.storedata";

// All four databases; sms.db in WAL mode with 3 messages in its pages and 2 only in its log.
inline void add_all_databases(Backup& b) {
  b.add_database(CONTACTS_DB, address_book_schema);
  b.add_database(CALENDAR_DB, calendar_schema);
  b.add_database(
      SMS_DB, [](RawDb& db) { sms_schema(db); add_messages(db, 3); }, [](RawDb& db) { add_messages(db, 2, 800000000); },
      true);
  b.add_database(CALLS_DB, call_history_schema);
}

}  // namespace velunor::test::ios
