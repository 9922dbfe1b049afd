// Host storage: allocation inside HUV_PLEX and typed views of it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace furnace_host::storage {

// Allocate n words (zero-filled); returns the one-based word handle, 0 when full.
int64_t alloc_words(int64_t n);
// Release the block of words starting at a word handle; false if none starts there.
bool free_words(int64_t handle);
// Number of words currently allocated (for tests and benchmarks).
int64_t words_in_use();
// Number of words from the word at p to the end of the allocated block that
// holds it; 0 when p points into HUV_PLEX outside every allocated block; -1
// when p does not point into HUV_PLEX at all.
int64_t words_to_end(const void* p);

// Text handles are byte positions: the text of word handle w starts at byte 8 (w - 1) + 1.
inline int64_t text_handle(int64_t word_handle) { return 8 * (word_handle - 1) + 1; }
inline int64_t word_of_text(int64_t text_handle) { return (text_handle - 1) / 8 + 1; }

std::span<int64_t> ints(int64_t handle, int64_t n);
std::span<double> doubles(int64_t handle, int64_t n);
std::span<char> chars(int64_t handle, int64_t n);
int64_t& word(int64_t one_based);

}  // namespace furnace_host::storage
