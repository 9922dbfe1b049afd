// The block's variable, equation and nonzero lists as one generator, and the
// closed formulas of their lengths. Both work on a Shape, the part of the
// furnace configuration record that decides the layout; the generator also
// needs the component and feed labels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "layout/constants.h"
#include "layout/layout.h"

namespace zub::layout {

struct Shape {
  int64_t ispysub = 3;
  bool regressed = false;   // regressed-yields flag positive
  int64_t coke_option = 0;  // IOPT(4)
  int64_t nkind = 0;
  std::array<int64_t, 2> ntubes{0, 0};
  int64_t ntles = 0;
  int64_t ivent = 0;  // after venturi_option
  int64_t icotopt = 0;
  int64_t nfeeds = 0;
  int64_t ncompin = 0;
  int64_t ncompout = 0;
  std::vector<int64_t> feed_counts;  // n_f of each feed

  bool s3() const { return ispysub > kSimpleRoutineMax; }
  // Tubes (passes) of section k (1 radiant, 2 convection) with outlet variables.
  int64_t ntr(int k) const { return s3() ? ntubes[k - 1] : 1; }
  int64_t nt(int k) const { return ntubes[k - 1]; }
  // Exchanger blocks: NTLES when positive, one for a negative NTLES; none
  // without a radiant section, whose effluent they would cool.
  int64_t ntl() const { return nkind < 1 ? 0 : (ntles > 0 ? ntles : (ntles < 0 ? 1 : 0)); }
  bool venturi() const { return ivent != 0; }
  bool standard_coke() const { return coke_option == 0; }
  bool prefixed_exchangers() const { return ntles > 1; }
};

Shape shape_of(const config::CfgRecord& rec);

// Labels of the components and feeds, and where water stands in the lists
// (0-based; -1 when it is not there).
struct Labels {
  std::vector<std::string> in;                       // NCOMPIN component labels
  std::vector<std::string> out;                      // NCOMPOUT component labels
  std::vector<std::string> feed;                     // NFEEDS feed labels
  std::vector<std::vector<std::string>> feed_comps;  // labels of each feed's components
  int64_t water_in = -1;
  int64_t water_out = -1;
};

struct Variable {
  std::string name;  // pieces joined by single blanks, before upper-casing
  int64_t unit_class;
  char spec;
  int64_t port;
};

struct Equation {
  std::string name;
  int64_t first;  // 0-based position of its first nonzero in Layout::columns
  int64_t count;
  int64_t kind;
};

struct Layout {
  std::vector<Variable> vars;
  std::vector<Equation> eqs;
  std::vector<int64_t> columns;  // 1-based variable numbers of the nonzeros, row by row

  // 1-based variable numbers of the first partners of the specification
  // groups; 0 when the group's variable does not exist.
  int64_t coil_outlet_temp = 0;
  int64_t outlet_pres = 0;  // PRES entry of the outlet-port stream
  std::array<int64_t, 3> tle_inside_u{0, 0, 0};
  int64_t ntl = 0;
};

Layout build_layout(const Shape& shape, const Labels& labels);

// NVAR, NEQ and NNZ by the closed formulas.
Sizes closed_sizes(const Shape& shape);

}  // namespace zub::layout
