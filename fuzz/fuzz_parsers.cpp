// The host's keyword-line, number and unit parsers. The first byte picks the
// parser, the rest is its text. Invariants: a keyword line's columns lie
// inside the line, numbers read are finite, a unit that parses has a finite,
// nonzero factor and its normalised text reads back to the same unit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "text.h"
#include "units.h"

namespace {

void keyword_line(std::string_view raw) {
  namespace t = furnace_host::text;
  const t::CleanLine c = t::clean_line(raw, t::kLineWidth);
  FUZZ_CHECK(static_cast<int64_t>(c.text.size()) <= t::kLineWidth, "line cut at its width");
  if (!c.has_equals) return;
  const t::KeywordLine k = t::split_keyword_line(c.text, 6, 4);
  const auto len = static_cast<int64_t>(k.line.size());
  FUZZ_CHECK(k.words.size() == 6, "the words asked for");
  for (const auto& w : k.words) FUZZ_CHECK(w.size() == 4, "words of the word length");
  FUZZ_CHECK(k.vs >= 1 && k.ve >= k.vs - 1 && k.ve <= len, "value columns inside the line");
  FUZZ_CHECK(k.p1 >= 0 && k.p1 <= len && k.p2 >= 0 && k.p2 <= len, "parentheses inside the line");
  FUZZ_CHECK(k.p2 == 0 || k.p2 > k.p1, "\")\" after \"(\"");
  FUZZ_CHECK(k.linelen >= 0 && k.linelen <= len, "line length inside the line");
  std::vector<std::string> names;
  t::split_names(k.line, k.vs, k.ve, &names);
  for (const auto& n : names) FUZZ_CHECK(!n.empty(), "names are not empty");
}

void numbers(std::string_view text) {
  namespace t = furnace_host::text;
  if (auto r = t::parse_real(text)) FUZZ_CHECK(std::isfinite(*r), "a number read is finite");
  (void)t::parse_int(text);
}

void unit(std::string_view text) {
  namespace u = furnace_host::units;
  std::string error;
  const auto parsed = u::parse(text, &error);
  if (!parsed) {
    FUZZ_CHECK(!error.empty(), "a refused unit says why");
    return;
  }
  FUZZ_CHECK(std::isfinite(parsed->factor) && parsed->factor != 0.0, "unit factor finite, nonzero");
  FUZZ_CHECK(std::isfinite(parsed->offset), "unit offset finite");
  const auto again = u::parse(parsed->text, &error);
  FUZZ_CHECK(again.has_value(), "a normalised unit text reads back");
  FUZZ_CHECK(again->dims == parsed->dims, "read back with the same dimension");
  FUZZ_CHECK(std::fabs(again->factor - parsed->factor) <= 1e-12 * std::fabs(parsed->factor),
             "read back with the same factor");
  for (bool exe_si : {true, false}) {
    const std::string internal = u::internal_text(parsed->dims, exe_si);
    const auto in = u::parse(internal, &error);
    FUZZ_CHECK(in.has_value(), "the internal unit text reads back");
    FUZZ_CHECK(in->dims == parsed->dims, "internal unit of the same dimension");
    FUZZ_CHECK(std::isfinite(in->factor) && in->factor != 0.0, "internal factor finite, nonzero");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parsers report refused texts on standard error; the fuzzer's own
  // output goes to a descriptor of its own (-close_fd_mask).
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      keyword_line(text);
      break;
    case 1:
      numbers(text);
      break;
    default:
      unit(text);
      break;
  }
  return 0;
}
