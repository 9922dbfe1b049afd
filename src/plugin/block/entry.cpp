// The initialisation, evaluation and destruction entry points, the
// configuration-index check and the DEBUG dump.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "block/entry_points.h"
#include "block/failure.h"
#include "block/guard.h"
#include "block/record.h"
#include "block/state.h"
#include "eval/eval.h"
#include "host_api.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::block {
namespace {

// Serves the host's calls on a block that already exists: initialisation, evaluation and
// destruction. The exported functions first check the index against the list of live blocks, then
// hand over to functions that read the settings from the record's slots, and they catch and report
// exceptions. Evaluation takes the configuration from X(1), rebuilds a process-wide context on
// each call and runs the calculation named by the request code; that context serves one evaluation
// at a time. Errors are added to *ierr rather than assigned, so the host supplies its starting
// value.
inline constexpr int64_t kQualifiedNameLen = 48;
inline constexpr int64_t kFileLen = eval::kFileNameLen;
// This number and the next count from 1 and are reduced by 1 on use: element 5 is igen[4] and
// element 9 is igen[8].
inline constexpr int64_t kIgenArg14 = 5;    // element of IGEN returned in argument 14
inline constexpr int64_t kIgenRequest = 9;  // element of IGEN that receives the request code

// Separate from eval::Request, which carries the arguments of a call. Codes 2 and 10 take the same
// path; a code not listed here still refreshes the context and IGEN but runs no calculation.
enum Request : int64_t { kResiduals = 2, kReport = 5, kJacobian = 7, kResidualsAlt = 10 };

int64_t host_int(std::string_view name) {
  return TEQ_INT(name.data(), static_cast<int64_t>(name.size()));
}

// The name is fixed-length text, so users must go by the array size and not look for a terminator.
std::array<char, eval::kBlockNameLen> block_name(int64_t iblk, int64_t& status) {
  std::array<char, eval::kBlockNameLen> name;
  char qualified[kQualifiedNameLen];
  ZUB_EXTRACT_NAMES(&iblk, name.data(), qualified, &status, eval::kBlockNameLen, kQualifiedNameLen);
  return name;
}

// The NKIND file names of configuration c (1-based) and SPYPATH, or blanks.
void copy_files(int64_t iblk, int64_t c, std::array<char, eval::kMaxKinds * kFileLen>& files,
                std::array<char, eval::kSpyPathLen>& spypath) {
  // The clamp keeps the copy within the buffer, which has room for kMaxKinds names.
  const int64_t nkind = std::clamp<int64_t>(slot(iblk, kSlotNkind), 0, eval::kMaxKinds);
  const int64_t nconfig = slot(iblk, kSlotNconfig);
  // Blanked first, so that missing storage or a configuration number out of range leaves blanks
  // and not an older name.
  text::blank(files.data(), static_cast<int64_t>(files.size()));
  auto all = chars(slot(iblk, kSlotFiles), nconfig * nkind * kFileLen);
  if (!all.empty() && c >= 1 && c <= nconfig) {
    // All names of one configuration lie together. With NKIND = 2 and c = 3, four names are
    // skipped and the fifth and sixth are copied.
    const auto start = static_cast<std::size_t>((c - 1) * nkind * kFileLen);
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(start), nkind * kFileLen, files.begin());
  }
  text::blank(spypath.data(), eval::kSpyPathLen);
  auto path = chars(slot(iblk, kSlotSpypath), eval::kSpyPathLen);
  if (!path.empty()) std::copy(path.begin(), path.end(), spypath.begin());
}

// IGEOM: 1 with a single configuration, else X(1) rounded half away from zero.
int64_t configuration_index(int64_t nconfig, int64_t nvar, const double* x) {
  // With a single configuration X(1) is not looked at, so its value cannot cause a refusal.
  if (nconfig == 1) return 1;
  // A missing X counts as 0, which the caller refuses as an index below 1.
  const double x1 = (nvar >= 1 && x != nullptr) ? x[0] : 0.0;
  // NaN, infinities and huge values must not reach the integer conversion. The 0 returned for them
  // is refused by the caller.
  if (!std::isfinite(x1) || std::fabs(x1) > 1e15) return 0;
  // Examples: 1.4 gives 1, 2.5 gives 3, and 0.4 gives 0, which is refused.
  return static_cast<int64_t>(std::llround(x1));
}

// An index of 0 in the message can also stand for an X(1) that was not finite or was too large.
void configuration_index_message(std::string_view blkname, int64_t igeom, int64_t nconfig) {
  text::MessageBox box;
  box.empty()
      .line("+--------------------- ERROR --------------------+")
      .empty()
      .line("  Spyro interface \"" + std::string(text::rtrim(blkname)) + "\" called with illegal ")
      .line("  GEOMETRY_INDEX = " + text::int_field(igeom, 2) + ".")
      .empty()
      .line("  Only " + text::int_field(nconfig, 2) + " configuration files are defined.")
      .empty()
      .line(text::kBottomFrame);
  box.write(TEQ_DEFOUT());
}

