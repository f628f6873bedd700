/*
 * Brings queued records onto an iPhone by editing a backup of it and restoring that backup.
 * final_write builds one FinalWrite and runs it once: run filters the queue, steps goes from the
 * checks to the edited backup, and restore transfers it or takes the edits back. The steps share
 * the queue, the log text and the rollback folder, whose path is empty until rollback_dir has
 * accepted the UDID. Once the old rollback folder has been given up, each way out except a failed
 * restore removes the new one again. Errors travel as one FinishEntry per queue entry, so the
 * caller can match results to what it queued.
 */
#include "devices/ios/final_write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>

#include "deps/locations.hpp"
#include "devices/ios/backup.hpp"
#include "devices/ios/ios_device.hpp"
#include "devices/ios/tool_log.hpp"
#include "devices/ios/tools.hpp"
#include "devices/ios_write/backup_files.hpp"
#include "model/content.hpp"
#include "model/text.hpp"
#include "platform/disk.hpp"
#include "platform/file.hpp"

namespace velunor::devices::ios {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Below this many free bytes an iPhone takes no calendar entries; 0 means not reported.
constexpr std::uint64_t LOW_SPACE_LIMIT = 511'999;
// Limit handed to the version query; when that query fails, only the tool's line in the log is
// left out.
constexpr std::uint64_t VERSION_LIMIT_S = 30;

constexpr std::string_view NOTHING_CHANGED = "Am iPhone wurde nichts verändert.";
// Goes to the step log only; the entries themselves carry NOT_TRANSFERRED or their own error.
constexpr std::string_view NOT_RESTORED =
    "Nicht zurückgespielt, weil das Eintragen nicht vollständig geklappt hat. Das iPhone ist unverändert.";

void remove_tree(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);  // what stays is no reason to fail the step
}

// The bytes of the regular files below `dir`; 0 when there is none or nothing can be read.
std::uint64_t tree_size(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // Separate from `ec`, so a file whose type or size cannot be read is skipped, while a failed
    // step of the iterator ends the walk with the sum so far.
    std::error_code e;
    // symlink_status does not follow links, so a link is not counted with the size of its target.
    if (it->symlink_status(e).type() != fs::file_type::regular) continue;
    const std::uint64_t size = it->file_size(e);
    // Compared by subtraction, because the sum itself would wrap before it could be tested; a
    // total too large stays at the maximum.
    if (!e) total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                              : total + size;
  }
  return total;
}

// Free space that cannot be read becomes 0, which steps takes as unknown and then skips its space
// check.
std::uint64_t free_in_data_folder() { return platform::free_space(deps::data_dir()).value_or(0); }

// The text collected so far, written whole at every step; a log that cannot be written is no
// reason to stop.
class StepLog {
 public:
  void add(std::string_view line) {
    text_ += line;
    text_ += '\n';
  }
  void write() const {
    std::error_code ec;
    fs::create_directories(deps::data_dir(), ec);
    (void)platform::write_replacing(step_log_path(), text_);
  }

 private:
  std::string text_;
};


// Good for one run. It keeps references to the description, the context and the writers, so these
// must outlive it.
class FinalWrite {
 public:
  FinalWrite(const DeviceInfo& info, std::vector<Records> queue, const Ctx& ctx, const ios_write::Writers& writers)
      : info_(info), udid_(info.serial), queue_(std::move(queue)), ctx_(ctx), writers_(writers) {}

  std::vector<FinishEntry> run() {
    // A nearly full iPhone cannot take calendar entries.
    std::optional<FinishEntry> calendar_note;
    // The range is tested first, so entries are erased only on a nearly full phone. With 400,000
    // bytes free and contacts and calendar queued, contacts stay and one note is kept for the end;
    // at 512,000 bytes both stay. Several calendar entries still give a single note.
    if (info_.free_bytes >= 1 && info_.free_bytes <= LOW_SPACE_LIMIT &&
        std::erase_if(queue_, [](const Records& r) { return r.kind() == ContentType::Calendar; }) > 0)
      calendar_note = FinishEntry(ContentType::Calendar, model::fail(std::string(LOW_SPACE_CALENDAR)));
    // A queue that held nothing but calendar entries ends here, before a log is written or a
    // backup started.
    if (queue_.empty()) return calendar_note ? std::vector<FinishEntry>{*calendar_note} : std::vector<FinishEntry>{};

    std::vector<FinishEntry> out = steps();
    if (calendar_note) out.push_back(std::move(*calendar_note));
    return out;
  }

