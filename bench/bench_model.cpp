// Identity-key de-duplication and the file classifier at the sizes of a full phone.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "model/classify.hpp"
#include "model/keys.hpp"
#include "model/records.hpp"

namespace {

using namespace velunor::model;

// Every field derives from i + offset, so two lists overlap where their ranges do:
// contacts(100000, 0) and contacts(100000, 50000) share the contacts 50,000 to 99,999.
std::vector<Contact> contacts(int n, int offset) {
  std::vector<Contact> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Contact c;
    c.name = fmt::format("  Kontakt Nummer {} ", i + offset);
    // The second number wraps at one million: contact 1,000,000 gets the same "030 000000" as
    // contact 0, while its name, first number and address stay distinct.
    c.phones = {fmt::format("+49 171 {:07}", i + offset), fmt::format("030 {:06}", (i + offset) % 1000000)};
    c.emails = {fmt::format("k{}@example.org", i + offset)};
    out.push_back(std::move(c));
  }
  return out;
}

// Half of the source is already on the target.
void BM_without_existing_contacts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Records source(contacts(n, 0));
  const Records target(contacts(n, n / 2));
  for (auto _ : state) {
    Records kept = source.without_existing(target);
    benchmark::DoNotOptimize(kept);
  }
  // Both lists count as processed, hence 2 * n records per iteration.
  state.SetItemsProcessed(state.iterations() * 2 * n);
  state.SetComplexityN(n);
}
// Linear growth shows as a time per record (items_per_second) that stays the same from 100,000 to
// 1,000,000; repetitions give the spread.
BENCHMARK(BM_without_existing_contacts)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Complexity(benchmark::oN);

// Target message i is built from i + n / 2, so it pairs with the source message of that index.
// With n = 100,000, target 0 and source 50,000 both end in 0000000, have a body of 60 characters
// and lie 50,000 seconds after the base date. The address is written "+49 160" on one side and
// "0160" on the other, so a match needs both spellings to be treated as one number.
void BM_without_existing_messages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Message> src, dst;
  for (int i = 0; i < n; ++i) {
    src.push_back(Message{.address = fmt::format("+49 160 {:07}", i % 500), .body = std::string(40 + i % 60, 'x'),
                          .date_ms = 1'700'000'000'000 + i * 1000LL});
    dst.push_back(Message{.address = fmt::format("0160 {:07}", (i + n / 2) % 500),
                          .body = std::string(40 + (i + n / 2) % 60, 'x'),
                          .date_ms = 1'700'000'000'000 + (i + n / 2) * 1000LL});
  }
  const Records source(std::move(src)), target(std::move(dst));
  for (auto _ : state) {
    Records kept = source.without_existing(target);
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_without_existing_messages)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Complexity(benchmark::oN);

// The folder follows the last digit of i and the extension the tens digit, so 100 consecutive
// paths cover each pairing once; i = 37 gives "Movies/IMG_00037.mp3". Taking i % 10 for both would
// leave only ten pairings.
std::vector<std::string> paths(int n) {
  static const char* const folders[] = {"DCIM/Camera", "Pictures/Screenshots", "Music/Artist/Album", "Download",
                                        "Android/data/com.app/cache", "WhatsApp/Media/WhatsApp Images",
                                        "Documents", "Movies", ".thumbnails", "Ärger/Fotos"};
  static const char* const exts[] = {"jpg", "JPG", "mp4", "mp3", "pdf", "heic", "tmp", "docx", "flac", "db"};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(fmt::format("{}/IMG_{:05}.{}", folders[i % 10], i, exts[(i / 10) % 10]));
  return out;
}

void BM_classify(benchmark::State& state) {
  const auto all = paths(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int hits = 0;
    // Summing the results gives each call a visible use, so the optimiser cannot drop it.
    for (const auto& p : all) hits += classify(p).has_value();
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_classify)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
