// Component maps between the host's stream components and the furnace
// program's component positions (KTI indices).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/reader_state.h"

namespace zub::config {

inline constexpr std::string_view kMapFeed = "FEED";      // the inlet map
inline constexpr std::string_view kMapEffluent = "EFFL";  // the outlet map
// With the 13-position outlet model, position p is table entry p + 125 (p = 1 to 5).
inline constexpr int64_t kOffset13 = 125;

// The pairs a map routine accepted: stream position and KTI index of each.
struct AcceptedPairs {
  std::array<int64_t, kOutMapDim> mappos{};
  std::array<int64_t, kOutMapDim> mapkti{};
  int64_t count = 0;
};

// Resolves the name pairs of one map keyword (host name, KTI name or index)
// against the stream list and the KTI table of the routine kind. Adds its
// errors to *nerr.
void zub_spyro_map(std::string_view cfgname, std::string_view kind,
                   const std::array<int64_t, 3>& ispyro, int64_t nspyro,
                   const std::vector<std::string>& names, int64_t npairs, AcceptedPairs& out,
                   std::span<const int64_t> stream, int64_t isupwarn, int64_t std_unit,
                   int64_t err_unit, int64_t* nerr);

// Build INMAP from the inlet pairs and check it.
void verify_inlet_map(CfgRecord& rec, ReaderState& st);
// Build OUTMAP from the outlet pairs and check it over positions 1 to NSPYCOMP.
void verify_outlet_map(CfgRecord& rec, ReaderState& st);

}  // namespace zub::config
