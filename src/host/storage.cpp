// Host storage HUV_PLEX: one static array of words that never moves, and a
// first-fit allocator with coalescing free list kept outside the array.
#include "storage.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "furnace_host/host.h"
#include "host_api.h"
#include "state.h"

#if defined(FURNACE_STORAGE_GUARD)
#include <sanitizer/asan_interface.h>
#endif

extern "C" {
HOST_API int64_t HUV_PLEX[FURNACE_HOST_PLEX_WORDS];
HOST_API extern const int64_t HUV_PLEX_WORDS = FURNACE_HOST_PLEX_WORDS;
}

namespace furnace_host::storage {
namespace {

// The first words are never handed out, so that no handle (and no block index
// derived from one) is ever 0 or 1.
constexpr int64_t kReservedWords = 8;

// With the storage guard of the sanitizer build (FURNACE_STORAGE_GUARD), free
// storage is poisoned for the address sanitizer and every allocation is
// followed by one poisoned guard word, so that reading or writing past an
// array, or into storage that was released, is reported where it happens.
// Without it the two calls below do nothing and no guard word is taken.
#if defined(FURNACE_STORAGE_GUARD)
constexpr int64_t kGuardWords = 1;
void poison(int64_t handle, int64_t words) {
  ASAN_POISON_MEMORY_REGION(&HUV_PLEX[handle - 1], static_cast<std::size_t>(words) * 8);
}
void unpoison(int64_t handle, int64_t words) {
  ASAN_UNPOISON_MEMORY_REGION(&HUV_PLEX[handle - 1], static_cast<std::size_t>(words) * 8);
}
#else
constexpr int64_t kGuardWords = 0;
void poison(int64_t, int64_t) {}
void unpoison(int64_t, int64_t) {}
#endif

struct Used {
  int64_t words = 0;  // taken from the free list, guard word included
  int64_t size = 0;   // usable words
};

struct Allocator {
  std::map<int64_t, int64_t> free_blocks{
      {kReservedWords + 1, FURNACE_HOST_PLEX_WORDS - kReservedWords}};
  std::map<int64_t, Used> used_blocks;  // handle -> its words
  int64_t in_use = 0;
  Allocator() { poison(kReservedWords + 1, FURNACE_HOST_PLEX_WORDS - kReservedWords); }
};

Allocator& allocator() {
  static Allocator a;
  return a;
}

}  // namespace

int64_t alloc_words(int64_t n) {
  if (n < 0) return 0;
  const int64_t size = std::max<int64_t>(n, 1);
  if (size > FURNACE_HOST_PLEX_WORDS) return 0;
  const int64_t words = size + kGuardWords;
  auto& a = allocator();
  for (auto it = a.free_blocks.begin(); it != a.free_blocks.end(); ++it) {
    if (it->second < words) continue;
    const int64_t handle = it->first;
    const int64_t rest = it->second - words;
    a.free_blocks.erase(it);
    if (rest > 0) a.free_blocks.emplace(handle + words, rest);
    a.used_blocks.emplace(handle, Used{words, size});
    a.in_use += words;
    unpoison(handle, size);
    std::memset(&HUV_PLEX[handle - 1], 0, static_cast<std::size_t>(size) * sizeof(int64_t));
    return handle;
  }
  return 0;
}

bool free_words(int64_t handle) {
  auto& a = allocator();
  auto used = a.used_blocks.find(handle);
  if (used == a.used_blocks.end()) return false;
  int64_t start = handle;
  int64_t words = used->second.words;
  a.used_blocks.erase(used);
  a.in_use -= words;
  poison(start, words);
  // Merge with the free neighbours on both sides.
  auto next = a.free_blocks.lower_bound(start);
  if (next != a.free_blocks.end() && next->first == start + words) {
    words += next->second;
    next = a.free_blocks.erase(next);
  }
  if (next != a.free_blocks.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      words += prev->second;
      a.free_blocks.erase(prev);
    }
  }
  a.free_blocks.emplace(start, words);
  return true;
}

int64_t words_in_use() { return allocator().in_use; }

