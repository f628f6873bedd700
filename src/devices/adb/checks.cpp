// Readiness notices and the kinds an Android phone gives and takes.
#include <array>

#include "devices/adb/adb_device.hpp"
#include "devices/adb/bridge.hpp"
#include "model/text.hpp"

namespace velunor::devices::adb {
namespace {

// Trimming makes the readers below independent of the dump's indentation. The views point into the
// given text, which must outlive them.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  auto lines = model::split_lines(text);
  for (auto& l : lines) l = model::trim(l);
  return lines;
}

constexpr std::array<std::string_view, 5> ALLOWED_ADMINS = {
    "com.google.android.gms", "com.darurorev.zodazazaza", "com.samsung.android.kgclient",
    "com.google.android.repairmode", "com.darurorev.rurovoderedaro.enterprise"};
// Compared as whole package names. Both also stand in the admin list, because an owner and an
// active admin are judged by separate steps of company_managed.
constexpr std::array<std::string_view, 2> ALLOWED_OWNERS = {"com.darurorev.rurovoderedaro.enterprise",
                                                            "com.darurorev.zodazazaza"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view v) {
  for (auto e : list)
    if (e == v) return true;
  return false;
}

}  // namespace

// A user is counted when its block ends: at the next "UserInfo{", at an empty line or at the end
// of the text. A managed profile line clears the open block first. An owner block followed by a
// work profile block therefore gives 1.
std::size_t count_users(std::string_view text) {
  std::size_t users = 0;
  bool open = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.starts_with("UserInfo{")) {
      if (open) ++users;
      open = true;
    } else if (line.find("Type: android.os.usertype.profile.MANAGED") != std::string_view::npos) {
      open = false;  // a work profile is no user of its own
    } else if (line.empty()) {
      if (open) ++users;
      open = false;
    }
  }
  if (open) ++users;
  return users;
}

bool company_managed(std::string_view text) {
  auto lines = trimmed_lines(text);
  // Text without exactly this first line is not taken for a policy dump and counts as not managed.
  if (lines.empty() || lines[0] != "Current Device Policy Manager state:") return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.size() >= 13 && line.starts_with("Device Owner:")) {
      // A heading with nothing below it names no owner, so the search goes on to the admins.
      if (i + 1 >= lines.size() || lines[i + 1].empty()) continue;
      std::string_view next = lines[i + 1];
      // From here the owner alone settles the answer: an allowed one returns false without a look
      // at the admins further down, and a form that cannot be read counts as managed.
      if (!next.starts_with("admin=")) return true;
      std::string_view rest = next.substr(6);
      std::size_t brace = rest.find('{');
      std::size_t slash = rest.find('/');
      if (brace == std::string_view::npos || slash == std::string_view::npos || brace > slash) return true;
      // The package lies between brace and slash: in "ComponentInfo{com.x/.Admin}" they stand at
      // 13 and 19, which leaves the 5 characters "com.x".
      return !among(ALLOWED_OWNERS, rest.substr(brace + 1, slash - brace - 1));
    }
    if (line.size() >= 21 && line.starts_with("Enabled Device Admins")) {
      std::size_t j = i + 1;
      for (; j < lines.size() && !lines[j].empty(); ++j) {
        std::string_view admin = lines[j];
        std::size_t slash = admin.find('/');
        // Only a line such as "com.x/.Admin:" names an admin; the detail lines below it lack the
        // slash or the closing colon and are passed over.
        if (slash != std::string_view::npos && admin.ends_with(":") && !among(ALLOWED_ADMINS, admin.substr(0, slash)))
          return true;
      }
      i = j;  // the empty line after the block (or the end) needs no look of its own
    }
  }
  return false;
}

bool screen_off(std::string_view text) {
  for (std::string_view line : trimmed_lines(text)) {
    if (line.size() < 10) continue;
    // The first line of either form decides. Any state other than these two, and a dump without
    // such a line, counts as not off.
    if (line.starts_with("mScreenOn=") || line.starts_with("Display Power: state="))
      return line == "mScreenOn=false" || line == "Display Power: state=OFF";
  }
  return false;
}

bool memory_card(std::string_view text) {
  // "self" and "emulated" are entries Android has without a card, so any other name counts as one.
  // An empty listing gives false.
  for (std::string_view word : model::split_words(text))
    if (word != "self" && word != "emulated") return true;
  return false;
}

std::vector<Notice> AdbDevice::checks(Role role, const Ctx&) {
  // A phone that is not ready could not answer the commands below, so its state text is the only
  // notice.
  if (!info_.state.is_ready()) return {Notice{info_.state.text, NoticeLevel::Blocking}};
  std::vector<Notice> notices;
  // Each check adds a notice only when its command was answered. A missing notice therefore does
  // not prove that the condition is absent.
  if (auto sdk = shell_answer(serial(), "getprop ro.build.version.sdk", 30)) {
    auto level = model::parse_number<std::uint32_t>(model::trim(*sdk));
    // Users are counted from API level 17 on; a level that cannot be read skips the count too.
    if (level && *level >= 17) {
      if (auto users = shell_answer(serial(), "dumpsys user", 30); users && count_users(*users) >= 2)
        notices.push_back({"Das Gerät ist für mehrere Benutzer konfiguriert. Übertragen wird nur der aktive Benutzer.",
                           NoticeLevel::Warning});
    }
  }
  if (auto policy = shell_answer(serial(), "dumpsys device_policy", 30); policy && company_managed(*policy))
    notices.push_back(
        {"Dieses Gerät wird von einer Firma verwaltet. Einige Inhalte können gesperrt sein.", NoticeLevel::Warning});
  if (auto power = shell_answer(serial(), "dumpsys power", 10); power && screen_off(*power))
    notices.push_back({"Gesperrtes Gerät kann die Übertragung der Inhalte beeinträchtigen.", NoticeLevel::Warning});
  if (role == Role::Target) {
    // One "com.google" anywhere in the dump is enough to leave the notice out; an unanswered
    // command leaves it out as well.
    if (auto accounts = shell_answer(serial(), "dumpsys account", 30);
        accounts && accounts->find("com.google") == std::string::npos)
      notices.push_back({"Falls bereits ein Google-Konto vorhanden ist, aktivieren Sie dieses Konto auf dem "
                         "Zielgerät, bevor Sie fortfahren.",
                         NoticeLevel::Info});
  } else {
    if (auto storage = shell_answer(serial(), "ls /storage", 30); storage && memory_card(*storage))
      notices.push_back({"Es befindet sich eine Speicherkarte im Quellgerät. Falls Sie die gleiche Karte im "
                         "Zielgerät benutzen möchten, entfernen Sie sie vor der Übertragung, um Duplikate zu "
                         "verhindern.",
                         NoticeLevel::Info});
  }
  return notices;
}

Support AdbDevice::can_read(ContentType kind) {
  if (kind == ContentType::Bookmarks)
    return Support::no(
        "Android gibt Browser-Lesezeichen seit Version 6 nicht mehr heraus. Sie kommen über das Google-Konto mit.");
  return Support::yes();
}

Support AdbDevice::can_write(ContentType kind) {
  if (kind == ContentType::Bookmarks) return Support::no("Android nimmt Browser-Lesezeichen nicht von außen an.");
  return Support::yes();
}

}  // namespace velunor::devices::adb
