// The process-wide furnace program behind every entry of the library: the
// routines found by name and the automation object share its cached models.
#pragma once

#include <cstdint>
#include <string>

#include "program.h"

namespace furnace_sim {

// The program of the process (created on first use).
Program& shared_program();

// Count one calculation of the program (a coil or exchanger call).
void count_call();

// Keep the summary entries of a successful coil calculation of routine kind
// `kind` on the data file `fgeom` (spyout: that kind's SPYOUT).
void record_summary(int kind, const std::string& fgeom, const double* spyout);

// Messages to the logical unit `unit` through the host's line service; unit 0
// or below keeps them back.
MessageSink unit_sink(double unit);

// A name field: the characters before the first NUL, at most len, trailing
// blanks dropped.
std::string name_field(const char* text, int64_t len);

}  // namespace furnace_sim
