/*
 * Drives the installer through whole installations: downloads, digests and unpacking are real,
 * while programs, services and devices are scripted in FakeHost. A test puts archives into the
 * shared file table, sets the host's answers, runs the installation and compares the final state,
 * the recorded calls and the files left on disk. A name missing from the table is answered with
 * 404, which is how tests make one way of installing fail. The table is shared with the server's
 * threads, so it is touched under the mutex and emptied before each test.
 */
#include "deps/install.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "deps/install_tools.hpp"
#include "deps/locations.hpp"
#include "deps_fixtures.hpp"
#include "fake_install_host.hpp"
#include "support/env_guard.hpp"

namespace velunor::deps {
namespace {
namespace fs = std::filesystem;
using test::FakeHost;
using test::TempDir;
using test::read_file;
using test::write_file;
using std::chrono::seconds;

constexpr const char* FAILED = "Download fehlgeschlagen. Überprüfen Sie die Internet-Verbindung. ({})";
// The reason that fills the placeholder above when the server does not have the file.
constexpr const char* NOT_FOUND = "The requested URL returned error: 404";
constexpr const char* RESTART_HINT =
    "Installation lief durch, wird aber noch nicht erkannt. Ein Neustart des Computers behebt das meistens.";
constexpr const char* STILL_NO_DRIVER =
    "Windows hat für dieses Handy noch keinen passenden Treiber gefunden. Trennen und verbinden Sie es, dann wird "
    "erneut gesucht.";

// Builds an archive in memory: libzip writes into a growable buffer source, which is then read
// back as a string. The method can be chosen so that a test may store content uncompressed and
// find it in the bytes.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries,
                      zip_int32_t method = ZIP_CM_DEFAULT) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  // Closing the archive gives up its hold on the source. This extra reference keeps the buffer
  // alive until it has been read, and zip_source_free drops it at the end.
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : entries) {
    // libzip reads the content only when the archive is closed and, with the last argument of
    // zip_source_buffer set to 1, releases it with free. It therefore needs a copy from malloc and
    // not a pointer into the entries. The extra byte keeps the request above zero for empty
    // content.
    char* copy = static_cast<char*>(std::malloc(content.size() + 1));
    std::memcpy(copy, content.data(), content.size());
    const zip_int64_t idx =
        zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, content.size(), 1), ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), method, 0);
  }
  // Writes the archive into the buffer; before this there is nothing to read back.
  zip_close(z);
  zip_source_open(src);
  // The position at the end is the size; the second seek goes back to the start for reading.
  zip_source_seek(src, 0, SEEK_END);
  const auto size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

// Goes through a temporary file because the digest function takes a path.
std::string sha256_of(const std::string& bytes) {
  TempDir d;
  write_file(d / "f", bytes);
  return sha256_file(d / "f").value();
}

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ca_ = new test::TestCa(dir_->path() / "ca");
    server_ = new test::HttpsServer(*ca_);
    // One route serves all tests. The name after /files/ is looked up at each request, so a test
    // can change a file between two installations.
    server_->routes().Get(R"(/files/(.+))", [](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Noted before the answer is sent, so it is the state shown while the download has not yet
      // delivered a byte.
      if (watched_) at_request_.push_back(watched_->get(CompId::IosTools));
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    delete ca_;
    delete dir_;
  }

  void SetUp() override {
    // Places the tools and download folders inside this test's own directory, so nothing installed
    // by one test is found by the next.
    env_.set("LOCALAPPDATA", data_.path().string());
    src_.transport.ca_file = ca_->cert;
    src_.transport.pauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    // Each source keeps the last part of its address and gets the test server in front: one ending
    // in x.zip becomes /files/x.zip on loopback. The file names thus stay those of the real
    // sources.
    for (auto* url : {&src_.android_tools, &src_.ios_tools, &src_.apple_package, &src_.itunes_installer,
                      &src_.usb_driver}) {
      *url = server_->url("/files/" + fs::path(*url).filename().string());
    }
    std::lock_guard lock(mu_);
    files_.clear();
    at_request_.clear();
  }
  // Uses the last part of the address as the key, the same part that SetUp keeps, so the rewritten
  // address finds its bytes.
  static void serve(const std::string& url_of, const std::string& bytes) {
    std::lock_guard lock(mu_);
    files_[fs::path(url_of).filename().string()] = bytes;
  }

  // The installation runs to its end on the calling thread, so the state read afterwards is the
  // final one.
  CompState install_now(CompId id) {
    install(id, status_, src_, host_);
    return status_.get(id);
  }

  TempDir data_;
  test::EnvGuard env_;
  Sources src_;
  FakeHost host_;
  DepStatus status_;

  static inline TempDir* dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::HttpsServer* server_ = nullptr;
  static inline std::mutex mu_;
  static inline std::map<std::string, std::string> files_;
  // Null outside the progress test. It points into a fixture that lives for one test only, so it
  // must be cleared before that test ends.
  static inline DepStatus* watched_ = nullptr;  // whose state the server notes at each request
  static inline std::vector<CompState> at_request_;
};

