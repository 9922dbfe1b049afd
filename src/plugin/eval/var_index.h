// Positions of the block's variables by name, read from the variable names
// that the block definition wrote into host storage (VARNAME, slot 44). The
// layout fixes every name once; where it repeats one (two feeds of the same
// label) the first position is taken, and callers that need the others count
// from a neighbouring anchor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zub::eval {

class VarIndex {
 public:
  // Names of the block's NVAR variables from its record.
  VarIndex(int64_t iblk, int64_t nvar);
  // The 1-based position of a variable, 0 when the block has none of that name.
  int64_t find(std::string_view name) const;
  int64_t nvar() const { return m_nvar; }

 private:
  int64_t m_nvar = 0;
  std::unordered_map<std::string, int64_t> m_positions;
};

}  // namespace zub::eval
