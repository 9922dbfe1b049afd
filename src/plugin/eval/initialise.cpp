// Initialisation of a furnace block: SPEC values and defaults into the
// variable vector, one furnace calculation per section at that point, and the
// estimates of the output variables from its results, so that the residuals
// start close to zero. Writes the block's error file, which the furnace
// routines receive as their message unit.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "block/record.h"
#include "eval/eval.h"
#include "eval/init_constants.h"
#include "eval/severity.h"
#include "eval/var_index.h"
#include "furnace/constants.h"
#include "furnace/packing.h"
#include "furnace/state.h"
#include "furnace_program.h"
#include "host_api.h"
#include "layout/layout.h"
#include "layout/section_names.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::eval {
namespace {

using namespace init;
using block::chars;
using block::doubles;
using block::ints;
using block::slot;

bool unset(double v) { return std::fabs(v) < kUnset; }

// TW(k, q) of the boiler-water table, exchanger k fastest.
double ZUB_TLEWATER_AT(int64_t k, int64_t q) { return ZUB_TLEWATER[(q - 1) * 3 + (k - 1)]; }

// Furnace arrays of the initialisation, process-wide and separate from those
// of the residual evaluation.
struct InitArrays {
  std::array<double, FP_SPYIN0_LEN> spyin0{};
  std::vector<double> spyin, spydel, spyout, spyjac;
  std::array<double, FP_TLXIN0_LEN> tlxin0{};
  std::array<double, FP_TLXIN_LEN> tlxin{};
  std::array<double, FP_TLXOUT_LEN> tlxout{};
  std::vector<double> usrwk1, usrwk2;
};
InitArrays& init_arrays() {
  static InitArrays arrays;
  return arrays;
}

using layout::SectionNames;
constexpr const SectionNames& kRadiant = layout::kRadiantNames;
constexpr const SectionNames& kConvection = layout::kConvectionNames;

constexpr const char* kStatusNames[] = {"NCOIL_STATUS", "FLUXP_STATUS", "HCOE_STATUS",
                                        "FRIC_STATUS",  "FOULC_STATUS", "PARCO_STATUS",
                                        "COKE_STATUS",  "DPADIA_STATUS"};
constexpr const char* kTlePrefix[] = {"PRI_", "SEC_", "TER_"};

// Positions (1-based, 0 when absent) of a stream block's entries.
struct Stream {
  int64_t mass = 0, moles = 0, temp = 0, pres = 0, enth = 0, mvol = 0, mw_dry = 0;
  std::vector<int64_t> comp, wf_dry;  // wf_dry 0 for water and in exchanger outlets
};

// SPYIN and SPYOUT positions of one routine kind (1-based).
struct Positions {
  int64_t spyin_len = 0, spyout_len = 0;
  int64_t comp = 0, hc = 0, ratio = 0, pres = 0, temp = 0, wall = 0, steps = 0, fluxp = 0, htc = 0,
          fouling = 0, cokek = 0, coking = 0, friction = 0, coke_base = 0, tle_in = 0;
  int64_t out_cot = 0, out_heat = 0, out_ntubes = 0, out_ttemp = 0, out_pres = 0, out_coking = 0,
          out_tmt = 0, out_flux = 0, out_tl_dp = 0, out_coil_dp = 0, out_tle = 0;
};

bool positions_of(int64_t kind, bool with_tles, Positions& p) {
  p.spyin_len = fp_spyin_len(kind, with_tles ? 1 : 0);
  p.spyout_len = fp_spyout_len(kind, with_tles ? 1 : 0);
  if (kind == 1 || kind == 2) {
    p.comp = FP_K12_IN_COMP;
    p.hc = FP_K12_IN_HC_FLOW;
    p.ratio = FP_K12_IN_STEAM_RATIO;
    p.pres = FP_K12_IN_PRES;
    p.temp = FP_K12_IN_TEMP;
    p.wall = FP_K12_IN_WALL_TEMP;
    p.steps = FP_K12_IN_STEPS;
    p.fluxp = FP_K12_IN_FLUXP;
    p.htc = FP_K12_IN_HTC;
    p.fouling = FP_K12_IN_FOULING;
    p.cokek = FP_K12_IN_COKE_K;
    p.coking = FP_K12_IN_COKING;
    p.friction = FP_K12_IN_FRICTION;
    p.coke_base = FP_K12_IN_COKE_BASE;
    p.out_cot = FP_K12_OUT_COT;
    p.out_heat = FP_K12_OUT_HEAT;
    p.out_ttemp = FP_K12_OUT_TUBE_TEMP_BASE;
    p.out_tmt = FP_K12_OUT_TMT_BASE;
    p.out_coking = FP_K12_OUT_COKING_BASE;
    p.out_tl_dp = FP_K12_OUT_TL_DP;
    p.out_coil_dp = FP_K12_OUT_COIL_DP;
    return true;
  }
  if (kind == 3 || kind == 4) {
    p.comp = FP_K34_IN_COMP;
    p.hc = FP_K34_IN_HC_FLOW;
    p.ratio = FP_K34_IN_STEAM_RATIO;
    p.pres = FP_K34_IN_PRES;
    p.temp = FP_K34_IN_TEMP;
    p.wall = FP_K34_IN_WALL_TEMP;
    p.steps = FP_K34_IN_STEPS;
    p.fluxp = FP_K34_IN_FLUXP;
    p.htc = FP_K34_IN_HTC;
    p.fouling = FP_K34_IN_FOULING;
    p.cokek = FP_K34_IN_COKE_K;
    p.coking = FP_K34_IN_COKING;
    p.friction = FP_K34_IN_FRICTION;
    p.coke_base = FP_K34_IN_COKE_BASE;
  } else if (kind == 5 || kind == 6) {
    const bool six = kind == 6;
    p.comp = FP_K56_IN_COMP;
    p.pres = FP_K56_IN_PRES;
    p.wall = FP_K56_IN_WALL_TEMP;
    p.hc = six ? FP_K6_IN_HC_FLOW : FP_K5_IN_HC_FLOW;
    p.ratio = six ? FP_K6_IN_STEAM_RATIO : FP_K5_IN_STEAM_RATIO;
    p.temp = six ? FP_K6_IN_TEMP : FP_K5_IN_TEMP;
    p.steps = six ? FP_K6_IN_STEPS : FP_K5_IN_STEPS;
    p.fluxp = six ? FP_K6_IN_FLUXP : FP_K5_IN_FLUXP;
    p.htc = six ? FP_K6_IN_HTC : FP_K5_IN_HTC;
    p.fouling = six ? FP_K6_IN_FOULING : FP_K5_IN_FOULING;
    p.cokek = six ? FP_K6_IN_COKE_K : FP_K5_IN_COKE_K;
    p.coking = six ? FP_K6_IN_COKING : FP_K5_IN_COKING;
    p.friction = six ? FP_K6_IN_FRICTION : FP_K5_IN_FRICTION;
    p.coke_base = six ? FP_K6_IN_COKE_BASE : FP_K5_IN_COKE_BASE;
    p.tle_in = six ? FP_K6_IN_TLE_BASE : FP_K5_IN_TLE_BASE;
    p.out_tle = six ? FP_K6_OUT_TLE_BASE : FP_K5_OUT_TLE_BASE;
  } else {
    return false;
  }
  const int64_t off = fp_out_offset(kind);
  p.out_cot = FP_K34_OUT_COT + off;
  p.out_heat = FP_K34_OUT_HEAT + off;
  p.out_ntubes = FP_K34_OUT_NTUBES + off;
  p.out_ttemp = FP_K34_OUT_TUBE_TEMP_BASE + off;
  p.out_pres = FP_K34_OUT_PRES_BASE + off;
  p.out_coking = FP_K34_OUT_COKING_BASE + off;
  p.out_tmt = FP_K34_OUT_TMT_BASE + off;
  p.out_flux = FP_K34_OUT_FLUX_BASE + off;
  return true;
}

class Initialiser {
 public:
  Initialiser(const Initialisation& init, int64_t& ierr)
      : m_in(init), m_ierr(ierr), m_vars(init.iblk, init.nvar) {}
  void run();

