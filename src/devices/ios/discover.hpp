#pragma once
// Finding attached iPhones and describing one: pairing, name, model, iOS version, capacity.
#include <map>
#include <string>
#include <vector>

#include "devices/mod/device.hpp"

namespace velunor::devices::ios {

// UDID to the description of an iPhone that was Ready; owned by the caller (the watcher keeps it
// across cycles and empties it on a rescan). It also remembers, under keys beginning with "?",
// the rejected ids already written to the tool log, so that each is logged once while listed.
using DescriptionCache = std::map<std::string, DeviceInfo>;

// The attached iPhones in the order idevice_id lists them. Cached descriptions are used as they
// are; others are described anew and cached when Ready. An id that is no valid UDID is left out
// with a line in the tool log. Without the tools, or when idevice_id cannot run, the list is
// empty and the cache stays as it is.
std::vector<DeviceInfo> discover(DescriptionCache& cache);

// The description of one iPhone; never fails: a pairing that is refused or waits for the user
// gives state Attention, a property that cannot be read an empty field or 0.
DeviceInfo describe(const std::string& udid);

}  // namespace velunor::devices::ios