TEST_F(InstallTest, android_tools_unpack_into_their_own_folder_after_the_signer_check) {
  // Stands at the very path that a foreign entry of the archive below names. It has to keep its
  // content, because this archive may only fill the platform-tools folder.
  const fs::path iphone_tool = tools_dir() / "libimobiledevice" / "idevice_id";
  write_file(iphone_tool, "echt");
  serve(src_.android_tools, zip_bytes({{"platform-tools/adb", "adb"},
                                       {"platform-tools/AdbWinApi.dll", "dll"},
                                       {"libimobiledevice/idevice_id", "fremd"}}));
  host_.signatures.insert({"adb", "Google LLC"});
  host_.detected[CompId::AndroidTools] = CompState::ready("Version 35.0.2");

  EXPECT_EQ(install_now(CompId::AndroidTools), CompState::ready("Version 35.0.2"));
  EXPECT_EQ(read_file(tools_dir() / "platform-tools" / "adb"), "adb");
  EXPECT_EQ(read_file(iphone_tool), "echt");
  EXPECT_FALSE(fs::exists(downloads_dir() / "platform-tools.zip"));
  EXPECT_FALSE(host_.called("run "));  // nothing unpacked ran before its signer was checked
}

// No winget program is set, so the second way ends at once and its reason is appended to the
// first.
TEST_F(InstallTest, android_tools_unsigned_are_deleted_and_the_package_manager_tried) {
  serve(src_.android_tools, zip_bytes({{"platform-tools/adb", "adb"}}));
  host_.signatures.insert({"adb", "Google"});  // a near miss is no match
  const auto state = install_now(CompId::AndroidTools);
  EXPECT_EQ(state, CompState::failed(
                       "Die Unterschrift der Android-Werkzeuge ist nicht gültig. Zweiter Weg: winget ist nicht vorhanden."));
  EXPECT_FALSE(fs::exists(tools_dir() / "platform-tools"));
}

TEST_F(InstallTest, android_tools_unpacked_only_in_part_are_still_checked) {
  // The tool comes first, then an entry whose content is damaged: unpacking stops after the tool.
  const std::string marker = "INHALT-DER-ZWEITEN-DATEI";
  // Stored without compression, so the marker appears literally in the archive. Changing one byte
  // leaves the recorded checksum as it was, and reading that entry fails after adb has already
  // been written.
  std::string bytes = zip_bytes({{"platform-tools/adb", "adb"}, {"platform-tools/fastboot", marker}}, ZIP_CM_STORE);
  const auto at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  serve(src_.android_tools, bytes);
  // The failed unpacking does not skip the signature check: the tool that did arrive is unsigned,
  // so its folder goes. The archive stays, whereas a successful installation removes it.
  EXPECT_EQ(install_now(CompId::AndroidTools),
            CompState::failed("CRC error Zweiter Weg: winget ist nicht vorhanden."));
  EXPECT_TRUE(host_.called("signed adb Google LLC"));
  EXPECT_FALSE(fs::exists(tools_dir() / "platform-tools"));
  EXPECT_TRUE(fs::exists(downloads_dir() / "platform-tools.zip"));

  // Signed by the right publisher, the half-unpacked tools stay as they are.
  host_.signatures.insert({"adb", "Google LLC"});
  EXPECT_EQ(install_now(CompId::AndroidTools),
            CompState::failed("CRC error Zweiter Weg: winget ist nicht vorhanden."));
  EXPECT_EQ(read_file(tools_dir() / "platform-tools" / "adb"), "adb");
}

