/*
 * Turns a block's shape and labels into an ordered list of variables and a list of equations with
 * the variables that occur in each. Builder first creates the variables, whose 1-based position is
 * their number, and stores these numbers in section, stream, venturi and exchanger records. It
 * then collects the furnace's inputs in one list, and finally writes the equation rows by looking
 * the numbers up. A number of 0 stands for a variable that this shape does not have, and rows drop
 * it. Because position is identity, reordering the creation calls renumbers the variables, and the
 * conditions under which variables and rows are created have to stay in step.
 */
#include "layout/lists.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "layout/section_names.h"

namespace zub::layout {

int64_t venturi_option(const config::CfgRecord& rec) {
  // A venturi sits before the radiant coil alone (IVENT > 0) or between the
  // convection section and the radiant coil (IVENT < 0); any other sign has no
  // layout and is taken as no venturi.
  if (rec.ivent > 0 && rec.nkind == 1) return rec.ivent;
  // The sign has to fit the section count: IVENT = -1 with two sections is kept, while IVENT = 1
  // with two sections falls through to 0.
  if (rec.ivent < 0 && rec.nkind == 2) return rec.ivent;
  return 0;
}

Shape shape_of(const config::CfgRecord& rec) {
  Shape s;
  s.ispysub = rec.ispyro[0];
  // The record's arrays are indexed from 0 here, so ispyro[2] is the third entry and iopt[3] below
  // is IOPT(4).
  s.regressed = rec.ispyro[2] > 0;
  s.coke_option = rec.iopt[3];
  // The record holds at most two sections (radiant coil and convection section).
  s.nkind = std::clamp<int64_t>(rec.nkind, 0, 2);
  s.ntubes = rec.ntubes;
  s.ntles = rec.ntles;
  s.ivent = venturi_option(rec);
  s.icotopt = rec.icotopt;
  s.nfeeds = std::max<int64_t>(rec.nfeeds, 0);
  s.ncompin = std::max<int64_t>(rec.ncompin, 0);
  s.ncompout = std::max<int64_t>(rec.ncompout, 0);
  // FEEDPTR holds start positions: feed f has FEEDPTR(f + 1) - FEEDPTR(f) components.
  s.feed_counts.assign(static_cast<std::size_t>(s.nfeeds), 0);
  // With FEEDPTR = 1, 3, 4 the counts are 2 and 1. A feed without an end position keeps 0, and a
  // decreasing pair is taken as 0, so later loops can rely on non-negative counts.
  for (std::size_t f = 0; f < s.feed_counts.size(); ++f) {
    if (f + 1 < rec.feedptr.size()) {
      s.feed_counts[f] = std::max<int64_t>(rec.feedptr[f + 1] - rec.feedptr[f], 0);
    }
  }
  return s;
}

namespace {

std::string num(int64_t i) { return std::to_string(i); }

// The last entry of a list of variables, 0 for an empty list.
int64_t last(const std::vector<int64_t>& v) { return v.empty() ? 0 : v.back(); }

using Stream = StreamVars;

// The names of a section kind: its variables, and the pieces of its equation names.
struct Names : SectionNames {
  // Three prefixes for equation names: x begins the rows of the section's outlet stream and
  // transfer line, h those of its pressure drop and heat balance, t the numbered rows of single
  // tubes.
  const char* x;
  const char* h;
  const char* t;
  const char* bwt_eq;
  const char* severity_eq;
  const char* cot_eq;
};

constexpr Names kRadiant{
    kRadiantNames,     "Effl", "Coil", "Tube", "Bridgewall Temp", "Severity Conversion",
    "Coil outlet temp"};

// The convection section uses "Conv" for both its coil and its tube rows, giving names such as
// "Conv DP" and "Conv 1 coking rate".
constexpr Names kConvection{
    kConvectionNames, "Xover", "Conv", "Conv", "Shield Temp", "Conv Severity", "Xover outlet temp"};

// Adds the name table to the section's variable numbers while the layout is built; the roles
// handed out at the end keep the SectionVars part alone.
struct Section : SectionVars {
  const Names* n = &kRadiant;
};

using Venturi = VenturiVars;
using Exchanger = ExchangerVars;

// Indexed by exchanger number minus 1, so callers must keep the number within kMaxExchangers.
constexpr std::string_view kVarPrefix[kMaxExchangers] = {"PRI_", "SEC_", "TER_"};
constexpr std::string_view kEqPrefix[kMaxExchangers] = {"Pri ", "Sec ", "Ter "};

// Good for a single build: the result is moved out at the end. Shape and labels are held by
// reference and must outlive the builder.
class Builder {
 public:
  Builder(const Shape& shape, const Labels& labels) : m_s(shape), m_lab(labels) {}

  Layout build() {
    // Has to run before equations(), which refers to variables purely by the numbers assigned
    // here.
    variables();
    equations();
    return std::move(m_out);
  }

 private:
  // ---------------------------------------------------------------- variables

  int64_t var(std::string name, int64_t unit_class = kClassDimensionless, char spec = kFixed,
              int64_t port = kPortNone) {
    m_out.vars.push_back({std::move(name), unit_class, spec, port});
    // The size after the push is the new variable's 1-based number, so the first variable is 1 and
    // 0 stays free to mean "absent". Callers that give just a name get a fixed, dimensionless
    // variable outside the ports.
    return static_cast<int64_t>(m_out.vars.size());
  }

