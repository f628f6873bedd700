#pragma once
// Compares a source with a target, one content kind at a time.
#include <functional>
#include <string>
#include <vector>

#include "devices/mod/device.hpp"
#include "engine/plan.hpp"
#include "model/error.hpp"

namespace velunor::engine {

using PlanSink = std::function<void(TypePlan)>;
// How a step opens a device: devices::open, or what a test puts in its place.
using Opener = std::function<model::Result<devices::DevicePtr>(const devices::DeviceInfo&)>;

// Opens both devices and scans the kinds in the given order, handing each plan over as soon as it
// is complete. Fails only when a device cannot be opened; a cancel stops before the next kind.
model::Result<void> scan_all(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                             const std::vector<ContentType>& kinds, const devices::Ctx& ctx,
                             const PlanSink& sink);
// The same with the devices opened by `open`.
model::Result<void> scan_all(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                             const std::vector<ContentType>& kinds, const devices::Ctx& ctx,
                             const PlanSink& sink, const Opener& open);

// The same with devices already opened.
void scan_devices(devices::Device& source, devices::Device& target, const std::vector<ContentType>& kinds,
                  const devices::Ctx& ctx, const PlanSink& sink);

// The plan of one kind.
TypePlan scan_kind(devices::Device& source, devices::Device& target, ContentType kind, const devices::Ctx& ctx);

}  // namespace velunor::engine
