/*
 * Runs four diagnostic modes that write German lines to an Output as they go. Everything that
 * reaches tools or devices comes through a DiagnosticServices value, so the same code runs on real
 * or substituted ones. The probes only discover and read, whereas the self-test scans two sample
 * devices, transfers what the scan planned and scans again, expecting nothing left over.
 * Installing refreshes the component table before each tool, because the decision to install rests
 * on its current state.
 */
#include "main/diagnostics.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "deps/install.hpp"
#include "devices/adb/bridge.hpp"
#include "devices/ios/discover.hpp"
#include "devices/open/open.hpp"
#include "devices/wpd/wpd_device.hpp"
#include "engine/live.hpp"
#include "engine/samples.hpp"
#include "engine/transfer.hpp"
#include "main/start.hpp"
#include "model/content.hpp"
#include "model/format.hpp"
#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "watch/watch.hpp"

namespace velunor::app {

namespace fs = std::filesystem;
using deps::CompId;
using devices::DeviceInfo;
using model::ContentType;

namespace {

const std::vector<ContentType> ALL(model::ALL_KINDS.begin(), model::ALL_KINDS.end());
// The order matters beyond the output: among equally small files, the kind listed earlier supplies
// the probe file.
constexpr ContentType FILE_KINDS[] = {ContentType::Pictures, ContentType::Videos, ContentType::Music,
                                      ContentType::Documents};

std::string device_line(const DeviceInfo& d) {
  return fmt::format("Gerät: {} | {} | {} | {} | frei {} von {}", d.name, d.model, devices::kind_label(d.kind),
                     d.state.debug_text(), model::fmt_size(d.free_bytes), model::fmt_size(d.total_bytes));
}

// Keeps the kind beside the item because pulling a file needs both. The item is a copy, since each
// kind's list is gone when its loop pass ends.
struct Candidate {
  ContentType kind;
  model::FileItem item;
};

// Copies the candidate into the private temporary folder, measures it there and removes it again
// whatever the copy gave: nothing of the phone's stays on the computer.
bool copy_probe_file(Output& out, devices::wpd::WpdDevice& phone, const Candidate& candidate,
                     const devices::Ctx& ctx) {
  auto tmp = platform::temp_dir();
  if (!tmp) {
    out.line(with_lead_in("Probedatei fehlgeschlagen: ", tmp.error()));
    return false;
  }
  // The process id keeps two program runs at the same time from writing to the same file.
  const fs::path file = *tmp / fmt::format("tuvik_probe_{}.bin", platform::process_id());
  const auto copied = phone.pull(candidate.kind, candidate.item, file, ctx);
  std::error_code ec;
  const std::uintmax_t measured = fs::file_size(file, ec);
  // On failure file_size returns the largest possible value, so an unreadable or missing file is
  // counted as 0 bytes instead.
  const std::uint64_t size = ec ? 0 : measured;
  // Removal comes before the result is examined, so that no return below can leave the file
  // behind.
  fs::remove(file, ec);

  if (!copied) {
    out.line(with_lead_in("Probedatei fehlgeschlagen: ", copied.error().text));
    return false;
  }
  if (size == candidate.item.size) {
    out.line(fmt::format("Probedatei gelesen: {} Bytes, stimmt mit der Liste ueberein.", size));
    return true;
  }
  out.line(fmt::format("Probedatei: {} statt {} Bytes.", size, candidate.item.size));
  return false;
}

// Returns false so that a caller can report and leave in a single statement.
bool selftest_failed(Output& out, std::string_view why) {
  out.line(with_lead_in("Probelauf fehlgeschlagen: ", why));
  return false;
}

}  // namespace

// The modes call these members without testing them, so a hand-built set must fill each one its
// mode uses, including the `portable` pointer.
DiagnosticServices DiagnosticServices::system() {
  DiagnosticServices s;
  s.refresh_all = [](deps::DepStatus& status) { deps::refresh_all(status); };
  s.install = [](CompId id, deps::DepStatus status) { deps::install(id, std::move(status)); };
  s.adb_discover = [](Cache& cache) { return devices::adb::discover(cache); };
  s.ios_discover = [](Cache& cache) { return devices::ios::discover(cache); };
  s.portable = &platform::portable::system();
  s.open = [](const DeviceInfo& info) { return devices::open(info); };
  return s;
}

std::string component_line(CompId id, const deps::CompState& state) {
  return fmt::format("{} {}", pad_left(deps::label(id), 24), state.debug_text());
}

void probe(Output& out, const DiagnosticServices& services) {
  out.write(system_info());
  deps::DepStatus status;
  services.refresh_all(status);
  for (CompId id : deps::ALL_COMPONENTS) out.line(component_line(id, status.get(id)));

  // One cache per kind of discovery, so that entries of one never turn up in another.
  DiagnosticServices::Cache adb_cache, ios_cache, wpd_cache;
  const auto adb = services.adb_discover(adb_cache);
  const auto ios = services.ios_discover(ios_cache);
  const auto wpd = devices::wpd::discover(wpd_cache, *services.portable);
  for (const DeviceInfo& d : watch::merge(adb, ios, wpd)) out.line(device_line(d));
}

bool probe_files(Output& out, const DiagnosticServices& services) {
  DiagnosticServices::Cache cache;
  const auto phones = devices::wpd::discover(cache, *services.portable);
  if (phones.empty()) {
    out.line("Kein Handy im Dateimodus gefunden.");
    return false;
  }
  devices::wpd::WpdDevice phone(phones.front(), *services.portable);
  const devices::Ctx ctx;
  const auto start = std::chrono::steady_clock::now();

  std::optional<Candidate> candidate;
  for (ContentType kind : FILE_KINDS) {
    const std::string label = pad_left(model::label(kind), 12);
    // Only the first successful call walks the phone; a failed walk is tried again for the next kind.
    const auto walked = phone.scan(ctx);
    // A failed walk is turned into the listing's own result type, so the single check below
    // reports both kinds of failure.
    const auto files = walked ? phone.list_files(kind, ctx)
                              : model::Result<std::vector<model::FileItem>>(std::unexpected(walked.error()));
    if (!files) {
      out.line(fmt::format("{} Fehler: {}", label, files.error().text));
      continue;
    }
    std::uint64_t bytes = 0;
    for (const model::FileItem& f : *files) {
      bytes += f.size;
      // The strict comparison keeps the first of equally small files. With sizes 7,000,000,
      // 4,000,000, 5,200,000 and 5,200,000, the first is taken, the second is below the minimum,
      // the third replaces the first and the fourth changes nothing.
      if (f.size >= PROBE_FILE_MIN && (!candidate || f.size < candidate->item.size)) candidate = Candidate{kind, f};
    }
    out.line(fmt::format("{} {} Dateien  {}", label, pad_right(std::to_string(files->size()), 6),
                         model::fmt_size(bytes)));
  }
  // The cast cuts off fractions, so 3.9 seconds are shown as 3.
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  out.line(fmt::format("Dateiliste gelesen in {} s", took.count()));

  // Without a large enough file there is nothing to copy, and the mode ends as a success.
  if (!candidate) return true;
  return copy_probe_file(out, phone, *candidate, ctx);
}

bool selftest(Output& out, const DiagnosticServices& services) {
  // Made anew each time, so that the test starts from the same state.
  if (const fs::path root = engine::test_root(); !root.empty()) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  const auto samples = engine::ensure_test_devices();
  if (!samples) return selftest_failed(out, samples.error().text);
  const auto& [a, b] = *samples;

  const devices::Ctx ctx;
  std::vector<engine::TypePlan> plans;
  // The scan hands over its plans one at a time; they are collected because they are needed twice,
  // for the lines below and for the transfer.
  const auto keep = [&](engine::TypePlan p) { plans.push_back(std::move(p)); };
  if (auto scanned = engine::scan_all(a, b, ALL, ctx, keep, services.open); !scanned) {
    return selftest_failed(out, scanned.error().text);
  }
  for (const engine::TypePlan& p : plans) {
    out.line(fmt::format("{} neu {}  Duplikate {}  {}", pad_left(model::label(p.kind), 16),
                         pad_right(std::to_string(p.count), 3), pad_right(std::to_string(p.duplicates), 2),
                         model::fmt_size(p.bytes)));
  }

  const engine::SharedLive live;
  auto source = services.open(a);
  if (!source) return selftest_failed(out, source.error().text);
  auto target = services.open(b);
  if (!target) return selftest_failed(out, target.error().text);
  // Both devices are moved into the transfer and must not be used afterwards; the second scan
  // therefore gets the opener again.
  engine::run_transfer(std::move(*source), std::move(*target), plans, ctx, live);

  bool failures = false;
  for (const engine::TypeResult& r : live.copy().results) {
    out.line(fmt::format("{} gelungen {}  Duplikate {}  fehlgeschlagen {}", pad_left(r.label, 16),
                         pad_right(std::to_string(r.ok), 3), pad_right(std::to_string(r.duplicates), 2), r.failed));
    // The loop goes on after a failure, so that each result gets its line before the mode gives
    // up.
    failures = failures || r.failed != 0;
  }
  if (failures) return selftest_failed(out, "Es sind Fehler aufgetreten.");

  const devices::Ctx again;
  std::uint64_t open_items = 0;
  const auto count_open = [&](const engine::TypePlan& p) {
    // Kinds whose support is a plain no are left out, or their items would count as unfinished.
    // Three open pictures and two items of an unsupported kind give 3.
    if (!p.support.is_no()) open_items += p.count;
  };
  if (auto scanned = engine::scan_all(a, b, ALL, again, count_open, services.open); !scanned) {
    return selftest_failed(out, scanned.error().text);
  }
  out.line(fmt::format("Beim zweiten Lauf noch offen: {}", open_items));
  // Items just transferred must now be recognised as present, so anything still counted as new
  // fails the test.
  if (open_items != 0)
    return selftest_failed(out, fmt::format("{} Inhalte wurden nicht als vorhanden erkannt.", open_items));
  out.line("Probelauf bestanden.");
  return true;
}

bool install_tools(Output& out, const DiagnosticServices& services) {
  deps::DepStatus status;
  services.refresh_all(status);
  // The table is passed by value, yet the next line reads `status`; this relies on copies sharing
  // what the installer reports.
  if (!status.is_ready(CompId::AndroidTools)) services.install(CompId::AndroidTools, status);
  out.line(component_line(CompId::AndroidTools, status.get(CompId::AndroidTools)));

  // Refreshed again so that the second decision sees the state after the first installation.
  services.refresh_all(status);
  if (!status.is_ready(CompId::IosTools)) services.install(CompId::IosTools, status);
  out.line(component_line(CompId::IosTools, status.get(CompId::IosTools)));

  return status.is_ready(CompId::AndroidTools) && status.is_ready(CompId::IosTools);
}

}  // namespace velunor::app