int64_t words_to_end(const void* p) {
  const auto* first = reinterpret_cast<const char*>(HUV_PLEX);
  const auto* at = static_cast<const char*>(p);
  const auto bytes = static_cast<int64_t>(sizeof(int64_t)) * FURNACE_HOST_PLEX_WORDS;
  if (at < first || at >= first + bytes) return -1;
  const int64_t word = (at - first) / static_cast<int64_t>(sizeof(int64_t)) + 1;
  const auto& used = allocator().used_blocks;
  auto it = used.upper_bound(word);
  if (it == used.begin()) return 0;
  --it;
  const int64_t end = it->first + it->second.size;  // first word after the array
  return word < end ? end - word : 0;
}

std::span<int64_t> ints(int64_t handle, int64_t n) {
  if (handle <= 0 || n <= 0 || handle + n - 1 > FURNACE_HOST_PLEX_WORDS) return {};
  return {&HUV_PLEX[handle - 1], static_cast<std::size_t>(n)};
}

std::span<double> doubles(int64_t handle, int64_t n) {
  if (handle <= 0 || n <= 0 || handle + n - 1 > FURNACE_HOST_PLEX_WORDS) return {};
  return {reinterpret_cast<double*>(&HUV_PLEX[handle - 1]), static_cast<std::size_t>(n)};
}

std::span<char> chars(int64_t handle, int64_t n) {
  if (handle <= 0 || n <= 0 || handle + n - 1 > 8 * FURNACE_HOST_PLEX_WORDS) return {};
  return {reinterpret_cast<char*>(HUV_PLEX) + (handle - 1), static_cast<std::size_t>(n)};
}

int64_t& word(int64_t one_based) { return HUV_PLEX[one_based - 1]; }

}  // namespace furnace_host::storage

namespace furnace_host {
int64_t storage_words_in_use() {
  const HostLock lock;
  return storage::words_in_use();
}

std::vector<int64_t> storage_in_use_for_tests() {
  const HostLock lock;
  std::vector<int64_t> out;
  for (const auto& [handle, used] : storage::allocator().used_blocks) {
    out.push_back(handle);
    out.push_back(used.size);
    out.insert(out.end(), &HUV_PLEX[handle - 1], &HUV_PLEX[handle - 1] + used.size);
  }
  return out;
}
}  // namespace furnace_host

using namespace furnace_host;

extern "C" {

HOST_API int64_t ZUB_IMALLOC(const int64_t* n) {
  return guarded(int64_t{0}, [&] { return storage::alloc_words(*n); });
}

HOST_API int64_t ZUB_DMALLOC(const int64_t* n) {
  return guarded(int64_t{0}, [&] { return storage::alloc_words(*n); });
}

HOST_API int64_t ZUB_CMALLOC(const int64_t* n) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    if (*n < 0) return 0;
    const int64_t w = storage::alloc_words((*n + 7) / 8);
    if (w == 0) return 0;
    const int64_t h = storage::text_handle(w);
    auto text = storage::chars(h, 8 * std::max<int64_t>((*n + 7) / 8, 1));
    std::fill(text.begin(), text.end(), ' ');
    return h;
  });
}

HOST_API void ZUB_IFREE(const int64_t* handle) {
  guarded([&] { storage::free_words(*handle); });
}

HOST_API void ZUB_DFREE(const int64_t* handle) {
  guarded([&] { storage::free_words(*handle); });
}

HOST_API void ZUB_CFREE(const int64_t* handle) {
  guarded([&] {
    if (*handle > 0 && (*handle - 1) % 8 == 0) storage::free_words(storage::word_of_text(*handle));
  });
}

HOST_API int64_t GNL_COPY_IVECTOR(const int64_t* values, const int64_t* n) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    const int64_t h = storage::alloc_words(*n);
    if (h != 0 && *n > 0) std::copy(values, values + *n, storage::ints(h, *n).begin());
    return h;
  });
}

HOST_API int64_t GNL_COPY_DVECTOR(const double* values, const int64_t* n) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    const int64_t h = storage::alloc_words(*n);
    if (h != 0 && *n > 0) std::copy(values, values + *n, storage::doubles(h, *n).begin());
    return h;
  });
}

HOST_API int64_t GNL_COPY_CVECTOR(const char* text, const int64_t* n, huv_len text_len) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    const int64_t h = ZUB_CMALLOC(n);
    if (h != 0 && *n > 0) {
      auto out = storage::chars(h, *n);
      const int64_t copy = std::min<int64_t>(*n, text_len);
      std::memcpy(out.data(), text, static_cast<std::size_t>(std::max<int64_t>(copy, 0)));
    }
    return h;
  });
}

}  // extern "C"
