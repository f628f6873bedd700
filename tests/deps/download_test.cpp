/*
 * Runs fetch against a real TLS server on loopback and checks the helpers beside it: length
 * parsing, the name of the partial file, the purge of old downloads and the file digest. The
 * server, its authority and the hit counters are static and shared by the suite, so a test that
 * judges requests compares counts before and after instead of expecting absolute numbers. Handlers
 * run on the server's threads while tests read the same counters, hence the one mutex. Each fetch
 * test works in its own folder and checks the returned result together with what is left on disk.
 */
#include "deps/download.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "deps_fixtures.hpp"

namespace velunor::deps {
namespace {
namespace fs = std::filesystem;
using test::TempDir;
using test::read_file;
using test::write_file;

constexpr const char* FAILED = "Download fehlgeschlagen. Überprüfen Sie die Internet-Verbindung. ({})";

// Gives bytes that differ by position: index 0 holds 7, index 1 holds 138, index 2 holds 269 % 251
// = 18. The sequence repeats only after 251 bytes, a prime, so a lost, doubled or swapped block of
// a power-of-two size changes the content and not just the length.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

// One HTTPS server for the whole suite, serving each case the download must meet.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // The authority must exist before the server, whose constructor has it issue the server
    // certificate. Once that constructor returns the server is already listening; the routes can
    // still be added because no test sends a request before this function ends.
    ca_ = new test::TestCa(dir_->path() / "ca");
    server_ = new test::HttpsServer(*ca_);
    auto& r = server_->routes();
    r.Get("/good", [](const httplib::Request& req, httplib::Response& res) {
      count("/good", req);
      res.set_content(pattern(200000), "application/zip");
    });
    r.Get("/nolength", [](const httplib::Request& req, httplib::Response& res) {
      count("/nolength", req);
      // A chunked answer carries no Content-Length. The provider is called with offsets 0, 1000
      // and 2000, sends 1000 bytes each time and finishes at 3000, so the body is 3000 bytes that
      // the client cannot know in advance.
      res.set_chunked_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 3000) {
          sink.done();
          return true;
        }
        std::string part = pattern(1000);
        sink.write(part.data(), part.size());
        return true;
      });
    });
    r.Get("/short", [](const httplib::Request& req, httplib::Response& res) {
      count("/short", req);
      res.set_content_provider(1000, "application/zip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        std::string part = pattern(100);
        sink.write(part.data(), part.size());
        return false;  // the connection ends after 100 of 1000 bytes
      });
    });
    r.Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
      count("/slow", req);
      // At one byte per 200 ms the 100 bytes would take about 20 seconds. Data keeps trickling in,
      // so this case aims at the limit on the whole download, not at the one for a silent server.
      res.set_content_provider(100, "application/zip", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sink.write("x", 1);
        return true;
      });
    });
    r.Get("/silent", [](const httplib::Request& req, httplib::Response& res) {
      count("/silent", req);
      // Longer than the one-second stall timeout its test sets, so the client has to give up
      // before this answer is sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.set_content("spät", "text/plain");
    });
    r.Get("/to-http", [](const httplib::Request& req, httplib::Response& res) {
      count("/to-http", req);
      res.set_redirect(fmt::format("http://127.0.0.1:{}/good", server_->port()));
    });
    r.Get("/to-https", [](const httplib::Request& req, httplib::Response& res) {
      count("/to-https", req);
      res.set_redirect(server_->url("/good"));
    });
    r.Get("/gone", [](const httplib::Request& req, httplib::Response& res) {
      count("/gone", req);
      res.status = 404;
      res.set_content("weg", "text/plain");
    });
  }
  static void TearDownTestSuite() {
    // The reverse of the creation order. Deleting the server stops it and joins its thread, so no
    // handler runs any more when the authority and the folder with the key files go.
    delete server_;
    delete ca_;
    delete dir_;
  }

  // Called by the handlers on server threads. The agents are kept in order of arrival, so the last
  // entry belongs to the latest request.
  static void count(const std::string& path, const httplib::Request& req) {
    std::lock_guard lock(mu_);
    ++hits_[path];
    agents_.push_back(req.get_header_value("User-Agent"));
  }
  // The index operator adds a zero for a path not requested yet, so even this read changes the map
  // and needs the lock.
  static int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }

  // Accepts the test authority's certificate, and sets both pauses to zero so that repeated
  // attempts do not slow the suite down.
  Transport trusted() const {
    Transport t;
    t.ca_file = ca_->cert;
    t.pauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    return t;
  }

  // Keeps the reports in the order they come; an empty optional stands for progress without a
  // known total. The callback holds a pointer to this object, which must therefore outlive the
  // fetch.
  struct Seen {
    std::vector<std::optional<int>> percents;
    PercentFn fn() {
      return [this](std::optional<int> p) { percents.push_back(p); };
    }
  };

  TempDir work_;
  static inline TempDir* dir_ = nullptr;
  static inline test::TestCa* ca_ = nullptr;
  static inline test::HttpsServer* server_ = nullptr;
  static inline std::mutex mu_;
  static inline std::map<std::string, int> hits_;
  static inline std::vector<std::string> agents_;
};

