#pragma once
// Carries out a scanned and confirmed transfer; everything it finds out goes into Live.
#include <functional>
#include <string_view>
#include <vector>

#include "devices/mod/device.hpp"
#include "engine/live.hpp"
#include "engine/plan.hpp"
#include "engine/scan.hpp"

namespace velunor::engine {

using Clock = std::function<Instant()>;

// Kept free on the computer beyond the file being pulled, so a pull never fills the disk.
inline constexpr std::uint64_t STAGING_RESERVE = 209'715'200;
// The staging folder in the temporary folder is this and the process id.
inline constexpr std::string_view STAGING_PREFIX = "Velunor-zwischenablage-";

inline constexpr std::string_view TEXT_PHASE = "Übertragung läuft";
inline constexpr std::string_view TEXT_FINAL_STEP = "Letzter Schritt am Zielgerät";
inline constexpr std::string_view TEXT_CONNECTION = "Verbindung";
inline constexpr std::string_view TEXT_CONNECTION_LOST =
    "Verbindung verloren. Trennen Sie das Gerät und verbinden Sie es wieder, um mit der Übertragung fortzufahren.";
inline constexpr std::string_view TEXT_CONNECTION_NOTE =
    "Verbindung verloren. Starten Sie die Übertragung erneut, bereits Kopiertes wird übersprungen.";
inline constexpr std::string_view TEXT_OLD_EVENTS = "Termine vor dem 13.12.1932 nimmt das iPhone nicht an.";
inline constexpr std::string_view TEXT_EMPTY_ENTRIES = "Einträge ohne Nummer oder Inhalt nimmt das iPhone nicht an.";
using model::TEXT_CANCELED;

// "Nicht genügend Speicherplatz auf Ihrem Computer. Benötigt: {}. Verfügbar: {}."
std::string computer_full_text(std::uint64_t needed, std::uint64_t available);

// Runs the plans between two opened devices; takes both devices and drops them at the end.
// Expects `live` in its reset state and leaves it finished.
void run_transfer(devices::DevicePtr source, devices::DevicePtr target, std::vector<TypePlan> plans,
                  const devices::Ctx& ctx, const SharedLive& live);
// The same with the clock that times the run (tests pass their own).
void run_transfer(devices::DevicePtr source, devices::DevicePtr target, std::vector<TypePlan> plans,
                  const devices::Ctx& ctx, const SharedLive& live, const Clock& clock);

// The window's transfer step: opens the source, then the target (both are tried); when either
// fails, its text (the source's first) goes into Live.error and the run is marked finished
// without starting.
void open_and_transfer(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                       std::vector<TypePlan> plans, const devices::Ctx& ctx, const SharedLive& live);
// The same with the devices opened by `open`.
void open_and_transfer(const devices::DeviceInfo& source, const devices::DeviceInfo& target,
                       std::vector<TypePlan> plans, const devices::Ctx& ctx, const SharedLive& live,
                       const Opener& open);

}  // namespace velunor::engine
