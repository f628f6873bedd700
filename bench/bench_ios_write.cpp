// A write session adding 10,000 messages to an sms.db of 100,000, against the sqlite3 shell
// inserting the same rows in one transaction on a copy of the same file. Each repetition runs
// both, one after the other, and reports their ratio; the session's parts that the shell does
// not do (working copy, the two integrity checks) are timed apart on the same file.
//
// The messages writer is not part of this benchmark: the session runs a minimal callback that
// inserts exactly what the shell's script inserts (one message row and its chat row per
// message, through the session's insert helper). The fixture has no phone-only trigger, so
// that the shell can run the same inserts.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "devices/ios_write/backup_files.hpp"
#include "devices/ios_write/session.hpp"
#include "devices/ios_write/sqlite.hpp"
#include "devices/ios_write/backup_fixture.hpp"  // from tests/: the same fixture backups
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace iw = velunor::devices::ios_write;
namespace fx = velunor::test::ios;
using Clock = std::chrono::steady_clock;

constexpr int EXISTING = 100'000;
constexpr int ADDED = 10'000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Added {
  std::string guid, text;
  std::int64_t date;
  bool from_me;
};

std::vector<Added> added_messages() {
  std::vector<Added> out;
  for (int i = 0; i < ADDED; ++i) {
    out.push_back({fmt::format("BENCH-{:08}-0000-4000-8000-000000000000", i), fmt::format("Neue Nachricht {}", i),
                   800000000 + i, i % 2 == 0});
  }
  return out;
}

// The rows of one message, in the order both sides write them.
iw::Pairs message_row(const Added& m) {
  return {{"guid", m.guid},      {"text", m.text},           {"handle_id", std::int64_t{1}}, {"service", "SMS"},
          {"version", std::int64_t{10}}, {"date", m.date},   {"date_read", std::int64_t{0}},
          {"date_delivered", std::int64_t{0}}, {"is_delivered", std::int64_t{0}}, {"is_finished", std::int64_t{1}},
          {"is_from_me", std::int64_t{m.from_me}}, {"is_read", std::int64_t{m.from_me}},
          {"is_sent", std::int64_t{m.from_me}}, {"was_data_detected", std::int64_t{1}},
          {"cache_has_attachments", std::int64_t{0}}, {"has_dd_results", std::int64_t{0}}};
}

std::string sql_literal(const iw::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  std::string out = "'";
  for (char c : std::get<std::string>(v)) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string shell_script(const std::vector<Added>& msgs) {
  std::string sql = "BEGIN;\n";
  for (const auto& m : msgs) {
    std::string names, values;
    for (const auto& [name, value] : message_row(m)) {
      names += (names.empty() ? "" : ", ") + std::string(name);
      values += (values.empty() ? "" : ", ") + sql_literal(value);
    }
    sql += fmt::format("INSERT INTO message ({}) VALUES ({});\n", names, values);
    sql += fmt::format("INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (1, last_insert_rowid(), {});\n",
                       m.date);
  }
  return sql + "COMMIT;\n";
}

struct Fixture {
  fs::path dir;
  fs::path pristine;  // the sms.db every repetition starts from
  fs::path script;
  std::vector<Added> msgs = added_messages();

  Fixture() {
    auto base = velunor::platform::temp_dir();
    if (!base) throw std::runtime_error(base.error());
    dir = *base / fmt::format("bench-ios-write-{}", velunor::platform::process_id());
    fs::remove_all(dir);
    fs::create_directories(dir);
    pristine = dir / "sms.db";
    {
      fx::RawDb db(pristine);
      db.exec("PRAGMA journal_mode=WAL");
      fx::sms_schema(db);
      db.exec("DROP TRIGGER after_insert_on_message");
      fx::add_messages(db, EXISTING);
    }
    script = dir / "insert.sql";
    velunor::test::write_file(script, shell_script(msgs));
  }
  ~Fixture() { fs::remove_all(dir); }

  // A backup holding a fresh copy of the pristine database, with empty log companions.
  fs::path fresh_backup(const char* name) const {
    const fs::path root = dir / name;
    fs::remove_all(root);
    fx::Backup b(root);
    b.add(fx::SMS_DB, velunor::test::read_file(pristine));
    b.add(std::string(fx::SMS_DB) + "-wal", "");
    b.add(std::string(fx::SMS_DB) + "-shm", "");
    return root;
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void session_vs_shell(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto& msgs = f.msgs;
  double writer_s = 0;
  const iw::Writer insert_messages = [&](iw::Db& db, const velunor::model::Records&) -> velunor::model::Result<std::uint64_t> {
    const auto start = Clock::now();
    struct Stop {
      Clock::time_point start;
      double& out;
      ~Stop() { out = seconds_since(start); }
    } stop{start, writer_s};
    const auto msg = iw::columns(db, "message");
    const auto join = iw::columns(db, "chat_message_join");
    for (const auto& m : msgs) {
      auto id = iw::insert(db, "message", msg, message_row(m));
      if (!id) return std::unexpected(id.error());
      auto j = iw::insert(db, "chat_message_join", join,
                          {{"chat_id", std::int64_t{1}}, {"message_id", *id}, {"message_date", m.date}});
      if (!j) return std::unexpected(j.error());
    }
    return msgs.size();
  };
  iw::Writers writers;
  writers[2] = insert_messages;
  const velunor::model::Records records(std::vector<velunor::model::Message>{});

  for (auto _ : state) {
    // Ours: the whole session on a backup.
    const fs::path backup = f.fresh_backup("backup");
    auto t = Clock::now();
    auto n = iw::write_into_backup(backup, records, writers);
    const double session = seconds_since(t);
    if (!n || *n != static_cast<std::uint64_t>(ADDED)) {
      state.SkipWithError(n ? "wrong count" : n.error().text.c_str());
      break;
    }

    // The peer: copy the file, then the shell's one transaction.
    const fs::path copy = f.dir / "copy.db";
    fs::remove(copy);
    t = Clock::now();
    fs::copy_file(f.pristine, copy);
    const double shell_copy = seconds_since(t);
    t = Clock::now();
    const std::string cmd = fmt::format("sqlite3 '{}' < '{}'", copy.string(), f.script.string());
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sqlite3 shell failed");
      break;
    }
    const double shell = shell_copy + seconds_since(t);

    // The session's own parts on the same file: the working copy, and one integrity check.
    const fs::path again = f.fresh_backup("parts");
    t = Clock::now();
    auto wc = iw::working_copy(again, fx::SMS_DB, again / "work");
    const double copy_part = seconds_since(t);
    if (!wc || !*wc) {
      state.SkipWithError("working copy failed");
      break;
    }
    auto db = iw::Db::open(**wc);
    t = Clock::now();
    auto lines = iw::check_lines(*db);
    const double check = seconds_since(t);
    if (!lines) {
      state.SkipWithError("check failed");
      break;
    }

    state.SetIterationTime(session);
    state.counters["session_s"] = session;
    state.counters["shell_s"] = shell;
    state.counters["ratio"] = session / shell;
    state.counters["copy_s"] = copy_part;
    state.counters["inserts_s"] = writer_s;
    state.counters["two_checks_s"] = 2 * check;
    state.counters["ratio_without_checks"] = (session - 2 * check) / shell;
  }
}

BENCHMARK(session_vs_shell)->Iterations(1)->Repetitions(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