TEST_F(InstallTest, android_tools_signed_by_another_publisher_never_stay) {
  TempDir keys;
  const auto google = test::code_signer(*ca_, "google", "/O=Google LLC/CN=Google LLC");
  // The organisation is the same and the common name begins with the expected one, so neither
  // comparing the organisation nor comparing the beginning would tell the two signers apart.
  const auto other = test::code_signer(*ca_, "andere", "/O=Google LLC/CN=Google LLC Tools");
  write_file(keys / "plain", test::tiny_pe());
  test::sign_file(google, keys / "plain", keys / "google");
  test::sign_file(other, keys / "plain", keys / "other");
  // From here on the host checks the signatures in the files themselves, against the test
  // authority, and ignores its scripted list.
  host_.real_signatures = ca_->cert;
  // Detection would report success in both runs, so the first result can only come from the
  // signature.
  host_.detected[CompId::AndroidTools] = CompState::ready("installiert");

  serve(src_.android_tools, zip_bytes({{"platform-tools/adb", read_file(keys / "other")}}));
  EXPECT_EQ(install_now(CompId::AndroidTools),
            CompState::failed(
                "Die Unterschrift der Android-Werkzeuge ist nicht gültig. Zweiter Weg: winget ist nicht vorhanden."));
  EXPECT_FALSE(fs::exists(tools_dir() / "platform-tools"));

  serve(src_.android_tools, zip_bytes({{"platform-tools/adb", read_file(keys / "google")}}));
  EXPECT_EQ(install_now(CompId::AndroidTools), CompState::ready("installiert"));
  EXPECT_TRUE(fs::is_regular_file(tools_dir() / "platform-tools" / "adb"));
}

TEST_F(InstallTest, android_tools_without_network_name_both_ways) {
  // The server has no archive, so the first way ends with 404. The package manager then reports
  // success but puts no adb on disk, and its exit code alone does not count.
  host_.winget_program = "/w/winget.exe";
  host_.on_run = [](const std::string&, const std::vector<std::string>&) -> model::Result<proc::Output> {
    proc::Output o;
    o.code = 0;
    o.success = true;
    return o;
  };
  const auto state = install_now(CompId::AndroidTools);
  EXPECT_EQ(state, CompState::failed(fmt::format(FAILED, NOT_FOUND) + " Zweiter Weg: adb fehlt danach."));
  // The first recorded call is already the package manager, since without a download there is no
  // signature to check.
  EXPECT_EQ(host_.calls.front(),
            "run /w/winget.exe [1800s] install --id Google.PlatformTools --exact --silent --accept-package-agreements "
            "--accept-source-agreements --disable-interactivity");
}

TEST_F(InstallTest, ios_tools_with_a_wrong_digest_are_discarded) {
  serve(src_.ios_tools, zip_bytes({{"idevice_id", "manipuliert"}}));
  // The digest of other bytes, so the served archive cannot match. The missing tools folder shows
  // that the digest is checked before anything is unpacked.
  src_.ios_tools_sha256 = sha256_of("das echte Archiv");
  EXPECT_EQ(install_now(CompId::IosTools),
            CompState::failed(
                "Die heruntergeladene Datei stimmt nicht mit der erwarteten Prüfsumme überein und wurde verworfen."));
  EXPECT_FALSE(fs::exists(downloads_dir() / "libimobiledevice.zip"));
  EXPECT_FALSE(fs::exists(tools_dir() / "libimobiledevice"));
}

