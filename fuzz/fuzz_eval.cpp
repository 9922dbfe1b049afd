// The evaluation and initialisation entry points with arbitrary variable
// vectors and request codes, on the ethane example's block. The input's first
// byte picks the request code (or initialisation); every further 10 bytes set
// one variable (2 bytes: which, 8 bytes: its value, any bit pattern).
// Invariants: the request code comes back as given or as -1, a failure is
// counted, nothing is allocated in host storage, and an evaluation leaves the
// block's own variable vector alone (initialisation starts from the variables
// given; the block's vector is put back afterwards).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_common.h"

namespace {

std::unique_ptr<furnace_host::Block>& block() {
  static std::unique_ptr<furnace_host::Block> b;
  return b;
}

constexpr int64_t kInitialise = -1000;  // not a request code: ZUB_SPYROMAK
constexpr int64_t kCodes[] = {2, 10, 7, 5, 3, 0, -1, 99, kInitialise};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  const auto& dir = fuzz::work_dir();
  for (const char* f : {"ETHANE.CFG", "ethane.fgeom"}) {
    std::filesystem::copy_file(std::filesystem::path(FURNACE_SOURCE_DIR) / "examples" / f, dir / f,
                               std::filesystem::copy_options::overwrite_existing);
  }
  fuzz::fresh_host();
  block() = furnace_host::Block::create(fuzz::plugin(), (dir / "ETHANE.CFG").string(), "ETHANE");
  FUZZ_CHECK(block() != nullptr, "the example block is created");
  FUZZ_CHECK(block()->initialise() == 0, "the example block initialises");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& b = *block();
  const auto base = b.x();
  const std::vector<double> x0(base.begin(), base.end());
  std::vector<double> x = x0;
  const int64_t icode = kCodes[data[0] % std::size(kCodes)];
  for (std::size_t at = 1; at + 10 <= size; at += 10) {
    uint16_t which = 0;
    double v = 0;
    std::memcpy(&which, data + at, 2);
    std::memcpy(&v, data + at + 2, 8);
    if (!x.empty()) x[which % x.size()] = v;
  }
  const int64_t before = furnace_host::storage_words_in_use();
  if (icode == kInitialise) {
    std::copy(x.begin(), x.end(), base.begin());
    const int64_t ierr = b.initialise();
    FUZZ_CHECK(ierr >= 0, "error count not negative");
    FUZZ_CHECK(furnace_host::storage_words_in_use() == before, "initialisation allocates nothing");
    std::copy(x0.begin(), x0.end(), base.begin());
    return 0;
  }
  const furnace_host::Evaluation e = b.evaluate_at(x, icode);
  FUZZ_CHECK(e.icode == icode || e.icode == -1, "request code kept or -1");
  FUZZ_CHECK(e.icode != -1 || icode == -1 || e.ierr > 0, "a failed request is counted");
  FUZZ_CHECK(e.ierr >= 0, "error count not negative");
  FUZZ_CHECK(furnace_host::storage_words_in_use() == before, "evaluation allocates nothing");
  const auto after = b.x();
  FUZZ_CHECK(std::equal(after.begin(), after.end(), x0.begin(), x0.end(),
                        [](double p, double q) { return std::memcmp(&p, &q, sizeof p) == 0; }),
             "the block's own variable vector unchanged");
  return 0;
}
