// Cracking severity from the coil inlet and outlet composition vectors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "block/export.h"

namespace zub::eval {

// Entries of the composition vectors (weight percent, furnace order).
inline constexpr int64_t kSevMethane = 2;
inline constexpr int64_t kSevEthylene = 4;
inline constexpr int64_t kSevEthane = 5;
inline constexpr int64_t kSevPropylene = 7;
inline constexpr int64_t kSevPropane = 8;
inline constexpr int64_t kSevNormalButane = 9;

inline constexpr double kMwMethane = 16.04303;
inline constexpr double kMwEthylene = 28.0538;
inline constexpr double kMwPropylene = 42.08127;

// An inlet entry at or below this cannot give a conversion.
inline constexpr double kMinInletPercent = 0.01;

// Failure statuses: the component whose conversion failed, 1 also for an
// invalid index; a ratio whose denominator is 0 (or whose value is no finite
// number) reports kSevStatusNoRatio.
inline constexpr int64_t kSevStatusEthane = 1;
inline constexpr int64_t kSevStatusPropane = 2;
inline constexpr int64_t kSevStatusButane = 3;
inline constexpr int64_t kSevStatusInvalidIndex = 1;
inline constexpr int64_t kSevStatusNoRatio = 4;

// Frame of the messages: 78 asterisks from column 2, borders in columns 2 and
// 79, text from column 10.
inline constexpr int kSevFrameColumn = 2;
inline constexpr int kSevFrameWidth = 78;
inline constexpr int kSevTextColumn = 10;

// The outcome of one severity calculation: the value, or the status and the
// text lines of the failure message.
struct Severity {
  std::optional<double> value;
  int64_t status = 0;
  std::vector<std::string> message;  // the text lines, without the frame
};
Severity severity(int64_t index, const double* in, const double* out);

// The framed message: the record's lines.
std::vector<std::string> severity_frame(const std::vector<std::string>& text);

}  // namespace zub::eval

extern "C" {
// Severity *index of the inlet and outlet vectors into *result. On failure the
// framed message goes to *std_unit and *msg_unit, *status receives the failure
// status and *result is left as it was; on success *status is not touched.
ZUB_EXPORT void ZUB_SPYROSEV(const int64_t* index, double* result, const double* in,
                             const double* out, const int64_t* std_unit, const int64_t* msg_unit,
                             int64_t* status);
}