  // Takes a 1-based number, so 0 must not be passed. The reference is valid until the next var()
  // call, which may move the list.
  Variable& at(int64_t v) { return m_out.vars[static_cast<std::size_t>(v - 1)]; }

  // A stream block P over a component list: MASS free and outside every port,
  // the state and component entries with the stream's code and port, then the
  // dry entries (left out in exchanger outlets), all free.
  Stream stream(const std::string& p, const std::vector<std::string>& labels, int64_t water,
                char spec, int64_t port, bool dry) {
    Stream st;
    // A dry stream of two components, one of them water, takes 6 + 2 + 1 + 1 = 10 numbers: mass
    // and state, two fractions, one dry fraction and the dry molecular weight. Without the dry
    // part it takes 8.
    st.mass = var(p + "_MASS", kClassMassFlow, kFree);
    st.moles = var(p + "_MOLES", kClassMolarFlow, spec, port);
    st.temp = var(p + "_TEMP", kClassTemperature, spec, port);
    st.pres = var(p + "_PRES", kClassPressure, spec, port);
    st.enth = var(p + "_ENTH", kClassMolarEnthalpy, spec, port);
    st.mvol = var(p + "_MVOL", kClassMolarVolume, spec, port);
    for (const auto& c : labels) st.comp.push_back(var(p + "_" + c, kClassFraction, spec, port));
    // A water index of -1 means that the list has no water, and no number is then copied to
    // st.water.
    if (water >= 0 && water < static_cast<int64_t>(st.comp.size())) {
      st.water = st.comp[static_cast<std::size_t>(water)];
    }
    // Sized like the component list with 0 in water's place, so one index serves comp, wf_dry and
    // the labels alike.
    st.wf_dry.assign(labels.size(), 0);
    if (dry) {
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (static_cast<int64_t>(i) == water) continue;
        st.wf_dry[i] = var(p + "_" + labels[i] + "_WF_DRY", kClassFraction, kFree);
      }
      st.mw_dry = var(p + "_MOLE_WT_DRY", kClassNone, kFree);
    }
    return st;
  }

  void section(Section& sec) {
    const Names& n = *sec.n;
    const int k = sec.k;
    const int64_t nt = m_s.nt(k);
    const int64_t ntr = m_s.ntr(k);
    // With the standard profile the thicknesses of all tubes but the last follow from equations
    // and are free; otherwise the user supplies them and they are fixed. section_equations writes
    // the profile rows under the same condition.
    const char coke_code = m_s.standard_coke() ? kFree : kFixed;
    const std::string tube = std::string(n.tube) + "_";
    sec.steps = var(n.steps);
    sec.fluxp = var(n.fluxp);
    sec.htc = var(n.htc);
    sec.fouling = var(n.fouling);
    sec.cokek = var(n.cokek);
    sec.cokingp = var(n.cokingp);
    if (m_s.standard_coke()) {
      sec.profp = var(n.profp);
      sec.profi = var(n.profi);
    }
    // Left out for the radiant coil when the furnace returns the coil outlet temperature itself;
    // the outlet temperature row then does not use it.
    if (k == 2 || m_s.icotopt != kCotFromFurnace) sec.cotloc = var(n.cotloc);
    sec.fric = var(n.fric);
    sec.coil_dp = var(n.coil_dp, kClassPressureDiff, kFree);
    // Where s3() holds, the transfer-line pressure drop is a fixed input and goes into the furnace
    // input list. Otherwise it is free and gets a row of its own.
    sec.tl_dp = var(n.tl_dp, kClassPressureDiff, m_s.s3() ? kFixed : kFree);
    sec.tl_dp_param = var(n.tl_dp_param, kClassNone, kFree);
    sec.tl_mvol = var(n.tl_mvol, kClassMolarVolume, kFree);
    sec.rwt = var(n.rwt, kClassTemperature, kFree);
    sec.bwt = var(n.bwt, kClassTemperature, kFixed);
    sec.bwt_off = var(n.bwt_off, kClassTempDiff, kFree);
    sec.bwt_mult = var(n.bwt_mult, kClassFraction, kFixed);
    sec.heat_total = var(n.heat_total, kClassDuty, kFree);
    sec.heat_abs = var(n.heat_abs, kClassDuty, kFree);
    sec.map_loss = var(n.map_loss, kClassDuty, kFree);
    sec.heat_loss = var(n.heat_loss, kClassDuty, kFree);
    sec.heat_loss_off = var(n.heat_loss_off, kClassDuty, kFixed);
    sec.heat_loss_ratio = var(n.heat_loss_ratio, kClassFraction, kFixed);
    // Stops one tube short, because the last tube's thickness is created separately and is fixed
    // under both coke options.
    for (int64_t i = 1; i <= nt - 1; ++i) {
      sec.coke.push_back(var(tube + num(i) + "_COKE_THICKNESS", kClassCokeThickness, coke_code));
    }
    const std::string last_coke = (k == 1 && m_s.nkind == 1) ? std::string("COKE_THICKNESS")
                                                             : tube + num(nt) + "_COKE_THICKNESS";
    // Done for any tube count, so coke is not empty afterwards; the input list relies on that when
    // it takes back() and end() - 1.
    sec.coke.push_back(var(last_coke, kClassCokeThickness, kFixed));
    // Covers the last ntr tubes under their real tube numbers: with nt = 6 and ntr = 4 these are
    // tubes 3 to 6. The equation names repeat this calculation.
    for (int64_t i = nt - ntr + 1; i <= nt; ++i) {
      sec.otemp.push_back(var(tube + num(i) + "_OUTLET_TEMP", kClassTemperature, kFree));
    }
    sec.cot = var(n.cot, kClassTemperature, kFixed);
    sec.severity = var(n.severity, kClassNone, kFree);
    for (int64_t i = 1; i <= ntr; ++i) {
      // A radiant coil without a convection section has its last pressure named as the coil's
      // outlet, without a tube number.
      const bool coil = k == 1 && m_s.nkind == 1 && i == ntr;
      sec.opres.push_back(
          var(coil ? std::string("COIL_OUTLET_PRES") : tube + num(i) + "_OUTLET_PRES",
              kClassPressure, kFree));
    }
    for (int64_t i = 1; i <= nt; ++i) {
      sec.maxtmt.push_back(var(tube + num(i) + "_MAX_TMT", kClassTemperature, kFree));
    }
    // The list stays empty when the furnace returns no flux, and the heat flux loop in the
    // equations then writes no rows.
    if (m_s.s3()) {
      for (int64_t i = 1; i <= nt; ++i) {
        sec.flux.push_back(var(tube + num(i) + "_FLUX", kClassHeatFlux, kFree));
      }
    }
    for (int64_t i = 1; i <= nt; ++i) {
      sec.cokrate.push_back(var(tube + num(i) + "_COKING_RATE", kClassCokingRate, kFree));
    }
    // Created outside the ports; variables() marks the block's final stream as the outlet once it
    // is known which one that is.
    sec.s = stream(n.stream, m_lab.out, m_lab.water_out, kFree, kPortNone, true);
  }

