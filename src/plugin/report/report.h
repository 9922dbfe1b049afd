// The furnace report: the block's definition and operating point, read from
// the variable vector as it stands, on the host's report unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/lists.h"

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

// Lines of the report, in order, every one starting with a blank (an empty
// line is that blank alone). vars gives the variables' positions by role; a
// variable that the block's layout does not hold gives no line.
std::vector<std::string> report_lines(const ReportInput& in, const layout::Roles& vars);

// The part of a file name that a name line shows: the file's own name, its
// directories left out.
std::string_view own_name(std::string_view path);

// One value of a value line: fixed-point in 14 columns with 5 decimals,
// asterisks when it does not fit.
std::string fixed_field(double value);

}  // namespace zub::report
