// Residual evaluation: the furnace inputs from the variables, the furnace
// calls, and one residual per equation in equation order, each written as
// left side minus right side so that a converged point has F = 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "block/record.h"
#include "eval/eval.h"
#include "eval/furnace_inputs.h"
#include "eval/residual_eval.h"
#include "eval/section_call.h"
#include "eval/severity.h"
#include "furnace/packing.h"
#include "furnace/state.h"
#include "furnace_program.h"
#include "host_api.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::eval {

namespace {

// A total feed below this, or one that is not a number, counts as not initialised and stops the
// evaluation.
inline constexpr double kMinFeed = 1.0e-4;
// Decides which input differences are listed. Reuse of base results is decided by an exact
// comparison of bits instead.
inline constexpr double kDiffListTol = 1.0e-10;
// Values of IDEBUG: 2 lists the furnace inputs and outputs, 77 the dry feed fractions, 201 the
// furnace call times and the inputs that moved from the base point.
inline constexpr int64_t kDebugListing = 2;
inline constexpr int64_t kDebugFdwf = 77;
inline constexpr int64_t kDebugCallTiming = 201;

// An absent variable reads as zero, so its term drops out of a residual.
double at(const double* x, int64_t v) { return v > 0 ? x[v - 1] : 0.0; }

// One evaluation, built for a single run and then dropped, because row and thermo_calls count up
// from zero. It keeps references to the model, context, arrays and call, which must outlive it.
// The methods share the next row, so the order of their calls is the equation order: sections from
// the last to the first, venturi, exchangers, feeds.
class Evaluator {
 public:
  Evaluator(const Model& model, const Context& context, FurnaceArrays& arrays, const EvalCall& call,
            int64_t std_u, int64_t err_u, int64_t& errors)
      : m(model),
        ctx(context),
        a(arrays),
        c(call),
        x(call.x),
        std_unit(std_u),
        err_unit(err_u),
        ierr(errors),
        u(model.b.units) {
    name = std::string(text::rtrim(std::string_view(ctx.blkname.data(), ctx.blkname.size())));
  }

  bool run();
  // The feed section's inputs alone (feed_section_inputs).
  bool fill_feed_section();

 private:
  // Rows past NEQ are not stored but still counted, so that run can see the mismatch: with 100
  // equations, a 101st call leaves F alone and row at 101.
  void put(double r) {
    if (row < m.neq) c.f[row] = r;
    ++row;
  }
  // Keeps the count in step for an equation that is not evaluated; its entry in F stays as the
  // caller left it.
  void skip() { ++row; }
  bool refill() const {
    return c.icalc == kCalcAll || c.icalc == kCalcAllAlt || c.icalc == kCalcInlet;
  }
  // Takes a 1-based position without testing it. Position 0 would read the entry before the
  // section, which is why call_section tests out_ntubes first.
  double out(int sec, int64_t pos) const {
    return a.spyout[static_cast<std::size_t>(m.spyout_offset(sec) + pos - 1)];
  }
  double in(int sec, int64_t pos) const {
    return a.spyin[static_cast<std::size_t>(m.spyin_offset(sec) + pos - 1)];
  }
  bool thermo(const layout::StreamVars& s, double t, double p, double& h, double& v);
  // stream_thermo, or the base point's result of the same call (ThermoMemo).
  bool memo_thermo(const layout::StreamVars& s, const std::vector<int64_t>& numbers, double t,
                   double p, double& h, double& v);
  void fill_inputs(int sec);
  void mark_derivatives(int sec, double* del) const;
  bool feed_prologue(bool quiet);
  void call_section(int sec);
  void section_residuals(int sec);
  void venturi_residuals();
  void exchangers();
  void exchanger_residuals(std::size_t t);
  void feed_residuals();
  // Compares bits, so the smallest change counts as different. Without base_saved the work array
  // holds no base copies, and the answer is false so that the real call is made.
  bool same_as_base(const double* now, int64_t base_off, std::size_t n) const {
    if (!c.base_saved) return false;
    return std::memcmp(now, c.work.data() + base_off, n * sizeof(double)) == 0;
  }