// Free-format listing of the block's settings on the error unit.
void debug_dump(int64_t iblk, const eval::Context& ctx, int64_t icode, int64_t err_unit) {
  auto ispyro = ints(slot(iblk, kSlotIspyro), 3);
  const int64_t nkind = ctx.nkind;
  const std::string_view name(ctx.blkname.data(), ctx.blkname.size());
  const std::string_view file1(ctx.files.data(), kFileLen);
  auto w = [&](const std::string& line) { text::write_line(err_unit, line); };
  w(text::free_format({"DEBUG:       ", name, icode}));
  // When no ISPYRO values are available, 0 is listed here and on the next line.
  w(text::free_format({"Version:     ", ispyro.empty() ? 0 : ispyro[0]}));
  w(text::free_format({"Mechanism:   ", ispyro.empty() ? 0 : ispyro[1]}));
  w(text::free_format({"SPYRO size:  ", slot(iblk, kSlotMaxcomp)}));
  w(text::free_format({"NConfig:     ", nkind}));
  w(text::free_format({"Geom IDX:    ", ctx.igeom}));
  w(text::free_format({"Geom File:   ", file1}));
  // The second name starts kFileLen characters after the first and is filled only when there are
  // two kinds.
  if (nkind > 1) {
    w(text::free_format(
        {"Conv File:   ", std::string_view(ctx.files.data() + kFileLen, kFileLen)}));
  }
  std::string tubes = "No of tubes: ";
  for (int64_t t : ints(slot(iblk, kSlotNtubes), nkind)) tubes += " " + std::to_string(t);
  w(tubes);
  w(text::free_format({"No of TLEs:  ", slot(iblk, kSlotNtles)}));
  w(text::free_format({"Venturi:     ", slot(iblk, kSlotIvent)}));
  w(text::free_format({"COT Option:  ", slot(iblk, kSlotIcotopt)}));
  w(text::free_format({"No of feeds: ", slot(iblk, kSlotNfeeds)}));
  w(text::free_format({"Comp in:     ", slot(iblk, kSlotNcompin)}));
  w(text::free_format({"Comp out:    ", slot(iblk, kSlotNcompout)}));
}

void initialise_block(int64_t iblk, int64_t& ierr) {
  eval::Initialisation init;
  init.std_unit = host_int("STD");
  init.err_unit = host_int("ERR");
  // Without a handle for X there is nothing to initialise, so this counts as one error.
  if (slot(iblk, kSlotX) == 0) {
    ++ierr;
    return;
  }
  int64_t name_status = 0;
  init.blkname = block_name(iblk, name_status);
  const int64_t nconfig = slot(iblk, kSlotNconfig);
  const int64_t icoil = slot(iblk, kSlotIcoil);
  // Here ICOIL chooses the configuration, not X(1) as in evaluation. With 4 configurations, ICOIL
  // = 3 gives 3, while 0 or 5 falls back to 1.
  init.iconfig = (nconfig != 1 && icoil >= 1 && icoil <= nconfig) ? icoil : 1;
  init.iblk = iblk;
  init.nvar = slot(iblk, kSlotNvar);
  // Points into host storage and is not a copy, so values written through it land in the block's
  // own X.
  init.x = doubles(slot(iblk, kSlotX), init.nvar).data();
  init.nkind = slot(iblk, kSlotNkind);
  copy_files(iblk, init.iconfig, init.files, init.spypath);
  eval::initialise(init, ierr);
}

