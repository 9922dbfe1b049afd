// Residual evaluation not built yet: the residuals are left as they are.
#include "eval/eval.h"

namespace zub::eval {
bool residuals(const Context&, const Request&, int64_t&) { return true; }
}  // namespace zub::eval
