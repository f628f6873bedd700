#include "devices/ios_write/apple_time.hpp"
#include "devices/ios_write/writers.hpp"
#include "model/dates.hpp"

namespace velunor::devices::ios_write {
using model::Result;

Result<std::uint64_t> write_calls(Db& db, const std::vector<model::CallEntry>& calls) {
  const ColumnSet record = columns(db, "ZCALLRECORD");
  if (record.empty()) return model::fail("Die Anrufliste des iPhones hat ein unbekanntes Format.");

  const std::int64_t entity =
      first_integer(query(db, "SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME='CallRecord'")).value_or(2);
  std::int64_t key = first_integer(query(db, "SELECT IFNULL(MAX(Z_PK),0) FROM ZCALLRECORD")).value_or(0);
  // The table keeps its addresses in one form; a new row follows it (blobs unless text is seen).
  const bool text_addresses =
      first_value(query(db, "SELECT typeof(ZADDRESS) FROM ZCALLRECORD WHERE ZADDRESS IS NOT NULL LIMIT 1")) ==
      Value(std::string("text"));

  for (const model::CallEntry& c : calls) {
    // Held at the top: a key already in use then fails the insert instead of wrapping around.
    key = model::saturating_add(key, 1);
    auto row = insert(db, "ZCALLRECORD", record,
                      {{"Z_PK", key},
                       {"Z_ENT", entity},
                       {"Z_OPT", std::int64_t{1}},
                       {"ZDATE", apple_from_ms(c.date_ms)},
                       {"ZDURATION", static_cast<double>(c.duration_s)},
                       {"ZORIGINATED", std::int64_t{c.kind == model::CALL_OUTGOING ? 1 : 0}},
                       {"ZANSWERED", std::int64_t{c.kind == model::CALL_MISSED ? 0 : 1}},
                       {"ZREAD", std::int64_t{1}},
                       {"ZCALLTYPE", std::int64_t{1}},
                       {"ZCALL_CATEGORY", std::int64_t{1}},
                       {"ZHANDLE_TYPE", std::int64_t{2}},
                       {"ZSERVICE_PROVIDER", "com.apple.Telephony"},
                       {"ZUNIQUE_ID", new_uuid()},
                       {"ZNUMBER_AVAILABILITY", std::int64_t{0}}});
    if (!row) return std::unexpected(row.error());
    const Value address = text_addresses ? Value(c.number) : Value(Blob{c.number});
    if (auto r = exec(db, "UPDATE ZCALLRECORD SET ZADDRESS = ? WHERE Z_PK=?", {address, Value(key)}); !r) {
      return std::unexpected(r.error());
    }
  }
  // The phone hands out keys above Z_MAX; lowering it would let it reuse keys it gave before.
  if (auto r = exec(db,
                    "UPDATE Z_PRIMARYKEY SET Z_MAX = MAX(IFNULL(Z_MAX, 0), (SELECT IFNULL(MAX(Z_PK), 0) FROM "
                    "ZCALLRECORD)) WHERE Z_NAME='CallRecord'");
      !r) {
    return std::unexpected(r.error());
  }
  return calls.size();
}

}  // namespace velunor::devices::ios_write
