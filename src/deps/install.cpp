/*
 * Installs one component from start to finish and records the outcome in the shared status table.
 * Each component has its own sequence of downloading, checking, unpacking or installing, and some
 * fall back to another way when the first does not work. The steps return an error text instead of
 * setting Failed themselves; run alone turns that text into the final state. Even steps that
 * succeed are not enough for Ready, since detection through the host has the last word. Programs,
 * signature checks and device queries go through InstallHost, while downloads and file operations
 * are done directly.
 */
#include "deps/install.hpp"

#include <fmt/core.h>

#include <system_error>
#include <vector>

#include "deps/install_tools.hpp"
#include "deps/locations.hpp"
#include "deps/unpack.hpp"
#include "model/text.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"

namespace velunor::deps {
namespace fs = std::filesystem;

namespace {

using Outcome = model::Result<void>;
using std::chrono::seconds;

// The separator is added only once there is some text, so leading empty parts leave no stray
// separator behind.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Used for clean-up, where a file that is missing or cannot be deleted must not change the result
// of the installation.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Whether a line of the tool's output begins its usage text.
bool shows_usage(std::string_view output) {
  for (std::string_view line : model::split_lines(output)) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.starts_with("Usage")) return true;
  }
  return false;
}

// Keeps references to the sources and the host, so both must outlive it. It is made for one run
// and blocks until that run ends.
class Installer {
 public:
  Installer(CompId id, DepStatus status, const Sources& sources, InstallHost& host)
      : id_(id), status_(std::move(status)), src_(sources), host_(host), tools_(tools_dir()),
        downloads_(downloads_dir()) {}

  void run() {
    working("Wird vorbereitet...");
    Outcome r = steps();
    if (!r) {
      status_.set(id_, CompState::failed(r.error().text));
      return;
    }
    // Detection decides on the final state, and its Ready text is stored as it is. If it still
    // finds Missing or Standby after successful steps, the state becomes Failed with the advice to
    // restart.
    CompState found = host_.detect(id_);
    if (found.is(CompState::Kind::Ready)) {
      status_.set(id_, std::move(found));
    } else {
      status_.set(id_, CompState::failed("Installation lief durch, wird aber noch nicht erkannt. Ein Neustart des "
                                         "Computers behebt das meistens."));
    }
  }

 private:
  // Sets no percentage, so the step shows as indeterminate and the last download percentage
  // disappears.
  void working(std::string text) { status_.set(id_, CompState::working(std::move(text))); }

  Outcome download(const std::string& url, const fs::path& dest, std::uint64_t limit, std::string label) {
    return download_limited(url, dest, limit, DownloadReport{status_, id_, std::move(label)}, src_.transport);
  }

  Outcome steps() {
    switch (id_) {
      case CompId::AndroidTools: return android_tools();
      case CompId::IosTools: return ios_tools();
      case CompId::AppleDriver: return apple_driver();
      case CompId::AndroidUsbDriver: return usb_driver();
    }
    // Reached only for a value that is none of the four enumerators. The switch has no default, so
    // compilers can warn when a new enumerator is not handled.
    return std::unexpected(std::string("Unbekannte Komponente"));
  }

  Outcome android_first_way() {
    const fs::path archive = downloads_ / "platform-tools.zip";
    if (auto r = download(src_.android_tools, archive, 3600, "Wird heruntergeladen..."); !r) return r;
    working("Wird entpackt...");
    // The archive holds one folder; nothing of it may land beside it, where the iPhone tools lie.
    const Outcome unpacked = unzip(archive, tools_, "platform-tools");
    // Checked also when unpacking stopped half-way: the tool may already lie where it is found and run.
    const fs::path folder = tools_ / "platform-tools";
    const fs::path adb = folder / (std::string("adb") + std::string(platform::exe_suffix()));
    // The signature is checked before this class asks for adb's path. On failure the whole folder
    // goes, so that a later detection cannot find the rejected tool. If adb was not unpacked at
    // all, this check is skipped and the lines below report the problem.
    if (is_file(adb) && !host_.signed_by(adb, src_.android_publisher)) {
      remove_tree_quietly(folder);
      // An unpacking error is the earlier cause and takes precedence over the signature message.
      if (!unpacked) return unpacked;
      return std::unexpected(std::string("Die Unterschrift der Android-Werkzeuge ist nicht gültig."));
    }
    if (!unpacked) return unpacked;
    remove_quietly(archive);
    if (host_.adb_path()) return {};
    return std::unexpected(std::string("adb fehlt nach dem Entpacken"));
  }

