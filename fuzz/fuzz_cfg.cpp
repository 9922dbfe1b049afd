// CFG files through block creation: whatever the file holds, creation either
// fails or gives a block whose layout holds together, and destroying the block
// gives back every word of host storage that creation took.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  const auto& dir = fuzz::work_dir();
  for (const char* f : {"ethane.fgeom", "propane.fgeom", "convection.conv"}) {
    std::filesystem::copy_file(std::filesystem::path(FURNACE_SOURCE_DIR) / "examples" / f, dir / f,
                               std::filesystem::copy_options::overwrite_existing);
  }
  fuzz::plugin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::fresh_host();
  const auto cfg = fuzz::work_dir() / "FUZZ.CFG";
  fuzz::write_file(cfg, std::string_view(reinterpret_cast<const char*>(data), size));
  const int64_t before = furnace_host::storage_words_in_use();
  {
    auto block = furnace_host::Block::create(fuzz::plugin(), cfg.string(), "FUZZ");
    if (block) fuzz::check_layout(*block);
  }
  FUZZ_CHECK(furnace_host::storage_words_in_use() == before,
             "host storage back where it started after destruction");
  return 0;
}
