/*
 * Reads the block's name table once, at construction, into a hash map that later lookups search
 * without going back to host storage.
 */
#include "eval/var_index.h"

#include <algorithm>

#include "block/record.h"
#include "layout/constants.h"
#include "text/fields.h"

namespace zub::eval {

VarIndex::VarIndex(int64_t iblk, int64_t nvar) {
  if (iblk <= 0) return;
  const int64_t handle = block::slot(iblk, block::kSlotVarName);
  auto names = block::chars(handle, nvar * layout::kNameLen);
  if (names.empty()) return;
  m_nvar = std::max<int64_t>(nvar, 0);
  // Name i begins at i * kNameLen and gets position i + 1, leaving 0 free to mean absent.
  for (int64_t i = 0; i < m_nvar; ++i) {
    const std::string name(text::trimmed(names.data() + i * layout::kNameLen, layout::kNameLen));
    m_positions.emplace(name, i + 1);  // the first of a repeated name stays
  }
}

int64_t VarIndex::find(std::string_view name) const {
  const auto it = m_positions.find(std::string(name));
  return it == m_positions.end() ? 0 : it->second;
}

}  // namespace zub::eval