  const Model& m;
  const Context& ctx;
  FurnaceArrays& a;
  const EvalCall& c;
  const double* x;
  int64_t std_unit, err_unit;
  int64_t& ierr;
  const Units& u;
  std::string name;
  // Index of the next equation and, at the end, the number of rows passed.
  int64_t row = 0;
  // Cleared by call_section or section_residuals to make run stop.
  bool ok = true;
  // Set by feed_prologue and compared with its variable in feed_residuals.
  double total = 0.0;
  // Set at the start of feed_prologue; the comparisons with base copies depend on it.
  WorkLayout w;
  std::size_t thermo_calls = 0;  // stream thermo calls made so far
  std::vector<double> z_now;     // the fractions of the current one
};

// For streams on the outlet component list. The results start at zero, since a remembered failure
// does not write them.
bool Evaluator::thermo(const layout::StreamVars& s, double t, double p, double& h, double& v) {
  h = 0.0;
  v = 0.0;
  return memo_thermo(s, m.b.outcomp, t, p, h, v);
}

bool Evaluator::memo_thermo(const layout::StreamVars& s, const std::vector<int64_t>& numbers,
                            double t, double p, double& h, double& v) {
  // Such a call takes no number in the sequence. The length test depends on the model alone, so
  // the base and the perturbed evaluations pass over the same calls.
  if (c.thermo == nullptr || numbers.size() < s.comp.size()) {
    return stream_thermo(m, x, s, numbers, t, p, h, v);
  }
  z_now.resize(s.comp.size());
  for (std::size_t i = 0; i < s.comp.size(); ++i) z_now[i] = at(x, s.comp[i]);
  auto same = [](const double* p1, const double* p2, std::size_t n) {
    return std::memcmp(p1, p2, n * sizeof(double)) == 0;
  };
  // Calls are matched by their place in the evaluation. The count also moves on after a miss, so
  // that later calls still meet their own entries; adding or reordering calls must affect both
  // evaluations alike.
  const std::size_t k = thermo_calls++;
  auto& calls = c.thermo->calls;
  if (c.base_saved) {
    if (k < calls.size()) {
      const ThermoMemo::Entry& e = calls[k];
      // The component list is compared by address, so a match needs the same Model object as the
      // base evaluation used.
      if (e.numbers == &numbers && e.z.size() == z_now.size() && same(&e.t, &t, 1) &&
          same(&e.p, &p, 1) && same(e.z.data(), z_now.data(), z_now.size())) {
        // A call that failed at the base point fails here too, without asking the host and with h
        // and v untouched.
        if (e.ok) {
          h = e.h;
          v = e.v;
        }
        return e.ok;
      }
    }
    // The new result is not stored: the memo must keep the base point's values for the next
    // perturbation.
    return stream_thermo(m, z_now, numbers, t, p, h, v);
  }
  const bool done = stream_thermo(m, z_now, numbers, t, p, h, v);
  // The base evaluation writes its entries over those of an earlier one and lengthens the list
  // when needed.
  if (k >= calls.size()) calls.resize(k + 1);
  ThermoMemo::Entry& e = calls[k];
  e.numbers = &numbers;
  e.z = z_now;
  e.t = t;
  e.p = p;
  e.h = h;
  e.v = v;
  e.ok = done;
  return done;
}

// The work-space check, the total feed and the dry feed weight fractions;
// quiet leaves out the messages and listings and counts no error.
bool Evaluator::feed_prologue(bool quiet) {
  const BlockData& b = m.b;
  w = work_layout(m, a);
  // Work space of the derivative evaluations.
  if (c.jac > kJacNone && (static_cast<int64_t>(c.work.size()) < residual_work_required(m) ||
                           static_cast<int64_t>(c.work.size()) < w.end)) {
    if (quiet) return false;
    insufficient_work_space(std_unit, err_unit);
    ++ierr;
    return false;
  }
  // Code 2 keeps the restored sums, so the total below then combines the current rates with the
  // older sums.
  if (c.icalc == kCalcAll || c.icalc == kCalcAllAlt) compute_feed_sums(m, x, a.feed_sums);
  total = total_feed(m, x, a.feed_sums);
  // Written as a negation so that a total that is not a number is also rejected.
  if (!(total >= kMinFeed)) {
    if (quiet) return false;
    const std::string line = "ERROR (zub_spyrores): Feed rates not initialized for " +
                             std::string(ctx.blkname.data(), ctx.blkname.size());
    text::write_line(std_unit, line);
    text::write_line(err_unit, line);
    ++ierr;
    return false;
  }
  // Comes after the sums because the fractions are divided by them.
  if (c.icalc == kCalcAll || c.icalc == kCalcAllAlt) {
    compute_fdwf(m, x, a.feed_sums, a.fdwf);
    if (quiet) return true;
    if (b.idebug == kDebugFdwf) {
      text::write_line(std_unit, text::free_format({"Checking FDWF ", b.ncompin}));
      for (double v : a.fdwf) text::write_line(std_unit, text::free_format({v}));
    }
    if (b.idebug == kDebugListing || b.idebug == kDebugFdwf) {
      for (double v : a.fdwf) text::write_line(std_unit, text::free_format({v}));
    }
  }
  return true;
}

bool Evaluator::fill_feed_section() {
  if (!feed_prologue(true)) return false;
  fill_inputs(feed_section(m.b));
  return true;
}

// The feed prologue has to come first, since it sets the work layout, the total feed and the
// fractions used later. A false return leaves the rows written so far in F.
bool Evaluator::run() {
  const BlockData& b = m.b;
  if (!feed_prologue(false)) return false;
  // With two sections, section 2 comes first because its outlet stream is the upstream of section
  // 1.
  for (int sec = static_cast<int>(b.nkind); sec >= 1; --sec) {
    call_section(sec);
    section_residuals(sec);
    if (!ok) return false;
  }
  if (b.ivent != 0 && b.nkind >= 1) venturi_residuals();
  exchangers();
  feed_residuals();
  // One residual per equation: a count other than NEQ is a fault of the
  // evaluation against the layout, reported instead of rows dropped or left.
  if (row != m.neq) {
    const std::string line = text::free_format(
        {"ERROR (zub_spyrores): residuals written", row, "for", m.neq, "equations of", name});
    text::write_line(std_unit, line);
    text::write_line(err_unit, line);
    ++ierr;
    return false;
  }
  return true;
}

// Section sec's furnace inputs: refilled from X, or kept as restored.
void Evaluator::fill_inputs(int sec) {
  // a.spyin0 is one header shared by both sections, and each fill overwrites it. The copy per
  // section lets an evaluation that keeps its inputs put back the header belonging to this
  // section.
  auto& spyin0_sec = a.spyin0_sec[static_cast<std::size_t>(sec - 1)];
  if (refill()) {
    fill_section_inputs(m, a, x, sec, ctx.igeom, static_cast<double>(err_unit));
    spyin0_sec = a.spyin0;
  } else {
    a.spyin0 = spyin0_sec;
  }
}

// SPYDEL of section sec (kinds 5-6): the composition, inlet-condition, coke
// and exchanger entries whose derivatives SPYJAC should hold.
void Evaluator::mark_derivatives(int sec, double* del) const {
  const BlockData& b = m.b;
  const KindTables& k = m.k;
  // Clears marks of an earlier call, which may have been for other settings.
  std::fill(del, del + k.spyin_len, 0.0);
  const furnace::VectorShape vs = furnace::vector_shape(b.nspyro());
  for (int64_t j = 0; j < vs.length; ++j) del[k.in_comp - 1 + j] = kSpydelMark;
  for (int64_t pos : {k.in_hc, k.in_ratio, k.in_pres, k.in_temp, k.in_wall, k.in_fluxp, k.in_htc,
                      k.in_fouling, k.in_coke_k, k.in_friction}) {
    del[pos - 1] = kSpydelMark;
  }
  const int64_t nt = b.ntubes[static_cast<std::size_t>(sec - 1)];
  // in_coke_base is the position just before the first tube: with a base of 40, tube 1 is position
  // 41 and so index 40.
  for (int64_t i = 1; i <= nt && i <= FP_MAX_TUBES; ++i) del[k.in_coke_base + i - 1] = kSpydelMark;
  // Exchanger inputs sit in the vector of section 1, one block of FP_K56_TLE_IN_LEN entries after
  // another.
  if (k.tles_in_routine && sec == 1) {
    // The inputs of the present exchangers, their presence flag left out.
    for (std::size_t t = 0; t < m.v.exch.size() && t < FP_MAX_TLES; ++t) {
      const int64_t base = k.in_tle_base + FP_K56_TLE_IN_LEN * static_cast<int64_t>(t);
      for (int64_t j = FP_K56_TLE_IN_PRESENT + 1; j <= FP_K56_TLE_IN_LEN; ++j) {
        del[base + j - 1] = kSpydelMark;
      }
    }
  }
}

// Fills the section's inputs, then gets SPYOUT in one of three ways: by linearising about the base
// point, by keeping the restored base outputs when the inputs match to the bit, or by calling the
// furnace program. For kinds 3 and 4 a match needs an equal SPYIN0 as well. The return code and
// the tube count are checked in all three cases.
void Evaluator::call_section(int sec) {
  const BlockData& b = m.b;
  const KindTables& k = m.k;
  const auto in_off = static_cast<std::size_t>(m.spyin_offset(sec));
  const auto out_off = static_cast<std::size_t>(m.spyout_offset(sec));
  const auto nin = static_cast<std::size_t>(k.spyin_len);
  const auto nout = static_cast<std::size_t>(k.spyout_len);
  double* spyin = a.spyin.data() + in_off;
  double* spyout = a.spyout.data() + out_off;
  const bool derivs = k.kind == 5 || k.kind == 6;
  fill_inputs(sec);
  if (derivs) {
    // Set on each evaluation after the fill, because kept inputs may still carry the flag of an
    // earlier one.
    spyin[FP_K56_IN_NO_JAC - 1] = c.jac == kJacDerivatives ? 0.0 : 1.0;
    if (c.jac == kJacDerivatives) {
      double* del = a.spydel.data() + in_off;
      mark_derivatives(sec, del);
      // The narrowing applies to the feed section and needs one flag per input; an empty span
      // leaves the usual marks in place.
      if (sec == feed_section(b) && c.movable.size() == nin) {
        for (std::size_t j = 0; j < nin; ++j) {
          if (c.movable[j] == 0) del[j] = 0.0;
        }
      }
      if (b.idebug == kDebugCallTiming && c.base_saved) {
        for (std::size_t j = 0; j < nin; ++j) {
          const double base = c.work[static_cast<std::size_t>(w.spyin) + in_off + j];
          if (std::fabs(spyin[j] - base) > kDiffListTol) {
            text::write_line(std_unit, text::free_format({"diff:j=", static_cast<int64_t>(j + 1),
                                                          spyin[j], base}));
          }
        }
      }
    }
  }
  // Restricted to plain evaluations, so that the Jacobian's many runs do not repeat the listing.
  if (b.idebug == kDebugListing && c.jac == kJacNone) {
    text::write_line(
        std_unit,
        text::free_format(
            {"FGEOM(", static_cast<int64_t>(sec),
             ") = ", std::string_view(ctx.files.data() + (sec - 1) * kFileNameLen, kFileNameLen)}));
    for (std::size_t i = 0; i < nin; ++i) {
      text::write_line(
          std_unit, text::free_format({"SPYIN(", static_cast<int64_t>(i + 1), ")  = ", spyin[i]}));
    }
  }
  // Stays 0 when no furnace call is made, so linearised and reused outputs pass the return code
  // checks.
  int32_t iret = 0;
  // Selects the routine name in the timing lines.
  const bool seven = derivs;
  // Kinds 1 to 4 have no SPYJAC, so for them a linearisation request goes on to the comparison
  // and, if needed, the real call.
  if (c.jac == kJacLinearise && derivs) {
    // SPYOUT(j) = base SPYOUT(j) + sum_i (SPYIN(i) - base SPYIN(i)) SPYJAC(i, j)
    //   over the inputs i with SPYDEL(i) != 0.
    const double* base_in = c.work.data() + w.spyin + in_off;
    const double* base_out = c.work.data() + w.spyout + out_off;
    const double* del = a.spydel.data() + in_off;
    // in_off is already (sec - 1) x nin, so multiplying by nout gives the start of the section's
    // block.
    const double* jac = a.spyjac.data() + in_off * nout;
    std::copy(base_out, base_out + nout, spyout);
    std::vector<double> usual;  // the entries SPYDEL marks without a narrowing
    for (std::size_t i = 0; i < nin; ++i) {
      const double d = spyin[i] - base_in[i];
      // No tolerance here: an input that moved by the smallest amount still takes part.
      if (d == 0.0) continue;
      if (del[i] == 0.0) {
        if (usual.empty()) {
          usual.resize(nin);
          mark_derivatives(sec, usual.data());
        }
        // Inputs that are never marked may differ without being an error. The no-Jacobian flag is
        // one: it is 0 in a run with JAC = 1 and 1 in the linearised run.
        if (usual[i] == 0.0) continue;
        // An input moved whose derivative the base call was not asked for: a
        // fault of the narrowing, reported rather than left out of the sum.
        const std::string line =
            text::free_format({"ERROR (zub_spyrores): furnace input", static_cast<int64_t>(i + 1),
                               "moved without its derivative for", name});
        text::write_line(std_unit, line);
        text::write_line(err_unit, line);
        ++ierr;
        ok = false;
        return;
      }
      // The input index runs fastest: with 100 inputs, input index 3 and output index 2 meet at
      // entry 203. A base output of 800, a change of 2 and a derivative of 0.5 give 801.
      for (std::size_t j = 0; j < nout; ++j) spyout[j] += d * jac[i + j * nin];
    }
  } else if (same_as_base(spyin, w.spyin + static_cast<int64_t>(in_off), nin) &&
             (k.kind < 3 || k.kind > 4 ||
              a.spyin0 == a.spyin0_base[static_cast<std::size_t>(sec - 1)])) {
    // Inputs of the base point: its outputs (restored) stand.
  } else {
    if (b.idebug == kDebugCallTiming) {
      text::write_line(
          std_unit,
          text::free_format({seven ? "Before UASSPY7: JAC=" : "Before USRSPY: JAC=", c.jac}));
    }
    const double t0 = HUV_TIMINT();
    call_coil(m, a, furnace::bridge_state().residuals, ctx, sec, false, iret);
    if (b.idebug == kDebugCallTiming) {
      text::write_line(std_unit,
                       text::free_format({seven ? "After UASSPY7: IRET=" : "After USRSPY: IRET=",
                                          static_cast<int64_t>(iret), " CPU=", HUV_TIMINT() - t0}));
    }
  }
  // A failure is counted and written to both units, but the residuals are still formed. A positive
  // code is a warning on the message unit and is not counted.
  if (iret < 0) {
    const std::string line =
        text::free_format({"USRSPY failure -- CODE = ", static_cast<int64_t>(iret), " for ", name});
    text::write_line(std_unit, line);
    text::write_line(err_unit, line);
    ++ierr;
  } else if (iret > 0) {
    text::write_line(err_unit, text::free_format({"USRSPY warning -- CODE = ",
                                                  static_cast<int64_t>(iret), " for ", name}));
  }
  // Position 0 means that this kind returns no tube count to compare.
  if (k.out_ntubes > 0) {
    const int64_t declared = b.ntubes[static_cast<std::size_t>(sec - 1)];
    const double count = out(sec, k.out_ntubes);
    // llround has no defined result for values out of range or not finite, so these become -1 and
    // are reported as a mismatch. A count of 11.999 rounds to 12.
    const int64_t file_count =
        std::isfinite(count) && std::fabs(count) < 1e9 ? std::llround(count) : -1;
    if (file_count != declared) {
      const std::string file(
          text::trim(text::field(ctx.files.data() + (sec - 1) * kFileNameLen, kFileNameLen)));
      text::MessageBox box;
      box.empty()
          .line(text::kErrorHeader)
          .empty()
          .line("  Configuration: " + text::int_field(sec, 2))
          .line("  Number of tubes declared (" + text::int_field(declared, 2) +
                ") is not consistent ")
          .line("  with \"" + file + "\" furnace data file (" + text::int_field(file_count, 2) +
                ").")
          .empty()
          .line(text::kBottomFrame);
      box.write_twice(std_unit, err_unit);
      // The evaluation goes on after a mismatch, but the raised count makes the residual request
      // return false.
      ++ierr;
    }
  }
  if (b.idebug == kDebugListing && c.jac == kJacNone) {
    text::write_line(std_unit, text::free_format({"USRSPY RET = ", static_cast<int64_t>(iret)}));
    for (std::size_t i = 0; i < nout; ++i) {
      text::write_line(
          std_unit, text::free_format({"SPYOUT(", static_cast<int64_t>(i + 1), ") = ", spyout[i]}));
    }
  }
}

// Writes the section's rows from SPYOUT and the variables. The groups must stay in this order, and
// each condition that adds or drops rows must agree with the layout, or run reports a wrong count.
void Evaluator::section_residuals(int sec) {
  const BlockData& b = m.b;
  const KindTables& k = m.k;
  const layout::SectionVars& s = m.v.sec[static_cast<std::size_t>(sec - 1)];
  const layout::StreamVars& S = s.s;
  // U: the stream before the section; U' its pressure, or the venturi outlet's.
  const layout::StreamVars& U = sec == static_cast<int>(b.nkind) ? m.v.inlet : m.v.sec[1].s;
  // With a venturi, section 1 starts from the venturi's outlet pressure and not from the upstream
  // stream's.
  const double u_pres = (sec == 1 && b.ivent != 0) ? at(x, m.v.ven.pres) : at(x, U.pres);
  const double coils = m.coils(x, sec);
  const double fm = u.mole_to_mass;
  const auto no = static_cast<std::size_t>(b.ncompout);
  const int64_t nt = b.ntubes[static_cast<std::size_t>(sec - 1)];
  const furnace::VectorShape vs = furnace::vector_shape(b.nspyro());

  // Yields mapped onto the outlet components (weight percent).
  std::vector<double> yield(no, 0.0);
  for (int64_t j = 1; j <= vs.length && j <= static_cast<int64_t>(b.outmap.size()); ++j) {
    // Several furnace components may share one outlet component and then add up: yields of 3 and 2
    // mapped to the same one give 5. A map entry outside the outlet list is dropped.
    const int64_t oc = b.outmap[static_cast<std::size_t>(j - 1)];
    if (oc >= 1 && oc <= b.ncompout) yield[static_cast<std::size_t>(oc - 1)] += out(sec, j);
  }
  std::vector<double> z = values_at(x, S.comp);
  const double xw = S.water > 0 ? at(x, S.water) : 0.0;
  const double mw_w = m.water_out >= 0 ? b.mwout[static_cast<std::size_t>(m.water_out)] : 0.0;

  // MW dry = 100 / sum_i (y_i / MW_i), i non-water
  double inv = 0.0;
  // Example: 60 percent of weight 30 and 40 percent of weight 20 give 2 + 2 = 4, so the dry
  // molecular weight is 100 / 4 = 25. Zero weights are passed over to avoid the division.
  for (std::size_t i = 0; i < no; ++i) {
    if (static_cast<int64_t>(i) == m.water_out || b.mwout[i] == 0.0) continue;
    inv += yield[i] / b.mwout[i];
  }
  put(at(x, S.mw_dry) - (inv != 0.0 ? 100.0 / inv : 0.0));
  for (std::size_t i = 0; i < no; ++i) {
    if (static_cast<int64_t>(i) == m.water_out) continue;
    put(at(x, S.wf_dry[i]) - yield[i] / 100.0);
  }
  // One row per outlet component in list order, water included; only the form of the equation
  // differs.
  for (std::size_t i = 0; i < no; ++i) {
    if (static_cast<int64_t>(i) == m.water_out) {
      // STEAM_RATE - N f_m MW_w x_w
      put(at(x, m.v.steam) - at(x, S.moles) * fm * mw_w * xw);
    } else {
      // MW_dry (1 - x_w) WF_k - x_k MW_k
      put(at(x, S.mw_dry) * (1.0 - xw) * at(x, S.wf_dry[i]) - z[i] * b.mwout[i]);
    }
  }
  put(at(x, S.mass) - at(x, m.v.total_hc) - at(x, m.v.steam));
  // Water is included here, unlike in the dry molecular weight above, because mass and moles are
  // those of the whole stream.
  double mw_mix = 0.0;
  for (std::size_t i = 0; i < no; ++i) mw_mix += z[i] * b.mwout[i];
  put(at(x, S.mass) / fm - at(x, S.moles) * mw_mix);
  const double t_last_f = last_tube_temp(m, a, sec);
  put(u.t_to_host(t_last_f) - at(x, S.temp));
  // Outlet pressure is the upstream pressure less the coil and transfer line drops: 3.0 less 0.8
  // and 0.1 gives 2.1.
  put(u_pres - at(x, S.pres) - at(x, s.coil_dp) - at(x, s.tl_dp));
  const bool phase = b.iphase == 1 || b.iphase == -1;
  if (phase) {
    double h = 0, v = 0;
    thermo(S, at(x, S.temp), at(x, S.pres), h, v);
    put(at(x, S.enth) - h);
    put(at(x, S.mvol) - v);
  } else {
    // Two skips for the enthalpy and volume rows, so that later rows keep their places when the
    // phase is neither vapour nor liquid.
    skip();
    skip();
  }
  // The positions of the last tube's pressure and temperature; with an empty list they are 0 and
  // read as zero.
  const int64_t lp = s.opres.empty() ? 0 : s.opres.back();
  const int64_t lt = s.otemp.empty() ? 0 : s.otemp.back();
  put(u_pres - at(x, s.coil_dp) - at(x, lp));
  // Kinds 1 and 2 have this additional row, taking the transfer line drop from the furnace output.
  if (k.kind <= 2) put(u.dp_to_host(out(sec, k.out_tl_dp)) - at(x, s.tl_dp));
  // P_last - P_S - (V_S + V_TL)/2 DP_PARAM 1e5 (M/n)(N/n)
  const double per_mass = coils != 0.0 ? at(x, S.mass) / coils : 0.0;
  // Flows per coil: 1000 in 4 coils gives 250. No coils gives 0 instead of a division by zero.
  const double per_moles = coils != 0.0 ? at(x, S.moles) / coils : 0.0;
  put(at(x, lp) - at(x, S.pres) -
      0.5 * (at(x, S.mvol) + at(x, s.tl_mvol)) * at(x, s.tl_dp_param) * kFlowDpScale * per_mass *
          per_moles);
  {
    double h = 0, v = 0;
    // This call takes the state at the last tube, not at the outlet, and is made whatever IPHASE
    // is.
    thermo(S, at(x, lt), at(x, lp), h, v);
    put(at(x, s.tl_mvol) - v);
  }
  // The furnace output is for one coil: 5 each in 6 coils gives 30 before the unit factor.
  put(out(sec, k.out_heat) * coils / u.duty - at(x, s.heat_abs));
  // MAP_LOSS + Q_abs - (N_S H_S - N_U H_U) f_h
  put(at(x, s.map_loss) + at(x, s.heat_abs) -
      (at(x, S.moles) * at(x, S.enth) - at(x, U.moles) * at(x, U.enth)) * u.enth_flow);
  put(at(x, s.heat_total) - at(x, s.heat_abs) - at(x, s.heat_loss));
  // Loss is an offset plus a share of the absorbed heat: an offset of 1, a ratio of 0.02 and 100
  // absorbed give 3, and the row above then gives a total of 103.
  put(at(x, s.heat_loss) - at(x, s.heat_loss_off) - at(x, s.heat_loss_ratio) * at(x, s.heat_abs));
  put(at(x, s.rwt) - at(x, s.bwt_off) - at(x, s.bwt_mult) * at(x, s.bwt));
  {
    // The index is held as a real variable, so 2.0000001 must select 2. Values that cannot be
    // converted to an integer become 0.
    const double idx = std::nearbyint(at(x, m.v.severity_index));
    int64_t index = std::isfinite(idx) && std::fabs(idx) < 1e9 ? static_cast<int64_t>(idx) : 0;
    double sev = 0.0;
    int64_t status = 0;
    // From the block's feed to the section's effluent.
    const std::vector<double> feed = feed_vector(m, a);
    ZUB_SPYROSEV(&index, &sev, feed.data(), a.spyout.data() + m.spyout_offset(sec), &std_unit,
                 &err_unit, &status);
    // Without a severity there is no value for this row, so the evaluation stops instead of
    // shifting the rows that follow.
    if (status != 0) {
      text::write_line(std_unit, "Problem in ZUB_SPYROSEV ");
      ++ierr;
      ok = false;
      return;
    }
    put(at(x, s.severity) - sev);
  }
  // The last tube's thickness is an input of the profile, so it gets no row of its own: 12 tubes
  // give 11 rows.
  if (b.iopt[3] == 0) {
    for (int64_t i = 1; i < nt; ++i) {
      put(at(x, s.coke[static_cast<std::size_t>(i - 1)]) -
          profile_thickness(i, nt, at(x, s.profp), at(x, s.profi), at(x, s.coke.back())));
    }
  }
  const int64_t ntr = static_cast<int64_t>(s.otemp.size());
  for (int64_t i = 0; i < ntr; ++i) {
    // The variables cover the last ntr tubes: with 12 tubes, one variable means tube 12, and
    // twelve start at tube 1. A kind that returns the last tube alone has it at entry 1.
    const int64_t tube = k.last_tube_only ? 1 : nt - ntr + 1 + i;
    put(u.t_to_host(out(sec, k.out_ttemp + tube)) - at(x, s.otemp[static_cast<std::size_t>(i)]));
  }
  if (sec == 1 && b.icotopt == 2) {
    put(u.t_to_host(out(sec, k.out_cot)) - at(x, s.cot));
  } else {
    // COT - T_last - (T_S - T_last) COT_LOCATION
    const double tl = at(x, lt);
    put(at(x, s.cot) - tl - (at(x, S.temp) - tl) * at(x, s.cotloc));
  }
  const double p_in_host = u.p_to_host(in(sec, k.in_pres));
  for (std::size_t i = 0; i < s.opres.size(); ++i) {
    double p;
    if (k.last_tube_only) {
      // Without a pressure per tube, the outlet value is the furnace inlet pressure less the coil
      // drop, both in host units.
      p = p_in_host - u.dp_to_host(out(sec, k.out_coil_dp));
    } else {
      p = u.p_to_host(out(sec, k.out_pres + static_cast<int64_t>(i) + 1));
    }
    put(p - at(x, s.opres[i]));
  }
  for (std::size_t i = 0; i < s.cokrate.size(); ++i) {
    const int64_t tube = k.last_tube_only ? 1 : static_cast<int64_t>(i) + 1;
    // The fitting variable scales the furnace's rate before the conversion to host units.
    put(out(sec, k.out_coking + tube) * at(x, s.cokingp) / u.coking - at(x, s.cokrate[i]));
  }
  for (std::size_t i = 0; i < s.maxtmt.size(); ++i) {
    const int64_t tube = k.last_tube_only ? 1 : static_cast<int64_t>(i) + 1;
    put(u.t_to_host(out(sec, k.out_tmt + tube)) - at(x, s.maxtmt[i]));
  }
  for (std::size_t i = 0; i < s.flux.size(); ++i) {
    put(out(sec, k.out_flux + static_cast<int64_t>(i) + 1) / u.flux - at(x, s.flux[i]));
  }
}

// The upstream stream is the inlet for one section and section 2's outlet for two.
void Evaluator::venturi_residuals() {
  const BlockData& b = m.b;
  const layout::StreamVars& U = b.nkind == 1 ? m.v.inlet : m.v.sec[1].s;
  const layout::VenturiVars& q = m.v.ven;
  const double pu = at(x, U.pres), pq = at(x, q.pres);
  // The enthalpy does not change across the venturi. Together with the next enthalpy row this
  // fixes the outlet temperature at the lower pressure.
  put(at(x, q.enth) - at(x, U.enth));
  double h = 0, v = 0;
  // The component list must belong to the upstream stream, inlet or outlet, so this goes to
  // memo_thermo directly and not through thermo.
  memo_thermo(U, b.nkind == 1 ? b.incomp : b.outcomp, at(x, q.temp), pq, h, v);
  put(at(x, q.enth) - h);
  put(at(x, q.mvol) - v);
  put(pu - pq - at(x, q.dp));
  // (P_U, or the drop P_U - P_Q) - PARAM 1e5 M_U N_U V_U
  const double drive = std::llabs(b.ivent) == 1 ? pu : pu - pq;
  // The flow relation is driven by the inlet pressure when IVENT is 1 or -1, and by the pressure
  // drop otherwise.
  put(drive - at(x, q.param) * kFlowDpScale * at(x, U.mass) * at(x, U.moles) * at(x, U.mvol));
  put(pq - at(x, q.ratio) * pu);
  // A venturi only takes pressure: an outlet above the inlet is no result to
  // pass in silence (the outlet pressure held too high for this flow).
  if (c.jac == kJacNone && pq > pu) {
    text::write_line(err_unit, text::free_format({"WARNING (zub_spyrores): VENTURI outlet "
                                                  "pressure above its inlet for",
                                                  name}));
  }
}

void Evaluator::exchangers() {
  if (m.v.exch.empty()) return;
  // When the exchangers are not a separate step, no call is made here and the residuals use what
  // the section calls left in the arrays.
  if (exchangers_after_sections(m)) {
    fill_exchanger_inputs(m, a, x);
    const bool same_in = same_as_base(a.tlxin.data(), w.tlxin, a.tlxin.size());
    // The coil outputs are compared too: a changed effluent must lead to a new call even when
    // TLXIN is the same.
    const bool same_coil = same_as_base(a.spyout.data(), w.spyout, a.spyout.size());
    auto report = [&](int32_t iret) {
      if (iret < 0) {
        const std::string line = text::free_format(
            {"USRTES failure -- return CODE = ", static_cast<int64_t>(iret), " for ", name});
        text::write_line(std_unit, line);
        text::write_line(err_unit, line);
        ++ierr;
      } else if (iret > 0) {
        text::write_line(err_unit, text::free_format({"USRTES warning -- return CODE = ",
                                                      static_cast<int64_t>(iret), " for ", name}));
      }
    };
    // When both match, the restored base outputs stand.
    if (!(same_in && same_coil)) {
      call_exchangers(m, a, furnace::bridge_state().residuals, ctx, x,
                      static_cast<double>(err_unit), report);
    }
  }
  for (std::size_t t = 0; t < m.v.exch.size(); ++t) exchanger_residuals(t);
}

// Each exchanger takes the outlet of the one before it as its upstream stream, and the first takes
// section 1's outlet.
void Evaluator::exchanger_residuals(std::size_t t) {
  const BlockData& b = m.b;
  const layout::ExchangerVars& e = m.v.exch[t];
  const layout::StreamVars& U = t == 0 ? m.v.sec[0].s : m.v.exch[t - 1].out;
  const layout::StreamVars& O = e.out;
  // The exchanger's results: temperature, pressure drop, duty, coking rates.
  const ExchangerResults res = exchanger_results(m, a, t);
  const double r_temp = res.temp, r_dp = res.dp, r_duty = res.duty;
  const std::vector<double>& r_coking = res.coking;
  const int64_t n = static_cast<int64_t>(r_coking.size());
  const double coils = m.coils(x, 1);
  put(at(x, O.mass) - at(x, m.v.total_hc) - at(x, m.v.steam));
  // Moles and composition pass through unchanged: the exchanger cools the gas, and its model has
  // no reaction terms.
  put(at(x, O.moles) - at(x, U.moles));
  for (std::size_t i = 0; i < O.comp.size(); ++i) put(at(x, O.comp[i]) - at(x, U.comp[i]));
  put(u.t_to_host(r_temp) - at(x, O.temp));
  put(at(x, U.pres) - at(x, e.dp) - at(x, O.pres));
  put(u.dp_to_host(r_dp) - at(x, e.dp));
  if (b.iphase == 1 || b.iphase == -1) {
    double h = 0, v = 0;
    thermo(O, at(x, O.temp), at(x, O.pres), h, v);
    put(at(x, O.enth) - h);
    put(at(x, O.mvol) - v);
  } else {
    skip();
    skip();
  }
  // Approach temperatures at the two ends: gas cooled from 850 to 400 against a shell at 320 gives
  // 530 and 80.
  put(at(x, e.left) + at(x, e.shell) - at(x, U.temp));
  put(at(x, e.right) + at(x, e.shell) - at(x, O.temp));
  {
    const double l = at(x, e.left), r = at(x, e.right);
    put(at(x, e.lmtd) - TEQ_LMTD(&l, &r));
    // The gas cannot reach or pass the shell temperature: an approach that
    // is not positive cannot be met (the log mean and the area break down).
    if (c.jac == kJacNone && (!(l > 0.0) || !(r > 0.0))) {
      text::write_line(
          err_unit, text::free_format({"WARNING (zub_spyrores): TLE", static_cast<int64_t>(t + 1),
                                       "approach temperatures not positive for", name}));
    }
  }
  // The result is for one coil and is multiplied by section 1's number of coils, then converted to
  // host units.
  put(r_duty * coils / u.duty - at(x, e.duty));
  // MAP_LOSS + Q + N_O f_h (H_O - H_U)
  put(at(x, e.map_loss) + at(x, e.duty) +
      at(x, O.moles) * u.enth_flow * (at(x, O.enth) - at(x, U.enth)));
  put(at(x, e.heat_loss) - at(x, e.heat_loss_off) - at(x, e.heat_loss_param) * at(x, e.duty));
  put(at(x, e.duty) - at(x, e.duty_steam) - at(x, e.heat_loss));
  // Duty is the log mean difference times UA, and the next row splits UA: a coefficient of 2 and
  // an area of 50 give 100, and with a mean difference of 30 a duty of 3000.
  put(at(x, e.duty) - at(x, e.lmtd) * at(x, e.ua));
  put(at(x, e.ua) - at(x, e.u) * at(x, e.area));
  // RATE - sum_z r_z PARAM / f_cr / n
  double rate = 0.0;
  // Averages over the zones: rates 2 and 4 give 3 before the factors. With no zones the loop does
  // not run, so there is no division by zero.
  for (double r : r_coking) rate += r * at(x, e.cokingp) / u.coking / static_cast<double>(n);
  put(at(x, e.cokrate) - rate);
}

// Compares the feed variables with the total, sums and fractions that feed_prologue left, so it
// needs that step's results and not the furnace outputs.
void Evaluator::feed_residuals() {
  const BlockData& b = m.b;
  const double fm = u.mole_to_mass;
  const auto ni = static_cast<std::size_t>(b.ncompin);
  const double hc = at(x, m.v.total_hc), steam = at(x, m.v.steam);
  const double moles = at(x, m.v.inlet.moles);
  put(hc - total);
  put(at(x, m.v.steam_hc) * hc - steam);
  put(at(x, m.v.inlet.mass) - steam - hc);
  put(at(x, m.v.inlet.mw_dry) - a.fdwf[ni]);
  // Runs separately from ci because the dry fractions in FDWF are stored without a gap at the
  // water position.
  std::size_t k = 0;
  for (std::size_t ci = 0; ci < ni; ++ci) {
    if (static_cast<int64_t>(ci) == m.water_in) {
      // Inlet water must equal the dilution steam, the water carried in with the feeds and this
      // component's imbalance variable.
      put(moles * fm * at(x, m.v.inlet.comp[ci]) * b.mwin[ci] - at(x, m.v.imb[ci]) -
          a.fdwf[ni - 1] - steam);
    } else {
      put(at(x, m.v.inlet.wf_dry[ci]) - a.fdwf[k++]);
    }
  }
  // Without feeds the inlet composition is given directly, so the component balances and sum rows
  // below do not exist.
  if (b.nfeeds < 1) return;
  double imb = 0.0;
  for (std::size_t ci = 0; ci < ni; ++ci) {
    // Added before the water test, so the total imbalance includes water although its balance row
    // was written above.
    imb += at(x, m.v.imb[ci]);
    if (static_cast<int64_t>(ci) == m.water_in) continue;
    put(moles * fm * at(x, m.v.inlet.comp[ci]) * b.mwin[ci] - at(x, m.v.imb[ci]) -
        at(x, m.v.inlet.wf_dry[ci]) * hc);
  }
  put(at(x, m.v.imb_total) - imb);
  for (int64_t f = 0; f < b.nfeeds; ++f) {
    const auto uf = static_cast<std::size_t>(f);
    // Position 0 means that this feed has no sum variable and therefore no row.
    if (m.v.sum_wf[uf] == 0) continue;
    put(at(x, m.v.sum_wf[uf]) - a.feed_sums[uf]);
  }
}

}  // namespace

