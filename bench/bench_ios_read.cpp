// Reading 10,000 and 100,000 messages and contacts from a fixture iPhone backup (working copy,
// read-only connection, typed rows, the contacts' numbers and addresses joined in), against the
// sqlite3 shell copying the same file and printing the same queries' rows. Each repetition runs
// both, one after the other; the counters give our records per second, the time per record
// (equal at both sizes when the cost grows linearly) and the ratio to the shell.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "devices/ios/records.hpp"
#include "devices/ios_write/backup_fixture.hpp"  // from tests/: the same fixture backups
#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = velunor::test::ios;
using velunor::model::ContentType;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The queries the reader sends, for the shell.
constexpr const char* MESSAGES_SQL =
    "SELECT h.id, m.text, m.date, m.is_from_me, m.is_read FROM message m LEFT JOIN handle h ON m.handle_id = h.ROWID "
    "WHERE m.text IS NOT NULL;";
constexpr const char* CONTACTS_SQL =
    "SELECT ROWID, First, Last, Organization, Note FROM ABPerson; SELECT record_id, property, value FROM ABMultiValue;";

struct Fixture {
  fs::path dir;

  Fixture() {
    auto base = velunor::platform::temp_dir();
    if (!base) throw std::runtime_error(base.error());
    dir = *base / fmt::format("bench-ios-read-{}", velunor::platform::process_id());
    fs::remove_all(dir);
    for (int n : {10'000, 100'000}) {
      fx::Backup b(backup(n));
      // Plain schemas: the phone's triggers would only slow the building down.
      b.add_database(fx::SMS_DB, [&](fx::RawDb& db) {
        fx::sms_schema(db);
        db.exec("DROP TRIGGER after_insert_on_message");
        fx::add_messages(db, n);
      });
      b.add_database(fx::CONTACTS_DB, [&](fx::RawDb& db) {
        fx::address_book_schema(db);
        db.exec("DROP TRIGGER ABMultiValue_note; DELETE FROM ABPerson");
        fx::add_people(db, n);
      });
    }
  }
  ~Fixture() { fs::remove_all(dir); }

  fs::path backup(int n) const { return dir / fmt::format("backup-{}", n); }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void read_vs_shell(benchmark::State& state, ContentType kind, std::string_view rel, const char* sql) {
  const int n = static_cast<int>(state.range(0));
  const fs::path backup = fixture().backup(n);
  const std::string id = fx::file_id(rel);
  const fs::path original = backup / id.substr(0, 2) / id;
  const fs::path copy = fixture().dir / "shell-copy.db";
  const fs::path script = fixture().dir / "query.sql";
  velunor::test::write_file(script, sql);
  for (auto _ : state) {
    auto t = Clock::now();
    auto records = velunor::devices::ios::records_from_backup(backup, kind);
    const double ours = seconds_since(t);
    if (!records || records->len() != static_cast<std::size_t>(n)) {
      state.SkipWithError(records ? "wrong count" : records.error().text.c_str());
      break;
    }

    fs::remove(copy);
    t = Clock::now();
    fs::copy_file(original, copy);
    const std::string cmd = fmt::format("sqlite3 -readonly '{}' < '{}' > /dev/null", copy.string(), script.string());
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sqlite3 shell failed");
      break;
    }
    const double shell = seconds_since(t);

    state.SetIterationTime(ours);
    state.counters["records_per_s"] = n / ours;
    state.counters["us_per_record"] = ours * 1e6 / n;
    state.counters["shell_s"] = shell;
    state.counters["ratio"] = ours / shell;
  }
}

void read_messages(benchmark::State& state) { read_vs_shell(state, ContentType::Messages, fx::SMS_DB, MESSAGES_SQL); }
void read_contacts(benchmark::State& state) {
  read_vs_shell(state, ContentType::Contacts, fx::CONTACTS_DB, CONTACTS_SQL);
}

BENCHMARK(read_messages)->Arg(10'000)->Arg(100'000)->Iterations(1)->Repetitions(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(read_contacts)->Arg(10'000)->Arg(100'000)->Iterations(1)->Repetitions(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