 private:
  // Reads the queue without consuming it, so the results have its length and order.
  std::vector<FinishEntry> each_fails(const Error& e) const {
    std::vector<FinishEntry> out;
    for (const Records& r : queue_) out.emplace_back(r.kind(), std::unexpected(e));
    return out;
  }

  // For failures found while the old rollback folder is still untouched. The error kind is kept,
  // so a shortage of space stays recognisable to the caller.
  std::vector<FinishEntry> abort_before_backup(const Error& p) {
    log_.add(fmt::format("Abbruch vor dem Backup: {}", p.text));
    log_.write();
    return each_fails(Error(fmt::format("{} {}", p.text, NOTHING_CHANGED), p.kind));
  }

  std::vector<FinishEntry> steps() {
    log_.add(fmt::format("Abschluss am iPhone {} | {}", info_.model, info_.system));
    if (auto version = tool("idevicebackup2", {"--version"}, VERSION_LIMIT_S))
      log_.add(fmt::format("Werkzeug: {}", model::trim(version->all())));
    // From here on the tool log holds only this write's backup and restore.
    std::error_code ec;
    fs::remove(tool_log_path(), ec);
    log_.write();

    // Asked before the long backup, which would be wasted if the restore at the end is blocked.
    if (auto blocker = restore_blocker(udid_)) return abort_before_backup(Error(*blocker));
    auto folder = rollback_dir(udid_);
    if (!folder) return abort_before_backup(folder.error());
    rollback_ = *folder;

    // The bytes in use on the phone serve as the estimate for the backup: 128 GB in total with 28
    // GB free needs 100 GB. A total not above the free bytes gives 0 instead of wrapping, and the
    // space check then passes.
    needed_ = info_.total_bytes > info_.free_bytes ? info_.total_bytes - info_.free_bytes : 0;
    // A rollback folder from an earlier failed restore is the only way back to the state before
    // that write: it stays until this write is sure to go on. Its room counts as free, since it
    // is deleted before the new backup is made.
    std::uint64_t available = free_in_data_folder();
    if (available != 0) {
      const std::uint64_t kept = tree_size(rollback_);
      available = kept > std::numeric_limits<std::uint64_t>::max() - available ? std::numeric_limits<std::uint64_t>::max()
                                                                               : available + kept;
    }
    // With 100 GB needed, 70 GB free and an old rollback folder of 40 GB, 110 GB count as
    // available and the write goes on; without that folder it stops here.
    if (available != 0 && available < needed_)
      return abort_before_backup(
          Error(fmt::format("{}{}", NO_SPACE, space_numbers(needed_, available)), ErrorKind::NoSpace));
    remove_tree(rollback_);

    ctx_.say("Abschluss im iPhone: Backup des iPhones wird erstellt...");
    const auto started = Clock::now();
    auto made = make_backup(udid_, rollback_, ctx_);
    // Whole seconds, rounded down. The time the backup took is later given to restore_timed as its
    // estimate.
    const auto backup_s =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
    if (!made) {
      // Removed before the message is built, so the free space quoted there already includes the
      // room of the partial backup.
      remove_tree(rollback_);
      Error e = made.error();
      // The shortage is recognised by its wording: if the backup step phrases it differently, the
      // numbers are not added.
      if (e.text.find("Nicht genügend Speicherplatz") != std::string::npos)
        e.text += space_numbers(needed_, free_in_data_folder());
      log_.add(fmt::format("Backup fehlgeschlagen: {}", e.text));
      log_.write();
      return each_fails(e);
    }
    log_.add("Backup erstellt");
    log_.write();
    ctx_.progress(std::nullopt);

    // The snapshot lies beside the backup's own folder, not in it, and goes with it when the
    // rollback folder is removed.
    const fs::path root = rollback_ / udid_;
    const fs::path snap = rollback_ / std::string(SNAPSHOT_FOLDER);
    std::vector<std::uint8_t> tags;
    for (const Records& r : queue_) tags.push_back(static_cast<std::uint8_t>(r.kind()));
    // Must come before the first write below, since revert relies on this copy to undo the edits.
    if (auto saved = ios_write::snapshot(root, tags, snap); !saved) {
      remove_tree(rollback_);
      log_.add(fmt::format("Sicherung der Datenbanken fehlgeschlagen: {}", saved.error().text));
      log_.write();
      return each_fails(saved.error());
    }

    std::vector<FinishEntry> results;
    // A failed entry does not end the loop, so each one gets its own result. Up to here the edits
    // exist only in the backup.
    for (const Records& entry : queue_) {
      const std::string_view label = model::label(entry.kind());
      ctx_.say(fmt::format("Abschluss im iPhone: {} werden eingetragen...", label));
      auto written = ios_write::write_into_backup(root, entry, writers_);
      log_.add(fmt::format("{}: {} Einträge, Ergebnis {}", label, entry.len(), log_result(written)));
      log_.write();
      results.emplace_back(entry.kind(), std::move(written));
    }

    if (std::ranges::any_of(results, [](const FinishEntry& r) { return !r.second; })) {
      log_.add(NOT_RESTORED);
      // All or nothing: if contacts gave 120 and the calendar failed, contacts now report
      // NOT_TRANSFERRED while the calendar keeps its own error.
      for (auto& [kind, result] : results)
        if (result) result = model::fail(std::string(NOT_TRANSFERRED));
      remove_tree(rollback_);
      log_.write();
      return results;
    }
    // Reading the values is valid only because the branch above has already returned for any
    // failed result.
    if (std::ranges::all_of(results, [](const FinishEntry& r) { return *r.second == 0; })) {
      remove_tree(rollback_);  // nothing new: the iPhone need not restart
      log_.write();
      return results;
    }
    return restore(results, root, snap, backup_s);
  }

