// The results summary of a solved furnace block, in engineering units: what a
// furnace engineer reads first (feed, temperatures, pressures, conversion,
// yields, tube metal, coking, duties).
#pragma once

#include <string>
#include <vector>

#include "furnace_host/host.h"
#include "units_display.h"

namespace furnace_cli {

struct SummaryItem {
  std::string key;    // for JSON: "coil_outlet_temp", "tube_2_max_tmt", ...
  std::string label;  // for the table
  double value = 0.0;
  std::string unit;
};

struct Yield {
  std::string component;
  double wet_wt_pct = 0.0;  // of the whole effluent, steam included
  double dry_wt_pct = 0.0;  // of the effluent without water
  double mass_rate = 0.0;   // in the summary's mass-flow unit
};

struct Summary {
  std::vector<SummaryItem> items;
  std::vector<Yield> yields;  // products above 0.01 wt% dry, largest first
  double wet_total_pct = 0.0;
  double dry_total_pct = 0.0;
  std::string mass_unit;
};

Summary summarise(furnace_host::Block& block, UnitSystem system);
std::string summary_text(const Summary& s);
std::string summary_json(const Summary& s);

class Run;
// The summary of the run's block at the furnace program's last calculation,
// with the coil's residence time when the program gives it.
Summary solved_summary(Run& run, UnitSystem units);

}  // namespace furnace_cli