void evaluate_block(const eval::Request& base, int64_t* arg14, int64_t* icode, int64_t* ierr) {
  auto& ctx = lifecycle().context;
  const int64_t iblk = base.iblk;
  // Cleared in full, so that nothing from the previous evaluation, perhaps of another block,
  // carries over.
  ctx = eval::Context{};
  // Fetched before the index check because the error message needs the name.
  ctx.blkname = block_name(iblk, *ierr);

  const int64_t nconfig = slot(iblk, kSlotNconfig);
  const int64_t igeom = configuration_index(nconfig, base.nvar, base.x);
  if (igeom < 1 || igeom > nconfig) {
    ++*ierr;
    configuration_index_message(std::string_view(ctx.blkname.data(), ctx.blkname.size()), igeom,
                                nconfig);
    *icode = -1;
    return;
  }

  ctx.igeom = igeom;
  ctx.nkind = std::clamp<int64_t>(slot(iblk, kSlotNkind), 0, eval::kMaxKinds);
  copy_files(iblk, igeom, ctx.files, ctx.spypath);
  // Blanks remain when the block has no such text.
  text::blank(ctx.therm_text.data(), eval::kThermTextUsed);
  auto therm = chars(slot(iblk, kSlotThermText), eval::kThermTextUsed);
  if (!therm.empty()) std::copy(therm.begin(), therm.end(), ctx.therm_text.begin());
  ctx.therm_logical = slot(iblk, kSlotThermLogical) != 0;
  ctx.reserved_logical = slot(iblk, kSlotReservedLogical) != 0;

  // Must follow the filling of the context, since the dump takes the names and the index from it.
  // Only the value -1 turns it on.
  if (slot(iblk, kSlotIdebug) == -1) debug_dump(iblk, ctx, *icode, host_int("ERR"));

  // The base request is constant, so the unit numbers go into a copy; they are looked up again on
  // each evaluation.
  eval::Request req = base;
  req.std_unit = host_int("STD");
  req.rpt_unit = host_int("RPT");
  req.err_unit = host_int("ERR");

  auto igen = ints(slot(iblk, kSlotIgen), 100);
  if (!igen.empty()) {
    *arg14 = igen[kIgenArg14 - 1];
    // Written into the record itself and before the calculation starts, so the block's IGEN holds
    // the current request while it runs.
    igen[kIgenRequest - 1] = *icode;
  }

  if (*icode == kResiduals || *icode == kResidualsAlt) {
    // On failure *icode becomes -1 and the function returns at once; on success *icode keeps the
    // request code.
    if (!eval::residuals(ctx, req, *ierr)) {
      *icode = -1;
      return;
    }
  }
  if (*icode == kJacobian) {
    if (!eval::jacobian(ctx, req, *ierr)) {
      *icode = -1;
      return;
    }
  }
  // Unlike the other requests, a report never sets *icode to -1 here; its errors can only show in
  // *ierr.
  if (*icode == kReport) eval::report(ctx, req, *ierr);
}

}  // namespace
}  // namespace zub::block

extern "C" {

ZUB_EXPORT void ZUB_SPYROMAK(const int64_t* iblk, const int64_t*, int64_t* ierr) {
  try {
    // Has to precede any slot access, because the index is used to find the record in host
    // storage.
    if (!zub::block::is_live_block(*iblk)) {
      zub::block::report_unknown_block("ZUB_SPYROMAK", *iblk);
      ++*ierr;
      return;
    }
    zub::block::initialise_block(*iblk, *ierr);
  } catch (...) {
    zub::block::report_exception("ZUB_SPYROMAK");
    ++*ierr;
  }
}

ZUB_EXPORT void ZUB_SPYRO(const int64_t* iblk, const int64_t* nvar, const int64_t* neq,
                          const int64_t*, double* x, double* f, double* jac,
                          const int64_t* rowstart, const int64_t* icn, const int64_t* ngroups,
                          const int64_t* jgroup, double* work, const int64_t* lwork, int64_t* arg14,
                          int64_t* icode, int64_t* ierr) {
  try {
    if (!zub::block::is_live_block(*iblk)) {
      zub::block::report_unknown_block("ZUB_SPYRO", *iblk);
      ++*ierr;
      *icode = -1;
      return;
    }
    // Scalars are copied and arrays passed on as pointers, so results go straight into the host's
    // storage. The unit numbers are filled in later by evaluate_block.
    zub::eval::Request req;
    req.iblk = *iblk;
    req.nvar = *nvar;
    req.neq = *neq;
    req.x = x;
    req.f = f;
    req.jac = jac;
    req.rowstart = rowstart;
    req.icn = icn;
    req.ngroups = *ngroups;
    req.jgroup = jgroup;
    req.work = work;
    req.lwork = *lwork;
    zub::block::evaluate_block(req, arg14, icode, ierr);
  } catch (...) {
    zub::block::report_exception("ZUB_SPYRO");
    ++*ierr;
    *icode = -1;
  }
}

ZUB_EXPORT void ZUB_SPYRO_DESTROY(const int64_t* iblk) {
  try {
    // 0 is what a failed creation returns, so the host may pass it here without causing a report.
    if (*iblk == 0) return;
    if (!zub::block::is_live_block(*iblk)) {
      // Nothing of another block, or of storage that is no block, is released.
      zub::block::report_unknown_block("ZUB_SPYRO_DESTROY", *iblk);
      return;
    }
    // This also takes the index off the live list, so a repeated call is reported and releases
    // nothing.
    zub::block::destroy_block(*iblk);
  } catch (...) {
    // There is no error argument, so the report is the only sign of a failure.
    zub::block::report_exception("ZUB_SPYRO_DESTROY");
  }
}

}  // extern "C"