TEST_F(InstallTest, ios_tools_count_only_when_the_tool_shows_its_usage) {
  // The second entry climbs out of its target folder. Followed literally from
  // tools/libimobiledevice it would land directly in the tools folder, which is where the last
  // check looks.
  const std::string archive = zip_bytes({{"idevice_id", "tool"}, {"../draussen", "x"}});
  serve(src_.ios_tools, archive);
  src_.ios_tools_sha256 = sha256_of(archive);
  host_.detected[CompId::IosTools] = CompState::ready("installiert");
  // Exit code and success flag are the same in all three cases, so only the text decides. The
  // usage line counts on either stream, also with leading blanks and a Windows line end; the word
  // inside a path does not.
  struct Case {
    std::string out, err;
    CompState want;
  } cases[] = {
      {"Usage: idevice_id [OPTIONS] [UDID]\n", "", CompState::ready("installiert")},
      {"", "  Usage: idevice_id.exe [OPTIONS]\r\n", CompState::ready("installiert")},
      {"Fehler in C:\\Usage\\idevice_id.exe\n", "", CompState::failed("Die iPhone-Werkzeuge starten nicht.")},
  };
  for (const auto& c : cases) {
    // Replaced in each round, as it refers to the current case. The archive stays on the server,
    // so each round downloads and unpacks anew.
    host_.on_run = [&](const std::string&, const std::vector<std::string>& args) -> model::Result<proc::Output> {
      EXPECT_EQ(args, std::vector<std::string>{"-h"});
      proc::Output o;
      o.out = c.out;
      o.err = c.err;
      o.code = 1;
      return o;
    };
    EXPECT_EQ(install_now(CompId::IosTools), c.want) << c.out << c.err;
    EXPECT_FALSE(fs::exists(downloads_dir() / "libimobiledevice.zip"));
  }
  EXPECT_FALSE(fs::exists(tools_dir() / "draussen"));
}

TEST_F(InstallTest, apple_support_from_the_package_manager_skips_the_other_ways) {
  host_.winget_program = "/w/winget.exe";
  host_.on_run = [](const std::string&, const std::vector<std::string>&) -> model::Result<proc::Output> {
    proc::Output o;
    // Too large for a signed 32-bit number, so the cast yields -1978335189. The run is not marked
    // as successful either, and still this way is accepted and no further one tried.
    o.code = static_cast<std::int32_t>(0x8A15002BU);
    o.out = "Gefunden in C:\\already installed\\x\n";
    return o;
  };
  // A stopped service is enough here; it need not be running.
  host_.service_states = {std::string("Stopped")};
  host_.detected[CompId::AppleDriver] = CompState::ready("installiert, startet bei Bedarf");
  EXPECT_EQ(install_now(CompId::AppleDriver), CompState::ready("installiert, startet bei Bedarf"));
  EXPECT_FALSE(host_.called("elevated"));
  EXPECT_FALSE(host_.called("signed"));
}

TEST_F(InstallTest, apple_support_all_three_ways_failing_shows_each_reason) {
  // Served but absent from the host's signatures, so it is downloaded, refused and deleted without
  // being started. The other two ways fail for lack of winget and with 404, and the three reasons
  // are joined in the order they were tried.
  serve(src_.itunes_installer, "kein signiertes Programm");
  const auto state = install_now(CompId::AppleDriver);
  EXPECT_EQ(state, CompState::failed(fmt::format("winget ist nicht vorhanden; {}; Die Unterschrift des iTunes-Pakets "
                                                 "ist nicht gültig",
                                                 fmt::format(FAILED, NOT_FOUND))));
  EXPECT_FALSE(fs::exists(downloads_dir() / "iTunes64Setup.exe"));
  EXPECT_FALSE(fs::exists(downloads_dir() / "itunes"));
  EXPECT_FALSE(host_.called("run "));
}

TEST_F(InstallTest, apple_package_with_its_digest_and_signer_is_installed_quietly) {
  const std::string msi = "MSI-Inhalt";
  serve(src_.apple_package, msi);
  src_.apple_package_sha256 = sha256_of(msi);
  host_.signatures.insert({"AppleMobileDeviceSupport64.msi", "Apple Inc."});
  // Not zero, yet the package counts as installed, unlike with 1603 in the next test.
  host_.elevated["msiexec.exe"] = {3010};
  host_.service_states = {std::string("Running")};
  host_.detected[CompId::AppleDriver] = CompState::ready("läuft");
  EXPECT_EQ(install_now(CompId::AppleDriver), CompState::ready("läuft"));
  const fs::path pkg = downloads_dir() / "AppleMobileDeviceSupport64.msi";
  // Elevated programs take their arguments as one string, so the path is put in quotes to survive
  // blanks in folder names.
  EXPECT_TRUE(host_.called(fmt::format("elevated msiexec.exe [1200s] /i \"{}\" /qn /norestart", pkg.string())));
  EXPECT_FALSE(fs::exists(pkg));
}

