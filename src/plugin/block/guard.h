// The check every entry point makes before it touches a block.
#pragma once

#include <cstdint>
#include <string_view>

namespace zub::block {

// True when iblk names a live block of this library: one that this library
// created and has not destroyed, whose host record the host still knows (its
// name service answers for it) and which carries this library's block kind code.
bool is_live_block(int64_t iblk);
// Creation and destruction keep the list of this library's live blocks.
void add_live_block(int64_t iblk);
void remove_live_block(int64_t iblk);

// The message of an entry point called with a block index that names no live
// block of this library, to the default output unit and the error unit.
void report_unknown_block(std::string_view entry, int64_t iblk);

}  // namespace zub::block
