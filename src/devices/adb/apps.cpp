/*
 * Turns the text of the phone's package, file and disk listings into typed values, and holds the
 * shell script that makes one of those listings. The line readers skip each line they cannot read
 * and keep the order of the rest. None of them reports an error, so unreadable output looks the
 * same as an empty listing. The disk statistics reader gives nothing at all when its two arrays do
 * not match in length.
 */
#include "devices/adb/apps.hpp"

#include <nlohmann/json.hpp>

#include "devices/adb/bridge.hpp"
#include "model/apps.hpp"
#include "model/text.hpp"

namespace velunor::devices::adb {

// Each line is cut from the right, because the install path may itself hold "=":
// "/data/app/a==/base.apk=com.x installer=y" first loses the installer, then gives "com.x" after
// the last "=" and the path before it. The size adds up the .apk files of the folder, so an app
// split into several files counts whole.
const std::string APP_LIST_SCRIPT =
    "pm list packages -3 -f -i 2>/dev/null | while IFS= read -r l; do\n"
    "  l=${l#package:}\n"
    "  case \"$l\" in\n"
    "    *' installer='*) i=${l##* installer=}; l=${l% installer=*};;\n"
    "    *) i='?';;\n"
    "  esac\n"
    "  l=${l%% *}\n"
    "  p=${l##*=}\n"
    "  apk=${l%=*}\n"
    "  d=${apk%/*}\n"
    "  s=0\n"
    "  for f in \"$d\"/*.apk; do\n"
    "    n=$(stat -c %s \"$f\" 2>/dev/null)\n"
    "    s=$((s + ${n:-0}))\n"
    "  done\n"
    "  # Darf die Shell den Ordner nicht auflisten, wenigstens die bekannte base.apk.\n"
    "  [ \"$s\" -gt 0 ] || s=$(stat -c %s \"$apk\" 2>/dev/null || echo 0)\n"
    "  echo \"$s|$p|$i\"\n"
    "done\n";

namespace {

// The JSON array after `label`: from its first "[" to the first "]" after that.
std::optional<nlohmann::json> array_after(std::string_view text, std::string_view label) {
  std::size_t at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t open = text.find('[', at);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = text.find(']', open);
  if (close == std::string_view::npos) return std::nullopt;
  // Parsing runs without exceptions, so broken JSON comes back as discarded. The cut at the first
  // "]" suits flat arrays only.
  auto parsed = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  return parsed;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::string>> parse_file_lines(std::string_view text) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (std::string_view line : model::split_lines(text)) {
    // Only the first bar separates, and the path is not trimmed, since file names may hold bars
    // and outer spaces: "12|/sdcard/a|b" gives 12 and "/sdcard/a|b".
    std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    auto n = model::parse_number<std::uint64_t>(line.substr(0, bar));
    if (!n) continue;
    out.emplace_back(*n, std::string(line.substr(bar + 1)));
  }
  return out;
}

std::vector<AppLine> parse_app_lines(std::string_view text) {
  std::vector<AppLine> out;
  for (std::string_view line : model::split_lines(text)) {
    std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    auto size = model::parse_number<std::uint64_t>(model::trim(line.substr(0, bar)));
    if (!size) continue;
    std::string_view rest = line.substr(bar + 1);
    std::size_t bar2 = rest.find('|');
    std::string_view package = model::trim(rest.substr(0, bar2));
    if (package.empty()) continue;
    // "5|com.x" has no second bar and gets the installer "?", which keep_app accepts; "5|com.x|"
    // gets an empty one, which it rejects.
    std::string_view installer = bar2 == std::string_view::npos ? "?" : model::trim(rest.substr(bar2 + 1));
    out.push_back(AppLine{*size, std::string(package), std::string(installer)});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_pm_list(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string_view raw : model::split_lines(text)) {
    std::string_view line = model::trim(raw);
    if (!line.starts_with("package:")) continue;
    line.remove_prefix(8);
    std::string_view package = line, installer = "?";
    if (std::size_t at = line.find(" installer="); at != std::string_view::npos) {
      package = line.substr(0, at);
      installer = model::trim(line.substr(at + 11));
    }
    package = model::trim(package);
    if (package.empty()) continue;
    out.emplace_back(std::string(package), std::string(installer));
  }
  return out;
}

std::map<std::string, std::uint64_t> parse_diskstats_app_sizes(std::string_view text) {
  std::map<std::string, std::uint64_t> sizes;
  auto names = array_after(text, "Package Names:");
  auto values = array_after(text, "App Sizes:");
  // Names and sizes belong together by position alone, so with unequal lengths no pair could be
  // relied on.
  if (!names || !values || names->size() != values->size()) return sizes;
  for (std::size_t i = 0; i < names->size(); ++i) {
    const auto& n = (*names)[i];
    const auto& v = (*values)[i];
    // An unsuitable pair is left out by itself, as is a negative size below; a name that comes
    // twice keeps its last size.
    if (!n.is_string() || !v.is_number_integer()) continue;
    if (v.is_number_unsigned())
      sizes[n.get<std::string>()] = v.get<std::uint64_t>();
    else if (v.get<std::int64_t>() >= 0)
      sizes[n.get<std::string>()] = static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return sizes;
}

bool keep_app(std::string_view package, std::string_view installer) {
  std::string_view i = model::trim(installer);
  return !model::is_system_app(package) && !i.empty() && i != "null";
}

}  // namespace velunor::devices::adb