TEST_F(InstallTest, apple_package_with_another_digest_is_not_installed) {
  serve(src_.apple_package, "MSI-Inhalt");
  serve(src_.itunes_installer, "setup");
  // The package has the right signer, so only its digest can stop the second way. The installer
  // and the package extracted from it are signed too, which carries the third way as far as
  // msiexec.
  host_.signatures.insert({"AppleMobileDeviceSupport64.msi", "Apple Inc."});
  host_.signatures.insert({"iTunes64Setup.exe", "Apple Inc."});
  // The installer puts the package into the folder it is given.
  host_.on_run = [](const std::string& program, const std::vector<std::string>& args)
      -> model::Result<proc::Output> {
    EXPECT_EQ(fs::path(program).filename(), "iTunes64Setup.exe");
    EXPECT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "/extract");
    write_file(fs::path(args[1]) / "AppleMobileDeviceSupport64.msi", "aus iTunes");
    proc::Output o;
    o.code = 0;
    o.success = true;
    return o;
  };
  // Consumed by the third way; had the package with the wrong digest been installed, it would have
  // taken this code first.
  host_.elevated["msiexec.exe"] = {1603};
  const auto state = install_now(CompId::AppleDriver);
  EXPECT_EQ(state, CompState::failed("winget ist nicht vorhanden; Prüfsumme des Apple-Pakets stimmt nicht; msiexec "
                                     "meldet Fehler 1603"));
  // The extracted folder and both downloads are cleared away although the installation failed.
  EXPECT_FALSE(fs::exists(downloads_dir() / "itunes"));
  EXPECT_FALSE(fs::exists(downloads_dir() / "iTunes64Setup.exe"));
  EXPECT_FALSE(fs::exists(downloads_dir() / "AppleMobileDeviceSupport64.msi"));
}

// While a device like this stays in the list, the installer treats the driver as still missing.
UsbDevice problem_phone() { return UsbDevice{"USB\\VID_18D1&PID_4EE7\\X", "ADB Interface", "", 28}; }

TEST_F(InstallTest, usb_driver_with_signed_catalogue_is_added_to_the_driver_store) {
  // Two catalogues are named, but only the 64-bit one is in the archive and signed. The installer
  // therefore has to pick the NTamd64 line although it comes second, and drop the comment after
  // the semicolon and the carriage return.
  serve(src_.usb_driver, zip_bytes({{"usb_driver/android_winusb.inf",
                                     "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile.NTx86 = a86.cat\r\n"
                                     "CatalogFile.NTamd64 = androidwinusba64.cat ; 64 bit\r\n"},
                                    {"usb_driver/androidwinusba64.cat", "cat"}}));
  host_.signatures.insert({"androidwinusba64.cat", src_.usb_driver_publisher});
  host_.elevated["pnputil.exe"] = {259};
  // No device is left without a driver, so detection decides the final state.
  host_.usb_lists = {{}};
  host_.detected[CompId::AndroidUsbDriver] = CompState::ready("kein Treiberproblem");
  EXPECT_EQ(install_now(CompId::AndroidUsbDriver), CompState::ready("kein Treiberproblem"));
  const fs::path inf = tools_dir() / "usb_driver_paket" / "usb_driver" / "android_winusb.inf";
  EXPECT_TRUE(host_.called(fmt::format("elevated pnputil.exe [300s] /add-driver \"{}\" /install", inf.string())));
  EXPECT_FALSE(fs::exists(downloads_dir() / "usb_driver.zip"));
}

TEST_F(InstallTest, usb_driver_failures_matter_only_while_a_problem_device_stays) {
  serve(src_.usb_driver, zip_bytes({{"usb_driver/liesmich.txt", "ohne inf"}}));
  // A single entry is repeated at each query, so the phone still has its problem after the renewed
  // search and the reason from the package is shown before the general hint.
  host_.usb_lists = {{problem_phone()}};
  EXPECT_EQ(install_now(CompId::AndroidUsbDriver),
            CompState::failed(std::string("Treiberdatei fehlt im Paket ") + STILL_NO_DRIVER));
  EXPECT_TRUE(host_.called("elevated pnputil.exe [300s] /scan-devices"));
  EXPECT_TRUE(host_.called("pause 5s"));

  // Without a problem device a failed download does not matter.
  FakeHost quiet;
  // A fresh host with no devices and no recorded calls. The failed download is then dropped and
  // the detected state stands.
  quiet.detected[CompId::AndroidUsbDriver] = CompState::ready("kein Treiberproblem");
  src_.usb_driver = server_->url("/files/fehlt.zip");
  install(CompId::AndroidUsbDriver, status_, src_, quiet);
  EXPECT_EQ(status_.get(CompId::AndroidUsbDriver), CompState::ready("kein Treiberproblem"));
}

