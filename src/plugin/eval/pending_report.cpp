// Furnace report not built yet: nothing is written.
#include "eval/eval.h"

namespace zub::eval {
void report(const Context&, const Request&, int64_t&) {}
}  // namespace zub::eval
