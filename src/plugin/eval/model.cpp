/*
 * Turns a block's instance record into a Model and does the feed arithmetic that the evaluation
 * steps share. build_model copies settings and arrays out of the record, adds the position tables
 * of the routine kind, finds water in the component lists and attaches the variable positions from
 * the layout generator. Furnace arrays are sized by fit before use and live in one process-wide
 * object. The feed functions have an order: compute_feed_sums first, since total_feed and
 * compute_fdwf divide composition values by its sums. The last layout built is kept between calls
 * and shared by later models of the same shape.
 */
#include "eval/model.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "block/record.h"
#include "furnace/packing.h"
#include "furnace/state.h"
#include "furnace_program.h"
#include "layout/lists.h"

namespace zub::eval {

// An input length of zero or less marks a kind without a table. The early return then leaves valid
// false and the remaining lengths zero, so callers test valid before using positions.
KindTables kind_tables(int64_t ispysub, int64_t ntles) {
  KindTables t;
  static_cast<fp_positions&>(t) = fp_positions_of(ispysub);
  t.kind = ispysub;
  // Exchanger inputs lengthen the vectors for kinds 5 and 6 alone. Kind 5 with two exchangers asks
  // for lengths with flag 1; kind 5 with none, or kind 4 with two, asks with flag 0.
  const bool with_tles = (ispysub == 5 || ispysub == 6) && ntles >= 1;
  t.spyin_len = fp_spyin_len(ispysub, with_tles ? 1 : 0);
  t.spyout_len = fp_spyout_len(ispysub, with_tles ? 1 : 0);
  t.valid = t.spyin_len > 0;
  if (!t.valid) return t;
  t.tles_in_routine = with_tles;
  if (ispysub <= 2) {
    t.tlx_in_len = kTlxInLenK12;
    t.tlx_out_len = kTlxOutLenK12;
    t.extra_len1 = kExtraLen1K12;
    t.extra_len2 = kExtraLen2K12;
  } else if (ispysub <= 4) {
    t.tlx_in_len = kTlxInLenK34;
    t.tlx_out_len = kTlxOutLenK34;
    t.extra_len1 = kExtraLen1K34;
    t.extra_len2 = kExtraLen2K34;
  } else {
    t.tlx_in_len = kTlxInLenK56;
    t.tlx_out_len = kTlxOutLenK56;
    // SPYDEL copies; SPYJAC stays in the process-wide arrays (the linearised
    // evaluations only read it).
    t.extra_len1 = t.spyin_len;
    t.extra_len2 = 0;
  }
  return t;
}

// feedptr holds 1-based starts, each feed ending just before the next start. With feedptr {1, 3,
// 4}, feed 0 gets feedcomp[0] and [1], feed 1 gets feedcomp[2]. The span points into feedcomp and
// lasts as long as that vector is unchanged.
std::span<const int64_t> BlockData::feed_components(int64_t f) const {
  const auto uf = static_cast<std::size_t>(f);
  if (f < 0 || uf + 1 >= feedptr.size()) return {};
  const int64_t first = feedptr[uf], end = feedptr[uf + 1];
  // Inconsistent pointers give an empty span, not a read outside feedcomp. With three components
  // stored, end = 4 passes and end = 5 does not; end equal to first is a valid empty feed.
  if (first < 1 || end < first || end - 1 > static_cast<int64_t>(feedcomp.size())) return {};
  return std::span<const int64_t>(feedcomp).subspan(static_cast<std::size_t>(first - 1),
                                                    static_cast<std::size_t>(end - first));
}

namespace {

// Gives the model its own elements, so that it does not depend on the view it was built from.
template <class T, class S>
std::vector<T> copy_of(S view) {
  return std::vector<T>(view.begin(), view.end());
}

// 0-based position of the first match. The -1 for a missing value never equals a loop index
// counted from 0, so loops that skip water skip nothing when the list has none.
int64_t position_of(const std::vector<int64_t>& list, int64_t value) {
  auto it = std::find(list.begin(), list.end(), value);
  return it == list.end() ? -1 : static_cast<int64_t>(it - list.begin());
}

}  // namespace

std::optional<Model> build_model(int64_t iblk) {
  using namespace block;
  Model m;
  BlockData& b = m.b;
  b.iblk = iblk;
  auto ispyro = ints(slot(iblk, kSlotIspyro), 3);
  auto iopt = ints(slot(iblk, kSlotIopt), 4);
  if (ispyro.size() != 3 || iopt.size() != 4) return std::nullopt;
  std::copy(ispyro.begin(), ispyro.end(), b.ispyro.begin());
  std::copy(iopt.begin(), iopt.end(), b.iopt.begin());
  // ntubes has two entries, so the clamp keeps the copy of the tube counts inside it.
  b.nkind = std::clamp<int64_t>(slot(iblk, kSlotNkind), 0, 2);
  b.nconfig = slot(iblk, kSlotNconfig);
  auto nt = ints(slot(iblk, kSlotNtubes), b.nkind);
  std::copy(nt.begin(), nt.end(), b.ntubes.begin());
  b.ntles = slot(iblk, kSlotNtles);
  b.ivent = slot(iblk, kSlotIvent);
  b.icotopt = slot(iblk, kSlotIcotopt);
  b.nfeeds = std::max<int64_t>(slot(iblk, kSlotNfeeds), 0);
  b.maxcomp = slot(iblk, kSlotMaxcomp);
  b.ncompin = std::max<int64_t>(slot(iblk, kSlotNcompin), 0);
  b.ncompout = std::max<int64_t>(slot(iblk, kSlotNcompout), 0);
  b.iwater = slot(iblk, kSlotIwater);
  b.iphase = slot(iblk, kSlotIphase);
  b.idebug = slot(iblk, kSlotIdebug);
  b.incomp = copy_of<int64_t>(ints(slot(iblk, kSlotIncomp), b.ncompin));
  b.inmap = copy_of<int64_t>(ints(slot(iblk, kSlotInmap), b.ncompin));
  b.outcomp = copy_of<int64_t>(ints(slot(iblk, kSlotOutcomp), b.ncompout));
  b.outmap = copy_of<int64_t>(ints(slot(iblk, kSlotOutmap), config::kOutMapDim));
  b.feedptr = copy_of<int64_t>(ints(slot(iblk, kSlotFeedptr), b.nfeeds + 1));
  // The size asked for is the last pointer, at least 1: {1, 3, 4} asks for 4, of which the feeds
  // use 3. feedcomp is not in the size test below because feed_components checks its bounds
  // against the actual size.
  const int64_t nfc = b.feedptr.empty() ? 0 : std::max<int64_t>(b.feedptr.back(), 1);
  b.feedcomp = copy_of<int64_t>(ints(slot(iblk, kSlotFeedcomp), nfc));
  b.feedbasis = copy_of<int64_t>(ints(slot(iblk, kSlotFeedbasis), b.nfeeds));
  b.mwin = copy_of<double>(doubles(slot(iblk, kSlotMwin), b.ncompin));
  b.mwout = copy_of<double>(doubles(slot(iblk, kSlotMwout), b.ncompout));
  // Later loops index these arrays up to the component counts without testing again, so one short
  // array rejects the whole model.
  if (static_cast<int64_t>(b.incomp.size()) != b.ncompin ||
      static_cast<int64_t>(b.outcomp.size()) != b.ncompout ||
      static_cast<int64_t>(b.mwin.size()) != b.ncompin ||
      static_cast<int64_t>(b.mwout.size()) != b.ncompout ||
      static_cast<int64_t>(b.inmap.size()) != b.ncompin ||
      b.outmap.size() != static_cast<std::size_t>(config::kOutMapDim) ||
      static_cast<int64_t>(b.feedptr.size()) != b.nfeeds + 1) {
    return std::nullopt;
  }
  auto uc = doubles(slot(iblk, kSlotUconv), config::kUConvLen);
  auto us = doubles(slot(iblk, kSlotUconvus), config::kUConvUsLen);
  if (uc.size() != static_cast<std::size_t>(config::kUConvLen) ||
      us.size() != static_cast<std::size_t>(config::kUConvUsLen)) {
    return std::nullopt;
  }
  Units& u = b.units;
  u.mass = uc[0];
  u.molar = uc[1];
  u.t_scale = uc[2];
  u.t_offset = uc[3];
  u.p_scale = uc[4];
  u.p_offset = uc[5];
  u.htc = uc[6];
  u.area = uc[7];
  u.duty = uc[8];
  u.flux = uc[9];
  u.length = uc[10];
  u.coking = uc[11];
  u.mole_to_mass = us[0];
  u.enth_flow = us[1];

  m.k = kind_tables(b.ispysub(), b.ntles);
  m.water_in = position_of(b.incomp, b.iwater);
  m.water_out = position_of(b.outcomp, b.iwater);

  // The layout generator gives the positions; the labels only make names.
  layout::Shape s;
  s.ispysub = b.ispysub();
  s.regressed = b.ispyro[2] > 0;
  s.coke_option = b.iopt[3];
  s.nkind = b.nkind;
  s.ntubes = b.ntubes;
  s.ntles = b.ntles;
  s.ivent = b.ivent;
  s.icotopt = b.icotopt;
  s.nfeeds = b.nfeeds;
  s.ncompin = b.ncompin;
  s.ncompout = b.ncompout;
  // The layout follows from the shape, the feeds' components and the water
  // positions alone: the one of the last model built is taken again while
  // they stay the same (every request builds its model).
  std::vector<int64_t> key = {s.ispysub,     s.regressed ? 1 : 0,
                              s.coke_option, s.nkind,
                              s.ntubes[0],   s.ntubes[1],
                              s.ntles,       s.ivent,
                              s.icotopt,     s.nfeeds,
                              s.ncompin,     s.ncompout,
                              m.water_in,    m.water_out};
  // Each feed's count goes before its components, so that different splits give different keys:
  // {1, 2}, {3} appends 2 1 2 1 3, while {1}, {2, 3} appends 1 1 2 2 3.
  for (int64_t f = 0; f < b.nfeeds; ++f) {
    const auto comps = b.feed_components(f);
    key.push_back(static_cast<int64_t>(comps.size()));
    key.insert(key.end(), comps.begin(), comps.end());
  }
  struct LastLayout {
    std::vector<int64_t> key;
    layout::Roles roles;
    int64_t nvar = 0, neq = 0, nnz = 0;
    bool set = false;
  };
  // Holds a single layout: requests alternating between two blocks of different shape rebuild it
  // each time.
  static LastLayout last;
  if (!last.set || last.key != key) {
    // Cleared first, so that an exception during the rebuild leaves the entry marked empty and the
    // next call builds again.
    last.set = false;
    layout::Labels lab;
    for (int64_t i = 0; i < b.ncompin; ++i) lab.in.push_back("I" + std::to_string(i + 1));
    for (int64_t i = 0; i < b.ncompout; ++i) lab.out.push_back("O" + std::to_string(i + 1));
    for (int64_t f = 0; f < b.nfeeds; ++f) {
      auto comps = b.feed_components(f);
      s.feed_counts.push_back(static_cast<int64_t>(comps.size()));
      lab.feed.push_back("F" + std::to_string(f + 1));
      std::vector<std::string> names;
      for (int64_t c : comps) names.push_back("I" + std::to_string(c));
      lab.feed_comps.push_back(std::move(names));
    }
    lab.water_in = m.water_in;
    lab.water_out = m.water_out;
    layout::Layout lay = layout::build_layout(s, lab);
    last.roles = std::move(lay.roles);
    last.nvar = static_cast<int64_t>(lay.vars.size());
    last.neq = static_cast<int64_t>(lay.eqs.size());
    last.nnz = static_cast<int64_t>(lay.columns.size());
    last.key = std::move(key);
    last.set = true;
  }
  // The roles are copied, so a model stays valid when a later call replaces the kept layout.
  m.v = last.roles;
  m.nvar = last.nvar;
  m.neq = last.neq;
  m.nnz = last.nnz;
  return m;
}

// An absent pass count reads as 1, an absent coil count as 0. With two sections, 4 passes and 6
// coils per pass, section 2 has 4 coils and section 1 has 24; with one section, section 1 has 6.
double Model::coils(const double* x, int c) const {
  const double passes = v.passes > 0 ? x[v.passes - 1] : 1.0;
  if (c == 2) return passes;
  const double per_pass = v.coils > 0 ? x[v.coils - 1] : 0.0;
  return b.nkind >= 2 ? passes * per_pass : per_pass;
}

// ------------------------------------------------------------ furnace arrays

int64_t FurnaceArrays::tlx_in_len(const Model& m) const {
  // This is the stride within tlxin. From kind 3 on it is the furnace program's own length, not
  // the work-space length k.tlx_in_len.
  return m.k.kind <= 2 ? kTlxInLenK12 : static_cast<int64_t>(FP_TLXIN_LEN);
}
int64_t FurnaceArrays::tlx_out_len(const Model& m) const {
  return m.k.kind <= 2 ? kTlxOutLenK12 : static_cast<int64_t>(FP_TLXOUT_LEN);
}

// An array whose length changes is refilled with zeros as a whole. One whose length agrees keeps
// its values, which evaluations that reuse restored inputs rely on.
void FurnaceArrays::fit(const Model& m) {
  auto size = [](std::vector<double>& v, int64_t n) {
    if (static_cast<int64_t>(v.size()) != n)
      v.assign(static_cast<std::size_t>(std::max<int64_t>(n, 0)), 0.0);
  };
  const int64_t nk = std::max<int64_t>(m.b.nkind, 1);
  size(spyin, nk * m.k.spyin_len);
  size(spyout, nk * m.k.spyout_len);
  const bool derivs = m.k.kind == 5 || m.k.kind == 6;
  size(spydel, derivs ? nk * m.k.spyin_len : 0);
  // One block of inputs times outputs per section; section 2's block starts spyin_len x spyout_len
  // entries in.
  size(spyjac, derivs ? nk * m.k.spyin_len * m.k.spyout_len : 0);
  const int64_t ntl = std::max<int64_t>(m.v.exch.size(), 1);
  size(tlxin, ntl * tlx_in_len(m));
  size(tlxout, ntl * tlx_out_len(m));
  size(usrwk1, kUsrWk1Len);
  size(usrwk2, kUsrWk2Len);
  size(fdwf, m.b.ncompin + 1);
  size(feed_sums, m.b.nfeeds);
  ispyro = m.b.ispyro;
}

// Created at the first call and kept for the life of the process, so array contents carry over
// from one request to the next.
WorkArrays& work_arrays() {
  static WorkArrays w;
  return w;
}

// ------------------------------------------------------------ feeds

namespace {

// Turns a 1-based position into an index; position 0, an absent variable, reads as zero.
double at(const double* x, int64_t v) { return v > 0 ? x[v - 1] : 0.0; }

// The composition value of component j (0-based) of feed f, divided by the
// feed's sum; 1 for a one-component feed.
double feed_fraction(const Model& m, const double* x, const std::vector<double>& sums, int64_t f,
                     std::size_t j) {
  const auto uf = static_cast<std::size_t>(f);
  const auto& wf = m.v.feed_wf[uf];
  if (wf.empty()) return 1.0;
  const double sum = uf < sums.size() ? sums[uf] : 1.0;
  // Composition values need not add up to 1: values 30 and 50 with sum 80 give 0.375 and 0.625. A
  // zero sum gives 0 in place of a division.
  return j < wf.size() && sum != 0.0 ? at(x, wf[j]) / sum : 0.0;
}

}  // namespace

void compute_feed_sums(const Model& m, const double* x, std::vector<double>& sums) {
  // Feeds without composition variables keep this 1, so dividing by it changes nothing.
  sums.assign(static_cast<std::size_t>(m.b.nfeeds), 1.0);
  for (int64_t f = 0; f < m.b.nfeeds; ++f) {
    const auto& wf = m.v.feed_wf[static_cast<std::size_t>(f)];
    if (wf.empty()) continue;
    double s = 0.0;
    for (int64_t v : wf) s += at(x, v);
    sums[static_cast<std::size_t>(f)] = s;
  }
}

// A feed of rate 10 with water fraction 0.2 adds 8. The sums are the caller's, so they may be
// older than x when a calculation code keeps them.
double total_feed(const Model& m, const double* x, const std::vector<double>& sums) {
  const BlockData& b = m.b;
  double total = 0.0;
  if (b.nfeeds >= 1) {
    // sum_f R_f (1 - w_f), w_f the feed's water fraction
    for (int64_t f = 0; f < b.nfeeds; ++f) {
      auto comps = b.feed_components(f);
      double water = 0.0;
      for (std::size_t j = 0; j < comps.size(); ++j) {
        if (comps[j] - 1 == m.water_in) water += feed_fraction(m, x, sums, f, j);
      }
      total += at(x, m.v.rates[static_cast<std::size_t>(f)]) * (1.0 - water);
    }
    return total;
  }
  // sum over non-water c of x_c MW_c N_in f_m
  for (int64_t c = 0; c < b.ncompin; ++c) {
    if (c == m.water_in) continue;
    const auto uc = static_cast<std::size_t>(c);
    total += at(x, m.v.inlet.comp[uc]) * b.mwin[uc] * at(x, m.v.inlet.moles) * b.units.mole_to_mass;
  }
  return total;
}

void compute_fdwf(const Model& m, const double* x, const std::vector<double>& sums,
                  std::vector<double>& fdwf) {
  const BlockData& b = m.b;
  const auto n = static_cast<std::size_t>(b.ncompin);
  std::vector<double> mass(n, 0.0);
  double water = 0.0;
  if (b.nfeeds >= 1) {
    // m_c = sum over the feeds holding c of R_f x_{f,c}
    for (int64_t f = 0; f < b.nfeeds; ++f) {
      auto comps = b.feed_components(f);
      const double rate = at(x, m.v.rates[static_cast<std::size_t>(f)]);
      for (std::size_t j = 0; j < comps.size(); ++j) {
        const int64_t c = comps[j] - 1;
        // A component number outside the inlet list is passed over, since it would index outside
        // mass.
        if (c < 0 || c >= b.ncompin) continue;
        const double mc = rate * feed_fraction(m, x, sums, f, j);
        if (c == m.water_in)
          water += mc;
        else
          mass[static_cast<std::size_t>(c)] += mc;
      }
    }
  } else {
    for (std::size_t c = 0; c < n; ++c) {
      if (static_cast<int64_t>(c) == m.water_in) continue;
      mass[c] =
          at(x, m.v.inlet.comp[c]) * b.mwin[c] * at(x, m.v.inlet.moles) * b.units.mole_to_mass;
    }
  }
  double dry = 0.0, moles = 0.0;
  for (std::size_t c = 0; c < n; ++c) {
    if (static_cast<int64_t>(c) == m.water_in) continue;
    dry += mass[c];
    // A component of zero molecular weight still counts in the dry mass but adds no moles.
    if (b.mwin[c] != 0.0) moles += mass[c] / b.mwin[c];
  }
  fdwf.assign(n + 1, 0.0);
  std::size_t k = 0;
  // k moves on for non-water components alone and closes the gap water leaves: for a list A,
  // water, B the result is A, B, water, then the dry molecular weight. Masses 60 and 20 with
  // weights 30 and 20 give fractions 0.75 and 0.25 and a molecular weight of 80 / 3.
  for (std::size_t c = 0; c < n; ++c) {
    if (static_cast<int64_t>(c) == m.water_in) continue;
    if (k < n) fdwf[k++] = dry != 0.0 ? mass[c] / dry : 0.0;
  }
  if (n >= 1) fdwf[n - 1] = water;
  // FDWF(NCOMPIN + 1) = dry mass / dry moles
  fdwf[n] = moles != 0.0 ? dry / moles : 0.0;
}

}  // namespace zub::eval