 private:
  // Record contents.
  void read_record();
  // The variable at a 1-based position; a scratch value for position 0.
  double& X(int64_t k) {
    if (k < 1 || k > m_in.nvar) {
      m_scratch = 0.0;
      return m_scratch;
    }
    return m_in.x[k - 1];
  }
  int64_t pos(const std::string& name) const { return m_vars.find(name); }
  double& V(const std::string& name) { return X(pos(name)); }
  void set_if_unset(int64_t k, double v) {
    if (k > 0 && unset(X(k))) X(k) = v;
  }
  Stream stream(const std::string& prefix, bool inlet_list, bool dry_entries) const;

  // Host units from furnace units and back.
  double uc(int e) const { return m_uconv[static_cast<std::size_t>(e - 1)]; }
  double temp_to_furnace(double t) const { return t * uc(kUcTempScale) + uc(kUcTempOffset); }
  double temp_to_host(double t) const { return (t - uc(kUcTempOffset)) / uc(kUcTempScale); }
  double pres_to_furnace(double p) const { return p * uc(kUcPresScale) + uc(kUcPresOffset); }
  double pres_to_host(double p) const { return (p - uc(kUcPresOffset)) / uc(kUcPresScale); }
  double fm() const { return m_uconvus[kUsMolarToMass - 1]; }
  double fh() const { return m_uconvus[kUsEnthalpyFlow - 1]; }

  void open_error_file();
  void close_error_file();
  void list_x(std::string_view title);
  void list_array(std::string_view name, const std::vector<double>& v, int64_t n);
  bool debug(std::initializer_list<int64_t> values) const {
    return std::find(values.begin(), values.end(), m_idebug) != values.end();
  }

  bool inlet_stream();
  void feeds();
  bool section(int64_t c);
  void exchangers_after_sections();
  void exchanger_estimates(int64_t j, const Stream& in, const double* out, bool called);
  void heat_loss(int64_t loss, int64_t offset, int64_t ratio, double base);
  void thermo(const Stream& s, int64_t phase, double t, double p, double& h, double& v);

  const Initialisation& m_in;
  int64_t& m_ierr;
  VarIndex m_vars;
  double m_scratch = 0.0;
  int64_t m_unit = 0;  // the error file's unit
  int64_t m_defout = 0;

