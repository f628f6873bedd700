// The landing page in a real browser on a phone-sized screen: what it shows, and that a tap on
// "Kontakte hinzufügen" downloads the contacts whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/files.hpp"
#include "support/netns.hpp"
#include "support/python_peer.hpp"
#include "support/scratch.hpp"
#include "texts.hpp"
#include "wifi/server.hpp"

namespace velunor::wifi {
namespace {
namespace fs = std::filesystem;

TEST(Browser, chromium_opens_the_page_and_downloads_the_contacts) {
  if (auto why = test::no_namespaces()) GTEST_SKIP() << *why;
  // The shell's command -v returns nonzero when the program is not on the path, so the test is
  // skipped rather than failed.
  if (std::system("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "chromium is not installed";
  // GoogleTest leaves out tests with the DISABLED_ prefix in a normal run, so the inner test runs
  // only when started from here. The filter must match the fixture's name.
  test::run_in_namespace("DISABLED_InBrowser.*", true);
}

class DISABLED_InBrowser : public test::InNamespace {};

TEST_F(DISABLED_InBrowser, page_and_download) {
  const std::string vcard = test::sample_vcard();
  auto server = start(vcard, test::sample_ics());
  ASSERT_TRUE(server) << server.error().text;
  // The token is whatever follows the last slash: a URL ending in "/abc" gives "abc". The expected
  // links are built from it.
  const std::string token = server->url.substr(server->url.rfind('/') + 1);
  test::Scratch s("browser");
  fs::create_directories(s / "downloads");
  const fs::path shot = s / "page.png";
  // The script gets the URL, the screenshot path, the download folder and the text of the link to
  // tap, and reports as JSON.
  const std::string out = test::run_python(fs::path(VELUNOR_TEST_DIR) / "chromium_page.py",
                                           {server->url, shot.string(), (s / "downloads").string(),
                                            "Kontakte hinzufügen"});
  // Parsing without exceptions turns bad output into a discarded value, so the failure can show
  // the script's raw text.
  const auto page = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(page.is_discarded()) << out;

  EXPECT_EQ(page["title"], "Inhalte übernehmen");
  EXPECT_EQ(page["text"],
            "Inhalte übernehmen\n\nTippen Sie auf einen Knopf und dann auf „Alle hinzufügen“.\n\n"
            "Kontakte hinzufügen\n\nTermine hinzufügen");
  using nlohmann::json;
  const json links = json::array({json::array({"Kontakte hinzufügen", "/" + token + "/kontakte.vcf"}),
                                  json::array({"Termine hinzufügen", "/" + token + "/kalender.ics"})});
  EXPECT_EQ(page["links"], links);
  EXPECT_EQ(page["suggested"], "kontakte.vcf");
  // Exactly one entry: tapping the contacts must not fetch the calendar too.
  EXPECT_EQ(page["downloads"], nlohmann::json::array({"kontakte.vcf"}));
  EXPECT_EQ(test::read_file(s / "downloads/kontakte.vcf"), vcard);
  // Kept beside the test program to be looked at.
  ASSERT_TRUE(fs::exists(shot));
  // The relative name puts the copy in the working directory; without overwriting, a copy from an
  // earlier run would make this fail.
  fs::copy_file(shot, "handover_landing.png", fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace velunor::wifi
