#include "eval/severity.h"

#include <cmath>
#include <string_view>

#include "text/fields.h"
#include "text/records.h"

namespace zub::eval {
namespace {

constexpr std::string_view kErrorLine = "Error return from subroutine ZUB_SPYROSEV";

// Entry e (1-based) of a vector.
double at(const double* v, int64_t e) { return v[e - 1]; }

Severity failure(int64_t status, std::string detail) {
  Severity s;
  s.status = status;
  s.message = {std::string(kErrorLine), std::move(detail)};
  return s;
}

// Conversion of the entry: 1 - out(e) / in(e), in percent when percent is set.
Severity conversion(const double* in, const double* out, int64_t entry, std::string_view name,
                    int64_t status, bool percent) {
  const double inlet = at(in, entry);
  if (!(inlet > kMinInletPercent)) {
    return failure(status, "No " + std::string(name) + " in INLET stream ");
  }
  const double fraction = 1.0 - at(out, entry) / inlet;
  Severity s;
  s.value = percent ? 100.0 * fraction : fraction;
  return s;
}

// out(num) / out(den) x factor. A zero denominator, or a value that is no
// finite number, gives no ratio: it is reported as a failure, so that no
// infinity or NaN reaches the residuals.
Severity ratio(const double* out, int64_t num, int64_t den, std::string_view den_name,
               double factor) {
  const double d = at(out, den);
  if (d != 0.0) {
    const double value = at(out, num) / d * factor;
    if (std::isfinite(value)) {
      Severity s;
      s.value = value;
      return s;
    }
  }
  return failure(kSevStatusNoRatio, "No " + std::string(den_name) + " in OUTLET stream ");
}

}  // namespace

Severity severity(int64_t index, const double* in, const double* out) {
  // Molar ratios: weight ratio x MW(denominator's component) / MW(numerator's).
  switch (index) {
    case 1:
    case 11:
      return conversion(in, out, kSevEthane, "ETHANE", kSevStatusEthane, index == 1);
    case 2:
    case 12:
      return conversion(in, out, kSevPropane, "PROPANE", kSevStatusPropane, index == 2);
    case 3:
    case 13:
      return conversion(in, out, kSevNormalButane, "NBUTANE", kSevStatusButane, index == 3);
    case 4:
      return ratio(out, kSevEthylene, kSevPropylene, "PROPYLENE", 1.0);
    case 14:
      return ratio(out, kSevPropylene, kSevEthylene, "ETHYLENE", 1.0);
    case 5:
      return ratio(out, kSevMethane, kSevPropylene, "PROPYLENE", 1.0);
    case 15:
      return ratio(out, kSevPropylene, kSevMethane, "METHANE", 1.0);
    case 6:
      return ratio(out, kSevMethane, kSevPropylene, "PROPYLENE", kMwPropylene / kMwMethane);
    case 16:
      return ratio(out, kSevPropylene, kSevMethane, "METHANE", kMwMethane / kMwPropylene);
    case 7:
      return ratio(out, kSevEthylene, kSevPropylene, "PROPYLENE", kMwPropylene / kMwEthylene);
    case 17:
      return ratio(out, kSevPropylene, kSevEthylene, "ETHYLENE", kMwEthylene / kMwPropylene);
    default:
      return failure(kSevStatusInvalidIndex,
                     "Invalid Severity Calculation Index - " + text::int_field(index, 4));
  }
}

// An empty line; 78 asterisks from column 2; the text lines between borders
// in columns 2 and 79, text from column 10, an empty framed line between two
// text lines; the closing asterisks.
std::vector<std::string> severity_frame(const std::vector<std::string>& text) {
  const std::string indent(static_cast<std::size_t>(kSevFrameColumn - 1), ' ');
  const std::string stars = indent + std::string(static_cast<std::size_t>(kSevFrameWidth), '*');
  const auto inner = static_cast<std::size_t>(kSevFrameWidth - 2);
  const std::string lead(static_cast<std::size_t>(kSevTextColumn - kSevFrameColumn - 1), ' ');
  auto framed = [&](std::string_view t) { return indent + "*" + text::pad(t, inner) + "*"; };
  std::vector<std::string> lines{"", stars};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) lines.push_back(framed(""));
    lines.push_back(framed(lead + text[i]));
  }
  lines.push_back(stars);
  return lines;
}

}  // namespace zub::eval

extern "C" ZUB_EXPORT void ZUB_SPYROSEV(const int64_t* index, double* result, const double* in,
                                        const double* out, const int64_t* std_unit,
                                        const int64_t* msg_unit, int64_t* status) {
  try {
    if (index == nullptr || in == nullptr || out == nullptr) {
      if (status != nullptr) *status = zub::eval::kSevStatusInvalidIndex;
      return;
    }
    const zub::eval::Severity s = zub::eval::severity(*index, in, out);
    if (s.value) {
      if (result != nullptr) *result = *s.value;
      return;
    }
    if (status != nullptr) *status = s.status;
    const auto lines = zub::eval::severity_frame(s.message);
    if (std_unit != nullptr) zub::text::write_lines(*std_unit, lines);
    if (msg_unit != nullptr) zub::text::write_lines(*msg_unit, lines);
  } catch (...) {
    if (status != nullptr) *status = zub::eval::kSevStatusInvalidIndex;
  }
}
