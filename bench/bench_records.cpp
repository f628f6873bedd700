// Writing and reading record files of 100,000 contacts and 200,000 messages; the reader's
// throughput and the heap it holds beyond the input, as a multiple of the file's size.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "model/json.hpp"

namespace {

// Heap accounting: every allocation carries its size in front of it.
std::atomic<std::size_t> g_current{0}, g_peak{0};
// Sixteen bytes, more than the size itself needs, so that the pointer handed out stays on a
// 16-byte boundary whenever malloc's own does.
constexpr std::size_t HEADER = 16;

// Counts only the bytes asked for: a request for 100 takes 116 from malloc but adds 100 to
// g_current. The size in front lets counted_free subtract the same amount later.
void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + HEADER));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  const std::size_t now = g_current.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads `peak`, so the loop stops once this thread has stored its value or
  // another has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p + HEADER;
}

void counted_free(void* q) {
  // Deleting null is legal, and stepping back from it would read a header that does not exist.
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - HEADER;
  g_current.fetch_sub(*reinterpret_cast<std::size_t*>(p));
  std::free(p);
}

}  // namespace

// These operators must stay replaced together: a pointer from counted_alloc lies 16 bytes past
// malloc's block, so only counted_free can release it. The sized deletes ignore their argument and
// use the stored size.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace velunor::model;

// The index alone decides the content, so every run gets the same records. Contact 15 has both
// organisation and note, contact 1 neither.
Records make_contacts(std::size_t n) {
  std::vector<Contact> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Contact c;
    c.given = fmt::format("Jürgen{}", i);
    c.family = fmt::format("Müller-Lüdenscheidt{}", i % 977);
    c.name = c.given + " " + c.family;
    c.phones = {fmt::format("+49 170 {:07}", i), fmt::format("030 {:06}", i % 100000)};
    c.emails = {fmt::format("juergen{}@example.de", i)};
    if (i % 3 == 0) c.org = "Beispiel GmbH & Co. KG";
    if (i % 5 == 0) c.note = "Geburtstag im Mai\nRückruf erbeten";
    c.phone_types = {2, 1};
    c.email_types = {1};
    v.push_back(std::move(c));
  }
  return Records(std::move(v));
}

// With 5,000 addresses, 200,000 messages give 40 per address, one minute apart. The quotes in the
// body make the writer escape text.
Records make_messages(std::size_t n) {
  std::vector<Message> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    v.push_back(Message{.address = fmt::format("+49 170 {:07}", i % 5000),
                        .body = fmt::format("Hallo, bist du um {} Uhr schon da? Grüße und bis später \"{}\"",
                                            i % 24, i),
                        .date_ms = 1'600'000'000'000 + static_cast<std::int64_t>(i) * 60'000,
                        .sent = i % 2 == 0,
                        .read = i % 7 != 0});
  }
  return Records(std::move(v));
}

void write(benchmark::State& state, const Records& records) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = records_to_json(records);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void read(benchmark::State& state, const Records& records) {
  // Built before the loop, so the input is already part of `before` and is not charged to the
  // reader.
  const std::string json = records_to_json(records);
  double held = 0;
  for (auto _ : state) {
    const std::size_t before = g_current.load();
    // Lowers the peak to the present level, so that earlier allocations cannot hide this
    // iteration's rise. If 50 MB are in use and the peak reaches 80 MB for a 20 MB file, `held` is
    // 1.5.
    g_peak.store(before);
    auto r = records_from_json_text(json);
    if (!r || r->len() != records.len()) state.SkipWithError("read failed");
    held = static_cast<double>(g_peak.load() - before) / static_cast<double>(json.size());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
  state.counters["file_MB"] = static_cast<double>(json.size()) / 1e6;
  // Peak heap of the reader beyond its input, per byte of input; input plus this is the total.
  state.counters["peak_heap_per_file_byte"] = held;
}

void BM_write_100k_contacts(benchmark::State& s) {
  // Static because the library may call the function several times while it settles the iteration
  // count; the records are built once, outside the timed loop.
  static const Records r = make_contacts(100'000);
  write(s, r);
}
void BM_read_100k_contacts(benchmark::State& s) {
  static const Records r = make_contacts(100'000);
  read(s, r);
}
void BM_write_200k_messages(benchmark::State& s) {
  static const Records r = make_messages(200'000);
  write(s, r);
}
void BM_read_200k_messages(benchmark::State& s) {
  static const Records r = make_messages(200'000);
  read(s, r);
}

BENCHMARK(BM_write_100k_contacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_100k_contacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_200k_messages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_200k_messages)->Unit(benchmark::kMillisecond);

}  // namespace
