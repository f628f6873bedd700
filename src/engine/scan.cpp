/*
 * Works out, kind by kind, what a source holds that a target does not, and hands each result to a
 * sink. A kind passes the source's read check and the target's write check, then goes down the
 * item path or the record path. A failed read of the source ends up as error text in that kind's
 * plan and the next kind still runs; a failed read of the target makes everything count as new.
 */
#include "engine/scan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "devices/open/open.hpp"
#include "engine/saturate.hpp"
#include "model/apps.hpp"

namespace velunor::engine {
namespace {

void scan_items(devices::Device& source, devices::Device& target, TypePlan& plan, const devices::Ctx& ctx) {
  const bool apps = plan.kind == ContentType::Apps;
  // An app is matched by its whole relative path, a file by name and size, so a file moved to
  // another folder still counts as a duplicate.
  const FileKey key = apps ? FileKey([](const FileItem& f) { return f.rel; }) : FileKey(file_key);
  // The target is listed first and only its keys are kept, so that the two lists of a large
  // scan are never held at once. A target that cannot list its files holds nothing we could
  // compare with.
  model::TextSet held;
  if (plan.support.is_yes()) {
    if (auto t = target.list_files(plan.kind, ctx)) held = keys_of(*t, key);
  }
  auto listed = source.list_files(plan.kind, ctx);
  if (!listed) {
    plan.error = listed.error().text;
    return;
  }
  auto items = std::move(*listed);
  // Dropped before the comparison, so system apps count neither as new nor as duplicates.
  if (apps) std::erase_if(items, [](const FileItem& f) { return model::is_system_app(f.rel); });
  plan.duplicates = keep_new(items, held, key);
  plan.files = std::move(items);
  plan.count = plan.files.size();
  plan.bytes = 0;
  for (const auto& f : plan.files) plan.bytes = sat_add(plan.bytes, f.size);
  plan.refresh_stats();
}

void scan_records(devices::Device& source, devices::Device& target, TypePlan& plan, const devices::Ctx& ctx) {
  auto read = source.read_records(plan.kind, ctx);
  if (!read) {
    plan.error = read.error().text;
    return;
  }
  // Taken before the records are moved out. With 3 contacts read and 1 already held, `count`
  // becomes 2 and `duplicates` 3 - 2 = 1.
  const auto total = read->len();
  Records kept = std::move(*read);
  if (plan.support.is_yes()) {
    if (auto held = target.read_records(plan.kind, ctx)) kept = kept.without_existing(*held);
  }
  plan.count = kept.len();
  plan.duplicates = total - plan.count;
  plan.records = std::move(kept);
}

}  // namespace

TypePlan scan_kind(devices::Device& source, devices::Device& target, ContentType kind, const devices::Ctx& ctx) {
  auto readable = source.can_read(kind);
  if (readable.is_no()) return TypePlan::empty(kind, std::move(readable));
  auto plan = TypePlan::empty(kind, target.can_write(kind));
  if (moves_items(kind)) scan_items(source, target, plan, ctx);
  else scan_records(source, target, plan, ctx);
  // The preselection: a kind the target supports with a hint is chosen too, as just a No rules it
  // out.
  plan.chosen = plan.count > 0 && !plan.support.is_no() && !plan.error;
  return plan;
}

void scan_devices(devices::Device& source, devices::Device& target, const std::vector<ContentType>& kinds,
                  const devices::Ctx& ctx, const PlanSink& sink) {
  for (auto kind : kinds) {
    if (ctx.canceled()) return;
    ctx.say(fmt::format("{} werden gelesen...", model::label(kind)));
    sink(scan_kind(source, target, kind, ctx));
  }
}

model::Result<void> scan_all(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                             const std::vector<ContentType>& kinds, const devices::Ctx& ctx,
                             const PlanSink& sink) {
  return scan_all(source, target, kinds, ctx, sink, devices::open);
}

model::Result<void> scan_all(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                             const std::vector<ContentType>& kinds, const devices::Ctx& ctx,
                             const PlanSink& sink, const Opener& open) {
  auto src = open(source);
  // A source that fails to open ends the scan before the target is tried.
  if (!src) return std::unexpected(src.error());
  auto tgt = open(target);
  if (!tgt) return std::unexpected(tgt.error());
  scan_devices(**src, **tgt, kinds, ctx, sink);
  return {};
}

}  // namespace velunor::engine
