// Initialisation of a furnace block: specifications and defaults into the
// variable vector, one furnace calculation per section at that point (the
// same inputs and calls as the residual evaluation), the exchangers after the
// sections, and the estimates of the output variables from the results, so
// that the residuals start close to zero. Writes the block's error file,
// which the furnace routines receive as their message unit.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "block/record.h"
#include "eval/eval.h"
#include "eval/furnace_inputs.h"
#include "eval/init_run.h"
#include "eval/section_call.h"
#include "furnace/constants.h"
#include "furnace/state.h"
#include "furnace_program.h"
#include "host_api.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::eval {
namespace {

using namespace init;

bool debug(const InitRun& r, std::initializer_list<int64_t> values) {
  return std::find(values.begin(), values.end(), r.m.b.idebug) != values.end();
}

void open_error_file(InitRun& r) {
  TEQLUN("G", &r.unit, 1);
  int64_t status = 0;
  TEQ_OPEN(&r.unit, "", r.in.blkname.data(), "ERR", "STATUS=NEW", &status, 0, kBlockNameLen, 3, 10);
  if (status != 0) ++r.ierr;
  const std::string_view name(r.in.blkname.data(), r.in.blkname.size());
  text::write_line(r.unit, " KTI errors and warnings for " + std::string(text::rtrim(name)));
}

void close_error_file(InitRun& r) {
  int64_t status = 0;
  TEQ_CLOSE(&r.unit, "STATUS=KEEP", &status, 11);
  TEQLUN("F", &r.unit, 1);
}

// A title line, then "X(i) = value" per variable, then an empty record.
void list_x(const InitRun& r, std::string_view title) {
  std::vector<std::string> lines{std::string(" ") + std::string(title)};
  for (int64_t i = 1; i <= r.in.nvar; ++i) {
    lines.push_back(" X(" + text::int_field(i, 3) + ") = " + text::exp_field(r.x[i - 1], 14, 7));
  }
  lines.emplace_back();
  text::write_lines(r.defout, lines);
}

void list_array(const InitRun& r, std::string_view name, const double* v, int64_t n) {
  std::vector<std::string> lines;
  for (int64_t i = 1; i <= n; ++i) {
    lines.push_back(
        text::free_format({std::string(name) + "(" + std::to_string(i) + ") =", v[i - 1]}));
  }
  text::write_lines(r.defout, lines);
}

std::string file_name(const InitRun& r, int sec) {
  return std::string(text::field(r.ctx.files.data() + (sec - 1) * kFileNameLen, kFileNameLen));
}

// The furnace call of section sec at the current point and its messages.
// False when initialisation must stop (an error counted so far).
bool call_section(InitRun& r, int sec) {
  const Model& m = r.m;
  const KindTables& k = m.k;
  FurnaceArrays& a = r.a;
  fill_section_inputs(m, a, r.x, sec, r.ctx.igeom, static_cast<double>(r.unit));
  double* spyin = a.spyin.data() + m.spyin_offset(sec);
  double* spyout = a.spyout.data() + m.spyout_offset(sec);
  // No derivatives are wanted at the initial point.
  if (k.kind == 5 || k.kind == 6) spyin[FP_K56_IN_NO_JAC - 1] = 1.0;
  const std::string fname = file_name(r, sec);
  if (debug(r, {kDebugSection, kDebugCallListing, kDebugFull})) {
    if (k.kind <= 2) {
      text::write_line(r.defout, " Checking USRSPY for " + text::int_field(r.ctx.igeom, 3));
    } else {
      text::write_line(r.defout, "");
      text::write_line(r.defout, " FGEOM(" + std::to_string(sec) + ") = " + fname);
    }
    list_array(r, " SPYIN", spyin, k.spyin_len);
    text::write_line(r.defout, "");
  }
  if (debug(r, {kDebugSection, kDebugX, kDebugFull}) && k.kind >= 3) {
    list_x(r, "X-vector prior to USRSPY call");
  }
  int32_t iret = 0;
  const bool forget = k.tles_in_routine && sec == 1;
  // The outputs start at 0: a routine that fails writes none, and what an
  // earlier call of the process left (another block's, perhaps) must not pass
  // for its results; the tube count of 0 then shows the failure.
  std::fill(spyout, spyout + k.spyout_len, 0.0);
  const furnace::Outcome outcome =
      call_coil(m, a, furnace::bridge_state().initialisation, r.ctx, sec, forget, iret);
  if (outcome == furnace::Outcome::kNotFound) {
    ++r.ierr;
    text::MessageBox box;
    box.empty()
        .line(text::kErrorHeader)
        .empty()
        .line("  USRKTI Library not found while initializing " +
              std::string(r.in.blkname.data(), r.in.blkname.size()))
        .empty()
        .line(text::kBottomFrame)
        .empty()
        .empty();
    box.write_twice(r.defout, r.unit);
    iret = furnace::kIretFailed;
  }
  // The data file's tube count.
  if (k.out_ntubes > 0 && outcome == furnace::Outcome::kCalled) {
    const int64_t nt = m.b.ntubes[static_cast<std::size_t>(sec - 1)];
    const double c = spyout[k.out_ntubes - 1];
    const int64_t count = std::isfinite(c) && std::fabs(c) < 1e9 ? std::llround(c) : -1;
    if (count != nt) {
      ++r.ierr;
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
      box.write_twice(r.defout, r.unit);
    }
  }
  if (debug(r, {kDebugSection, kDebugCallListing, kDebugFull})) {
    list_array(r, " SPYOUT", spyout, k.spyout_len);
  }
  if (iret < 0) {
    const std::string line = text::free_format({"USRSPY failure -- CODE = ", int64_t{iret}});
    text::write_line(r.defout, line);
    text::write_line(r.unit, line);
    ++r.ierr;
  } else if (iret > 0) {
    text::write_line(r.unit, text::free_format({"USRSPY warning -- CODE = ", int64_t{iret}}));
  }
  return r.ierr == 0;
}

// The furnace call of section sec at the current point with no messages and
// no listing: false when the routine reports a failure (a coil that chokes).
bool coil_passes(InitRun& r, int sec) {
  const Model& m = r.m;
  fill_section_inputs(m, r.a, r.x, sec, r.ctx.igeom, 0.0);
  if (m.k.kind == 5 || m.k.kind == 6) {
    r.a.spyin[static_cast<std::size_t>(m.spyin_offset(sec) + FP_K56_IN_NO_JAC - 1)] = 1.0;
  }
  int32_t iret = 0;
  const bool forget = m.k.tles_in_routine && sec == 1;
  const furnace::Outcome outcome =
      call_coil(m, r.a, furnace::bridge_state().initialisation, r.ctx, sec, forget, iret);
  // A routine that cannot be called is reported by the call that follows.
  return outcome != furnace::Outcome::kCalled || iret >= 0;
}

// Which of the venturi's outlet variables the CFG file or the caller gave.
struct VenturiGiven {
  bool drop = false;  // the outlet pressure, the ratio or the drop
  bool temp = false, mvol = false;
};

VenturiGiven venturi_given(const InitRun& r) {
  const layout::VenturiVars& q = r.m.v.ven;
  VenturiGiven g;
  g.drop = !unset(r.get(q.pres)) || !unset(r.get(q.ratio)) || !unset(r.get(q.dp));
  g.temp = !unset(r.get(q.temp));
  g.mvol = !unset(r.get(q.mvol));
  return g;
}

// The venturi's default drop is a start, not a given: when the radiant coil
// cannot pass the flow from the outlet pressure it gives, the start moves
// toward no drop (kVenturiBackOffs halvings of the distance to a ratio of 1,
// then a ratio of 1), so that the coil's own drop fits below the inlet
// pressure. A drop the CFG file gives stays as given.
void venturi_back_off(InitRun& r, const VenturiGiven& given) {
  if (given.drop) return;
  const layout::VenturiVars& q = r.m.v.ven;
  double ratio = kDefaultVenturiRatio;
  for (int attempt = 0; attempt <= kVenturiBackOffs; ++attempt) {
    if (attempt == kVenturiBackOffs) {
      ratio = 1.0;
    } else if (coil_passes(r, 1)) {
      return;
    } else {
      ratio = 1.0 - 0.5 * (1.0 - ratio);
    }
    r.put(q.pres, 0.0);
    r.put(q.dp, 0.0);
    r.put(q.ratio, ratio);
    if (!given.temp) r.put(q.temp, 0.0);
    if (!given.mvol) r.put(q.mvol, 0.0);
    venturi(r);
  }
}

// The exchangers after the sections: defaults, inputs from the effluent, the
// routine that serves them, estimates.
void exchangers(InitRun& r) {
  const Model& m = r.m;
  for (std::size_t t = 0; t < m.v.exch.size(); ++t) exchanger_defaults(r, t);
  fill_exchanger_inputs(m, r.a, r.x);
  // No exchanger results but this initialisation's.
  std::fill(r.a.tlxout.begin(), r.a.tlxout.end(), 0.0);
  const bool listing = debug(r, {kDebugCallListing, kDebugFull});
  if (listing) {
    text::write_line(r.defout, " ES: fgeom = " + file_name(r, 1));
  }
  std::size_t number = 0;
  auto report = [&](int32_t iret) {
    ++number;
    if (listing) {
      text::write_line(r.defout, text::free_format({"TLE ", static_cast<int64_t>(number)}));
      text::write_line(r.defout, text::free_format({"USRTES: IRET = ", int64_t{iret}}));
    }
    if (iret < 0) {
      const auto line = text::free_format({"USRTES failure -- return CODE = ", int64_t{iret}});
      text::write_line(r.defout, line);
      text::write_line(r.unit, line);
      ++r.ierr;
    } else if (iret > 0) {
      const auto line = text::free_format({"USRTES warning -- return CODE = ", int64_t{iret}});
      text::write_line(r.defout, line);
      text::write_line(r.unit, line);
    }
  };
  call_exchangers(m, r.a, furnace::bridge_state().initialisation, r.ctx, r.x,
                  static_cast<double>(r.unit), report);
  for (std::size_t t = 0; t < m.v.exch.size(); ++t) exchanger_estimates(r, t);
}

void run(InitRun& r) {
  const Model& m = r.m;
  const BlockData& b = m.b;
  if (debug(r, {kDebugX, kDebugFull})) {
    for (int64_t f = b.nkind; f >= 1; --f) {
      text::write_line(r.defout,
                       " FGEOM(" + std::to_string(f) + ") = " + file_name(r, static_cast<int>(f)));
    }
    list_x(r, "X-vector passed to ZUB_SPYROINI");
  }
  apply_specs(r);
  if (debug(r, {kDebugX, kDebugFull})) list_x(r, "X-vector after .CFG input");
  // A routine kind without position tables: counted, no furnace call.
  if (!m.k.valid) ++r.ierr;
  leading_defaults(r);
  if (!inlet_stream(r)) return;
  feeds(r);
  // The furnace inputs as the residuals fill them: feed sums, dry fractions.
  r.a.fit(m);
  compute_feed_sums(m, r.x, r.a.feed_sums);
  compute_fdwf(m, r.x, r.a.feed_sums, r.a.fdwf);
  // The sections, the convection section first: it feeds the radiant coil.
  VenturiGiven venturi_start;
  for (int sec = static_cast<int>(b.nkind); sec >= 1; --sec) {
    if (sec == 1 && b.ivent != 0) {
      venturi_start = venturi_given(r);
      venturi(r);
    }
    section_defaults(r, sec);
    if (sec == 1 && m.k.tles_in_routine) {
      for (std::size_t t = 0; t < m.v.exch.size(); ++t) exchanger_defaults(r, t);
    }
    if (!m.k.valid) return;
    // GEOMETRY_INDEX chooses the configuration of the call.
    const double geom = r.get(m.v.geom);
    if (m.v.geom > 0 && std::isfinite(geom) && std::fabs(geom) < 1e9) {
      r.ctx.igeom = std::llround(geom);
    }
    if (sec == 1 && b.ivent != 0) venturi_back_off(r, venturi_start);
    if (!call_section(r, sec)) return;
    section_estimates(r, sec);
    if (sec == 1 && m.k.tles_in_routine) {
      for (std::size_t t = 0; t < m.v.exch.size(); ++t) exchanger_estimates(r, t);
    }
  }
  if (exchangers_after_sections(m)) exchangers(r);
  if (debug(r, {kDebugSection, kDebugX, kDebugFull})) list_x(r, "X-vector after to USRSPY call");
  reapply_feed_specs(r);
  if (debug(r, {kDebugCallListing, kDebugX, kDebugFull}))
    list_x(r, "X-vector on exit from ZUB_SPYROINI");
}

}  // namespace