  void venturi() {
    // Ahead of the radiant coil alone, the venturi outlet is the coil inlet and is named so.
    const std::string q = m_s.nkind == 1 ? "COIL_INLET" : "VENTURI_OUTLET";
    // Seven free variables are created, while venturi_equations writes six rows. The remaining
    // degree of freedom is taken up by fixing the pressure of the block's outlet stream in
    // variables().
    m_ven.dp = var("VENTURI_DP", kClassPressureDiff, kFree);
    m_ven.param = var("VENTURI_PARAM", kClassNone, kFree);
    m_ven.ratio = var("VENTURI_RATIO", kClassNone, kFree);
    m_ven.temp = var(q + "_TEMP", kClassTemperature, kFree);
    m_ven.pres = var(q + "_PRES", kClassPressure, kFree);
    m_ven.enth = var(q + "_ENTH", kClassMolarEnthalpy, kFree);
    m_ven.mvol = var(q + "_MVOL", kClassMolarVolume, kFree);
  }

  void exchanger(Exchanger& x, int64_t t) {
    // The limit on t keeps the index inside the two prefix tables; beyond it an exchanger gets the
    // plain "TLE_" name.
    const bool prefixed = m_s.prefixed_exchangers() && t <= kMaxExchangers;
    const std::string p = std::string(prefixed ? kVarPrefix[t - 1] : std::string_view{}) + "TLE_";
    x.eq_prefix = prefixed ? std::string(kEqPrefix[t - 1]) : std::string();
    x.dp = var(p + "DP", kClassPressureDiff, kFree);
    // Exists under the same condition as its entry in the exchanger input list below.
    if (m_s.s3()) x.fric = var(p + "FRICTION_COEFF");
    x.duty_steam = var(p + "DUTY_STEAM", kClassDuty, kFree);
    x.duty = var(p + "DUTY", kClassDuty, kFree);
    x.map_loss = var(p + "MAPPING_LOSS", kClassDuty, kFree);
    x.heat_loss = var(p + "HEAT_LOSS", kClassDuty, kFree);
    x.heat_loss_off = var(p + "HEAT_LOSS_OFFSET", kClassDuty, kFixed);
    x.heat_loss_param = var(p + "HEAT_LOSS_PARAM", kClassFraction, kFixed);
    x.shell = var(p + "SHELL_TEMP", kClassTemperature, kFixed);
    x.left = var(p + "LEFT_APPR_TEMP", kClassTempDiff, kFree);
    x.right = var(p + "RIGHT_APPR_TEMP", kClassTempDiff, kFree);
    x.lmtd = var(p + "LMTD", kClassTempDiff, kFree);
    x.inside_u = var(p + "INSIDE_U_PARAM");
    x.outside_u = var(p + "OUTSIDE_U_PARAM");
    x.ua = var(p + "UA", kClassUa, kFree);
    x.area = var(p + "AREA", kClassArea, kFixed);
    x.u = var(p + "U", kClassHtc, kFree);
    x.cokingp = var(p + "COKING_RATE_PARAM");
    x.coke = var(p + "COKE_THICKNESS", kClassCokeThickness, kFixed);
    x.cokrate = var(p + "COKING_RATE", kClassCokingRate, kFree);
    // Without the dry entries: the exchanger rows pass each fraction on from the stream before, so
    // no dry basis is needed.
    x.out = stream(p + "OUTLET", m_lab.out, m_lab.water_out, kFree, kPortNone, false);
  }

