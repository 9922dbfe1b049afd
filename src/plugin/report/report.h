// The furnace report: the block's definition and operating point, read from
// the variable vector as it stands, on the host's report unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/var_index.h"

namespace zub::report {

// What the report is made of: the block's settings and the file names of the
// chosen configuration (FGEOM(1), FGEOM(2)).
struct ReportInput {
  int64_t nkind = 0;
  int64_t ivent = 0;
  std::string_view furnace_file;     // FGEOM(1)
  std::string_view convection_file;  // FGEOM(2), with two sections
  std::span<const double> x;
};

// Lines of the report, in order. A variable that the block's layout does not
// hold gives no line.
std::vector<std::string> report_lines(const ReportInput& in, const eval::VarIndex& vars);

// One value of a value line: fixed-point in 14 columns with 5 decimals,
// asterisks when it does not fit.
std::string fixed_field(double value);

}  // namespace zub::report
