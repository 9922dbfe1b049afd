// Jacobian evaluation not built yet: the values are left as they are.
#include "eval/eval.h"

namespace zub::eval {
bool jacobian(const Context&, const Request&, int64_t&) { return true; }
}  // namespace zub::eval