TEST_F(InstallTest, usb_driver_with_an_unsigned_catalogue_is_not_installed) {
  // The catalogue is named without a platform suffix and is present, but no signature is set for
  // it. So the driver is not added, while Windows is still asked to search again.
  serve(src_.usb_driver, zip_bytes({{"usb_driver/android_winusb.inf", "[Version]\nCatalogFile=androidwinusb.cat\n"},
                                    {"usb_driver/androidwinusb.cat", "cat"}}));
  host_.usb_lists = {{problem_phone()}, {}};  // the renewed search finds the driver
  host_.detected[CompId::AndroidUsbDriver] = CompState::ready("kein Treiberproblem");
  EXPECT_EQ(install_now(CompId::AndroidUsbDriver), CompState::ready("kein Treiberproblem"));
  EXPECT_FALSE(host_.called("elevated pnputil.exe [300s] /add-driver"));
  EXPECT_TRUE(host_.called("elevated pnputil.exe [300s] /scan-devices"));
}

TEST_F(InstallTest, success_not_yet_detected_asks_for_a_restart) {
  // Unpacking fails, but with no problem device that failure is dropped. What remains is a run
  // without an error that detection does not confirm, and this leads to the hint.
  serve(src_.usb_driver, "kein zip");
  install_now(CompId::AndroidUsbDriver);  // no problem device; detection still says Missing
  EXPECT_EQ(status_.get(CompId::AndroidUsbDriver), CompState::failed(RESTART_HINT));
}

TEST_F(InstallTest, progress_goes_through_the_working_texts) {
  const std::string archive = zip_bytes({{"idevice_id", "tool"}});
  serve(src_.ios_tools, archive);
  src_.ios_tools_sha256 = sha256_of(archive);
  // Makes the host note the state at each lookup of an iPhone tool, as the server does at each
  // request.
  host_.watch = {status_, CompId::IosTools};
  host_.on_run = [](const std::string&, const std::vector<std::string>&) -> model::Result<proc::Output> {
    proc::Output o;
    o.out = "Usage: idevice_id\n";
    return o;
  };
  host_.detected[CompId::IosTools] = CompState::ready("installiert");
  {
    // The block releases the mutex before the installation starts. The request handler takes the
    // same one, so holding it across the download would block both sides.
    std::lock_guard lock(mu_);
    watched_ = &status_;
  }
  install_now(CompId::IosTools);
  std::lock_guard lock(mu_);
  // Cleared under the lock, since a later request would otherwise read the state of a test that is
  // over.
  watched_ = nullptr;
  ASSERT_EQ(at_request_.size(), 1u);
  EXPECT_EQ(at_request_[0], CompState::working("Wird vorbereitet..."));
  ASSERT_FALSE(host_.snapshots.empty());
  // The first lookup of the tool falls into the unpacking step, before any later text is set.
  EXPECT_EQ(host_.snapshots[0], CompState::working("Wird entpackt..."));
}

TEST_F(InstallTest, download_reports_the_label_with_its_percentage_and_purges_old_files) {
  const fs::path old = downloads_dir() / "alt.msi";
  write_file(old, "alt");
  // One day past the 30 or so that the purge tolerates. The download itself has to remove it,
  // because no installation runs here.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  serve(src_.apple_package, std::string(150000, 'm'));
  auto r = download_limited(src_.apple_package, downloads_dir() / "AppleMobileDeviceSupport64.msi", 1800,
                            DownloadReport{status_, CompId::AppleDriver, "Wird von Apple geladen..."}, src_.transport);
  ASSERT_TRUE(r) << r.error();
  // The last report stays in place: the label with 100 percent, as the function leaves the final
  // state to its caller.
  EXPECT_EQ(status_.get(CompId::AppleDriver), CompState::working("Wird von Apple geladen...", 100));
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace velunor::deps
