/*
 * Pins down how the installers and the device service are driven on Windows, from the exact text
 * of each command line to the meaning of its answer. The pure functions are checked with tables:
 * arguments are built, then exit codes and printed output become an Outcome. The later tests run
 * whole installs and service starts against a FakeHost, which hands out prepared answers and
 * records the calls made to it, so order and absence of calls can be checked too. The last test
 * uses the real SystemHost and expects a machine that has none of the Windows programs.
 */
#include "deps/install_tools.hpp"

#include <gtest/gtest.h>

#include "deps_fixtures.hpp"
#include "fake_install_host.hpp"

namespace velunor::deps {
namespace {
namespace fs = std::filesystem;
using test::FakeHost;
using Outcome = model::Result<void>;

Outcome ok() { return {}; }
Outcome err(std::string t) { return std::unexpected(std::move(t)); }

TEST(InstallerCommands, lines_are_built_exactly) {
  // The path stays in quotes because it holds a space; without them the part after "Ann" would
  // become a separate argument.
  EXPECT_EQ(msiexec_args("C:\\Users\\Ann Lee\\AppleMobileDeviceSupport64.msi"),
            "/i \"C:\\Users\\Ann Lee\\AppleMobileDeviceSupport64.msi\" /qn /norestart");
  EXPECT_EQ(pnputil_add_args("C:\\w\\usb_driver\\android_winusb.inf"),
            "/add-driver \"C:\\w\\usb_driver\\android_winusb.inf\" /install");
  EXPECT_EQ(PNPUTIL_SCAN_ARGS, "/scan-devices");
  EXPECT_EQ(net_start_args(), "start \"Apple Mobile Device Service\"");
  // -ErrorAction Stop turns a failed start into a terminating error, which is what makes the catch
  // branch run and print 'nein'.
  EXPECT_EQ(service_start_script(),
            "try { Start-Service 'Apple Mobile Device Service' -ErrorAction Stop; 'ok' } catch { 'nein' }");
  EXPECT_EQ(winget_args("Apple.AppleMobileDeviceSupport"),
            (std::vector<std::string>{"install", "--id", "Apple.AppleMobileDeviceSupport", "--exact", "--silent",
                                      "--accept-package-agreements", "--accept-source-agreements",
                                      "--disable-interactivity"}));
}

TEST(InstallerOutcomes, exit_codes_are_read_per_program) {
  // Each row names the reader because a number has no common meaning: 2 counts as success for net
  // start, and 3010 for both msiexec and pnputil. Codes without a text of their own appear as a
  // number in the message, negative ones with their sign.
  struct Case {
    std::function<Outcome(std::int32_t)> read;
    std::int32_t code;
    Outcome want;
  } cases[] = {
      {msiexec_outcome, 0, ok()},
      {msiexec_outcome, 1641, ok()},
      {msiexec_outcome, 3010, ok()},
      {msiexec_outcome, 1618,
       err("Es wird gerade ein anderes Programm installiert. Warten Sie die andere Installation ab und versuchen Sie "
           "es erneut.")},
      {msiexec_outcome, 1603, err("msiexec meldet Fehler 1603")},
      {msiexec_outcome, -1, err("msiexec meldet Fehler -1")},
      {pnputil_outcome, 0, ok()},
      {pnputil_outcome, 259, ok()},
      {pnputil_outcome, 3010, ok()},
      {pnputil_outcome, 5, err("pnputil meldet Fehler 5")},
      {net_start_outcome, 0, ok()},
      {net_start_outcome, 2, ok()},
      {net_start_outcome, 5, err("Der Apple-Dienst startet nicht (Fehler 5).")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.code), c.want) << c.code;
}

TEST(InstallerOutcomes, package_manager_success_comes_from_its_code_or_a_whole_result_line) {
  const auto run = [](std::int32_t code, std::string out, std::string err_text = "", bool timed_out = false) {
    proc::Output o;
    o.code = code;
    o.out = std::move(out);
    o.err = std::move(err_text);
    o.timed_out = timed_out;
    // A timeout overrides the exit code, so success holds only for code 0 without a timeout.
    o.success = code == 0 && !timed_out;
    return o;
  };
  // The literal does not fit a signed 32-bit value, so the cast gives -1978335189. The last row's
  // code lies just 23 below it and still has to be a failure.
  const auto already = static_cast<std::int32_t>(0x8A15002BU);
  // Output is read line by line from both streams, and blanks around a line do not matter. The
  // "Trying to upgrade" line therefore fails alone with code 1, but succeeds when the padded "No
  // newer package versions" line follows it.
  struct Case {
    proc::Output run;
    Outcome want;
  } cases[] = {
      {run(0, ""), ok()},
      {run(already, ""), ok()},
      {run(1, "Found an existing package already installed. Trying to upgrade the installed package...\r\n"
              "  No newer package versions are available from the configured sources.  \r\n"),
       ok()},
      {run(1, "", "A package version is already installed. Installation cancelled.\n"), ok()},
      // A word inside a path or a longer line says nothing about the outcome.
      {run(1, "Protokoll: C:\\already installed\\bereits installiert\\log.txt\n"), err("winget meldet Fehler 1")},
      {run(1, "Found an existing package already installed. Trying to upgrade the installed package...\n"),
       err("winget meldet Fehler 1")},
      {run(1, "", "", true), err("winget meldet Fehler 1")},
      {run(-1978335212, "Fehler"), err("winget meldet Fehler -1978335212")},
  };
  for (const auto& c : cases) EXPECT_EQ(winget_outcome(c.run), c.want) << c.run.out << c.run.code;
}

TEST(InstallerOutcomes, service_start_needs_the_whole_line_ok) {
  EXPECT_TRUE(service_started("ok\r\n"));
  EXPECT_TRUE(service_started("WARNUNG: Warten auf Dienst\nok\n"));
  EXPECT_FALSE(service_started("nein\n"));
  // The folder name contains the letters "ok", so a plain substring search would wrongly report a
  // started service here.
  EXPECT_FALSE(service_started("C:\\Users\\Brooke\\nein\n"));
  EXPECT_FALSE(service_started("okay\n"));
  EXPECT_FALSE(service_started(""));
}

TEST(InfCatalog, names_the_catalogue_of_the_version_section) {
  // Builds the UTF-16 little-endian form by hand: the byte order mark, then each ASCII character
  // followed by a zero byte.
  std::string utf16 = "\xff\xfe";
  for (char c : std::string("[Version]\r\nCatalogFile=breit.cat\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  // The NTamd64 entry wins although the NTx86 one comes first. Section and key names ignore case,
  // and quotes and a trailing comment are cut off. A value must be a bare file name: one with
  // separators, a drive prefix or just ".." yields nullopt.
  struct Case {
    std::string inf;
    std::optional<std::string> want;
  } cases[] = {
      {"[Version]\nCatalogFile.NTx86 = a86.cat\nCatalogFile.NTamd64 = a64.cat\n", "a64.cat"},
      {"[version]\r\ncatalogfile = \"android winusb.cat\" ; Kommentar\r\n", "android winusb.cat"},
      {"\xef\xbb\xbf[Version]\nCatalogFile=bom.cat\n", "bom.cat"},
      {utf16, "breit.cat"},
      {"[Strings]\nCatalogFile=fremd.cat\n", std::nullopt},
      {"[Version]\nSignature=\"$Windows NT$\"\n", std::nullopt},
      {"[Version]\nCatalogFile=..\\..\\boese.cat\n", std::nullopt},
      {"[Version]\nCatalogFile=C:boese.cat\n", std::nullopt},
      {"[Version]\nCatalogFile=..\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inf_catalog(c.inf), c.want) << c.inf;
}

TEST(InstallMsi, checks_the_signer_before_anything_runs) {
  test::TempDir dir;
  const fs::path pkg = dir / "AppleMobileDeviceSupport64.msi";
  test::write_file(pkg, "msi");
  FakeHost host;
  // No signature is registered yet, so the install has to end before the elevated call; the next
  // check proves that none was recorded.
  EXPECT_EQ(install_msi(pkg, host), err("Die Unterschrift des Apple-Pakets ist nicht gültig."));
  EXPECT_FALSE(host.called("elevated"));

  host.signatures.insert({"AppleMobileDeviceSupport64.msi", "Apple Inc."});
  // Two answers are queued and used up in order: the first install gets the refused prompt, the
  // second gets 1618.
  host.elevated["msiexec.exe"] = {std::unexpected(std::string("Die Nachfrage von Windows wurde abgelehnt.")), 1618};
  EXPECT_EQ(install_msi(pkg, host), err("Die Nachfrage von Windows wurde abgelehnt."));
  // The first 42 bytes are enough to recognise the text that msiexec_outcome gives for 1618.
  EXPECT_EQ(install_msi(pkg, host).error().text.substr(0, 42), "Es wird gerade ein anderes Programm instal");
}

TEST(AppleService, is_started_only_when_it_does_not_run) {
  using Script = model::Result<proc::Output>;
  const auto said = [](std::string out) {
    proc::Output o;
    o.out = std::move(out);
    o.code = 0;
    o.success = true;
    return Script(o);
  };
  // The expected calls show the escalation. A missing or running service stops after the query,
  // and any other state, StartPending included, tries the script. Only a script that ran and said
  // 'nein' leads to the elevated net start; one that could not be launched ends with its own
  // error.
  struct Case {
    std::optional<std::string> state;
    std::deque<Script> scripts;
    std::deque<model::Result<std::int32_t>> net;
    Outcome want;
    std::vector<std::string> calls;
  } cases[] = {
      {std::nullopt, {}, {}, err("Der Apple-Gerätetreiber fehlt."), {"service?"}},
      {"Running", {}, {}, ok(), {"service?"}},
      {"Stopped",
       {said("ok\r\n")},
       {},
       ok(),
       {"service?", "powershell [40s] " + service_start_script()}},
      {"Stopped",
       {Script(std::unexpected(std::string("powershell.exe konnte nicht gestartet werden: x")))},
       {},
       err("powershell.exe konnte nicht gestartet werden: x"),
       {"service?", "powershell [40s] " + service_start_script()}},
      {"Stopped",
       {said("nein\r\n")},
       {2},
       ok(),
       {"service?", "powershell [40s] " + service_start_script(),
        "elevated net.exe [120s] start \"Apple Mobile Device Service\""}},
      {"StartPending",
       {said("nein\r\n")},
       {1058},
       err("Der Apple-Dienst startet nicht (Fehler 1058)."),
       {"service?", "powershell [40s] " + service_start_script(),
        "elevated net.exe [120s] start \"Apple Mobile Device Service\""}},
  };
  for (auto& c : cases) {
    FakeHost host;
    // Without a state the fake keeps its default, which stands for a service that is not
    // installed.
    if (c.state) host.service_states = {c.state};
    host.scripts = c.scripts;
    host.elevated["net.exe"] = c.net;
    EXPECT_EQ(ensure_apple_service_running(host), c.want) << c.state.value_or("-");
    // The whole list is compared, so an extra, missing or reordered call fails, as does a changed
    // timeout.
    EXPECT_EQ(host.calls, c.calls);
  }
}

TEST(SystemHost, answers_as_a_windows_machine_without_the_installer_services) {
  test::TempDir dir;
  SystemHost host;
  // The error text is the POSIX one for a missing program, so this expectation depends on running
  // where no msiexec.exe can be found.
  const auto elevated = host.run_elevated("msiexec.exe", "/i \"x.msi\" /qn /norestart", std::chrono::seconds(5));
  ASSERT_FALSE(elevated);
  EXPECT_EQ(elevated.error(), "msiexec.exe konnte nicht gestartet werden: No such file or directory");
  EXPECT_EQ(host.winget(), std::nullopt);
  EXPECT_EQ(winget_install("Google.PlatformTools"), err("winget ist nicht vorhanden"));
  // Plain text carries no signature, so the install without a given host is refused at the signer
  // check.
  test::write_file(dir / "p.msi", "unsigniert");
  EXPECT_EQ(install_msi(dir / "p.msi"), err("Die Unterschrift des Apple-Pakets ist nicht gültig."));
}

}  // namespace
}  // namespace velunor::deps