TEST_F(DownloadTest, good_file_arrives_whole_with_rising_percentages) {
  // The folder "sub" does not exist yet, so the fetch has to create it.
  const fs::path dest = work_ / "sub" / "platform-tools.zip";
  Seen seen;
  auto r = fetch(server_->url("/good"), dest, 3600, seen.fn(), trusted());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dest), pattern(200000));
  EXPECT_FALSE(fs::exists(work_ / "sub" / "platform-tools.teil"));
  ASSERT_FALSE(seen.percents.empty());
  // Whole percentages from 0 to 100 give at most 101 reports. The loop below demands strictly
  // rising values, so repeating a percentage for every block received would fail.
  EXPECT_LE(seen.percents.size(), 101u);
  EXPECT_EQ(seen.percents.back(), 100);
  for (std::size_t i = 1; i < seen.percents.size(); ++i) EXPECT_LT(*seen.percents[i - 1], *seen.percents[i]);
  std::lock_guard lock(mu_);
  ASSERT_FALSE(agents_.empty());
  EXPECT_EQ(agents_.back(), "Velunor/0.1");
}

TEST_F(DownloadTest, existing_destination_is_replaced) {
  const fs::path dest = work_ / "x.zip";
  write_file(dest, "alt");
  ASSERT_TRUE(fetch(server_->url("/good"), dest, 3600, {}, trusted()));
  EXPECT_EQ(fs::file_size(dest), 200000u);
}

TEST_F(DownloadTest, body_without_length_reports_no_percentage_once) {
  const fs::path dest = work_ / "n.zip";
  Seen seen;
  ASSERT_TRUE(fetch(server_->url("/nolength"), dest, 3600, seen.fn(), trusted()));
  EXPECT_EQ(read_file(dest).size(), 3000u);
  // The body comes in several chunks, yet the missing total is reported a single time and not once
  // per chunk.
  ASSERT_EQ(seen.percents.size(), 1u);
  EXPECT_EQ(seen.percents[0], std::nullopt);
}

TEST_F(DownloadTest, short_body_fails_three_times_with_the_counts) {
  const fs::path dest = work_ / "s.zip";
  // Counted as a difference, because the counters live as long as the suite.
  const int before = hits("/short");
  auto r = fetch(server_->url("/short"), dest, 3600, {}, trusted());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format(FAILED, "nur 100 von 1000 Bytes angekommen"));
  EXPECT_EQ(hits("/short") - before, 3);
  EXPECT_FALSE(fs::exists(dest));
  // Left for the next attempt to overwrite and for the purge to remove.
  EXPECT_TRUE(fs::exists(work_ / "s.teil"));
}

TEST_F(DownloadTest, slow_body_past_the_limit_is_cut_and_its_file_removed) {
  const fs::path dest = work_ / "slow.msi";
  const auto t0 = std::chrono::steady_clock::now();
  auto r = fetch(server_->url("/slow"), dest, 1, {}, trusted());
  ASSERT_FALSE(r);
  // The limit is one second, which comes out as 0 in whole minutes. Unlike after a short body, the
  // partial file is removed here as well.
  EXPECT_EQ(r.error(), fmt::format(FAILED, "Der Download hat länger als 0 Minuten gedauert"));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(work_ / "slow.teil"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
}

TEST_F(DownloadTest, server_that_never_answers_is_given_up) {
  Transport t = trusted();
  t.stall_timeout = std::chrono::seconds(1);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = fetch(server_->url("/silent"), work_ / "still.zip", 3600, {}, t);
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(work_ / "still.zip"));
  // Three attempts that each waited out the full 2.5 seconds would need 7.5, so the bound holds
  // only if the stall timeout cuts them short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(7));
}

// Covers both ways to plain HTTP: a secure address that redirects to it, and one that starts with
// it. The final fetch shows that redirects as such are followed while they stay on HTTPS.
TEST_F(DownloadTest, refuses_what_is_not_https_all_the_way) {
  struct Case {
    std::string url;
  } cases[] = {
      {server_->url("/to-http")},
      {fmt::format("http://127.0.0.1:{}/good", server_->port())},
  };
  for (const auto& c : cases) {
    const fs::path dest = work_ / "r.zip";
    auto r = fetch(c.url, dest, 3600, {}, trusted());
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().text.starts_with("Download fehlgeschlagen. Überprüfen Sie die Internet-Verbindung. ("))
        << r.error();
    EXPECT_FALSE(fs::exists(dest));
  }
  EXPECT_TRUE(fetch(server_->url("/to-https"), work_ / "ok.zip", 3600, {}, trusted()));
}

