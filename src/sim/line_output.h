// Logical-unit output of the furnace program: the line-output service of the
// host (TEQ_WRITELN), looked up in the process at the first line, or, in a
// host without it, the program's own units as a Fortran runtime keeps them
// (unit 6 standard output, unit N the file "fort.N" of the current directory).
#pragma once

#include <cstdint>
#include <string_view>

namespace furnace_sim {

void write_unit_line(int64_t unit, std::string_view text);

}  // namespace furnace_sim