bool evaluate_residuals(const Model& m, const Context& ctx, FurnaceArrays& a, const EvalCall& call,
                        int64_t std_unit, int64_t err_unit, int64_t& ierr) {
  // The evaluator indexes these arrays without testing their size, so they must fit the model
  // first.
  a.fit(m);
  Evaluator e(m, ctx, a, call, std_unit, err_unit, ierr);
  return e.run();
}

bool feed_section_inputs(const Model& m, const Context& ctx, FurnaceArrays& a, const EvalCall& call,
                         int64_t err_unit) {
  a.fit(m);
  // Errors are counted in a local that is dropped. The quiet prologue writes no message, but
  // err_unit is still needed because it is passed on when the inputs are filled.
  int64_t errors = 0;
  Evaluator e(m, ctx, a, call, 0, err_unit, errors);
  return e.fill_feed_section();
}

bool residuals(const Context& ctx, const Request& req, int64_t& ierr) {
  auto m = build_model(req.iblk);
  // The host's counts must equal the layout's before x and f are indexed by position.
  if (!m || !m->k.valid || m->nvar != req.nvar || m->neq != req.neq || req.x == nullptr ||
      req.f == nullptr) {
    ++ierr;
    return false;
  }
  const int64_t before = ierr;
  EvalCall call;
  call.x = req.x;
  call.f = req.f;
  call.icalc = kCalcAll;
  call.jac = kJacNone;
  // The work array is optional here, because a plain evaluation neither checks its size nor reads
  // it.
  if (req.work != nullptr && req.lwork > 0) {
    call.work = std::span<double>(req.work, static_cast<std::size_t>(req.lwork));
  }
  const bool done =
      evaluate_residuals(*m, ctx, work_arrays().residuals, call, req.std_unit, req.err_unit, ierr);
  // An evaluation can reach its end and still have counted errors, such as a furnace failure or a
  // wrong tube count; these also make the request fail.
  return done && ierr == before;
}

}  // namespace zub::eval
