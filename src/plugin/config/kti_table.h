// The KTI component tables: the furnace program's component positions and the
// names by which a CFG file's component maps may name them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zub::config {

inline constexpr int64_t kKtiAliasLen = 10;  // characters of a name that are compared
inline constexpr int64_t kKti130Size = 130;
inline constexpr int64_t kKti213Size = 213;

// One furnace component: one to three aliases of up to ten characters.
struct KtiEntry {
  std::string_view a1, a2 = {}, a3 = {};
  // Does the name (first ten characters, already upper case) equal an alias?
  bool matches(std::string_view name10) const;
};

// The table for a routine kind and component model; empty when the
// combination has none.
std::vector<KtiEntry> kti_table(int64_t ispysub, int64_t nspyro);

}  // namespace zub::config