  void variables() {
    // From here on the order of the calls is the numbering of the block. A variable inserted in
    // the middle shifts the number of everything created after it.
    const Shape& s = m_s;
    // Group A: settings and status flags.
    m_geom = var("GEOMETRY_INDEX");
    m_out.roles.feed_type = var("FEED_TYPE");
    if (s.regressed) m_out.roles.regressed = var("REGRESSED_YIELDS");
    if (s.nkind >= 1) m_out.roles.severity_index = var("SEVERITY_CALC_INDEX");
    if (s.venturi()) m_out.roles.venturi_flag = var("VENTURI_FLAG");
    if (s.nkind == 2) m_passes = var("NUMBER_OF_PASSES");
    if (s.nkind >= 1) {
      m_coils = var("NUMBER_OF_COILS");
      for (const char* st : {"NCOIL_STATUS", "FLUXP_STATUS", "HCOE_STATUS", "FRIC_STATUS",
                             "FOULC_STATUS", "PARCO_STATUS", "COKE_STATUS"}) {
        m_out.roles.status.push_back(var(st));
      }
      if (s.s3()) m_out.roles.status.push_back(var("DPADIA_STATUS"));
    }
    // Group B: feeds.
    for (int64_t f = 0; f < s.nfeeds; ++f) {
      m_out.roles.feed_status.push_back(var("FEED_" + feed_label(f) + "_STATUS"));
    }
    // A second loop over the feeds, so that the status flags and the rates each form one unbroken
    // run of numbers.
    for (int64_t f = 0; f < s.nfeeds; ++f) {
      m_rates.push_back(var("FEED_" + feed_label(f) + "_RATE", kClassMassFlow));
    }
    // Group C: feed totals.
    m_total_hc = var("TOTAL_HC_RATE", kClassMassFlow, kFree);
    m_steam = var("STEAM_RATE", kClassMassFlow, kFree);
    m_steam_hc = var("STEAM_HC_RATIO", kClassDimensionless, kFree);
    // Group D: the inlet stream.
    m_inlet = stream("INLET", m_lab.in, m_lab.water_in, kFixed, kPortInlet, true);
    // Group E, sections from the convection section down to the radiant coil,
    // with Group V, the venturi, just before the radiant coil.
    m_sec.resize(static_cast<std::size_t>(s.nkind));
    // Counts down because the flow passes the convection section first, while m_sec is indexed by
    // k - 1, with the radiant coil at 0.
    for (int k = static_cast<int>(s.nkind); k >= 1; --k) {
      Section& sec = m_sec[static_cast<std::size_t>(k - 1)];
      sec.k = k;
      sec.n = k == 1 ? &kRadiant : &kConvection;
      // Placed between the sections when there are two, and directly after the inlet stream when
      // there is one.
      if (k == 1 && s.venturi()) venturi();
      section(sec);
    }
    // Group F: exchangers.
    m_exch.resize(static_cast<std::size_t>(s.ntl()));
    for (int64_t t = 1; t <= s.ntl(); ++t) exchanger(m_exch[static_cast<std::size_t>(t - 1)], t);
    // Group G: feed imbalances.
    m_imb.assign(m_lab.in.size(), 0);
    // With feeds each inlet component has an imbalance, fixed for water and free for the rest,
    // plus a total. Without feeds water's alone is created, and the other places stay 0.
    if (s.nfeeds >= 1) {
      for (std::size_t c = 0; c < m_lab.in.size(); ++c) {
        const bool water = static_cast<int64_t>(c) == m_lab.water_in;
        m_imb[c] = var("FEED_IMB_" + m_lab.in[c], kClassMassFlow, water ? kFixed : kFree);
      }
      m_imb_total = var("FEED_IMB_TOTAL", kClassMassFlow, kFree);
    } else if (m_lab.water_in >= 0 && m_lab.water_in < static_cast<int64_t>(m_lab.in.size())) {
      m_imb[static_cast<std::size_t>(m_lab.water_in)] = var(
          "FEED_IMB_" + m_lab.in[static_cast<std::size_t>(m_lab.water_in)], kClassMassFlow, kFixed);
    }
    // Group H: compositions of the feeds with two or more components.
    m_sum_wf.assign(static_cast<std::size_t>(s.nfeeds), 0);
    m_out.roles.feed_wf.assign(static_cast<std::size_t>(s.nfeeds), {});
    for (int64_t f = 0; f < s.nfeeds; ++f) {
      // A feed of one component has no composition to state, so it keeps 0 in m_sum_wf and an
      // empty list in feed_wf. feed_equations makes the same test before it writes the sum row.
      if (s.feed_counts[static_cast<std::size_t>(f)] < 2) continue;
      const std::string p = "FEED_" + feed_label(f) + "_";
      if (static_cast<std::size_t>(f) < m_lab.feed_comps.size()) {
        for (const auto& c : m_lab.feed_comps[static_cast<std::size_t>(f)]) {
          m_out.roles.feed_wf[static_cast<std::size_t>(f)].push_back(
              var(p + c + "_WF", kClassFraction, kFixed));
        }
      }
      m_sum_wf[static_cast<std::size_t>(f)] = var(p + "SUM_WF", kClassFraction, kFree);
    }
    // The outlet port on the last stream block; with a venturi its pressure is
    // the block's pressure SPEC.
    const Stream* outlet = nullptr;
    // The last exchanger's outlet leaves the block, or the radiant coil's stream when there are no
    // exchangers. The pointer stays valid because neither vector is resized after this point.
    if (!m_exch.empty())
      outlet = &m_exch.back().out;
    else if (s.nkind >= 1)
      outlet = &m_sec[0].s;
    if (outlet != nullptr) {
      for (int64_t v : {outlet->moles, outlet->temp, outlet->pres, outlet->enth, outlet->mvol}) {
        at(v).port = kPortOutlet;
      }
      for (int64_t v : outlet->comp) at(v).port = kPortOutlet;
      // The outlet pressure is given and the venturi's own pressure stays free, so the pressure
      // before the radiant coil is solved for.
      if (s.venturi()) at(outlet->pres).spec = kFixed;
      m_out.outlet_pres = outlet->pres;
    }
    if (s.nkind >= 1) m_out.coil_outlet_temp = m_sec[0].cot;
    // Bounded by both sizes, so exchangers beyond the fixed table are not recorded there.
    for (std::size_t t = 0; t < m_exch.size() && t < m_out.tle_inside_u.size(); ++t) {
      m_out.tle_inside_u[t] = m_exch[t].inside_u;
    }
    m_out.ntl = s.ntl();
    // Must come before roles(), which copies the finished input list and the prefix length that is
    // set in every section.
    furnace_inputs();
    roles();
  }

