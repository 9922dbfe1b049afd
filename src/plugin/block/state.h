// Process-wide state of the block lifecycle: the build-banner flag, the
// configuration record of the block being created and the evaluation context
// of the current call. Calls never overlap (the host calls on one thread).
#pragma once

#include <cstdint>
#include <set>

#include "config/config_record.h"
#include "eval/eval.h"

namespace zub::block {

struct LifecycleState {
  bool banner_written = false;
  config::CfgRecord cfg;  // valid during creation only
  eval::Context context;  // rebuilt by every evaluation call
  // Indices of the blocks this library created and has not destroyed: an
  // entry point refuses any other index before it reads a slot.
  std::set<int64_t> live_blocks;
};

LifecycleState& lifecycle();

// Release every array of a block's record, then the host record (IBLK 0: nothing).
void destroy_block(int64_t iblk);

}  // namespace zub::block
