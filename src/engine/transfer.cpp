/*
 * Moves the chosen content of scanned plans from one device to another and reports progress and
 * results through the shared live state. A run first adds up its totals, then works through the
 * plans in order: records are written in one call per kind, while files and apps go one by one,
 * either read in place or pulled into a staging folder and pushed from there. Unless canceled, the
 * target then gets its final step, whose outcome can correct the results already recorded. The end
 * step fills in results for kinds a cancel left out, removes the staging folder and marks the run
 * finished.
 */
#include "engine/transfer.hpp"

#include <condition_variable>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "devices/folder/paths.hpp"
#include "devices/open/open.hpp"
#include "engine/saturate.hpp"
#include "model/file_error.hpp"
#include "model/format.hpp"
#include "platform/disk.hpp"
#include "platform/env.hpp"
#include "model/text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velunor::engine {
namespace fs = std::filesystem;
using devices::Ctx;
using devices::Device;
using model::Error;
using model::ErrorKind;
using model::Result;

std::string computer_full_text(std::uint64_t needed, std::uint64_t available) {
  return fmt::format("Nicht genügend Speicherplatz auf Ihrem Computer. Benötigt: {}. Verfügbar: {}.",
                     model::fmt_size(needed), model::fmt_size(available));
}

namespace {

// Staging folders of runs whose process no longer runs: a killed restore of a protected backup
// left its decrypted copies there.
void remove_orphaned_staging(const fs::path& temp) {
  std::error_code ec;
  // A temporary folder that cannot be listed just skips this cleanup; the run goes on.
  fs::directory_iterator it(temp, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(STAGING_PREFIX)) continue;
    const auto pid = model::parse_number<long>(std::string_view(name).substr(STAGING_PREFIX.size()));
    // Only a folder whose name ends in the id of a process that is gone gets removed. With suffix
    // 4711 it stays while process 4711 runs, and a suffix that is no positive number is left
    // alone.
    if (!pid || *pid <= 0 || *pid == platform::process_id() || platform::process_running(*pid)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// The totals, the main loop and the cancel results share this test, so a plan counted in the
// totals is also one that gets a result.
bool worked(const TypePlan& p) { return p.chosen && !p.support.is_no() && !p.error && p.count > 0; }

// Callers act on the kind, never on the words: a back end that stops for the cancel flag says so.
bool is_cancel(const Error& e, const Ctx& ctx) { return ctx.canceled() && e.kind == ErrorKind::Canceled; }

// One transfer from start to finish. It keeps references to the devices, plans, context, live
// state and clock, so the caller must keep these alive until the object is gone.
class Run {
 public:
  Run(Device& source, Device& target, const std::vector<TypePlan>& plans, const Ctx& ctx, const SharedLive& live,
      const Clock& clock)
      : source_(source), target_(target), plans_(plans), ctx_(ctx), live_(live), clock_(clock), start_(clock()) {}
  // Also when the run is left by an exception: no staged copy of the user's files stays behind.
  ~Run() { remove_staging(); }
  // A copy would share the staging folder, and the first destructor to run would delete it under
  // the other.
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void go() {
    auto tmp = platform::temp_dir();
    if (tmp) {
      remove_orphaned_staging(*tmp);
      staging_ = *tmp / fmt::format("{}{}", STAGING_PREFIX, platform::process_id());
    } else {
      // Kept rather than ending the run: records and files read in place need no staging, so this
      // error surfaces just for items that do.
      staging_error_ = Error(tmp.error());
    }

    std::uint64_t bytes = 0, items = 0;
    for (const auto& p : plans_)
      if (worked(p)) {
        bytes = sat_add(bytes, p.chosen_bytes());
        items = sat_add(items, p.chosen_count());
      }
    live_.update([&](Live& l) {
      l.total_bytes = bytes;
      l.total_items = items;
      l.phase = TEXT_PHASE;
    });

    for (const auto& plan : plans_) {
      if (!worked(plan)) {
        keep_unworked(plan);
        continue;
      }
      work(plan);
      // Later plans have no result at this point; `end` adds them as canceled.
      if (ctx_.canceled()) break;
    }
    // After a cancel the target's `finish` is not called, and the results stay as the loop left
    // them.
    if (!ctx_.canceled()) final_step();
    end();
  }

 private:
  void remove_staging() {
    std::error_code ec;
    // The path is empty when no temporary folder was found, and then there is nothing to remove.
    if (!staging_.empty()) fs::remove_all(staging_, ec);
    staging_made_ = false;
  }

  void times() { update_times_after(live_, clock_() - start_); }

  std::uint64_t elapsed_secs() const {
    auto d = clock_() - start_;
    // A clock that steps back gives 0, where the cast to unsigned would turn a negative time into
    // a huge one. Fractions are cut, so 1.9 s reads as 1.
    return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }

  TypeResult fresh_result(const TypePlan& plan) const {
    TypeResult r;
    r.label = model::label(plan.kind);
    r.duplicates = plan.duplicates;
    r.kind = plan.kind;
    return r;
  }

  // Decides whether a kind that is not transferred still shows up in the results. An unsupported
  // kind does when it had new items; a supported one does when it has duplicates and either
  // nothing new or an error. With 3 duplicates and 5 new items left unchosen, it gets no entry.
  void keep_unworked(const TypePlan& plan) {
    auto r = fresh_result(plan);
    if (plan.support.is_no()) {
      if (plan.count == 0) return;
      r.unsupported = plan.count;
      r.note = plan.support.text;
    } else if (!(plan.duplicates > 0 && (plan.error || plan.count == 0))) {
      return;  // not chosen although it had new items: the user left it out
    }
    live_.update([&](Live& l) { l.results.push_back(std::move(r)); });
  }

  void work(const TypePlan& plan) {
    const auto label = model::label(plan.kind);
    live_.update([&](Live& l) {
      l.type_label = label;
      l.current_item.clear();
    });
    ctx_.say(fmt::format("{} wird übertragen...", label));
    auto r = fresh_result(plan);
    bool lost = false;
    if (moves_items(plan.kind)) lost = move_items(plan, r);
    else write_records(plan, r);
    // The result and the lost connection go in with one update, so a reader never sees the flag
    // without the result that explains it.
    live_.update([&](Live& l) {
      l.results.push_back(std::move(r));
      if (lost) l.connection_lost = true;
    });
  }

  void write_records(const TypePlan& plan, TypeResult& r) {
    const Records records = plan.records ? *plan.records : Records::empty(plan.kind);
    const std::uint64_t n = records.len();
    if (ctx_.canceled()) {
      r.canceled = n;
      return;
    }
    if (plan.support.is_hint()) {
      // The phone takes these through its browser; the window offers them after the run.
      live_.update([&](Live& l) {
        if (auto* c = std::get_if<std::vector<model::Contact>>(&records.data)) l.pending_contacts = *c;
        else if (auto* e = std::get_if<std::vector<model::Event>>(&records.data)) l.pending_events = *e;
        // Counted as done although nothing was sent yet, so the item count can still reach its
        // total.
        l.done_items = sat_add(l.done_items, n);
      });
      r.note = fmt::format("{} warten auf die Bestätigung am iPhone, siehe unten. {}", n, plan.support.text);
      return;
    }
    live_.update([&](Live& l) { l.current_item = fmt::format("{} Einträge", n); });
    auto report = target_.write_records(records, ctx_);
    if (report) {
      r.ok = report->written;
      r.failed = report->skipped;
      // Records skipped while a cancel is pending count as canceled, not failed. With 10 records,
      // 6 written and 4 skipped, that gives ok 6, canceled 4, failed 0.
      if (report->skipped > 0 && ctx_.canceled()) {
        r.canceled = report->skipped;
        r.failed = 0;
      }
      r.note = report->note;
    } else if (is_cancel(report.error(), ctx_)) {
      r.canceled = n;
    } else {
      r.failed = n;
      r.note = report.error().text;
    }
    ctx_.progress(std::nullopt);
    // All n records count as processed whatever the outcome, as the progress follows work done and
    // not success.
    live_.update([&](Live& l) { l.done_items = sat_add(l.done_items, n); });
    times();
  }

  // Pulls one item into the staging folder and pushes it on; ends at the first error, so a
  // failed or short pull never reaches the target.
  Result<void> stage_and_push(ContentType kind, const FileItem& item, const fs::path& staged) {
    if (staging_error_) return std::unexpected(*staging_error_);
    // `create_directories` also returns false for a folder that already exists, so the absence of
    // an error counts as made too. After a real error the flag stays false and the next item tries
    // again.
    std::error_code ec;
    // Made once; a pull makes the folders below it that it needs.
    if (!staging_made_) staging_made_ = fs::create_directories(staging_, ec) || !ec;
    // A file of 10,000,000 bytes needs 219,715,200 free; the sum clamps instead of wrapping to a
    // small number that would pass the check.
    const std::uint64_t needed = sat_add(item.size, STAGING_RESERVE);
    if (ec) {
      if (platform::is_disk_full(ec))
        return model::fail(computer_full_text(needed, devices::folder::free_space(staging_)), ErrorKind::NoSpace);
      return std::unexpected(model::io_error(ec));
    }
    // 0 means the query failed: unknown space does not hold the transfer up.
    const std::uint64_t free = devices::folder::free_space(staging_);
    if (free != 0 && free < needed) return model::fail(computer_full_text(needed, free), ErrorKind::NoSpace);
    if (auto pulled = source_.pull(kind, item, staged, ctx_); !pulled) {
      // A pull writes only here, so a full disk during it is this computer's, whatever the back
      // end called it (a file that grew since it was listed can still fill the disk).
      if (pulled.error().kind == ErrorKind::NoSpace)
        return model::fail(computer_full_text(needed, devices::folder::free_space(staging_)), ErrorKind::NoSpace);
      return pulled;
    }
    // Apps skip the length check. For files a length that cannot be read counts as 0 and fails
    // against a listed size, while a listed size of 0 accepts whatever length arrived.
    if (kind != ContentType::Apps) {
      auto length = fs::file_size(staged, ec);
      if (ec) length = 0;
      if (item.size != 0 && length != item.size)
        return model::fail(fmt::format("Nur {} von {} gelesen", model::fmt_size(length), model::fmt_size(item.size)));
    }
    // The staged copy is the target's to take: a target on this computer moves it into place.
    return target_.push_staged(kind, item, staged, ctx_);
  }

  Result<void> move_one(ContentType kind, const FileItem& item) {
    // An app goes through staging even when the source can be read in place.
    if (kind != ContentType::Apps && source_.reads_directly())
      return target_.push(kind, item, fs::path(item.path), ctx_);  // read in place, no second copy
    if (staging_error_) return std::unexpected(*staging_error_);
    // Each kind has its own subfolder, so equal relative paths of two kinds do not meet. A path
    // that `safe_join` refuses fails this item and not the run.
    auto staged = devices::folder::safe_join(staging_ / model::key(kind), item.rel);
    if (!staged) return std::unexpected(staged.error());
    auto result = stage_and_push(kind, item, *staged);
    // Removed after success and failure alike, so staged copies do not pile up over a long list.
    // Errors are ignored, since the target may have moved the copy away already.
    std::error_code ec;
    if (kind == ContentType::Apps) fs::remove_all(*staged, ec);
    else fs::remove(*staged, ec);
    return result;
  }

  // Returns whether the kind ended as a lost connection.
  bool move_items(const TypePlan& plan, TypeResult& r) {
    const auto items = plan.chosen_items();
    const std::uint64_t n = items.size();
    std::uint64_t in_row = 0;
    bool lost = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const FileItem& item = items[i];
      if (ctx_.canceled()) {
        // Covers the current item and those after it: with 10 items and a cancel seen at i = 4, 6
        // are canceled.
        r.canceled += n - i;
        break;
      }
      live_.update([&](Live& l) { l.current_item = last_segment(item.rel); });
      auto result = move_one(plan.kind, item);
      if (result) {
        r.ok += 1;
        in_row = 0;
      } else {
        const Error& e = result.error();
        if (is_cancel(e, ctx_)) {
          r.canceled += n - i;
          break;
        }
        r.failed += 1;
        r.details.emplace_back(item.rel, e.text);
        if (e.kind == ErrorKind::NoSpace) {
          // The current item was counted above, so the ones after it are added. With n = 10 and i
          // = 3 that is 1 + 6 = 7 failed.
          r.failed += n - i - 1;
          r.note = e.text;
          break;
        }
        // Five failures in a row, with no success between, mean the device is gone.
        if (e.kind == ErrorKind::ConnectionLost || in_row > 3) {
          r.failed += n - i - 1;
          r.details.emplace_back(TEXT_CONNECTION, TEXT_CONNECTION_LOST);
          r.note = TEXT_CONNECTION_NOTE;
          lost = true;
          break;
        }
        // Raised after the check above, so the fifth failure in a row finds 4 here, the first
        // value over 3.
        in_row += 1;
      }
      // A failed item counts as done too. An item that ends the loop does not get here, so the
      // progress stops short of the total.
      live_.update([&](Live& l) {
        l.done_bytes = sat_add(l.done_bytes, item.size);
        l.done_items = sat_add(l.done_items, 1);
      });
      times();
    }
    // Runs however the loop ended, also after a cancel or a lost connection.
    target_.finish_files(plan.kind, ctx_);
    return lost;
  }

  // Lets the target complete its work while a second thread keeps the remaining and elapsed time
  // moving, then corrects the results by what the target reports.
  void final_step() {
    live_.update([&](Live& l) {
      l.type_label.clear();
      l.current_item = TEXT_FINAL_STEP;
      l.eta.reset();
    });
    ctx_.set_remaining(std::nullopt);

    std::mutex m;
    std::condition_variable wake;
    bool running = true;
    std::thread ticker([&] {
      std::unique_lock lock(m);
      while (running) {
        // The lock guards `running` alone and is released during the update, so stopping the
        // ticker does not have to wait for the live state while holding it.
        lock.unlock();
        auto remaining = ctx_.remaining();
        auto secs = elapsed_secs();
        live_.update([&](Live& l) {
          l.eta = remaining;
          l.elapsed_secs = secs;
        });
        lock.lock();
        // Updates about twice a second, but a stop wakes it at once. The flag changes under the
        // same lock, so the signal cannot slip in between the test and the wait.
        wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return !running; });
      }
    });
    // Stopped and joined also when `finish` throws: a thread left running would end the program.
    struct StopTicker {
      std::mutex& m;
      std::condition_variable& wake;
      bool& running;
      std::thread& ticker;
      ~StopTicker() {
        {
          std::lock_guard lock(m);
          running = false;
        }
        wake.notify_all();
        ticker.join();
      }
    };
    std::vector<devices::FinishEntry> entries;
    {
      // The inner block ends the ticker before the results are corrected below.
      StopTicker stop{m, wake, running, ticker};
      entries = target_.finish(ctx_);
    }

    for (const auto& [kind, outcome] : entries) {
      const TypePlan* plan = nullptr;
      for (const auto& p : plans_)
        if (p.kind == kind) {
          plan = &p;
          break;
        }
      const std::uint64_t planned = plan ? plan->chosen_count() : 0;
      live_.update([&](Live& l) {
        for (auto& r : l.results) {
          if (r.kind != kind) continue;
          if (outcome) {
            // The target's number replaces what was counted during the run. With 10 planned and 7
            // accepted, ok becomes 7 and the other 3 are added to unsupported with a note.
            r.ok = *outcome;
            r.note.clear();
            if (plan && planned > *outcome) {
              r.unsupported = sat_add(r.unsupported, planned - *outcome);
              r.note = kind == ContentType::Calendar ? TEXT_OLD_EVENTS : TEXT_EMPTY_ENTRIES;
            }
          } else {
            // The final write did not happen: nothing of the kind arrived.
            r.ok = 0;
            r.failed = planned;
            r.note = outcome.error().text;
          }
          break;
        }
      });
    }
  }

