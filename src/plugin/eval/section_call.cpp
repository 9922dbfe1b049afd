#include "eval/section_call.h"

#include <algorithm>
#include <string_view>

#include "eval/furnace_inputs.h"
#include "furnace/constants.h"
#include "furnace/state.h"
#include "furnace_program.h"
#include "host_api.h"
#include "text/fields.h"

namespace zub::eval {
namespace {

// Kinds 1-2 receive a geometry index, not a file name: where the furnace
// program offers "~USRRADFILE", the index is given the data file of the
// section right before each call, so that a convection section is computed
// with its own file and no file has to be named outside the CFG file. A
// furnace program without that routine keeps its own mapping.
void name_geometry_file(int64_t igeom, std::array<char, kFileNameLen>& fgeom) {
  const std::string_view name = FP_NAME_USRRADFILE;
  int64_t handle = 0;
  const auto n = static_cast<int64_t>(name.size());
  HUV_FPFNDC(&handle, name.data(), &n, static_cast<huv_len>(name.size()));
  if (handle == 0) return;
  const auto len = static_cast<int64_t>(std::string_view(fgeom.data()).size());
  reinterpret_cast<fp_usrradfile_fn>(handle)(&igeom, fgeom.data(), len);
}

}  // namespace

std::array<char, kFileNameLen> data_file_field(const Context& ctx, int sec) {
  std::array<char, kFileNameLen> fgeom{};
  const std::string_view name(ctx.files.data() + (sec - 1) * kFileNameLen, kFileNameLen);
  text::put_cstr(fgeom.data(), kFileNameLen, text::trim(text::field(name.data(), kFileNameLen)));
  return fgeom;
}

furnace::Outcome call_coil(const Model& m, FurnaceArrays& a, furnace::Dispatch& d,
                           const Context& ctx, int sec, bool forget_after, int32_t& iret) {
  const KindTables& k = m.k;
  const auto in_off = static_cast<std::size_t>(m.spyin_offset(sec));
  const auto nout = static_cast<std::size_t>(k.spyout_len);
  std::array<char, kFileNameLen> fgeom = data_file_field(ctx, sec);
  std::array<char, kSpyPathLen> spypath = ctx.spypath;
  int64_t igeom = ctx.igeom;
  furnace::SectionCall call;
  call.kind = k.kind;
  call.section = sec;
  call.routine_computes_exchangers = k.tles_in_routine;
  call.forget_handle_after_call = forget_after;
  call.fgeom = fgeom.data();
  call.spypath = spypath.data();
  call.igeom = &igeom;
  call.ispyro = a.ispyro.data();
  call.spyin0 = a.spyin0.data();
  call.spyin = a.spyin.data() + in_off;
  call.spyout = a.spyout.data() + m.spyout_offset(sec);
  if (k.kind == 5 || k.kind == 6) {
    call.spydel = a.spydel.data() + in_off;
    call.spyjac = a.spyjac.data() + in_off * nout;
  }
  call.usrwk1 = a.usrwk1.data();
  call.usrwk2 = a.usrwk2.data();
  call.tlxin = a.tlxin.data();
  call.tlxout = a.tlxout.data();
  if (k.kind <= 2) name_geometry_file(igeom, fgeom);
  return d.coil(call, iret);
}

bool exchangers_after_sections(const Model& m) {
  return !m.v.exch.empty() && !m.k.tles_in_routine && m.k.kind >= 1 && m.k.kind <= 4;
}

void call_exchangers(const Model& m, FurnaceArrays& a, furnace::Dispatch& d, const Context& ctx,
                     const double* x, double msg_unit, const IretReport& report) {
  const KindTables& k = m.k;
  std::array<char, kFileNameLen> fgeom = data_file_field(ctx, 1);
  std::array<char, kSpyPathLen> spypath = ctx.spypath;
  int64_t igeom = ctx.igeom;
  furnace::SectionCall call;
  // Kind 4's routine computes no exchangers; the furnace server's exchanger
  // method serves the exchangers of kinds 3 and 4 alike (the same TLXIN and
  // TLXOUT), so kind 4 calls it as kind 3 does.
  call.kind = k.kind == furnace::kKindUasspy ? furnace::kKindCom : k.kind;
  call.section = 1;
  call.fgeom = fgeom.data();
  call.spypath = spypath.data();
  call.igeom = &igeom;
  call.spyin = a.spyin.data();
  call.spyout = a.spyout.data();
  call.usrwk1 = a.usrwk1.data();
  call.usrwk2 = a.usrwk2.data();
  if (k.kind <= 2) {
    // One call computes the exchangers in series from the coil's results.
    call.tlxin = a.tlxin.data();
    call.tlxout = a.tlxout.data();
    name_geometry_file(igeom, fgeom);
    int32_t iret = 0;
    d.exchanger(call, iret);
    a.spyin[FP_K12_IN_SELECT - 1] = FP_USRRAD_COIL;
    report(iret);
    return;
  }
  const int64_t lin = a.tlx_in_len(m), lout = a.tlx_out_len(m);
  for (std::size_t t = 0; t < m.v.exch.size(); ++t) {
    // Exchanger t's inlet from exchanger t - 1's results of this call.
    if (t > 0 && m.b.ntles > 0) chain_exchanger_inlet(m, a, x, t);
    const int64_t number = m.b.ntles < 0 ? -m.b.ntles : static_cast<int64_t>(t) + 1;
    a.tlxin0 = {msg_unit, static_cast<double>(number), 0.0};
    call.tlxin0 = a.tlxin0.data();
    call.tlxin = a.tlxin.data() + static_cast<int64_t>(t) * lin;
    call.tlxout = a.tlxout.data() + static_cast<int64_t>(t) * lout;
    int32_t iret = 0;
    d.exchanger(call, iret);
    report(iret);
  }
}

ExchangerResults exchanger_results(const Model& m, const FurnaceArrays& a, std::size_t t) {
  ExchangerResults r;
  const int64_t n = std::clamp<int64_t>(m.b.iopt[0], 0, FP_MAX_TLE_ZONES);
  if (m.k.kind <= 2) {
    const double* o = a.tlxout.data() + FP_K12_TLX_LEN * std::min<std::size_t>(t, FP_MAX_TLES - 1);
    r.temp = o[FP_K12_TLX_OUT_TEMP - 1];
    r.dp = o[FP_K12_TLX_OUT_DP - 1];
    r.duty = o[FP_K12_TLX_OUT_DUTY - 1];
    r.coking.assign(static_cast<std::size_t>(n), o[FP_K12_TLX_OUT_COKING - 1]);
    return r;
  }
  const double* o = nullptr;
  if (m.k.tles_in_routine) {
    o = a.spyout.data() + m.k.out_tle_base +
        FP_K56_TLE_OUT_LEN * std::min<std::size_t>(t, FP_MAX_TLES - 1);
  } else {
    o = a.tlxout.data() + static_cast<int64_t>(t) * a.tlx_out_len(m);
  }
  r.temp = o[FP_TLE_OUT_TEMP - 1];
  r.dp = o[FP_TLE_OUT_DP - 1];
  r.duty = o[FP_TLE_OUT_DUTY - 1];
  for (int64_t z = 1; z <= n; ++z) r.coking.push_back(o[FP_TLE_OUT_COKING_BASE + z - 1]);
  return r;
}

}  // namespace zub::eval
