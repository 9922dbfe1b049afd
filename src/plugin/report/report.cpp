/*
 * Produces the furnace report from the current variable vector. The entry point rebuilds the
 * block's model, checks that it fits the request, collects settings and file names, and has the
 * lines composed before any is written. Composing works on positions by role: a role without a
 * valid position drops its line, while headings and file names do not depend on the vector. The
 * input holds views into the caller's file names and variables, so it is used only within the
 * call.
 */
#include "report/report.h"

#include <cmath>
#include <cstdio>

#include "block/record.h"
#include "eval/eval.h"
#include "eval/model.h"
#include "report/constants.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::report {
namespace {

// The tuning parameters of one section, as the report names them.
struct TuningLine {
  // The pointer to member lets one table serve every section: the same label is paired with
  // whichever section is being printed.
  const char* label;
  int64_t layout::SectionVars::*role;
};
constexpr TuningLine kTuningLines[] = {
    {"Flux Profile Parameter", &layout::SectionVars::fluxp},
    {"Heat Transfer Parameter", &layout::SectionVars::htc},
    {"Fouling Coefficient", &layout::SectionVars::fouling},
    {"Friction Coefficient", &layout::SectionVars::fric},
    {"Coke Thermal Conductivity", &layout::SectionVars::cokek},
    {"Coking Rate Adjustment", &layout::SectionVars::cokingp},
};

// text placed at a 1-based column of line, the line first blank-extended to it;
// what stood from that column on is replaced (label fields end where the next
// field starts).
void place(std::string& line, int column, std::string_view text) {
  // Fields must be placed from left to right, since resize also cuts. A label at column 8 followed
  // by a value at column 32 keeps 24 characters, so "Coke Thermal Conductivity", with 25, loses
  // its last letter.
  const auto at = static_cast<std::size_t>(column - 1);
  line.resize(at, ' ');
  line += text;
}

std::string heading(std::string_view text) {
  std::string line;
  place(line, kHeadingColumn, text);
  return line;
}

std::string name_line(std::string_view label, std::string_view file) {
  std::string line;
  place(line, kLabelColumn, label);
  place(line, kValueColumn, text::pad(file.substr(0, kFileNameShown), kFileNameShown));
  return line;
}

std::string value_line(std::string_view label, double value, std::string_view unit = " ") {
  std::string line;
  place(line, kLabelColumn, label);
  // The field is 14 wide and fills columns 32 to 45, which leaves column 46 blank before the unit.
  place(line, kValueColumn, fixed_field(value));
  place(line, kUnitColumn, unit);
  return line;
}

}  // namespace

std::string fixed_field(double value) {
  char buf[64];
  // snprintf returns the length the full text needs, even if the buffer is too small, so huge
  // values are caught by the width test. 12345678.5 becomes "12345678.50000", exactly 14
  // characters; its negative needs 15 and turns into asterisks. Infinities and NaN are given a
  // length of 15 to take the same way.
  const int n = std::isfinite(value)
                    ? std::snprintf(buf, sizeof buf, "%*.*f", kValueWidth, kValueDecimals, value)
                    : kValueWidth + 1;
  if (n > kValueWidth) return std::string(kValueWidth, '*');
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string_view own_name(std::string_view path) {
  // Both separators count, so paths of either style are cut. A path ending in a separator gives an
  // empty name.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> report_lines(const ReportInput& in, const layout::Roles& vars) {
  std::vector<std::string> out;
  const std::string empty(1, ' ');
  // The value at a variable's position, when the block has it.
  auto value = [&](int64_t k, double& v) {
    if (k < 1 || k > static_cast<int64_t>(in.x.size())) return false;
    v = in.x[static_cast<std::size_t>(k - 1)];
    return true;
  };
  auto value_of = [&](std::string_view label, int64_t k, std::string_view unit = " ") {
    double v = 0.0;
    if (value(k, v)) out.push_back(value_line(label, v, unit));
  };

  out.push_back(empty);
  out.push_back(heading("DEFINITION"));
  if (in.nkind >= kWithConvection) {
    out.push_back(name_line("Convection Cracking:", own_name(in.convection_file)));
  }
  out.push_back(name_line("Configuration:", own_name(in.furnace_file)));
  if (in.nkind < kWithConvection) {
    value_of("Number of Coils:", vars.coils);
  } else {
    value_of("Number of Passes:", vars.passes);
    value_of("Coils/Pass:", vars.coils);
  }
  out.push_back(empty);
  if (in.ivent != 0) {
    value_of("Venturi Ratio:", vars.ven.ratio);
    out.push_back(empty);
  }

  out.push_back(heading("OPERATING CONDITIONS"));
  value_of("Furnace Feed", vars.total_hc);
  value_of("Steam/HC Ratio", vars.steam_hc);
  if (in.nkind >= 1 && !vars.sec.empty()) {
    const layout::SectionVars& radiant = vars.sec[0];
    double index = 0.0;
    // The index is stored as a real number, so it is rounded before comparing: 0.9999 counts as 1.
    // The finite test must come before llround, whose result is unspecified for NaN and infinity.
    const bool ethane = value(vars.severity_index, index) && std::isfinite(index) &&
                        std::llround(index) == kEthaneConversionIndex;
    if (ethane) {
      value_of("Ethane Conversion", radiant.severity, "Pct");
    } else {
      value_of("Severity/Conversion", radiant.severity);
    }
    value_of("Coil Outlet Temp", radiant.cot);
    // The coil's maximum tube-metal temperature is that of its outlet tube,
    // the last one of the radiant section.
    if (!radiant.maxtmt.empty()) value_of("Max TMT", radiant.maxtmt.back());
    value_of("Radiant Wall Temp", radiant.rwt);
    out.push_back(empty);
    // Runs from the last section down to the radiant one, so with nkind = 2 sec[1] is printed
    // before sec[0]. The minimum keeps the index inside sec when it holds fewer sections than
    // nkind.
    for (int64_t c = std::min<int64_t>(in.nkind, static_cast<int64_t>(vars.sec.size())); c >= 1;
         --c) {
      const layout::SectionVars& s = vars.sec[static_cast<std::size_t>(c - 1)];
      for (const auto& t : kTuningLines) value_of(t.label, s.*t.role);
    }
  }
  out.push_back(empty);
  out.push_back(heading("PROFILES"));
  out.push_back(empty);
  return out;
}

}  // namespace zub::report

namespace zub::eval {

void report(const Context& ctx, const Request& req, int64_t& ierr) {
  const int64_t iblk = req.iblk;
  const auto model = build_model(iblk);
  // The positions in the model only fit a vector of the same size, so a mismatch counts one error
  // and writes nothing.
  if (!model || model->nvar != req.nvar) {
    ++ierr;
    return;
  }
  report::ReportInput in;
  in.nkind = ctx.nkind;
  in.ivent = model->b.ivent;
  // The file names lie one after the other in fixed fields of kFileNameLen characters, the second
  // one kFileNameLen further on.
  in.furnace_file = text::trim(text::field(ctx.files.data(), kFileNameLen));
  if (ctx.nkind >= report::kWithConvection) {
    in.convection_file = text::trim(text::field(ctx.files.data() + kFileNameLen, kFileNameLen));
  }
  // With no vector x stays empty, and all variable lines drop out.
  if (req.x != nullptr && req.nvar > 0) in.x = {req.x, static_cast<std::size_t>(req.nvar)};
  text::write_lines(req.rpt_unit, report::report_lines(in, model->v));
}

}  // namespace zub::eval
