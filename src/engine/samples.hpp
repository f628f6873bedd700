#pragma once
// Two small backup folders that stand in for phones, so a scan and a transfer can be tried.
#include <filesystem>
#include <string>
#include <utility>

#include "devices/mod/device.hpp"

namespace velunor::engine {

// The folder that holds both sample devices.
std::filesystem::path test_root();

// Makes sure both sample folders exist (A with a sample of every kind, B with one picture and one
// contact that A also has) and returns their descriptions. Existing sample content is kept; only
// the manifests are written anew.
model::Result<std::pair<devices::DeviceInfo, devices::DeviceInfo>> ensure_test_devices();

}  // namespace velunor::engine