  // The positions by role, for the evaluation steps.
  void roles() {
    Roles& r = m_out.roles;
    r.geom = m_geom;
    r.passes = m_passes;
    r.coils = m_coils;
    r.rates = m_rates;
    r.total_hc = m_total_hc;
    r.steam = m_steam;
    r.steam_hc = m_steam_hc;
    r.inlet = m_inlet;
    // Copies the base part of each section, so the pointer to the name table does not leave the
    // builder.
    r.sec.assign(m_sec.begin(), m_sec.end());
    r.ven = m_ven;
    r.exch = m_exch;
    r.imb = m_imb;
    r.imb_total = m_imb_total;
    r.sum_wf = m_sum_wf;
    r.in = m_in;
  }

  std::string feed_label(int64_t f) const {
    return static_cast<std::size_t>(f) < m_lab.feed.size() ? m_lab.feed[static_cast<std::size_t>(f)]
                                                           : num(f + 1);
  }

  // IN: the furnace input set, and |IN_k| for every section.
  void furnace_inputs() {
    const Shape& s = m_s;
    // The order is built so that each section's inputs are a prefix of the list: the common
    // inputs, then the convection section, then the radiant coil. A row of a section takes the
    // first in_len entries.
    m_in.push_back(m_geom);
    if (s.nfeeds >= 1) {
      m_in.insert(m_in.end(), m_rates.begin(), m_rates.end());
    } else {
      // Without feeds the hydrocarbon side is described by the inlet's non-water fractions and its
      // moles instead of feed rates.
      for (std::size_t c = 0; c < m_inlet.comp.size(); ++c) {
        if (static_cast<int64_t>(c) != m_lab.water_in) m_in.push_back(m_inlet.comp[c]);
      }
      m_in.push_back(m_inlet.moles);
    }
    m_in.push_back(m_steam_hc);
    // With one section the venturi's outlet state replaces the inlet state. With two, the
    // convection section still starts from the inlet, and the venturi's values are added after it.
    if (s.venturi() && s.nkind == 1) {
      m_in.push_back(m_ven.temp);
      m_in.push_back(m_ven.pres);
    } else {
      m_in.push_back(m_inlet.temp);
      m_in.push_back(m_inlet.pres);
    }
    for (int k = static_cast<int>(s.nkind); k >= 1; --k) {
      Section& sec = m_sec[static_cast<std::size_t>(k - 1)];
      m_in.push_back(k == 2 ? m_passes : m_coils);
      if (s.s3()) m_in.push_back(sec.tl_dp);
      for (int64_t v : {sec.fric, sec.rwt, sec.fluxp, sec.htc, sec.fouling, sec.cokek}) {
        m_in.push_back(v);
      }
      if (s.standard_coke()) {
        m_in.push_back(sec.profp);
        m_in.push_back(sec.profi);
      } else {
        // Leaves out the last thickness, which is added just below for both coke options;
        // otherwise it would appear twice in a row.
        m_in.insert(m_in.end(), sec.coke.begin(), sec.coke.end() - 1);
      }
      m_in.push_back(sec.coke.back());
      // The length is taken before the venturi values are added, so the convection rows do not
      // depend on them. For one section with two feeds, s3(), standard coke and no venturi: 6
      // common inputs, the coil count, the pressure drop, 6 parameters, 2 profile values and the
      // last thickness make 17.
      sec.in_len = m_in.size();
      if (k == 2 && s.venturi()) {
        m_in.push_back(m_ven.temp);
        m_in.push_back(m_ven.pres);
      }
    }
  }

  // ---------------------------------------------------------------- equations

