#pragma once
// Full local backups of an iPhone, restoring one onto an iPhone (with a countdown), removing the
// backup password, and the folders in the data folder where the back end keeps its backups.
//
// The backup tool writes a backup made into DIR to DIR/UDID (the folder with Manifest.db); a
// restore from DIR with source S reads DIR/S. Every failure is a German text; cancelling gives
// model::canceled(), too little space on this computer ErrorKind::NoSpace.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "devices/mod/device.hpp"

namespace velunor::devices::ios {

inline constexpr std::string_view NO_SPACE = "Nicht genügend Speicherplatz auf Ihrem Computer.";
inline constexpr std::string_view WRONG_PASSWORD = "Ungültiges Passwort. Versuchen Sie es noch einmal.";
inline constexpr std::string_view BAD_UDID = "Die Gerätekennung des iPhones ist ungültig.";
inline constexpr std::uint64_t PASSWORD_LIMIT_S = 120;

// data folder / "iphone-kopien" / UDID: the read backup of an opened iPhone.
// data folder / "iphone-schreiben" / UDID: the rollback backup of the last final write.
// Both fail with BAD_UDID for an id that valid_udid refuses, so that ".." or "a/b" never names a
// folder that is written or deleted.
Result<std::filesystem::path> read_backup_dir(std::string_view udid);
Result<std::filesystem::path> rollback_dir(std::string_view udid);

// A full backup of the iPhone into `dir` (made with its parents when missing). What the tool
// wrote stays in `dir` after a failure; the caller decides whether to delete it.
Result<void> make_backup(const std::string& udid, const std::filesystem::path& dir, const Ctx& ctx);

// Restores the backup of `source` from `dir` onto `target`, with system files and settings when
// asked (the clone of one iPhone onto another).
Result<void> restore_clone(const std::string& target, const std::string& source, const std::filesystem::path& dir,
                           bool system_and_settings, const Ctx& ctx);

// Restores the iPhone's own backup from `dir` (no system files, no settings) while a ticker keeps
// the Ctx's remaining time counting down from `estimate_s` (see remaining_estimate). The ticker
// has ended when this returns.
Result<void> restore_timed(const std::string& udid, const std::filesystem::path& dir, const Ctx& ctx,
                           std::uint64_t estimate_s);

// The ticker's figure: the estimate less the seconds passed, while those have not passed the
// estimate and the progress (when known) is below 1; else 59.
std::uint64_t remaining_estimate(std::uint64_t estimate_s, std::uint64_t elapsed_s, std::optional<float> progress);

// Switches the iPhone's backup encryption off with the password. The password goes to the tool
// on its standard input, not on a command line that every local user can read, whenever the tool
// can take it that way (printable ASCII, at most 255 characters); it never reaches a log. Only
// the tool's answer that the password is wrong gives WRONG_PASSWORD; any other failure gives
// the tool's own reason.
Result<void> remove_backup_password(const std::string& udid, const std::string& password);

// Whether the backup tool can be handed this password on its standard input: its prompt keeps
// printable ASCII characters only, and at most 255 of them.
bool password_fits_prompt(std::string_view password);

// " Benötigter freier Speicherplatz: {need}. Verfügbarer freier Speicherplatz: {available}.",
// to be appended to a sentence. An unknown need (0) counts as 2 GiB; a need below the space
// available is shown as 10 % more than that space, so that the message never looks contradictory.
std::string space_numbers(std::uint64_t needed, std::uint64_t available);

}  // namespace velunor::devices::ios
