// The manifest entry's property list, binary and XML: every input either gives one of the
// reader's texts, or an entry that is binary, reads back, and takes a second update.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/ios_write/manifest_entry.hpp"

using namespace velunor::devices::ios_write;

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

const std::uint8_t DIGEST[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void check_error(const velunor::model::Error& e) {
  if (e.text != "Manifest-Eintrag: keine lesbare Eigenschaftsliste" &&
      e.text != "Manifest-Eintrag: zu groß oder zu tief verschachtelt") {
    broken("unexpected error text", e.text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto out = updated_entry(bytes, size, DIGEST);
  if (!out) {
    check_error(out.error());
    return 0;
  }
  if (!*out) return 0;
  if (!(*out)->starts_with("bplist00")) broken("written entry is not binary", **out);
  // What we write must read back and take a second update. Only the limits may refuse it: the
  // update can add an object to an entry that was at the limit already.
  auto again = updated_entry(**out, size + 1, DIGEST);
  if (!again && again.error().text != "Manifest-Eintrag: zu groß oder zu tief verschachtelt") {
    broken("written entry does not read back", again.error().text);
  }
  return 0;
}