  void eq(std::string name, int64_t kind = kNonzeroOrdinary) {
    // Opens a row at the current end of the shared column list with a count of 0. The nz calls
    // that follow extend the newest row, so a row must be complete before the next eq call: after
    // rows of 3 and 4 entries, the next one starts at 7.
    m_out.eqs.push_back({std::move(name), static_cast<int64_t>(m_out.columns.size()), 0, kind});
  }
  // Entries of the current row; a variable that the layout lacks (0) is left out.
  void nz(int64_t v) {
    // Lets the rows list optional variables without testing the shape, since those the shape lacks
    // have number 0.
    if (v <= 0) return;
    m_out.columns.push_back(v);
    ++m_out.eqs.back().count;
  }
  void nz(std::initializer_list<int64_t> vs) {
    for (int64_t v : vs) nz(v);
  }
  void nz(const std::vector<int64_t>& vs) {
    for (int64_t v : vs) nz(v);
  }
  // Takes a prefix of the inputs, so a section's rows cover its own inputs and those of the
  // sections upstream.
  void nz_in(std::size_t len) {
    for (std::size_t i = 0; i < len && i < m_in.size(); ++i) nz(m_in[i]);
  }

  void section_equations(const Section& sec) {
    const Names& n = *sec.n;
    const Shape& s = m_s;
    const int k = sec.k;
    const Stream& S = sec.s;
    // U: the stream before the section; U' its pressure, or the venturi's outlet.
    const Stream& U = k == static_cast<int>(s.nkind) ? m_inlet : m_sec[1].s;
    // With two sections and a venturi, the radiant coil takes its inlet pressure from the venturi
    // but its moles and enthalpy from the convection outlet, as the mapping loss row shows.
    const int64_t upres = (k == 1 && s.venturi()) ? m_ven.pres : U.pres;
    std::vector<int64_t> ck;
    // The convection section gets the passes, a lone radiant coil the coils, and a radiant coil
    // behind a convection section both.
    if (k == 2 || s.nkind == 2) ck.push_back(m_passes);
    if (k == 1) ck.push_back(m_coils);
    const std::size_t L = sec.in_len;
    const std::string X = n.x;
    const std::string H = n.h;
    const std::string T = n.t;
    // Numbers of the last outlet pressure and temperature; an empty list gives 0, which the rows
    // then skip.
    const int64_t lp = last(sec.opres);
    const int64_t lt = last(sec.otemp);

    eq(X + " MW dry");
    nz(S.mw_dry);
    nz_in(L);
    for (std::size_t c = 0; c < m_lab.out.size(); ++c) {
      // Water has no dry fraction, so it gets no row here, matching the 0 left in wf_dry.
      if (static_cast<int64_t>(c) == m_lab.water_out) continue;
      eq(X + " " + m_lab.out[c] + " WF dry");
      nz(S.wf_dry[c]);
      nz_in(L);
    }
    for (std::size_t c = 0; c < m_lab.out.size(); ++c) {
      eq(X + " " + m_lab.out[c]);
      // Water's fraction follows from the steam rate and the total moles; the other components are
      // converted from their dry fractions with the water content and the dry molecular weight.
      if (static_cast<int64_t>(c) == m_lab.water_out) {
        nz({m_steam, S.moles, S.water});
      } else {
        nz({S.comp[c], S.water, S.wf_dry[c], S.mw_dry});
      }
    }
    eq(X + " mass");
    nz({S.mass, m_total_hc, m_steam});
    eq(X + " moles");
    nz({m_geom, S.moles, S.mass});
    nz(S.comp);
    eq(X + " temp");
    nz(S.temp);
    nz_in(L);
    eq(X + " pres");
    nz({upres, S.pres, sec.coil_dp, sec.tl_dp});
    eq(X + " enth");
    nz({S.temp, S.pres, S.enth});
    nz(S.comp);
    eq(X + " mvol");
    nz({S.temp, S.pres, S.mvol});
    nz(S.comp);
    eq(H + " DP");
    nz({upres, sec.coil_dp, lp});
    // Written just when the pressure drop is free. As a fixed input it must not have a row as
    // well, or the system would have one equation too many.
    if (!s.s3()) {
      eq(X + " Transfer Line DP");
      nz(sec.tl_dp);
      nz_in(L);
    }
    eq(X + (s.s3() ? " Transfer Line DP Param" : " Transfer Line FRIC"));
    nz({lp, S.pres, sec.tl_dp_param, S.mass, S.moles, sec.tl_mvol, S.mvol});
    nz(ck);
    eq(X + (s.s3() ? " Transfer Line Mvol" : " Transfer Line MVol"));
    nz({sec.tl_mvol, lt, lp});
    nz(S.comp);
    eq(H + " heat absorbed");
    nz(sec.heat_abs);
    nz_in(L);
    eq(H + " mapping loss");
    // Compares the enthalpy flows before and after the section with the heat absorbed. With a
    // venturi, the stream before it can still be used because the venturi's enthalpy row involves
    // just the two enthalpies.
    nz({U.moles, U.enth, sec.heat_abs, sec.map_loss, S.moles, S.enth});
    eq(H + " heat total");
    nz({sec.heat_total, sec.heat_abs, sec.heat_loss});
    eq(H + " heat loss");
    nz({sec.heat_abs, sec.heat_loss, sec.heat_loss_off, sec.heat_loss_ratio});
    eq(n.bwt_eq);
    nz({sec.rwt, sec.bwt, sec.bwt_off, sec.bwt_mult});
    eq(n.severity_eq);
    nz(sec.severity);
    nz_in(L);
    if (s.standard_coke()) {
      // Writes one row per tube except the last, whose thickness is the fixed reference that the
      // profile refers to: four tubes give three rows.
      for (std::size_t i = 0; i + 1 < sec.coke.size(); ++i) {
        eq(T + " " + num(static_cast<int64_t>(i) + 1) + " coke thickness");
        nz({sec.profp, sec.profi, sec.coke[i], sec.coke.back()});
      }
    }
    const int64_t nt = s.nt(k);
    for (std::size_t i = 0; i < sec.otemp.size(); ++i) {
      // Recovers the real tube number from the list position: with 6 tubes and 4 temperatures, the
      // first name is 6 - 4 + 1 + 0 = 3.
      eq(T + " " + num(nt - static_cast<int64_t>(sec.otemp.size()) + 1 + static_cast<int64_t>(i)) +
         " outlet temp");
      nz(sec.otemp[i]);
      nz_in(L);
    }
    eq(n.cot_eq);
    // The same test as for creating cotloc: either the furnace returns the temperature, and the
    // row depends on its inputs, or it is placed between the last tube's outlet and the section's
    // outlet temperature by cotloc.
    if (k == 1 && s.icotopt == kCotFromFurnace) {
      nz(sec.cot);
      nz_in(L);
    } else {
      nz({sec.cot, lt, S.temp, sec.cotloc});
    }
    for (std::size_t i = 0; i < sec.opres.size(); ++i) {
      const bool coil = k == 1 && i + 1 == sec.opres.size();
      eq(coil ? std::string("Coil outlet pres")
              : T + " " + num(static_cast<int64_t>(i) + 1) + " outlet pres");
      nz(sec.opres[i]);
      nz_in(L);
    }
    for (std::size_t i = 0; i < sec.cokrate.size(); ++i) {
      eq(T + " " + num(static_cast<int64_t>(i) + 1) + " coking rate");
      nz({sec.cokrate[i], sec.cokingp});
      nz_in(L);
    }
    for (std::size_t i = 0; i < sec.maxtmt.size(); ++i) {
      eq(T + " " + num(static_cast<int64_t>(i) + 1) + " max TMT");
      nz(sec.maxtmt[i]);
      nz_in(L);
    }
    for (std::size_t i = 0; i < sec.flux.size(); ++i) {
      eq(T + " " + num(static_cast<int64_t>(i) + 1) + " heat flux");
      nz(sec.flux[i]);
      nz_in(L);
    }
  }

