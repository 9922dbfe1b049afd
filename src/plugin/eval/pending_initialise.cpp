// Initialisation not built yet: the variable vector is left as it is.
#include "eval/eval.h"

namespace zub::eval {
void initialise(const Initialisation&, int64_t&) {}
}  // namespace zub::eval