  void end() {
    if (ctx_.canceled()) {
      live_.update([&](Live& l) {
        // Gives each worked plan without a result one that lists its chosen items as canceled, so
        // a cancel leaves no kind unmentioned.
        for (const auto& p : plans_) {
          if (!worked(p)) continue;
          bool has = false;
          for (const auto& r : l.results) has = has || r.kind == p.kind;
          if (has) continue;
          TypeResult r;
          r.label = model::label(p.kind);
          r.kind = p.kind;
          r.canceled = p.chosen_count();
          l.results.push_back(std::move(r));
        }
      });
    }
    // Before `finished` is set, so whoever waits for that flag does not overtake the removal.
    remove_staging();
    const auto secs = elapsed_secs();
    live_.update([&](Live& l) {
      l.finished = true;
      l.elapsed_secs = secs;
      l.eta = 0;
    });
  }

  Device& source_;
  Device& target_;
  const std::vector<TypePlan>& plans_;
  const Ctx& ctx_;
  const SharedLive& live_;
  const Clock& clock_;
  const Instant start_;
  // Empty until `go` names it; the folder itself is made when the first item is staged.
  fs::path staging_;
  bool staging_made_ = false;
  std::optional<Error> staging_error_;
};

}  // namespace

void run_transfer(devices::DevicePtr source, devices::DevicePtr target, std::vector<TypePlan> plans, const Ctx& ctx,
                  const SharedLive& live, const Clock& clock) {
  // The temporary is destroyed at the end of this statement, while the parameters still own the
  // devices it refers to.
  Run(*source, *target, plans, ctx, live, clock).go();
}

void run_transfer(devices::DevicePtr source, devices::DevicePtr target, std::vector<TypePlan> plans, const Ctx& ctx,
                  const SharedLive& live) {
  // The lambda becomes a temporary `Clock` that lives until this call returns, as the run keeps a
  // reference to it.
  run_transfer(std::move(source), std::move(target), std::move(plans), ctx, live,
               [] { return std::chrono::steady_clock::now(); });
}

void open_and_transfer(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                       std::vector<TypePlan> plans, const Ctx& ctx, const SharedLive& live) {
  open_and_transfer(source, target, std::move(plans), ctx, live, devices::open);
}

void open_and_transfer(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                       std::vector<TypePlan> plans, const Ctx& ctx, const SharedLive& live, const Opener& open) {
  auto src = open(source);
  auto tgt = open(target);
  if (!src || !tgt) {
    // When both failed, the source's text wins; `tgt.error()` is reached just when the source did
    // open.
    const auto text = !src ? src.error().text : tgt.error().text;
    live.update([&](Live& l) {
      l.error = text;
      l.finished = true;
    });
    return;
  }
  run_transfer(std::move(*src), std::move(*tgt), std::move(plans), ctx, live);
}

}  // namespace velunor::engine