  void venturi_equations() {
    // The stream that enters the venturi: the block's inlet with one section, the convection
    // outlet with two.
    const Stream& U = m_s.nkind == 1 ? m_inlet : m_sec[1].s;
    const Venturi& q = m_ven;
    eq("Venturi Outlet enth");
    nz({U.enth, q.enth});
    eq("Venturi Outlet temp");
    nz({q.temp, q.pres, q.enth});
    nz(U.comp);
    eq("Venturi Outlet mvol");
    nz({q.temp, q.pres, q.mvol});
    nz(U.comp);
    eq("Venturi DP");
    nz({U.pres, q.pres, q.dp});
    eq("Venturi Param");
    // The parameter row takes the number of coils even when there is a convection section, since
    // the venturi belongs to the radiant coil.
    nz({U.pres, q.pres, m_coils, q.param, U.mass, U.moles, U.mvol, q.mvol});
    eq("Venturi Ratio");
    nz({U.pres, q.pres, q.ratio});
  }

  void exchanger_equations(std::size_t t) {
    const Exchanger& x = m_exch[t];
    // The exchangers are in series: the first takes the radiant coil's outlet, each later one the
    // outlet of the exchanger before.
    const Stream& U = t == 0 ? m_sec[0].s : m_exch[t - 1].out;
    const Stream& O = x.out;
    // TIN_t: each exchanger input of t, followed by the same input of the
    // exchangers before it.
    std::vector<int64_t> tin;
    // Collects one input by member pointer for this exchanger and those before it. For the second
    // exchanger each call adds 2 numbers, so the list has 10 entries with the friction coefficient
    // and 8 without.
    auto inputs = [&](int64_t Exchanger::*member) {
      tin.push_back(x.*member);
      for (std::size_t j = 0; j < t; ++j) tin.push_back(m_exch[j].*member);
    };
    inputs(&Exchanger::shell);
    inputs(&Exchanger::inside_u);
    inputs(&Exchanger::outside_u);
    if (m_s.s3()) inputs(&Exchanger::fric);
    inputs(&Exchanger::coke);
    const std::string p = x.eq_prefix + "TLE ";

    eq(p + "mass");
    nz({O.mass, m_total_hc, m_steam});
    eq(p + "moles");
    nz({U.moles, O.moles});
    for (std::size_t c = 0; c < m_lab.out.size(); ++c) {
      eq(p + m_lab.out[c]);
      // Covers water too, because the fractions are passed on on a wet basis.
      nz({U.comp[c], O.comp[c]});
    }
    eq(p + "temp");
    nz(O.temp);
    // The furnace results for an exchanger depend on the full input list of both sections, not on
    // a section's prefix, and on the exchanger inputs gathered above.
    nz(m_in);
    nz(tin);
    eq(p + "pres");
    nz({U.pres, x.dp, O.pres});
    eq(p + "DP");
    nz(x.dp);
    nz(m_in);
    nz(tin);
    eq(p + "enth");
    nz({O.temp, O.pres, O.enth});
    nz(O.comp);
    eq(p + "mvol");
    nz({O.temp, O.pres, O.mvol});
    nz(O.comp);
    eq(p + "left appr temp");
    nz({U.temp, x.shell, x.left});
    eq(p + "right appr temp");
    nz({x.right, O.temp, x.shell});
    eq(p + "LMTD");
    nz({x.left, x.right, x.lmtd});
    eq(p + "heat absorbed");
    nz(x.duty);
    nz(m_in);
    nz(tin);
    eq(p + "mapping loss");
    nz({U.enth, x.duty, x.map_loss, O.moles, O.enth});
    eq(p + "heat loss");
    nz({x.duty, x.heat_loss, x.heat_loss_off, x.heat_loss_param});
    eq(p + "heat total");
    nz({x.duty_steam, x.duty, x.heat_loss});
    eq(p + "UA");
    nz({x.duty, x.lmtd, x.ua});
    eq(p + "U");
    nz({x.ua, x.u, x.area});
    eq(p + "coking rate");
    nz({x.cokrate, x.cokingp});
    nz(m_in);
    nz(tin);
  }