  // Tries the direct download first and winget second. If both fail, the message holds both
  // reasons, in the form "<first> Zweiter Weg: <second>.", so neither cause is lost.
  Outcome android_tools() {
    Outcome first = android_first_way();
    if (first) return first;
    working("Zweiter Weg über winget...");
    Outcome second = winget_install("Google.PlatformTools", host_);
    if (!second) return std::unexpected(fmt::format("{} Zweiter Weg: {}.", first.error().text, second.error().text));
    if (host_.adb_path()) return {};
    return std::unexpected(fmt::format("{} Zweiter Weg: adb fehlt danach.", first.error().text));
  }

  Outcome ios_tools() {
    const fs::path archive = downloads_ / "libimobiledevice.zip";
    if (auto r = download(src_.ios_tools, archive, 3600, "Wird heruntergeladen..."); !r) return r;
    // The digest is compared before anything is unpacked. A mismatch deletes the archive, so no
    // content from it reaches the tools folder.
    auto digest = sha256_file(archive);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != src_.ios_tools_sha256) {
      remove_quietly(archive);
      return std::unexpected(std::string(
          "Die heruntergeladene Datei stimmt nicht mit der erwarteten Prüfsumme überein und wurde verworfen."));
    }
    working("Wird entpackt...");
    if (auto r = unzip(archive, tools_ / "libimobiledevice"); !r) return r;
    remove_quietly(archive);
    const auto tool = host_.ios_tool("idevice_id");
    if (!tool) return std::unexpected(std::string("idevice_id fehlt nach dem Entpacken"));
    // Finding the file does not prove that it runs, for example when a library is missing. Asking
    // for help needs no attached device, and the usage text in the output counts as proof, not the
    // exit code.
    auto run = host_.run(tool->string(), {"-h"}, seconds(15));
    if (!run) return std::unexpected(run.error());
    if (shows_usage(run->all())) return {};
    return std::unexpected(std::string("Die iPhone-Werkzeuge starten nicht."));
  }

  // A way that installed something counts only once the service exists.
  bool service_exists() { return host_.apple_service_state().has_value(); }

  // Goes through three ways: winget, Apple's package, and the package inside the iTunes installer.
  // It returns as soon as one of them succeeds and the service exists. Otherwise each way adds one
  // reason, and the next is tried.
  Outcome apple_driver() {
    std::vector<std::string> reasons;

    working("Wird über winget installiert...");
    if (auto r = winget_install("Apple.AppleMobileDeviceSupport", host_); !r) {
      reasons.push_back(r.error().text);
    } else if (service_exists()) {
      return {};
    } else {
      reasons.push_back("winget: Dienst fehlt danach");
    }

    const fs::path package = downloads_ / "AppleMobileDeviceSupport64.msi";
    // The lambda is called on the spot. Its early returns leave only this way, so the package is
    // removed below whatever happened, and the third way can still follow.
    Outcome second = [&]() -> Outcome {
      if (auto r = download(src_.apple_package, package, 1800, "Wird von Apple geladen..."); !r) return r;
      auto digest = sha256_file(package);
      if (!digest) return std::unexpected(digest.error());
      if (*digest != src_.apple_package_sha256) {
        return std::unexpected(std::string("Prüfsumme des Apple-Pakets stimmt nicht"));
      }
      working("Wird installiert...");
      return install_msi(package, host_);
    }();
    remove_quietly(package);
    if (!second) {
      reasons.push_back(second.error().text);
    } else if (service_exists()) {
      return {};
    } else {
      reasons.push_back("Direktpaket: Dienst fehlt danach");
    }

    const fs::path installer = downloads_ / "iTunes64Setup.exe";
    const fs::path extracted = downloads_ / "itunes";
    Outcome third = [&]() -> Outcome {
      if (auto r = download(src_.itunes_installer, installer, 3600, "iTunes-Paket wird geladen..."); !r) return r;
      // The signature is checked before the installer is started, because the next step runs the
      // downloaded file itself.
      if (!host_.signed_by(installer, APPLE_PUBLISHER)) {
        return std::unexpected(std::string("Die Unterschrift des iTunes-Pakets ist nicht gültig"));
      }
      working("Paket wird ausgepackt...");
      std::error_code ec;
      fs::create_directories(extracted, ec);
      if (ec) return std::unexpected(ec.message());
      auto run = host_.run(installer.string(), {"/extract", extracted.string()}, seconds(600));
      if (!run) return std::unexpected(run.error());
      const fs::path msi = extracted / "AppleMobileDeviceSupport64.msi";
      // Success is judged by whether the driver package now lies in the folder; the exit code of
      // the extraction is not consulted.
      if (!is_file(msi)) return std::unexpected(std::string("Treiberpaket nicht im iTunes-Installer gefunden"));
      working("Wird installiert...");
      return install_msi(msi, host_);
    }();
    remove_quietly(installer);
    remove_tree_quietly(extracted);
    if (!third) {
      reasons.push_back(third.error().text);
    } else if (service_exists()) {
      return {};
    } else {
      reasons.push_back("iTunes-Paket: Dienst fehlt danach");
    }
    // Reached only when all three ways have failed, so the text lists three reasons in the order
    // they were tried, separated by "; ".
    return std::unexpected(joined(reasons, "; "));
  }

  // Installs the driver package; texts of what went wrong go to `reasons`.
  void add_usb_driver(std::vector<std::string>& reasons) {
    const fs::path archive = downloads_ / "usb_driver.zip";
    const fs::path package = tools_ / "usb_driver_paket";
    if (auto r = download(src_.usb_driver, archive, 1800, "Wird heruntergeladen..."); !r) {
      reasons.push_back(r.error().text);
      return;
    }
    if (auto r = unzip(archive, package); !r) {
      reasons.push_back(r.error().text);
      return;
    }
    remove_quietly(archive);
    const fs::path folder = package / "usb_driver";
    const fs::path inf = folder / "android_winusb.inf";
    if (!is_file(inf)) {
      reasons.push_back("Treiberdatei fehlt im Paket");
      return;
    }
    // An inf file that cannot be read is treated as empty text. The catalog named in it is checked
    // because a Windows driver package carries its signature there, in a file that lists the
    // hashes of the package's files.
    const auto catalog = inf_catalog(platform::read_file(inf).value_or(""));
    if (!catalog || !is_file(folder / *catalog) || !host_.signed_by(folder / *catalog, src_.usb_driver_publisher)) {
      reasons.push_back("Die Unterschrift des Android-USB-Treibers ist nicht gültig.");
      return;
    }
    working("Wird installiert...");
    // Adding a driver needs administrator rights. A failed start and an exit code that
    // pnputil_outcome rejects are both recorded as reasons, and neither ends the installation.
    auto code = host_.run_elevated("pnputil.exe", pnputil_add_args(inf), seconds(300));
    if (!code) {
      reasons.push_back(code.error().text);
    } else if (auto r = pnputil_outcome(*code); !r) {
      reasons.push_back(r.error().text);
    }
  }

  bool problem_device_attached() {
    for (const auto& d : host_.usb_devices()) {
      if (is_android_problem(d)) return true;
    }
    return false;
  }

  // Success is measured by the devices, not by the package: once no attached device has a driver
  // problem, the collected reasons are dropped. run still asks detection afterwards.
  Outcome usb_driver() {
    std::vector<std::string> reasons;
    add_usb_driver(reasons);
    if (!problem_device_attached()) return {};
    working("Windows sucht den Treiber des Herstellers...");
    (void)host_.run_elevated("pnputil.exe", std::string(PNPUTIL_SCAN_ARGS), seconds(300));
    // Gives Windows time to set up the device after the scan; asking at once could still show the
    // old problem.
    host_.pause(seconds(5));
    if (!problem_device_attached()) return {};
    reasons.push_back(
        "Windows hat für dieses Handy noch keinen passenden Treiber gefunden. Trennen und verbinden Sie es, dann wird "
        "erneut gesucht.");
    return std::unexpected(joined(reasons, " "));
  }

  CompId id_;
  DepStatus status_;
  const Sources& src_;
  InstallHost& host_;
  fs::path tools_;
  fs::path downloads_;
};

}  // namespace

void install(CompId id, DepStatus status, const Sources& sources, InstallHost& host) {
  Installer(id, std::move(status), sources, host).run();
}

void install(CompId id, DepStatus status) {
  // The host and the temporary Sources live until the call returns. That is long enough for the
  // references in Installer, because the whole installation runs inside this call.
  SystemHost host;
  install(id, std::move(status), Sources{}, host);
}

}  // namespace velunor::deps