  // Expects results that all succeeded, at least one with a count above 0. They are returned
  // unchanged when the restore works and all replaced by one error when it does not.
  std::vector<FinishEntry> restore(std::vector<FinishEntry> results, const fs::path& root, const fs::path& snap,
                                   std::uint64_t estimate_s) {
    ctx_.say("Abschluss im iPhone: wird übertragen, das iPhone startet danach neu. Nicht trennen.");
    log_.write();
    auto restored = restore_timed(udid_, rollback_, ctx_, estimate_s);
    log_.add(fmt::format("Zurückspielen: {}", log_result(restored)));
    ctx_.progress(std::nullopt);
    ctx_.set_remaining(std::nullopt);
    if (restored) {
      remove_tree(rollback_);
      log_.write();
      return results;
    }

    // The rollback must bring back the iPhone as it was before this write, not the edits.
    auto reverted = ios_write::revert(root, snap);
    log_.add(fmt::format("Unveränderter Stand im Backup wiederhergestellt: {}", log_result(reverted)));
    log_.add(fmt::format("Backup bleibt in {}", rollback_.string()));
    const Error& e = restored.error();
    const Error kept(fmt::format("{} Das unveränderte Backup des iPhones liegt in {}. Damit lässt sich der vorige "
                                 "Stand zurückholen (wie „Rollback“ im Original): velunor --iphone-rollback",
                                 e.text, rollback_.string()),
                     e.kind);
    // Entries that had nothing new get the error too, as the restore covers the whole backup.
    for (auto& [kind, result] : results) result = std::unexpected(kept);
    log_.write();
    return results;
  }

  const DeviceInfo& info_;
  const std::string udid_;
  std::vector<Records> queue_;
  const Ctx& ctx_;
  const ios_write::Writers& writers_;
  StepLog log_;
  fs::path rollback_;
  // Kept after the check, because a backup that runs out of room quotes it again.
  std::uint64_t needed_ = 0;
};

}  // namespace

fs::path step_log_path() { return deps::data_dir() / "iphone-abschluss.txt"; }

std::string log_result(const Result<std::uint64_t>& result) {
  return result ? fmt::format("Ok({})", *result) : fmt::format("Err({})", model::debug_quoted(result.error().text));
}

std::string log_result(const Result<void>& result) {
  return result ? std::string("Ok(())") : fmt::format("Err({})", model::debug_quoted(result.error().text));
}

std::vector<FinishEntry> final_write(const DeviceInfo& info, std::vector<Records> queue, const Ctx& ctx,
                                     const ios_write::Writers& writers) {
  return FinalWrite(info, std::move(queue), ctx, writers).run();
}

std::vector<FinishEntry> IosDevice::finish(const Ctx& ctx) { return finish(ctx, ios_write::writers()); }

std::vector<FinishEntry> IosDevice::finish(const Ctx& ctx, const ios_write::Writers& writers) {
  // The queue is emptied before the write starts, so a second finish without new records returns
  // an empty list, even after a failure.
  return final_write(info_, take_pending(), ctx, writers);
}

}  // namespace velunor::devices::ios
