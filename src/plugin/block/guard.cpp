// The check of block indices at the entry points.
#include "block/guard.h"

#include <string>

#include "block/record.h"
#include "block/state.h"
#include "eval/eval.h"
#include "host_api.h"
#include "text/records.h"

namespace zub::block {
namespace {

inline constexpr int64_t kQualifiedNameLen = 48;

int64_t host_int(std::string_view name) {
  return TEQ_INT(name.data(), static_cast<int64_t>(name.size()));
}

}  // namespace

// The upper bound keeps word iblk + kRecordSlots inside storage: with 1000 words and 112 slots the
// largest index accepted is 887, and 887 + 112 = 999 is the last word.
bool is_live_block(int64_t iblk) {
  // The record's slots must lie inside host storage before anything reads them.
  if (iblk <= 0 || iblk > host_storage_words() - kRecordSlots - 1) return false;
  // An index absent from the list is refused here, before the host is asked about it.
  if (lifecycle().live_blocks.count(iblk) == 0) return false;
  int64_t status = 0;
  char name[eval::kBlockNameLen], qualified[kQualifiedNameLen];
  // Only the status is used; the two names are dropped, but their buffers must have the lengths
  // passed at the end.
  ZUB_EXTRACT_NAMES(&iblk, name, qualified, &status, eval::kBlockNameLen, kQualifiedNameLen);
  // The kind slot is read only after the host has answered with status 0.
  return status == 0 && slot(iblk, kSlotKind) == kBlockKindCode;
}

void add_live_block(int64_t iblk) { lifecycle().live_blocks.insert(iblk); }
void remove_live_block(int64_t iblk) { lifecycle().live_blocks.erase(iblk); }

void report_unknown_block(std::string_view entry, int64_t iblk) {
  text::MessageBox box;
  box.empty()
      .line("+--------------------- ERROR --------------------+")
      .empty()
      .line("  " + std::string(entry) + " called with block index " + std::to_string(iblk) + ",")
      .line("  which names no furnace block of this library.")
      .empty()
      .line(text::kBottomFrame);
  box.write_twice(TEQ_DEFOUT(), host_int("ERR"));
}

}  // namespace zub::block