void initialise(const Initialisation& init, int64_t& ierr) {
  if (init.x == nullptr || init.nvar <= 0) {
    ++ierr;
    return;
  }
  const auto model = build_model(init.iblk);
  if (!model || model->nvar != init.nvar) {
    ++ierr;
    return;
  }
  InitRun r(init, ierr, *model, work_arrays().initialisation);
  r.defout = TEQ_DEFOUT();
  r.ctx.blkname = init.blkname;
  r.ctx.igeom = init.iconfig;
  r.ctx.nkind = init.nkind;
  r.ctx.files = init.files;
  r.ctx.spypath = init.spypath;
  const int64_t nspec = std::max<int64_t>(block::slot(init.iblk, block::kSlotNspec), 0);
  r.ispecvar = block::ints(block::slot(init.iblk, block::kSlotIspecvar), nspec);
  r.specval = block::doubles(block::slot(init.iblk, block::kSlotSpecval), nspec);
  open_error_file(r);
  try {
    run(r);
  } catch (const MissingRole& e) {
    // A step needs a variable that the block's layout does not have.
    ++ierr;
    const std::string line =
        std::string("ERROR (zub_spyroini): the block has no variable ") + e.what() + " -- aborting";
    text::write_line(r.defout, line);
    text::write_line(r.unit, line);
  }
  close_error_file(r);
}

}  // namespace zub::eval