  std::vector<int64_t> m_ispyro, m_iopt, m_ntubes, m_incomp, m_inmap, m_outcomp, m_outmap,
      m_feedptr, m_feedcomp, m_feedbasis, m_ispecvar;
  std::vector<double> m_uconv, m_uconvus, m_mwin, m_mwout;
  double* m_specval = nullptr;
  int64_t m_nkind = 0, m_ntles = 0, m_ivent = 0, m_icotopt = 0, m_nfeeds = 0, m_ncompin = 0,
          m_ncompout = 0, m_iwater = 0, m_iphase = 0, m_idebug = 0, m_nspec = 0;
  int64_t m_kind = 0, m_nspyro = 0;
  bool m_in_routine_tles = false;
  int64_t m_water_in = -1, m_water_out = -1;  // 0-based positions in the lists
  Positions m_pos;
  bool m_known_kind = false;
  Stream m_inlet;
  double m_inlet_sum = 0.0;  // S of the inlet composition
  double m_h = 0.0;          // hydrocarbon fraction of the inlet
  double m_a = 0.0;          // hydrocarbon fraction of the current section inlet
  int64_t m_iconf = 1;
  std::array<char, kMaxKinds * kFileNameLen> m_files{};
  std::array<char, kSpyPathLen> m_spypath{};
};

template <class T>
std::vector<T> copy_of(std::span<T> s) {
  return {s.begin(), s.end()};
}

void Initialiser::read_record() {
  const int64_t b = m_in.iblk;
  m_nkind = std::clamp<int64_t>(slot(b, block::kSlotNkind), 0, kMaxKinds);
  m_ispyro = copy_of(ints(slot(b, block::kSlotIspyro), FP_ISPYRO_LEN));
  m_ispyro.resize(FP_ISPYRO_LEN, 0);
  m_iopt = copy_of(ints(slot(b, block::kSlotIopt), kIoptLen));
  m_iopt.resize(kIoptLen, 0);
  m_ntubes = copy_of(ints(slot(b, block::kSlotNtubes), m_nkind));
  m_ntubes.resize(kMaxKinds, 0);
  m_ntles = slot(b, block::kSlotNtles);
  m_ivent = slot(b, block::kSlotIvent);
  m_icotopt = slot(b, block::kSlotIcotopt);
  m_nfeeds = std::max<int64_t>(slot(b, block::kSlotNfeeds), 0);
  m_ncompin = std::max<int64_t>(slot(b, block::kSlotNcompin), 0);
  m_ncompout = std::max<int64_t>(slot(b, block::kSlotNcompout), 0);
  m_incomp = copy_of(ints(slot(b, block::kSlotIncomp), m_ncompin));
  m_inmap = copy_of(ints(slot(b, block::kSlotInmap), m_ncompin));
  m_outcomp = copy_of(ints(slot(b, block::kSlotOutcomp), m_ncompout));
  m_outmap = copy_of(ints(slot(b, block::kSlotOutmap), furnace::kWideVectorLen));
  m_feedptr = copy_of(ints(slot(b, block::kSlotFeedptr), m_nfeeds + 1));
  const int64_t nfc = m_feedptr.empty() ? 0 : m_feedptr.back() - 1;
  m_feedcomp = copy_of(ints(slot(b, block::kSlotFeedcomp), std::max<int64_t>(nfc, 0)));
  m_feedbasis = copy_of(ints(slot(b, block::kSlotFeedbasis), m_nfeeds));
  m_mwin = copy_of(doubles(slot(b, block::kSlotMwin), m_ncompin));
  m_mwout = copy_of(doubles(slot(b, block::kSlotMwout), m_ncompout));
  m_uconv = copy_of(doubles(slot(b, block::kSlotUconv), kUconvLen));
  m_uconv.resize(kUconvLen, 1.0);
  m_uconvus = copy_of(doubles(slot(b, block::kSlotUconvus), kUconvusLen));
  m_uconvus.resize(kUconvusLen, 1.0);
  m_iwater = slot(b, block::kSlotIwater);
  m_iphase = slot(b, block::kSlotIphase);
  m_idebug = slot(b, block::kSlotIdebug);
  m_nspec = std::max<int64_t>(slot(b, block::kSlotNspec), 0);
  m_ispecvar = copy_of(ints(slot(b, block::kSlotIspecvar), m_nspec));
  auto sv = doubles(slot(b, block::kSlotSpecval), m_nspec);
  m_specval = sv.empty() ? nullptr : sv.data();
  if (m_specval == nullptr) m_nspec = 0;
  m_kind = m_ispyro[0];
  m_nspyro = m_ispyro[1];
  m_files = m_in.files;
  m_spypath = m_in.spypath;
  m_iconf = m_in.iconfig;
  for (int64_t i = 0; i < m_ncompin; ++i) {
    if (m_incomp[static_cast<std::size_t>(i)] == m_iwater) {
      m_water_in = i;
      break;
    }
  }
  for (int64_t i = 0; i < m_ncompout; ++i) {
    if (m_outcomp[static_cast<std::size_t>(i)] == m_iwater) {
      m_water_out = i;
      break;
    }
  }
}

// A stream block: MASS, MOLES, TEMP, PRES, ENTH, MVOL, the component entries,
// then (except in exchanger outlets) the dry weight fractions of the non-water
// components and the dry molecular weight.
Stream Initialiser::stream(const std::string& prefix, bool inlet_list, bool dry_entries) const {
  Stream s;
  s.mass = pos(prefix + "_MASS");
  if (s.mass == 0) return s;
  s.moles = s.mass + 1;
  s.temp = s.mass + 2;
  s.pres = s.mass + 3;
  s.enth = s.mass + 4;
  s.mvol = s.mass + 5;
  const int64_t n = inlet_list ? m_ncompin : m_ncompout;
  const int64_t water = inlet_list ? m_water_in : m_water_out;
  int64_t next = s.mass + 6;
  for (int64_t i = 0; i < n; ++i) s.comp.push_back(next++);
  s.wf_dry.assign(static_cast<std::size_t>(n), 0);
  if (dry_entries) {
    for (int64_t i = 0; i < n; ++i) {
      if (i != water) s.wf_dry[static_cast<std::size_t>(i)] = next++;
    }
    s.mw_dry = next;
  }
  return s;
}

void Initialiser::open_error_file() {
  TEQLUN("G", &m_unit, 1);
  int64_t status = 0;
  TEQ_OPEN(&m_unit, "", m_in.blkname.data(), "ERR", "STATUS=NEW", &status, 0, kBlockNameLen, 3, 10);
  if (status != 0) ++m_ierr;
  const std::string_view name(m_in.blkname.data(), m_in.blkname.size());
  text::write_line(m_unit, " KTI errors and warnings for " + std::string(text::rtrim(name)));
}

void Initialiser::close_error_file() {
  int64_t status = 0;
  TEQ_CLOSE(&m_unit, "STATUS=KEEP", &status, 11);
  TEQLUN("F", &m_unit, 1);
}

// A title line, then "X(i) = value" per variable, then an empty record.
void Initialiser::list_x(std::string_view title) {
  std::vector<std::string> lines{std::string(" ") + std::string(title)};
  for (int64_t i = 1; i <= m_in.nvar; ++i) {
    lines.push_back(" X(" + text::int_field(i, 3) + ") = " + text::exp_field(X(i), 14, 7));
  }
  lines.emplace_back();
  text::write_lines(m_defout, lines);
}

void Initialiser::list_array(std::string_view name, const std::vector<double>& v, int64_t n) {
  std::vector<std::string> lines;
  for (int64_t i = 1; i <= n && i <= static_cast<int64_t>(v.size()); ++i) {
    lines.push_back(text::free_format(
        {std::string(name) + "(" + std::to_string(i) + ") =", v[static_cast<std::size_t>(i - 1)]}));
  }
  text::write_lines(m_defout, lines);
}

void Initialiser::thermo(const Stream& s, int64_t phase, double t, double p, double& h, double& v) {
  const auto n = static_cast<int64_t>(s.comp.size());
  std::vector<double> x(s.comp.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = X(s.comp[i]);
  const auto& numbers = n == m_ncompin && &s == &m_inlet ? m_incomp : m_outcomp;
  int64_t status = 0;
  double hh = 0.0, vv = 0.0;
  TEQ_THERMO(&n, numbers.data(), x.data(), &t, &p, &phase, &hh, &vv, &status);
  if (status == 0) {
    h = hh;
    v = vv;
  }
}

// Step 9: the inlet stream's totals and dry fractions.
bool Initialiser::inlet_stream() {
  m_inlet = stream("INLET", true, true);
  double s = 0.0;
  for (int64_t k : m_inlet.comp) s += X(k);
  m_inlet_sum = s;
  const double moles = X(m_inlet.moles);
  if (moles <= 0.0 || unset(s)) {
    ++m_ierr;
    text::write_line(m_defout, text::free_format({"Inlet Offset: ", pos("STEAM_HC_RATIO")}));
    text::write_line(m_defout, text::free_format({moles}));
    text::write_line(m_defout, text::free_format({s}));
    const std::string warning = "WARNING (zub_spyroini): no feed stream -- aborting";
    text::write_line(m_defout, warning);
    text::write_line(m_in.err_unit, warning);
    return false;
  }
  // h = 1 - x_w / S
  const double xw = m_water_in >= 0 ? X(m_inlet.comp[static_cast<std::size_t>(m_water_in)]) : 0.0;
  m_h = 1.0 - xw / s;
  // M = sum x_k MW_k / sum x_k over the non-water components
  double sx = 0.0, sxm = 0.0;
  for (int64_t i = 0; i < m_ncompin; ++i) {
    if (i == m_water_in) continue;
    const double x = X(m_inlet.comp[static_cast<std::size_t>(i)]);
    sx += x;
    sxm += x * m_mwin[static_cast<std::size_t>(i)];
  }
  const double mw = sx > 0.0 ? sxm / sx : 0.0;
  const int64_t total = pos("TOTAL_HC_RATE");
  // TOTAL_HC_RATE = INLET_MOLES f_m h M
  set_if_unset(total, moles * fm() * m_h * mw);
  const double mw_water = m_water_in >= 0 ? m_mwin[static_cast<std::size_t>(m_water_in)] : 0.0;
  // STEAM_RATE = MW_w f_m INLET_MOLES (1 - h)
  V("STEAM_RATE") = mw_water * fm() * moles * (1.0 - m_h);
  V("INLET_MASS") = X(total) + V("STEAM_RATE");
  V("STEAM_HC_RATIO") = X(total) != 0.0 ? V("STEAM_RATE") / X(total) : 0.0;
  X(m_inlet.mw_dry) = mw;
  // INLET_Ck_WF_DRY = (x_k / sum x) MW_k / M
  for (int64_t i = 0; i < m_ncompin; ++i) {
    if (i == m_water_in) continue;
    const auto u = static_cast<std::size_t>(i);
    X(m_inlet.wf_dry[u]) = (sx > 0.0 && mw > 0.0) ? X(m_inlet.comp[u]) / sx * m_mwin[u] / mw : 0.0;
  }
  return true;
}

// Step 10: feed rates and compositions, and the dry fractions from the feeds.
void Initialiser::feeds() {
  const int64_t total = pos("TOTAL_HC_RATE");
  if (m_nfeeds < 1) {
    // Without feeds the water feed imbalance is the block's last variable.
    X(m_in.nvar) = 0.0;
    return;
  }
  // FEED_f_STATUS and FEED_f_RATE stand right before TOTAL_HC_RATE.
  const int64_t status0 = total - 2 * m_nfeeds;
  const int64_t rate0 = total - m_nfeeds;
  double r = 0.0;
  for (int64_t f = 0; f < m_nfeeds; ++f) {
    set_if_unset(status0 + f, kDefaultFeedStatus);
    if (unset(X(rate0 + f))) X(rate0 + f) = 0.0;
    r += X(rate0 + f);
  }
  const double t = X(total);
  if (r > 0.0) {
    for (int64_t f = 0; f < m_nfeeds; ++f) X(rate0 + f) = X(rate0 + f) / r * t;
  }
  // The composition variables of the feeds with two or more components follow
  // FEED_IMB_TOTAL, feed after feed, each ended by its sum.
  int64_t next = pos("FEED_IMB_TOTAL") + 1;
  double left = t;
  std::vector<std::vector<double>> share(static_cast<std::size_t>(m_nfeeds));
  for (int64_t f = 0; f < m_nfeeds; ++f) {
    const auto fu = static_cast<std::size_t>(f);
    const int64_t first = m_feedptr[fu], end = m_feedptr[fu + 1];
    const int64_t n = std::max<int64_t>(end - first, 0);
    std::vector<int64_t> comps;  // 0-based inlet positions
    for (int64_t j = first; j < end; ++j) {
      comps.push_back(m_feedcomp[static_cast<std::size_t>(j - 1)] - 1);
    }
    double a = 0.0;
    for (int64_t i : comps) {
      if (i != m_water_in && i >= 0 && i < m_ncompin)
        a += X(m_inlet.wf_dry[static_cast<std::size_t>(i)]);
    }
    if (r <= 0.0) {
      X(rate0 + f) = std::min(a * t, left);
      left -= X(rate0 + f);
    }
    if (n < 2) {
      share[fu].assign(comps.size(), 1.0);
      continue;
    }
    const int64_t v0 = next;
    next += n + 1;
    double w = 0.0;
    for (int64_t j = 0; j < n; ++j) {
      if (!unset(X(v0 + j))) w += X(v0 + j);
    }
    if (w > 0.0) {
      for (int64_t j = 0; j < n; ++j) {
        if (!unset(X(v0 + j))) X(v0 + j) /= w;
      }
    } else if (a > kMinFeedShare) {
      for (int64_t j = 0; j < n; ++j) {
        const int64_t i = comps[static_cast<std::size_t>(j)];
        if (i != m_water_in && i >= 0 && i < m_ncompin) {
          X(v0 + j) = X(m_inlet.wf_dry[static_cast<std::size_t>(i)]) / a;
        }
      }
    } else {
      for (int64_t j = 0; j < n; ++j) X(v0 + j) = 1.0 / static_cast<double>(n);
    }
    X(v0 + n) = 1.0;
    for (int64_t j = 0; j < n; ++j) share[fu].push_back(X(v0 + j));
  }
  // INLET_Ck_WF_DRY = sum over feeds of the feed's share of k x FEED_f_RATE / TOTAL_HC_RATE
  for (int64_t i = 0; i < m_ncompin; ++i) {
    if (i != m_water_in) X(m_inlet.wf_dry[static_cast<std::size_t>(i)]) = 0.0;
  }
  for (int64_t f = 0; f < m_nfeeds; ++f) {
    const auto fu = static_cast<std::size_t>(f);
    for (int64_t j = m_feedptr[fu]; j < m_feedptr[fu + 1]; ++j) {
      const int64_t i = m_feedcomp[static_cast<std::size_t>(j - 1)] - 1;
      if (i == m_water_in || i < 0 || i >= m_ncompin || t == 0.0) continue;
      X(m_inlet.wf_dry[static_cast<std::size_t>(i)]) +=
          share[fu][static_cast<std::size_t>(j - m_feedptr[fu])] * X(rate0 + f) / t;
    }
  }
}

void Initialiser::heat_loss(int64_t loss, int64_t offset, int64_t ratio, double base) {
  if (unset(X(loss))) {
    if (unset(X(ratio))) {
      X(ratio) = 0.0;
      if (unset(X(offset))) X(offset) = 0.0;
    } else if (unset(X(offset))) {
      X(offset) = 0.0;
    }
    // L = O + R B
    X(loss) = X(offset) + X(ratio) * base;
  } else if (unset(X(ratio))) {
    if (unset(X(offset))) X(offset) = 0.0;
    // R = (L - O) / B
    X(ratio) = base != 0.0 ? (X(loss) - X(offset)) / base : 0.0;
  } else if (unset(X(offset))) {
    // O = L - R B
    X(offset) = X(loss) - X(ratio) * base;
  }
}

// Step 11 for section c: SPYIN at the current point, the furnace call, and the
// estimates of the section's outputs. False when initialisation must stop.
bool Initialiser::section(int64_t c) {
  const SectionNames& nm = c == 1 ? kRadiant : kConvection;
  const auto cu = static_cast<std::size_t>(c - 1);
  const int64_t nt = m_ntubes[cu];
  const bool s3 = m_kind > 2;
  const int64_t ntr = s3 ? nt : 1;
  const std::string tube = std::string(nm.tube) + "_";
  // The section inlet: the block inlet for the first section processed, else
  // the outlet of the section before (COIL_INLET, the convection outlet).
  const bool first = c == m_nkind;
  const Stream in = first ? m_inlet : stream("COIL_INLET", false, true);
  double t_in = X(in.temp), p_in = X(in.pres);
  const double coils = std::max(V(nm.coils), 1.0);
  auto& arr = init_arrays();

  // 11.1 venturi before the section that carries it.
  if ((m_ivent > 0 && c == m_nkind) || (m_ivent < 0 && c == m_nkind - 1)) {
    const std::string q = m_nkind == 1 ? "COIL_INLET" : "VENTURI_OUTLET";
    V("VENTURI_FLAG") = std::abs(m_ivent) == 1 ? 1.0 : 0.0;
    const int64_t qp = pos(q + "_PRES"), ratio = pos("VENTURI_RATIO"), dp = pos("VENTURI_DP");
    if (unset(X(qp))) {
      X(qp) = !unset(X(ratio)) ? p_in * X(ratio) : (!unset(X(dp)) ? p_in - X(dp) : p_in);
    }
    X(ratio) = p_in != 0.0 ? X(qp) / p_in : 0.0;
    X(dp) = p_in - X(qp);
    set_if_unset(pos(q + "_TEMP"), t_in);
    V(q + "_ENTH") = X(m_inlet.enth);
    if (X(ratio) != 0.0) set_if_unset(pos(q + "_MVOL"), X(m_inlet.mvol) / X(ratio));
    // VENTURI_PARAM = (P_in or VENTURI_DP) / INLET_MASS / INLET_MOLES / INLET_MVOL / 1e5
    const double den = V("INLET_MASS") * X(m_inlet.moles) * X(m_inlet.mvol) * kVenturiScale;
    V("VENTURI_PARAM") = den != 0.0 ? (std::abs(m_ivent) == 1 ? p_in : X(dp)) / den : 0.0;
    t_in = V(q + "_TEMP");
    p_in = X(qp);
  }

  // 11.3 section defaults.
  set_if_unset(pos(nm.rwt), kDefaultWallTemp);
  set_if_unset(pos(nm.steps), kDefaultSteps);
  set_if_unset(pos(nm.fluxp), kDefaultFluxProfile);
  for (const char* n : {nm.htc, nm.fouling, nm.cokek, nm.cokingp, nm.fric}) {
    set_if_unset(pos(n), kDefaultMultiplier);
  }
  if (pos(nm.cotloc) != 0 && unset(V(nm.cotloc))) V(nm.cotloc) = 0.0;
  const int64_t last_coke = (c == 1 && m_nkind == 1)
                                ? pos("COKE_THICKNESS")
                                : pos(tube + std::to_string(nt) + "_COKE_THICKNESS");
  if (unset(X(last_coke))) X(last_coke) = 0.0;

  // 11.4 coke profile.
  std::vector<double> coke(static_cast<std::size_t>(std::max<int64_t>(nt, 0)), X(last_coke));
  if (m_iopt[kIoptCokeProfile - 1] == 0) {
    set_if_unset(pos(nm.profp), kDefaultCokeProfileParam);
    if (nt > 0) set_if_unset(pos(nm.profi), 1.0 / static_cast<double>(nt));
    const double P = V(nm.profp), I = V(nm.profi);
    for (int64_t k = 1; k <= nt - 1; ++k) {
      // t_k = (|P|^((k-1)/(n-1) - 1) (1 - I) (k-1)/(n-1) + I) T
      const double r = static_cast<double>(k - 1) / static_cast<double>(nt - 1);
      const double tk = (std::pow(std::fabs(P), r - 1.0) * (1.0 - I) * r + I) * X(last_coke);
      V(tube + std::to_string(k) + "_COKE_THICKNESS") = tk;
      coke[static_cast<std::size_t>(k - 1)] = tk;
    }
  } else {
    for (int64_t k = 1; k <= nt - 1; ++k) {
      const int64_t v = pos(tube + std::to_string(k) + "_COKE_THICKNESS");
      set_if_unset(v, X(last_coke));
      coke[static_cast<std::size_t>(k - 1)] = X(v);
    }
  }

  std::vector<double>& spyin = arr.spyin;
  std::vector<double>& spyout = arr.spyout;
  spyin.assign(static_cast<std::size_t>(std::max<int64_t>(m_pos.spyin_len, 1)), 0.0);
  spyout.assign(static_cast<std::size_t>(std::max<int64_t>(m_pos.spyout_len, 1)), 0.0);
  arr.spydel.assign(spyin.size(), 0.0);
  arr.spyjac.assign(m_kind >= 5 ? spyin.size() * spyout.size() : 1, 0.0);
  arr.usrwk1.assign(FP_SPYOUT_LEN_K12, 0.0);
  arr.usrwk2.assign(FP_SPYOUT_LEN_K12, 0.0);
  auto in_at = [&](int64_t k) -> double& { return spyin[static_cast<std::size_t>(k - 1)]; };
  auto out_at = [&](int64_t k) -> double {
    return k >= 1 && k <= static_cast<int64_t>(spyout.size())
               ? spyout[static_cast<std::size_t>(k - 1)]
               : 0.0;
  };

  if (m_known_kind) {
    // 11.2 the block inlet's dry fractions into the component vector.
    std::vector<double> fdwf;
    for (int64_t i = 0; i < m_ncompin; ++i) {
      if (i != m_water_in) fdwf.push_back(X(m_inlet.wf_dry[static_cast<std::size_t>(i)]));
    }
    furnace::FeedComposition feed{fdwf, m_incomp, m_inmap, m_iwater};
    furnace::pack_composition(m_nspyro, spyin, m_pos.comp, {}, -1, feed);

    // 11.5 exchangers that the coil routine computes.
    if (m_in_routine_tles && c == 1) {
      for (int64_t k = 1; k <= FP_MAX_TLES; ++k) {
        const int64_t b = m_pos.tle_in + FP_K56_TLE_IN_LEN * (k - 1);
        if (k > m_ntles) {
          in_at(b + FP_K56_TLE_IN_PRESENT) = 0.0;
          continue;
        }
        const std::string px = m_ntles > 1 ? kTlePrefix[k - 1] : "";
        set_if_unset(pos(px + "TLE_SHELL_TEMP"), kDefaultShellTemp);
        for (const char* n : {"TLE_INSIDE_U_PARAM", "TLE_OUTSIDE_U_PARAM", "TLE_FRICTION_COEFF",
                              "TLE_COKING_RATE_PARAM"}) {
          set_if_unset(pos(px + n), kDefaultMultiplier);
        }
        set_if_unset(pos(px + "TLE_COKE_THICKNESS"), kDefaultTleCoke);
        in_at(b + FP_K56_TLE_IN_PRESENT) = 1.0;
        in_at(b + FP_K56_TLE_IN_WATER_TEMP) = ZUB_TLEWATER_AT(k, 1);
        in_at(b + FP_K56_TLE_IN_WATER_PRES) = ZUB_TLEWATER_AT(k, 2);
        in_at(b + FP_K56_TLE_IN_WATER_FLOW) = ZUB_TLEWATER_AT(k, 3) * uc(kUcMass);
        for (int64_t z = 1; z <= std::min<int64_t>(m_iopt[kIoptTleCoke - 1], FP_MAX_TLE_ZONES);
             ++z) {
          in_at(b + FP_K56_TLE_IN_COKE_BASE + z) = V(px + "TLE_COKE_THICKNESS") * uc(kUcLength);
        }
        in_at(b + FP_K56_TLE_IN_U_INSIDE) = V(px + "TLE_INSIDE_U_PARAM");
        in_at(b + FP_K56_TLE_IN_U_OUTSIDE) = V(px + "TLE_OUTSIDE_U_PARAM");
        in_at(b + FP_K56_TLE_IN_COKING) = 1.0;
        in_at(b + FP_K56_TLE_IN_FRICTION) = V(px + "TLE_FRICTION_COEFF");
      }
    }

    // 11.6 inlet conditions, tuning parameters, coke and the section header.
    in_at(m_pos.hc) = uc(kUcMass) * V("TOTAL_HC_RATE") / coils;
    in_at(m_pos.ratio) = V("STEAM_HC_RATIO");
    in_at(m_pos.pres) = pres_to_furnace(p_in);
    in_at(m_pos.temp) = temp_to_furnace(t_in);
    in_at(m_pos.wall) = temp_to_furnace(V(nm.rwt));
    in_at(m_pos.steps) = V(nm.steps);
    in_at(m_pos.fluxp) = V(nm.fluxp);
    in_at(m_pos.htc) = V(nm.htc);
    in_at(m_pos.fouling) = V(nm.fouling);
    in_at(m_pos.cokek) = V(nm.cokek);
    // The coking-rate parameter acts once, on the computed rates below, as in the
    // residuals: the furnace's own multiplier stays 1.
    in_at(m_pos.coking) = 1.0;
    in_at(m_pos.friction) = V(nm.fric);
    for (int64_t k = 1; k <= nt && k <= FP_MAX_TUBES; ++k) {
      in_at(m_pos.coke_base + k) = coke[static_cast<std::size_t>(k - 1)] * uc(kUcLength);
    }
    m_iconf = std::llround(V("GEOMETRY_INDEX"));
    const double runcode = static_cast<double>(nt) * V(nm.steps) + kRunCodeOffset;
    if (m_kind <= 2) {
      in_at(FP_K12_IN_SELECT) = FP_USRRAD_COIL;
      in_at(FP_K12_IN_UNIT) = static_cast<double>(m_unit);
      in_at(FP_K12_IN_RUNCODE) = runcode;
      in_at(FP_K12_IN_GEOMETRY) = X(2);
    } else if (m_kind <= 4) {
      arr.spyin0 = {static_cast<double>(m_unit), runcode, X(1)};
    } else {
      // The message unit of these kinds is the first header entry; the second
      // tells the routine which component order and array lengths SPYIN has
      // (read as kind 5 unless it holds 6), the third that no derivatives are
      // wanted at this point.
      in_at(FP_K56_IN_UNIT) = static_cast<double>(m_unit);
      in_at(FP_K56_IN_KIND) = static_cast<double>(m_kind);
      in_at(FP_K56_IN_NO_JAC) = 1.0;
      in_at(FP_K56_IN_MODEL) = kSpyro7Model;
      in_at(FP_K56_IN_TOL) = kSpyro7Tolerance;
    }
  }

  // 11.7 listings before the call.
  char* fgeom = m_files.data() + cu * kFileNameLen;
  const std::string fname(text::field(fgeom, kFileNameLen));
  if (debug({kDebugSection, kDebugCalls, kDebugFull})) {
    if (m_kind <= 2) {
      text::write_line(m_defout, " Checking USRSPY for " + text::int_field(m_iconf, 3));
    } else {
      text::write_line(m_defout, "");
      text::write_line(m_defout, " FGEOM(" + std::to_string(c) + ") = " + fname);
    }
    list_array(" SPYIN", spyin, static_cast<int64_t>(spyin.size()));
    text::write_line(m_defout, "");
  }
  if (debug({kDebugSection, kDebugX, kDebugFull}) && m_kind >= 3)
    list_x("X-vector prior to USRSPY call");

  // 11.8 the call.
  int32_t iret = 0;
  if (m_known_kind) {
    furnace::SectionCall call;
    call.kind = m_kind;
    call.section = c;
    call.routine_computes_exchangers = m_in_routine_tles;
    call.forget_handle_after_call = m_in_routine_tles && c == 1;
    call.fgeom = fgeom;
    call.spypath = m_spypath.data();
    int64_t igeom = m_iconf;
    call.igeom = &igeom;
    call.ispyro = m_ispyro.data();
    call.spyin0 = arr.spyin0.data();
    call.spyin = spyin.data();
    call.spydel = arr.spydel.data();
    call.spyout = spyout.data();
    call.spyjac = arr.spyjac.data();
    call.usrwk1 = arr.usrwk1.data();
    call.usrwk2 = arr.usrwk2.data();
    call.tlxin0 = arr.tlxin0.data();
    call.tlxin = arr.tlxin.data();
    call.tlxout = arr.tlxout.data();
    auto& dispatch = furnace::bridge_state().initialisation;
    const auto outcome = dispatch.coil(call, iret);
    if (call.forget_handle_after_call) {
      dispatch.forget(furnace::Dispatch::routine_name(m_kind, c, m_in_routine_tles));
    }
    if (outcome == furnace::Outcome::kNotFound) {
      ++m_ierr;
      text::MessageBox box;
      box.empty()
          .line(text::kErrorHeader)
          .empty()
          .line("  USRKTI Library not found while initializing " +
                std::string(m_in.blkname.data(), m_in.blkname.size()))
          .empty()
          .line(text::kBottomFrame)
          .empty()
          .empty();
      box.write_twice(m_defout, m_unit);
      iret = furnace::kIretFailed;
    }
    // 11.9 the data file's tube count.
    if (m_kind >= 3 && outcome == furnace::Outcome::kCalled) {
      const int64_t count = std::llround(out_at(m_pos.out_ntubes));
      if (count != nt) {
        ++m_ierr;
        text::MessageBox box;
        box.empty()
            .line(text::kErrorHeader)
            .empty()
            .line("  Number of tubes declared (" + text::int_field(nt, 2) + ") is not consistent ")
            .line("  with \"" + std::string(text::rtrim(fname)) + "\" furnace data file (" +
                  text::int_field(count, 2) + ").")
            .empty()
            .line("  (Zero tubes means that call to SPRYO subroutine failed)")
            .empty()
            .line(text::kBottomFrame)
            .empty()
            .empty();
        box.write_twice(m_defout, m_unit);
      }
    }
  } else {
    iret = furnace::kIretFailed;
  }
  if (debug({kDebugSection, kDebugCalls, kDebugFull})) {
    list_array(" SPYOUT", spyout, static_cast<int64_t>(spyout.size()));
  }
  // 11.11 return code.
  if (m_known_kind && iret < 0) {
    const std::string line = text::free_format({"USRSPY failure -- CODE = ", int64_t{iret}});
    text::write_line(m_defout, line);
    text::write_line(m_unit, line);
    ++m_ierr;
  } else if (iret > 0) {
    text::write_line(m_unit, text::free_format({"USRSPY warning -- CODE = ", int64_t{iret}}));
  }
  if (m_ierr != 0) return false;

  // 11.13 estimates from SPYOUT.
  const Stream out = stream(nm.stream, false, true);
  const double total = V("TOTAL_HC_RATE"), steam = V("STEAM_RATE");
  // EFFL_Ck_WF_DRY = sum over positions j with OUTMAP(j) = k of yield(j) / 100
  std::vector<double> wf(static_cast<std::size_t>(m_ncompout), 0.0);
  const int64_t ncomp_out =
      m_nspyro == furnace::kNspyroWide ? furnace::kWideVectorLen : furnace::kVectorLen;
  for (int64_t j = 1; j <= ncomp_out && j <= static_cast<int64_t>(m_outmap.size()); ++j) {
    const int64_t k = m_outmap[static_cast<std::size_t>(j - 1)];
    if (k >= 1 && k <= m_ncompout && k - 1 != m_water_out) {
      wf[static_cast<std::size_t>(k - 1)] += out_at(FP_OUT_YIELDS + j - 1) / 100.0;
    }
  }
  double inv = 0.0;
  for (int64_t k = 0; k < m_ncompout; ++k) {
    if (k == m_water_out) continue;
    X(out.wf_dry[static_cast<std::size_t>(k)]) = wf[static_cast<std::size_t>(k)];
    const double mwk = m_mwout[static_cast<std::size_t>(k)];
    if (mwk > 0.0) inv += wf[static_cast<std::size_t>(k)] / mwk;
  }
  // EFFL_MOLE_WT_DRY = 1 / sum (WF_k / MW_k)
  const double mw_dry = inv > 0.0 ? 1.0 / inv : 0.0;
  X(out.mw_dry) = mw_dry;
  X(out.mass) = total + steam;
  const double moles_in = X(in.moles);
  const double a = first ? m_h : m_a;
  // EFFL_MOLES = (1 - a) MOLES_in + TOTAL_HC_RATE / EFFL_MOLE_WT_DRY / f_m
  X(out.moles) = (1.0 - a) * moles_in + (mw_dry > 0.0 ? total / mw_dry / fm() : 0.0);
  double xw = 0.0;
  if (m_water_out >= 0 && X(out.moles) != 0.0 && m_inlet_sum != 0.0) {
    // water EFFL_C = (S - a) MOLES_in / S / EFFL_MOLES
    xw = (m_inlet_sum - a) * moles_in / m_inlet_sum / X(out.moles);
    X(out.comp[static_cast<std::size_t>(m_water_out)]) = xw;
  }
  for (int64_t k = 0; k < m_ncompout; ++k) {
    if (k == m_water_out) continue;
    const double mwk = m_mwout[static_cast<std::size_t>(k)];
    // EFFL_Ck = EFFL_MOLE_WT_DRY (1 - x_w) WF_k / MW_k
    X(out.comp[static_cast<std::size_t>(k)]) =
        mwk > 0.0 ? mw_dry * (1.0 - xw) * wf[static_cast<std::size_t>(k)] / mwk : 0.0;
  }
  m_a = 1.0 - xw;

  // Tube outlet temperatures, numbered with the last NTR tube numbers.
  const int64_t ttemp_first = m_kind <= 2 ? 1 : 1;
  double t_last = t_in;
  for (int64_t i = 1; i <= ntr; ++i) {
    const int64_t tube_no = nt - ntr + i;
    const double t = temp_to_host(out_at(m_pos.out_ttemp + (m_kind <= 2 ? ttemp_first : i)));
    V(tube + std::to_string(tube_no) + "_OUTLET_TEMP") = t;
    t_last = t;
  }
  // The effluent leaves at the last tube's outlet temperature.
  X(out.temp) = t_last;
  const double duty = uc(kUcDuty);
  V(nm.heat_abs) = duty != 0.0 ? out_at(m_pos.out_heat) / duty * coils : 0.0;
  if (c == 1 && m_icotopt == 2) {
    V(nm.cot) = temp_to_host(out_at(m_pos.out_cot));
  } else {
    // COIL_OUTLET_TEMP = T_last + (EFFL_TEMP - T_last) COT_LOCATION_PARAM
    V(nm.cot) = t_last + (X(out.temp) - t_last) * V(nm.cotloc);
  }
  // Pressures.
  int64_t coil_out_pres = 0;
  for (int64_t i = 1; i <= ntr; ++i) {
    std::string name = tube + std::to_string(i) + "_OUTLET_PRES";
    if (c == 1 && m_nkind == 1 && i == ntr) name = "COIL_OUTLET_PRES";
    const int64_t v = pos(name);
    if (m_kind <= 2) {
      X(v) = p_in - out_at(m_pos.out_coil_dp) / uc(kUcPresScale);
    } else {
      X(v) = pres_to_host(out_at(m_pos.out_pres + i));
    }
    coil_out_pres = v;
  }
  V(nm.coil_dp) = p_in - X(coil_out_pres);
  if (m_kind <= 2) V(nm.tl_dp) = out_at(m_pos.out_tl_dp) / uc(kUcPresScale);
  X(out.pres) = p_in - V(nm.coil_dp) - V(nm.tl_dp);
  // Per-tube maxima and coking rates.
  for (int64_t i = 1; i <= nt; ++i) {
    const std::string t = tube + std::to_string(i);
    const int64_t at = m_kind <= 2 ? 1 : i;
    if (m_kind <= 2 && i != nt) continue;
    V(t + "_MAX_TMT") = temp_to_host(out_at(m_pos.out_tmt + at));
    if (s3 && uc(kUcFlux) != 0.0) V(t + "_FLUX") = out_at(m_pos.out_flux + at) / uc(kUcFlux);
    if (uc(kUcCokingRate) != 0.0) {
      V(t + "_COKING_RATE") = out_at(m_pos.out_coking + at) * V(nm.cokingp) / uc(kUcCokingRate);
    }
  }
  // Severity.
  if (m_known_kind) {
    const auto sev = severity(std::llround(V("SEVERITY_CALC_INDEX")), spyin.data() + m_pos.comp - 1,
                              spyout.data());
    if (sev.value) V(nm.severity) = *sev.value;
  }
  // Effluent enthalpy and molar volume.
  const int64_t phase = m_iphase == kPhaseVapour ? kPhaseVapour : kPhaseLiquid;
  thermo(out, phase, X(out.temp), X(out.pres), X(out.enth), X(out.mvol));
  // COIL_MAPPING_LOSS = (EFFL_ENTH EFFL_MOLES - INLET_MOLES INLET_ENTH) f_h - COIL_HEAT_ABSORBED
  V(nm.map_loss) = (X(out.enth) * X(out.moles) - moles_in * X(in.enth)) * fh() - V(nm.heat_abs);
  heat_loss(pos(nm.heat_loss), pos(nm.heat_loss_off), pos(nm.heat_loss_ratio), V(nm.heat_abs));
  V(nm.heat_total) = V(nm.heat_abs) + V(nm.heat_loss);
  // Bridgewall: BRIDGEWALL_TEMP + OFFSET = MULT x RADIANT_WALL_TEMP.
  set_if_unset(pos(nm.bwt_mult), 1.0);
  const double rwt = V(nm.rwt), mult = V(nm.bwt_mult);
  if (unset(V(nm.bwt)) && unset(V(nm.bwt_off))) {
    V(nm.bwt) = kDefaultBridgewallTemp;
    V(nm.bwt_off) = rwt - kDefaultBridgewallTemp;
  } else if (unset(V(nm.bwt))) {
    V(nm.bwt) = mult * rwt - V(nm.bwt_off);
  } else if (unset(V(nm.bwt_off))) {
    V(nm.bwt_off) = mult * rwt - V(nm.bwt);
  }
  // Transfer line.
  double h_tl = 0.0, v_tl = X(out.mvol);
  thermo(out, phase, X(out.temp), X(coil_out_pres), h_tl, v_tl);
  V(nm.tl_mvol) = v_tl;
  // TRANSFER_LINE_DP_PARAM = DP / (MASS / coils) / (MOLES / coils) / ((MVOL_tl + MVOL) / 2) / 1e5
  const double den = (X(out.mass) / coils) * (X(out.moles) / coils) * ((v_tl + X(out.mvol)) * 0.5) *
                     kTransferLineScale;
  V(nm.tl_dp_param) = den != 0.0 ? V(nm.tl_dp) / den : 0.0;

  // In-routine exchangers: estimates from their results in SPYOUT.
  if (m_in_routine_tles && c == 1) {
    Stream s = out;
    for (int64_t j = 1; j <= std::min<int64_t>(m_ntles, FP_MAX_TLES); ++j) {
      std::array<double, FP_K56_TLE_OUT_LEN> r{};
      for (int64_t e = 1; e <= FP_K56_TLE_OUT_LEN; ++e) {
        r[static_cast<std::size_t>(e - 1)] =
            out_at(m_pos.out_tle + FP_K56_TLE_OUT_LEN * (j - 1) + e);
      }
      exchanger_estimates(j, s, r.data(), true);
      s = stream((m_ntles > 1 ? std::string(kTlePrefix[j - 1]) : std::string()) + "TLE_OUTLET",
                 false, false);
    }
  }
  return true;
}

// Step 12.4: one exchanger's estimates from its results (TLXOUT numbering).
void Initialiser::exchanger_estimates(int64_t j, const Stream& in, const double* r, bool) {
  const std::string px = m_ntles > 1 ? kTlePrefix[j - 1] : "";
  const Stream out = stream(px + "TLE_OUTLET", false, false);
  auto res = [&](int e) { return r[e - 1]; };
  const double coils = std::max(V("NUMBER_OF_COILS"), 1.0);
  X(out.temp) = temp_to_host(res(FP_TLE_OUT_TEMP));
  V(px + "TLE_DP") = res(FP_TLE_OUT_DP) / uc(kUcPresScale);
  X(out.pres) = X(in.pres) - V(px + "TLE_DP");
  X(out.mass) = V("TOTAL_HC_RATE") + V("STEAM_RATE");
  X(out.moles) = X(in.moles);
  for (std::size_t i = 0; i < out.comp.size() && i < in.comp.size(); ++i)
    X(out.comp[i]) = X(in.comp[i]);
  if (m_iphase == kPhaseVapour || m_iphase == kPhaseLiquid) {
    thermo(out, m_iphase, X(out.temp), X(out.pres), X(out.enth), X(out.mvol));
  }
  const std::string t = px + "TLE_";
  V(t + "DUTY") = res(FP_TLE_OUT_DUTY) / uc(kUcDuty) * coils;
  // TLE_MAPPING_LOSS = MOLES f_h (H_s - H_out) - TLE_DUTY
  V(t + "MAPPING_LOSS") = X(out.moles) * fh() * (X(in.enth) - X(out.enth)) - V(t + "DUTY");
  heat_loss(pos(t + "HEAT_LOSS"), pos(t + "HEAT_LOSS_OFFSET"), pos(t + "HEAT_LOSS_PARAM"),
            V(t + "DUTY"));
  V(t + "DUTY_STEAM") = V(t + "DUTY") - V(t + "HEAT_LOSS");
  // TLE_COKING_RATE: the mean of the zones' rates, times the tuning parameter.
  const int64_t n = std::min<int64_t>(m_iopt[kIoptTleCoke - 1], FP_MAX_TLE_ZONES);
  double sum = 0.0;
  for (int64_t z = 1; z <= n; ++z) sum += res(FP_TLE_OUT_COKING_BASE + static_cast<int>(z));
  V(t + "COKING_RATE") =
      n > 0 ? sum * V(t + "COKING_RATE_PARAM") / uc(kUcCokingRate) / static_cast<double>(n) : 0.0;
  V(t + "LEFT_APPR_TEMP") = X(in.temp) - V(t + "SHELL_TEMP");
  V(t + "RIGHT_APPR_TEMP") = X(out.temp) - V(t + "SHELL_TEMP");
  const double l = V(t + "LEFT_APPR_TEMP"), rr = V(t + "RIGHT_APPR_TEMP");
  V(t + "LMTD") = TEQ_LMTD(&l, &rr);
  V(t + "UA") = V(t + "LMTD") != 0.0 ? V(t + "DUTY_STEAM") / V(t + "LMTD") : 0.0;
  set_if_unset(pos(t + "U"), kDefaultTleU);
  V(t + "AREA") = V(t + "U") != 0.0 ? V(t + "UA") / V(t + "U") : 0.0;
}

// Step 12: exchangers in series after the sections (kinds 1 to 4).
void Initialiser::exchangers_after_sections() {
  if (m_in_routine_tles || m_ntles == 0 || m_kind > 4 || m_nkind < 1) return;
  const int64_t n = m_ntles > 0 ? std::min<int64_t>(m_ntles, FP_MAX_TLES) : 1;
  Stream s = m_ntles < 0 ? m_inlet : stream("EFFL", false, true);
  auto& arr = init_arrays();
  const double coils = std::max(V("NUMBER_OF_COILS"), 1.0);
  for (int64_t j = 1; j <= n; ++j) {
    const std::string px = m_ntles > 1 ? kTlePrefix[j - 1] : "";
    const std::string t = px + "TLE_";
    set_if_unset(pos(t + "SHELL_TEMP"), kDefaultShellTemp);
    set_if_unset(pos(t + "INSIDE_U_PARAM"), kDefaultMultiplier);
    set_if_unset(pos(t + "OUTSIDE_U_PARAM"), kDefaultMultiplier);
    if (m_kind >= 3) set_if_unset(pos(t + "FRICTION_COEFF"), kDefaultMultiplier);
    set_if_unset(pos(t + "COKING_RATE_PARAM"), kDefaultMultiplier);
    set_if_unset(pos(t + "COKE_THICKNESS"), kDefaultTleCoke);
    bool called = false;
    if (m_kind == 3 || m_kind == 4) {
      arr.tlxin.fill(0.0);
      // The effluent of section 1 (its yields) through the component packing.
      std::vector<double> src(arr.spyout.begin(), arr.spyout.end());
      furnace::FeedComposition none{};
      furnace::pack_composition(m_nspyro, arr.tlxin, FP_TLX_IN_COMP, src, 0, none);
      arr.tlxin[FP_TLX_IN_HC_FLOW - 1] = uc(kUcMass) * V("TOTAL_HC_RATE") / coils;
      arr.tlxin[FP_TLX_IN_STEAM_RATIO - 1] = V("STEAM_HC_RATIO");
      arr.tlxin[FP_TLX_IN_TEMP - 1] = temp_to_furnace(X(s.temp));
      arr.tlxin[FP_TLX_IN_PRES - 1] = pres_to_furnace(X(s.pres));
      arr.tlxin[FP_TLX_IN_SHELL_TEMP - 1] = temp_to_furnace(V(t + "SHELL_TEMP"));
      arr.tlxin[FP_TLX_IN_U_INSIDE - 1] = V(t + "INSIDE_U_PARAM");
      arr.tlxin[FP_TLX_IN_U_OUTSIDE - 1] = V(t + "OUTSIDE_U_PARAM");
      arr.tlxin[FP_TLX_IN_FRICTION - 1] = V(t + "FRICTION_COEFF");
      arr.tlxin[FP_TLX_IN_COKING - 1] = V(t + "COKING_RATE_PARAM");
      for (int64_t z = 1; z <= std::min<int64_t>(m_iopt[kIoptTleCoke - 1], FP_MAX_TLE_ZONES); ++z) {
        arr.tlxin[static_cast<std::size_t>(FP_TLX_IN_COKE_BASE + z - 1)] =
            V(t + "COKE_THICKNESS") * uc(kUcLength);
      }
      arr.tlxin0 = {static_cast<double>(m_unit), static_cast<double>(j), 0.0};
      if (m_kind == 3) {
        if (debug({kDebugCalls, kDebugFull})) {
          text::write_line(
              m_defout, " ES: fgeom = " + std::string(text::field(m_files.data(), kFileNameLen)));
          text::write_line(m_defout, text::free_format({"TLE ", j}));
        }
        furnace::SectionCall call;
        call.kind = m_kind;
        call.fgeom = m_files.data();
        call.spypath = m_spypath.data();
        call.tlxin0 = arr.tlxin0.data();
        call.tlxin = arr.tlxin.data();
        call.tlxout = arr.tlxout.data();
        int32_t iret = 0;
        furnace::bridge_state().initialisation.exchanger(call, iret);
        called = true;
        if (debug({kDebugCalls, kDebugFull})) {
          text::write_line(m_defout, text::free_format({"USRTES: IRET = ", int64_t{iret}}));
        }
        if (iret < 0) {
          const auto line = text::free_format({"USRTES failure -- return CODE = ", int64_t{iret}});
          text::write_line(m_defout, line);
          text::write_line(m_unit, line);
          ++m_ierr;
        } else if (iret > 0) {
          const auto line = text::free_format({"USRTES warning -- return CODE = ", int64_t{iret}});
          text::write_line(m_defout, line);
          text::write_line(m_unit, line);
        }
      }
    }
    exchanger_estimates(j, s, arr.tlxout.data(), called);
    s = stream(px + "TLE_OUTLET", false, false);
  }
}

void Initialiser::run() {
  m_defout = TEQ_DEFOUT();
  read_record();
  // 1. the exchangers computed by the coil routine.
  m_in_routine_tles = m_ntles >= 1 && (m_kind == 5 || m_kind == 6);
  // 2. the error file.
  open_error_file();
  // 3. entry listing.
  if (debug({kDebugX, kDebugFull})) {
    for (int64_t f = m_nkind; f >= 1; --f) {
      text::write_line(m_defout, " FGEOM(" + std::to_string(f) + ") = " +
                                     std::string(text::field(
                                         m_files.data() + (f - 1) * kFileNameLen, kFileNameLen)));
    }
    list_x("X-vector passed to ZUB_SPYROINI");
  }
  // 5. SPEC values: a value already in the vector wins and is stored.
  for (int64_t i = 0; i < m_nspec; ++i) {
    const int64_t k = m_ispecvar[static_cast<std::size_t>(i)];
    if (k <= 0 || k > m_in.nvar) continue;
    if (unset(X(k))) {
      X(k) = m_specval[i];
    } else {
      m_specval[i] = X(k);
    }
  }
  if (debug({kDebugX, kDebugFull})) list_x("X-vector after .CFG input");
  // 7. position tables.
  m_known_kind = positions_of(m_kind, m_in_routine_tles, m_pos);
  if (!m_known_kind) ++m_ierr;
  // 8. leading variables.
  set_if_unset(pos("GEOMETRY_INDEX"), static_cast<double>(m_iconf));
  set_if_unset(pos("FEED_TYPE"), kDefaultFeedType);
  set_if_unset(pos("REGRESSED_YIELDS"), kDefaultRegressedYields);
  set_if_unset(pos("NUMBER_OF_COILS"), kDefaultCoils);
  set_if_unset(pos("NUMBER_OF_PASSES"), kDefaultCoils);
  set_if_unset(pos("SEVERITY_CALC_INDEX"), kDefaultSeverityIndex);
  for (const char* n : kStatusNames) {
    if (pos(n) != 0 && unset(V(n))) V(n) = 0.0;
  }
  // 9. inlet stream.
  if (!inlet_stream()) {
    close_error_file();
    return;
  }
  // 10. feeds.
  feeds();
  // 11. sections, the convection section first.
  for (int64_t c = m_nkind; c >= 1; --c) {
    if (!section(c)) {
      close_error_file();
      return;
    }
  }
  // 12. exchangers after the sections.
  exchangers_after_sections();
  if (debug({kDebugSection, kDebugX, kDebugFull})) list_x("X-vector after to USRSPY call");
  // 14. SPEC values of the feed side keep their values.
  const int64_t lo = pos("TOTAL_HC_RATE");
  const int64_t hi = m_nfeeds >= 1 ? pos("FEED_IMB_TOTAL") : m_in.nvar;
  for (int64_t i = 0; i < m_nspec; ++i) {
    const int64_t k = m_ispecvar[static_cast<std::size_t>(i)];
    if (k >= lo && k <= hi && k > 0) X(k) = m_specval[i];
  }
  // 15. exit listing, error file closed.
  if (debug({kDebugCalls, kDebugX, kDebugFull})) list_x("X-vector on exit from ZUB_SPYROINI");
  close_error_file();
}

}  // namespace

void initialise(const Initialisation& init, int64_t& ierr) {
  if (init.x == nullptr || init.nvar <= 0) {
    ++ierr;
    return;
  }
  Initialiser(init, ierr).run();
}

}  // namespace zub::eval
