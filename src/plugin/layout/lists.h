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

// 1-based positions of the variables by their role (0 when the layout has no
// such variable), for the steps that read and write the variable vector.
struct StreamVars {
  int64_t mass = 0, moles = 0, temp = 0, pres = 0, enth = 0, mvol = 0, mw_dry = 0;
  std::vector<int64_t> comp;    // one per list entry
  std::vector<int64_t> wf_dry;  // one per list entry; 0 for water and in exchanger outlets
  int64_t water = 0;            // the water entry, 0 when water is not in the list
};

struct SectionVars {
  int k = 1;  // 1 radiant coil, 2 convection section
  int64_t steps = 0, fluxp = 0, htc = 0, fouling = 0, cokek = 0, cokingp = 0, profp = 0, profi = 0;
  int64_t cotloc = 0, fric = 0, coil_dp = 0, tl_dp = 0, tl_dp_param = 0, tl_mvol = 0, rwt = 0;
  int64_t bwt = 0, bwt_off = 0, bwt_mult = 0, heat_total = 0, heat_abs = 0, map_loss = 0;
  int64_t heat_loss = 0, heat_loss_off = 0, heat_loss_ratio = 0, cot = 0, severity = 0;
  std::vector<int64_t> coke;  // tubes 1 ... NT - 1, then the last coke thickness
  std::vector<int64_t> otemp, opres, maxtmt, flux, cokrate;
  StreamVars s;
  std::size_t in_len = 0;  // |IN_k|
};

struct VenturiVars {
  int64_t dp = 0, param = 0, ratio = 0, temp = 0, pres = 0, enth = 0, mvol = 0;
};

struct ExchangerVars {
  std::string eq_prefix;
  int64_t dp = 0, fric = 0, duty_steam = 0, duty = 0, map_loss = 0, heat_loss = 0;
  int64_t heat_loss_off = 0, heat_loss_param = 0, shell = 0, left = 0, right = 0, lmtd = 0;
  int64_t inside_u = 0, outside_u = 0, ua = 0, area = 0, u = 0, cokingp = 0, coke = 0;
  int64_t cokrate = 0;
  StreamVars out;
};

struct Roles {
  int64_t geom = 0, feed_type = 0, regressed = 0, severity_index = 0, venturi_flag = 0;
  int64_t passes = 0, coils = 0;
  std::vector<int64_t> status;       // NCOIL_STATUS ... (DPADIA_STATUS)
  std::vector<int64_t> feed_status;  // per feed
  std::vector<int64_t> rates;        // per feed
  int64_t total_hc = 0, steam = 0, steam_hc = 0;
  StreamVars inlet;
  std::vector<SectionVars> sec;  // index k - 1
  VenturiVars ven;
  std::vector<ExchangerVars> exch;
  std::vector<int64_t> imb;  // per inlet component, 0 where absent
  int64_t imb_total = 0;
  std::vector<std::vector<int64_t>> feed_wf;  // per feed, its composition variables
  std::vector<int64_t> sum_wf;                // per feed, 0 for one-component feeds
  std::vector<int64_t> in;                    // the furnace input set IN
};

struct Layout {
  Roles roles;
  std::vector<Variable> vars;
  std::vector<Equation> eqs;
  std::vector<int64_t> columns;  // 1-based variable numbers of the nonzeros, row by row

  // 1-based variable numbers of the first partners of the SPEC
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
