#include "report/report.h"

#include <cmath>
#include <cstdio>

#include "block/record.h"
#include "eval/eval.h"
#include "report/constants.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::report {
namespace {

// The tuning parameters of one section, as the report names them, with the
// variable names of the radiant section and of the convection section.
struct TuningLine {
  const char* label;
  const char* radiant;
  const char* convection;
};
constexpr TuningLine kTuningLines[] = {
    {"Flux Profile Parameter", "FLUX_PROFILE_PARAM", "CONV_FLUXP_PARAM"},
    {"Heat Transfer Parameter", "HEAT_XFER_COEFF_PARAM", "CONV_HEAT_XFER_PARAM"},
    {"Fouling Coefficient", "FOULING_COEFF_PARAM", "CONV_FOULING_PARAM"},
    {"Friction Coefficient", "FRICTION_COEFF_PARAM", "CONV_FRIC_PARAM"},
    {"Coke Thermal Conductivity", "COKE_THERMAL_COND_PARAM", "CONV_COKE_K_PARAM"},
    {"Coking Rate Adjustment", "COKING_RATE_PARAM", "CONV_COKING_PARAM"},
};

// text placed at a 1-based column of line, the line first blank-extended to it;
// what stood from that column on is replaced (label fields end where the next
// field starts).
void place(std::string& line, int column, std::string_view text) {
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
  place(line, kValueColumn, fixed_field(value));
  place(line, kUnitColumn, unit);
  return line;
}

}  // namespace

std::string fixed_field(double value) {
  char buf[64];
  const int n = std::isfinite(value)
                    ? std::snprintf(buf, sizeof buf, "%*.*f", kValueWidth, kValueDecimals, value)
                    : kValueWidth + 1;
  if (n > kValueWidth) return std::string(kValueWidth, '*');
  return std::string(buf, static_cast<std::size_t>(n));
}

std::vector<std::string> report_lines(const ReportInput& in, const eval::VarIndex& vars) {
  std::vector<std::string> out;
  // The variable's value, when the block has it.
  auto value = [&](std::string_view name, double& v) {
    const int64_t k = vars.find(name);
    if (k < 1 || k > static_cast<int64_t>(in.x.size())) return false;
    v = in.x[static_cast<std::size_t>(k - 1)];
    return true;
  };
  auto value_of = [&](std::string_view label, std::string_view name, std::string_view unit = " ") {
    double v = 0.0;
    if (value(name, v)) out.push_back(value_line(label, v, unit));
  };

  out.emplace_back();
  out.push_back(heading("DEFINITION"));
  if (in.nkind >= kWithConvection) out.push_back(name_line("Convection Cracking:", in.convection_file));
  out.push_back(name_line("Configuration:", in.furnace_file));
  if (in.nkind < kWithConvection) {
    value_of("Number of Coils:", "NUMBER_OF_COILS");
  } else {
    value_of("Number of Passes:", "NUMBER_OF_PASSES");
    value_of("Coils/Pass:", "NUMBER_OF_COILS");
  }
  out.emplace_back();
  if (in.ivent != 0) {
    value_of("Venturi Ratio:", "VENTURI_RATIO");
    out.emplace_back();
  }

  out.push_back(heading("OPERATING CONDITIONS"));
  value_of("Furnace Feed", "TOTAL_HC_RATE");
  value_of("Steam/HC Ratio", "STEAM_HC_RATIO");
  if (in.nkind >= 1) {
    double index = 0.0;
    const bool ethane = value("SEVERITY_CALC_INDEX", index) && std::isfinite(index) &&
                        std::llround(index) == kEthaneConversionIndex;
    if (ethane) {
      value_of("Ethane Conversion", "SEVERITY_CONVERSION", "Pct");
    } else {
      value_of("Severity/Conversion", "SEVERITY_CONVERSION");
    }
    value_of("Coil Outlet Temp", "COIL_OUTLET_TEMP");
    // The coil's maximum tube-metal temperature is that of its outlet tube,
    // the last one of the radiant section.
    int64_t last_tube = 0;
    for (int64_t i = 1; vars.find("TUBE_" + std::to_string(i) + "_MAX_TMT") != 0; ++i) last_tube = i;
    if (last_tube > 0) value_of("Max TMT", "TUBE_" + std::to_string(last_tube) + "_MAX_TMT");
    value_of("Radiant Wall Temp", "RADIANT_WALL_TEMP");
    out.emplace_back();
    for (int64_t c = in.nkind; c >= 1; --c) {
      for (const auto& t : kTuningLines) value_of(t.label, c == 1 ? t.radiant : t.convection);
    }
  }
  out.emplace_back();
  out.push_back(heading("PROFILES"));
  out.emplace_back();
  return out;
}

}  // namespace zub::report

namespace zub::eval {

void report(const Context& ctx, const Request& req, int64_t&) {
  const int64_t iblk = req.iblk;
  const VarIndex vars(iblk, req.nvar);
  report::ReportInput in;
  in.nkind = ctx.nkind;
  in.ivent = block::slot(iblk, block::kSlotIvent);
  in.furnace_file = text::field(ctx.files.data(), kFileNameLen);
  if (ctx.nkind >= report::kWithConvection) {
    in.convection_file = text::field(ctx.files.data() + kFileNameLen, kFileNameLen);
  }
  if (req.x != nullptr && req.nvar > 0) in.x = {req.x, static_cast<std::size_t>(req.nvar)};
  text::write_lines(req.rpt_unit, report::report_lines(in, vars));
}

}  // namespace zub::eval