TEST_F(DownloadTest, error_status_and_untrusted_certificate_fail) {
  auto gone = fetch(server_->url("/gone"), work_ / "g.zip", 3600, {}, trusted());
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().text.find("404"), std::string::npos) << gone.error();
  EXPECT_FALSE(fs::exists(work_ / "g.zip"));

  // The program's own setting trusts the system's authorities only, not the test's.
  Transport system;
  system.pauses = {std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
  const int before = hits("/good");
  auto untrusted = fetch(server_->url("/good"), work_ / "u.zip", 3600, {}, system);
  EXPECT_FALSE(untrusted);
  // An unchanged count shows that the connection ended at the certificate check, before any
  // request reached the handler.
  EXPECT_EQ(hits("/good"), before);
}

// A leading plus is accepted when digits follow. The largest 64-bit value, 18446744073709551615,
// still parses, while one more yields nothing instead of wrapping round to 0. Signs alone, blanks,
// letters, control characters and non-ASCII bytes also yield nothing.
TEST(ContentLength, reads_only_plain_unsigned_numbers) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+77", 77},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 34", std::nullopt},
      {"12a", std::nullopt},
      {"1\x7f", std::nullopt},
      {"\xc3\xa4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.want) << c.value;
}

// The partial file lies beside its destination and keeps only the stem, so downloads into one
// folder need different stems.
TEST(PartialPath, replaces_the_extension_with_teil) {
  EXPECT_EQ(partial_path("/d/platform-tools.zip"), fs::path("/d/platform-tools.teil"));
  EXPECT_EQ(partial_path("/d/iTunes64Setup.exe"), fs::path("/d/iTunes64Setup.teil"));
  EXPECT_EQ(partial_path("/d/ohne"), fs::path("/d/ohne.teil"));
}

TEST(Purge, removes_only_old_regular_files_directly_in_the_folder) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const auto days = [](int n) { return std::chrono::hours(24 * n); };
  // Ages of 31 and 29 days enclose the limit from both sides. The negative age puts the time in
  // the future, which must not count as old.
  struct Case {
    std::string name;
    bool folder;
    std::chrono::hours age;
    bool stays;
  } cases[] = {
      {"alt.zip", false, days(31), false},
      {"neu.zip", false, days(29), true},
      {"zukunft.zip", false, -days(31), true},
      {"ordner", true, days(31), true},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    if (c.folder) {
      fs::create_directories(p / "innen");
      write_file(p / "innen" / "alt.bin", "x");
      // The inner file is as old as its folder, so its survival shows that the purge does not
      // descend.
      fs::last_write_time(p / "innen" / "alt.bin", now - c.age);
    } else {
      write_file(p, "x");
    }
    // Set last, because creating entries inside a folder renews the folder's own modification
    // time.
    fs::last_write_time(p, now - c.age);
  }
  write_file(dir / "ziel.bin", "x");
  // The target is 40 days old, so a purge that followed the link would take the link for an old
  // file too. The check below uses is_symlink, which looks at the link itself and holds even if
  // the target is gone.
  fs::last_write_time(dir / "ziel.bin", now - days(40));
  fs::create_symlink(dir / "ziel.bin", dir / "link.bin");
  purge_old_files(dir.path());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
  EXPECT_TRUE(fs::exists(dir / "ordner" / "innen" / "alt.bin"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  purge_old_files(dir / "fehlt");  // no folder: nothing happens
}

TEST(Sha256, digest_is_lower_case_hex_or_the_system_text) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  EXPECT_EQ(sha256_file(dir / "abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  write_file(dir / "leer", "");
  EXPECT_EQ(sha256_file(dir / "leer").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Longer than one read: checked against openssl.
  write_file(dir / "gross", pattern(200000));
  const auto cmd = fmt::format("openssl dgst -sha256 -r {} > {}", test::q(dir / "gross"), test::q(dir / "d.txt"));
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // With -r openssl prints the digest first and the file name after it; 32 bytes in hex are the
  // first 64 characters.
  EXPECT_EQ(sha256_file(dir / "gross").value(), read_file(dir / "d.txt").substr(0, 64));
  EXPECT_EQ(sha256_file(dir / "fehlt").error(), "No such file or directory");
}

}  // namespace
}  // namespace velunor::deps
