/*
 * Builds the command lines for Windows Installer, winget, pnputil and the start of Apple's
 * service, and turns their exit codes or printed lines into success or a German error text. The
 * functions that run something take an InstallHost; a run that could not be made returns the
 * host's error unchanged, and only an exit code that was received goes through the matching
 * outcome function. pnputil is not run here, only its arguments and outcome are. The overloads
 * without a host create a SystemHost and forward, so both forms keep the same order of checks.
 */
#include "deps/install_tools.hpp"

#include <fmt/core.h>

#include <array>

#include "model/text.hpp"

namespace velunor::deps {
namespace fs = std::filesystem;

namespace {

// The cast gives the signed form that is compared with run.code: 0x8A15002B becomes -1978335189.
constexpr std::int32_t WINGET_UPDATE_NOT_APPLICABLE = static_cast<std::int32_t>(0x8A15002BU);

// The package manager's result lines for a package that is installed already and has nothing
// newer; matched as whole lines, since a path in another line may hold any word.
constexpr std::array<std::string_view, 2> WINGET_ALREADY_INSTALLED_LINES = {
    "No newer package versions are available from the configured sources.",
    "A package version is already installed. Installation cancelled.",
};

// Cuts at each CR and each LF and trims every piece before fn sees it, stopping at the first
// match: "a\r\nok" gives "a", an empty line and "ok". An empty text still calls fn once with an
// empty line, so fn has to reject that itself.
template <class Fn>
bool any_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    if (fn(model::trim(text.substr(pos, end - pos)))) return true;
    pos = end + 1;
  }
  return false;
}

// Folds only A to Z, so the result does not depend on the locale and bytes above ASCII must match
// exactly.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lc = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lc(a[i]) != lc(b[i])) return false;
  }
  return true;
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// INF files are often UTF-16LE; the keys and file names we look for are ASCII.
std::string inf_as_ascii(std::string_view raw) {
  // The BOM FF FE marks UTF-16LE. Each pair with a zero high byte keeps its low byte, and any
  // other unit becomes '?', so it cannot pass for a character of a key. An odd last byte is
  // dropped by the loop's bound.
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xff && static_cast<unsigned char>(raw[1]) == 0xfe) {
    std::string out;
    for (std::size_t i = 2; i + 1 < raw.size(); i += 2) {
      out.push_back(raw[i + 1] == 0 ? raw[i] : '?');
    }
    return out;
  }
  // A UTF-8 BOM left in front would hide a "[Version]" header on the first line.
  if (raw.starts_with("\xef\xbb\xbf")) raw.remove_prefix(3);
  return std::string(raw);
}

}  // namespace

// run_elevated takes all arguments as one string, so the quotes are what keeps a path with spaces
// in one piece.
std::string msiexec_args(const fs::path& package) { return fmt::format("/i \"{}\" /qn /norestart", package.string()); }

model::Result<void> msiexec_outcome(std::int32_t code) {
  if (code == 0 || code == 1641 || code == 3010) return {};
  // Singled out from the other failures because the user can act on it: wait for the other
  // installation and try again.
  if (code == 1618) {
    return std::unexpected(std::string(
        "Es wird gerade ein anderes Programm installiert. Warten Sie die andere Installation ab und versuchen Sie es "
        "erneut."));
  }
  return std::unexpected(fmt::format("msiexec meldet Fehler {}", code));
}

// Each element is one argument of a plain run, so no quoting is needed here. The agreement and
// interactivity switches matter because nobody can answer a prompt during a silent install.
std::vector<std::string> winget_args(std::string_view package_id) {
  return {"install",
          "--id",
          std::string(package_id),
          "--exact",
          "--silent",
          "--accept-package-agreements",
          "--accept-source-agreements",
          "--disable-interactivity"};
}

model::Result<void> winget_outcome(const proc::Output& run) {
  if (run.success) return {};
  // Consulted only after a failed exit. The whole trimmed line has to equal a known sentence, so
  // an indented one counts while one with a path in front of it does not.
  if (any_line(run.all(), [](std::string_view line) {
        for (auto known : WINGET_ALREADY_INSTALLED_LINES) {
          if (line == known) return true;
        }
        return false;
      })) {
    return {};
  }
  if (run.code == WINGET_UPDATE_NOT_APPLICABLE) return {};
  return std::unexpected(fmt::format("winget meldet Fehler {}", run.code));
}

std::string pnputil_add_args(const fs::path& inf) { return fmt::format("/add-driver \"{}\" /install", inf.string()); }

