// Evaluation steps whose models are not built yet: they leave the vectors as
// they are and report success, so that a block can be created, initialised and
// asked for every request code.
#include "eval/eval.h"

namespace zub::eval {

bool residuals(const Context&, const Request&, int64_t&) { return true; }
bool jacobian(const Context&, const Request&, int64_t&) { return true; }
void report(const Context&, const Request&, int64_t&) {}
void initialise(const Initialisation&, int64_t&) {}

}  // namespace zub::eval