  void feed_equations() {
    const Shape& s = m_s;
    const bool feeds = s.nfeeds >= 1;
    // FR: the feed rates; without feeds, FR1 the inlet's hydrocarbon entries
    // and FR0 the inlet moles before them.
    std::vector<int64_t> fr1;
    // Holds the fractions that stand in for the feed rates; it stays in scope for the whole
    // function because fr may refer to it.
    for (std::size_t c = 0; c < m_inlet.comp.size(); ++c) {
      if (static_cast<int64_t>(c) != m_lab.water_in) fr1.push_back(m_inlet.comp[c]);
    }
    const std::vector<int64_t>& fr = feeds ? m_rates : fr1;
    eq("Total HC Rate");
    nz({m_geom, m_total_hc});
    // Added before the fractions, since fractions alone give no flow rate; with feeds, the rates
    // already carry it.
    if (!feeds) nz(m_inlet.moles);
    nz(fr);
    eq("Steam HC Ratio");
    nz({m_total_hc, m_steam, m_steam_hc});
    eq("Inlet mass");
    nz({m_total_hc, m_steam, m_inlet.mass});
    eq("Inlet MW dry");
    nz(m_geom);
    nz(fr);
    nz(m_inlet.mw_dry);
    for (std::size_t c = 0; c < m_lab.in.size(); ++c) {
      // Water's row contains its imbalance, and a non-water component has its dry fraction here.
      // The rates enter water's row when there are feeds.
      if (static_cast<int64_t>(c) == m_lab.water_in) {
        eq(m_lab.in[c] + " Imbalance");
        nz({m_steam, m_inlet.moles, m_inlet.water, m_imb[c]});
        if (feeds) nz(fr);
      } else {
        eq("Inlet " + m_lab.in[c] + " WF Dry");
        nz({m_geom, m_inlet.wf_dry[c]});
        nz(fr);
      }
    }
    // The rows below need the component imbalances and their total, which are not created without
    // feeds.
    if (!feeds) return;
    for (std::size_t c = 0; c < m_lab.in.size(); ++c) {
      if (static_cast<int64_t>(c) == m_lab.water_in) continue;
      eq("Feed " + m_lab.in[c] + " Imbalance");
      nz({m_total_hc, m_inlet.moles, m_inlet.comp[c], m_inlet.wf_dry[c], m_imb[c]});
    }
    // The block computes this row's derivatives itself.
    eq("Feed Total Imbalance", kNonzeroOwnRow);
    // The whole list goes in, water's fixed imbalance included; places left at 0 are dropped by
    // nz.
    nz(m_imb);
    nz(m_imb_total);
    for (int64_t f = 0; f < s.nfeeds; ++f) {
      if (s.feed_counts[static_cast<std::size_t>(f)] < 2) continue;
      eq("Feed " + feed_label(f) + " sum wf");
      // The sum is the single entry of this row; the feed's component fractions are not part of
      // the pattern.
      nz(m_sum_wf[static_cast<std::size_t>(f)]);
    }
  }

  void equations() {
    // Equations follow the same order as the variables: convection section, radiant coil, venturi
    // rows, exchangers, feeds. Row order is the equation number, so the names written to the host
    // depend on it.
    for (int k = static_cast<int>(m_s.nkind); k >= 1; --k) {
      section_equations(m_sec[static_cast<std::size_t>(k - 1)]);
    }
    if (m_s.venturi() && m_s.nkind >= 1) venturi_equations();
    for (std::size_t t = 0; t < m_exch.size(); ++t) exchanger_equations(t);
    feed_equations();
  }

  const Shape& m_s;
  const Labels& m_lab;
  Layout m_out;
  // A 0 means "not created". The number of passes keeps it for a block without a convection
  // section, and nz then leaves it out.
  int64_t m_geom = 0, m_passes = 0, m_coils = 0, m_total_hc = 0, m_steam = 0, m_steam_hc = 0;
  int64_t m_imb_total = 0;
  std::vector<int64_t> m_rates, m_imb, m_sum_wf, m_in;
  Stream m_inlet;
  std::vector<Section> m_sec;  // index k - 1
  Venturi m_ven;
  std::vector<Exchanger> m_exch;
};

}  // namespace

Layout build_layout(const Shape& shape, const Labels& labels) {
  // The builder lives for this expression alone, so its references to shape and labels end here;
  // the returned layout owns its names and lists.
  return Builder(shape, labels).build();
}

}  // namespace zub::layout