model::Result<void> pnputil_outcome(std::int32_t code) {
  if (code == 0 || code == 259 || code == 3010) return {};
  return std::unexpected(fmt::format("pnputil meldet Fehler {}", code));
}

std::string net_start_args() { return fmt::format("start \"{}\"", APPLE_SERVICE); }

model::Result<void> net_start_outcome(std::int32_t code) {
  if (code == 0 || code == 2) return {};
  return std::unexpected(fmt::format("Der Apple-Dienst startet nicht (Fehler {}).", code));
}

// The doubled braces are fmt's escape for single ones. "-ErrorAction Stop" turns a failed start
// into an exception; without it the catch block could be skipped and 'ok' printed after an error.
std::string service_start_script() {
  return fmt::format("try {{ Start-Service '{}' -ErrorAction Stop; 'ok' }} catch {{ 'nein' }}", APPLE_SERVICE);
}

bool service_started(std::string_view output) {
  return any_line(output, [](std::string_view line) { return line == "ok"; });
}

// Reads line by line, remembering whether the current section is [Version], and collects both
// keys; a repeated key keeps its last value. For example, 'CatalogFile.NTamd64 = "drv.cat" ; x64'
// loses the comment, then the blanks, then the quotes, and gives drv.cat.
std::optional<std::string> inf_catalog(std::string_view inf_text) {
  const std::string text = inf_as_ascii(inf_text);
  bool in_version = false;
  std::optional<std::string> plain, amd64;
  for (std::string_view line : model::split_lines(text)) {
    if (auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    line = strip(line);
    if (line.starts_with('[')) {
      // Any other header ends the section, so a CatalogFile key elsewhere in the file is not
      // picked up.
      in_version = ascii_ieq(line, "[Version]");
      continue;
    }
    if (!in_version) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = strip(line.substr(0, eq));
    std::string_view value = strip(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (ascii_ieq(key, "CatalogFile")) plain = std::string(value);
    if (ascii_ieq(key, "CatalogFile.NTamd64")) amd64 = std::string(value);
  }
  // The amd64 entry wins whenever it is present, even when empty; an empty one then gives no
  // result rather than the plain name. Separators, a colon, "." and ".." are refused because the
  // result must name a file directly, not lead to another folder.
  std::optional<std::string> name = amd64 ? amd64 : plain;
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find_first_of("/\\:") != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

model::Result<void> install_msi(const fs::path& package, InstallHost& host) {
  // Has to come before the elevated run: once msiexec starts, the package acts with administrator
  // rights.
  if (!host.signed_by(package, APPLE_PUBLISHER)) {
    return std::unexpected(std::string("Die Unterschrift des Apple-Pakets ist nicht gültig."));
  }
  auto code = host.run_elevated("msiexec.exe", msiexec_args(package), std::chrono::seconds(1200));
  if (!code) return std::unexpected(code.error());
  return msiexec_outcome(*code);
}

model::Result<void> winget_install(std::string_view package_id, InstallHost& host) {
  const auto program = host.winget();
  if (!program) return std::unexpected(std::string("winget ist nicht vorhanden"));
  auto run = host.run(program->string(), winget_args(package_id), std::chrono::seconds(1800));
  if (!run) return std::unexpected(run.error());
  return winget_outcome(*run);
}

// Goes from the least intrusive step to the most: a running service needs nothing, then a start
// with the current rights is tried, and only then an elevated one. A missing state means that the
// service is not installed, which no start can mend.
model::Result<void> ensure_apple_service_running(InstallHost& host) {
  const auto state = host.apple_service_state();
  if (!state) return std::unexpected(std::string("Der Apple-Gerätetreiber fehlt."));
  if (*state == "Running") return {};
  auto started = host.powershell(service_start_script(), std::chrono::seconds(40));
  if (!started) return std::unexpected(started.error());
  // Anything but "ok" leads on to the elevated start. A PowerShell that could not be run at all
  // has already returned its error above.
  if (service_started(started->out)) return {};
  auto code = host.run_elevated("net.exe", net_start_args(), std::chrono::seconds(120));
  if (!code) return std::unexpected(code.error());
  return net_start_outcome(*code);
}

model::Result<void> install_msi(const fs::path& package) {
  SystemHost host;
  return install_msi(package, host);
}

model::Result<void> winget_install(std::string_view package_id) {
  SystemHost host;
  return winget_install(package_id, host);
}

model::Result<void> ensure_apple_service_running() {
  SystemHost host;
  return ensure_apple_service_running(host);
}

}  // namespace velunor::deps
