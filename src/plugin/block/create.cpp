// Creation of a furnace block from a CFG file: two passes of the configuration
// reader, the arrays in host storage, the host's block record, the layout, the
// column groups and the ports.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include "block/entry_points.h"
#include "block/failure.h"
#include "block/guard.h"
#include "block/record.h"
#include "block/state.h"
#include "config/config_record.h"
#include "host_api.h"
#include "layout/layout.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::block {

// Builds a furnace block in host storage from a configuration that is read twice: the first read
// yields counts, the second fills arrays allocated from those counts. The feed lists are then
// packed, the host record is created, and the array handles move into it before layout, groups and
// ports are defined. Until that move CreationArrays owns the arrays; afterwards destroy_block
// releases them through the record. The configuration being read lives in the process-wide state
// returned here, so creation resets it on success, failure and exception alike.
LifecycleState& lifecycle() {
  static LifecycleState s;
  return s;
}

namespace {

inline constexpr int64_t kBuildNumber = 1143;
inline constexpr int64_t kLineLen = 80;
// Both codes are passed by address. Creation switches on before the first read and must switch
// back on each way out, including a throw.
inline constexpr int64_t kSetUnitsOn = 1;
inline constexpr int64_t kSetUnitsBack = 2;

// The length goes along by value, so the view needs no terminating zero.
void history(std::string_view line) {
  ZUBHIS_WRITELN(line.data(), static_cast<int64_t>(line.size()));
}

int64_t host_int(std::string_view name) {
  return TEQ_INT(name.data(), static_cast<int64_t>(name.size()));
}

// The first creation in the process writes the build banner to the history.
void write_banner(LifecycleState& st) {
  // The flag is set after the last line, so a throw midway lets the next creation write the banner
  // again.
  if (st.banner_written) return;
  history("");
  history(text::pad("*** Using CRAVETO Build " + text::int_field(kBuildNumber, 4), kLineLen));
  history("");
  st.banner_written = true;
}

// One allocated array of host storage, by service.
struct Array {
  // The kind picks both the allocating and the releasing service, so it must not change while a
  // handle is held.
  char kind = 'I';  // I integer, D double, C text
  // 0 means that nothing is owned; release and the success test in get both rely on it.
  int64_t handle = 0;
};

// A negative count is raised to 0 before the service sees it. The service takes the count by
// address, here that of the by-value parameter, so the caller's variable is not exposed. Callers
// treat a returned 0 as failure.
int64_t alloc(char kind, int64_t n) {
  n = std::max<int64_t>(n, 0);
  switch (kind) {
    case 'I':
      return ZUB_IMALLOC(&n);
    case 'D':
      return ZUB_DMALLOC(&n);
    default:
      return ZUB_CMALLOC(&n);
  }
}

// Takes the handle by reference and clears it, so a second release of the same handle does
// nothing. The cleanup paths overlap and depend on this.
void release(char kind, int64_t& handle) {
  if (handle == 0) return;
  switch (kind) {
    case 'I':
      ZUB_IFREE(&handle);
      break;
    case 'D':
      ZUB_DFREE(&handle);
      break;
    default:
      ZUB_CFREE(&handle);
      break;
  }
  handle = 0;
}

// The arrays of creation step 6 and the packed feed components.
struct CreationArrays {
  // Each handle stays 0 until get fills it. feedtable holds the unpacked columns of pass 2 and
  // feedcomp the packed result.
  Array files{'C'}, spypath{'C'}, incomp{'I'}, inmap{'I'}, outcomp{'I'}, outmap{'I'}, feedptr{'I'},
      feedtable{'I'}, feedbasis{'I'}, ispecvar{'I'}, specval{'D'}, feeddesc{'C'}, specname{'C'},
      specflag{'I'}, specunit{'C'}, feedcomp{'I'};

  // These pointers refer to this object's own members. A copied CreationArrays would still point
  // at the arrays of the original, so pass it by reference.
  Array* all[16] = {&files,    &spypath,   &incomp,    &inmap,    &outcomp, &outmap,
                    &feedptr,  &feedtable, &feedbasis, &ispecvar, &specval, &feeddesc,
                    &specname, &specflag,  &specunit,  &feedcomp};

  // The result is stored even when it is 0, and the return value lets calls be chained with &&. An
  // earlier handle is overwritten without release, so call it once per array. A request for zero
  // entries also has to yield a non-zero handle to count as success.
  bool get(Array& a, int64_t n) {
    a.handle = alloc(a.kind, n);
    return a.handle != 0;
  }
  // These five are the arrays that the block record does not take over. After successful packing
  // the feedtable handle is already 0 and is skipped.
  void release_temporaries() {
    for (Array* a : {&feedtable, &feeddesc, &specname, &specflag, &specunit}) {
      release(a->kind, a->handle);
    }
  }
  // Once fill_record has run, the eleven handles it moved are 0, so only the temporaries can still
  // be released here.
  void release_all() {
    for (Array* a : all) release(a->kind, a->handle);
  }
};

// Dummy arrays of the first pass, which only counts.
struct Pass1Dummies {
  // Gives the record's array views somewhere to point before the sizes are known. Most buffers
  // hold one element or one name, while outmap already has its full length.
  std::array<char, config::kFileNameLen> files{};
  std::array<int64_t, 1> incomp{}, inmap{}, outcomp{}, feedptr{}, feedcomp{}, feedbasis{},
      specflag{};
  std::array<int64_t, config::kOutMapDim> outmap{};
  std::array<char, config::kCompNameLen> feeddesc{};
  std::array<char, config::kSpecNameLen> specname{};
  std::array<double, 1> specval{};
  std::array<char, config::kSpecUnitLen> specunit{};
  std::array<char, config::kSpyPathLen> spypath{};

  // The record points into this object afterwards, so the object must outlive pass 1. Pass 2
  // replaces all of these views.
  void attach(config::CfgRecord& r) {
    r.files = files;
    r.incomp = incomp;
    r.inmap = inmap;
    r.outcomp = outcomp;
    r.outmap = outmap;
    r.feedptr = feedptr;
    r.feedcomp = feedcomp;
    r.feedbasis = feedbasis;
    r.feeddesc = feeddesc;
    r.specname = specname;
    r.specflag = specflag;
    r.specval = specval;
    r.specunit = specunit;
    r.spypath = spypath;
  }
};

// Step 8: the reader leaves the count n(i) of feed i in FEEDPTR(i) and its
// components at the top of column i of the feed table (column i starts at
// entry (i - 1) MAXCOMP + 1). Copy the columns one after another into FEEDCOMP
// (S + 1 entries, S = sum of n(i)) and turn FEEDPTR into start positions:
// FEEDPTR(NFEEDS + 1) = S + 1, FEEDPTR(i) = FEEDPTR(i + 1) - n(i).
bool pack_feeds(const config::CfgRecord& r, CreationArrays& a) {
  const int64_t nfeeds = r.nfeeds;
  auto ptr = ints(a.feedptr.handle, nfeeds + 1);
  auto table = ints(a.feedtable.handle, nfeeds * r.maxcomp + 1);
  // The clamp keeps a bad count from reading into the next column. It reads FEEDPTR directly, so
  // it is valid only while FEEDPTR still holds counts.
  auto count = [&](int64_t i) { return std::clamp<int64_t>(ptr[i - 1], 0, r.maxcomp); };
  // Example with MAXCOMP = 4 and counts 2 and 3: S = 5, FEEDCOMP gets 6 entries, table entries 1-2
  // and 5-7 are copied to positions 1-5, and FEEDPTR becomes 1, 3, 6.
  int64_t s = 0;
  for (int64_t i = 1; i <= nfeeds; ++i) s += count(i);
  // With no feeds S is 0 and one entry is still requested. On failure the table stays in the
  // CreationArrays object, and the caller releases it.
  if (!a.get(a.feedcomp, s + 1)) return false;
  auto packed = ints(a.feedcomp.handle, s + 1);
  int64_t next = 0;
  for (int64_t i = 1; i <= nfeeds; ++i) {
    const int64_t n = count(i);
    const int64_t start = (i - 1) * r.maxcomp;
    for (int64_t j = 0; j < n; ++j) packed[next++] = table[start + j];
  }
  // The counts are saved before FEEDPTR changes its meaning; count() must not be used after the
  // loop below.
  std::vector<int64_t> counts(static_cast<std::size_t>(nfeeds + 1), 0);
  for (int64_t i = 1; i <= nfeeds; ++i) counts[i] = count(i);
  ptr[nfeeds] = s + 1;
  // Runs backwards because each start is derived from the start of the following feed.
  for (int64_t i = nfeeds; i >= 1; --i) ptr[i - 1] = ptr[i] - counts[i];
  // The configuration record still views this storage through feedcomp, so the caller must point
  // it at the packed list before anything reads it.
  release(a.feedtable.kind, a.feedtable.handle);
  return true;
}

int64_t copy_ints(const int64_t* v, int64_t n) {
  n = std::max<int64_t>(n, 0);
  return GNL_COPY_IVECTOR(v, &n);
}

int64_t copy_doubles(const double* v, int64_t n) { return GNL_COPY_DVECTOR(v, &n); }

// The length is passed twice, by address as the element count and by value as the trailing text
// length.
int64_t copy_text(const char* t, int64_t n) { return GNL_COPY_CVECTOR(t, &n, n); }

// Step 12: the configuration into the block instance record.
void fill_record(int64_t iblk, const config::CfgRecord& r, CreationArrays& a) {
  slot(iblk, kSlotKind) = kBlockKindCode;
  slot(iblk, kSlotIspyro) = copy_ints(r.ispyro.data(), 3);
  slot(iblk, kSlotIopt) = copy_ints(r.iopt.data(), 4);
  slot(iblk, kSlotNkind) = r.nkind;
  slot(iblk, kSlotIcoil) = r.icoil;
  slot(iblk, kSlotFiles) = a.files.handle;
  slot(iblk, kSlotReserved67) = 0;
  // The clamp limits the copy to at most two tube counts, whatever NKIND the reader returned.
  slot(iblk, kSlotNtubes) = copy_ints(r.ntubes.data(), std::clamp<int64_t>(r.nkind, 0, 2));
  slot(iblk, kSlotNconfig) = r.nconfig;
  slot(iblk, kSlotNtles) = r.ntles;
  slot(iblk, kSlotReserved71) = 0;
  slot(iblk, kSlotNfeeds) = r.nfeeds;
  slot(iblk, kSlotMaxcomp) = r.maxcomp;
  slot(iblk, kSlotNcompin) = r.ncompin;
  slot(iblk, kSlotIncomp) = a.incomp.handle;
  slot(iblk, kSlotNcompout) = r.ncompout;
  slot(iblk, kSlotOutcomp) = a.outcomp.handle;
  slot(iblk, kSlotFeedptr) = a.feedptr.handle;
  slot(iblk, kSlotFeedcomp) = a.feedcomp.handle;
  slot(iblk, kSlotFeedbasis) = a.feedbasis.handle;
  slot(iblk, kSlotInmap) = a.inmap.handle;
  slot(iblk, kSlotOutmap) = a.outmap.handle;
  slot(iblk, kSlotIphase) = r.iphase;
  slot(iblk, kSlotThermInt) = r.therm_int;
  slot(iblk, kSlotItherm) = copy_ints(r.itherm.data(), config::kIThermLen);
  // Slots are integers, so logicals are stored as 1 or 0; evaluation turns them back with a test
  // against 0.
  slot(iblk, kSlotThermLogical) = r.therm_logical ? 1 : 0;
  slot(iblk, kSlotReservedLogical) = r.reserved_logical ? 1 : 0;
  slot(iblk, kSlotThermText) = copy_text(r.therm_text.data(), config::kThermTextLen);
  slot(iblk, kSlotIwater) = r.iwater;
  slot(iblk, kSlotUconv) = copy_doubles(r.uconv.data(), config::kUConvLen);
  slot(iblk, kSlotUconvus) = copy_doubles(r.uconvus.data(), config::kUConvUsLen);
  slot(iblk, kSlotIgen) = copy_ints(r.igen.data(), config::kIGenLen);
  slot(iblk, kSlotGenCode) = copy_text(r.general_code.data(), config::kGeneralCodeLen);
  for (int64_t k = kSlotReservedFirst; k <= kSlotReservedLast; ++k) slot(iblk, k) = 0;
  slot(iblk, kSlotIdebug) = r.idebug;
  slot(iblk, kSlotNspec) = r.nspec;
  // Without specifications this handle and the next are 0, because creation allocates the two
  // arrays only when NSPEC is positive.
  slot(iblk, kSlotIspecvar) = a.ispecvar.handle;
  slot(iblk, kSlotSpecval) = a.specval.handle;
  slot(iblk, kSlotIvent) = r.ivent;
  slot(iblk, kSlotIcotopt) = r.icotopt;
  slot(iblk, kSlotSpypath) = a.spypath.handle;
  // From here the record owns these arrays; destruction releases them.
  for (Array* arr : {&a.files, &a.incomp, &a.outcomp, &a.feedptr, &a.feedcomp, &a.feedbasis,
                     &a.inmap, &a.outmap, &a.ispecvar, &a.specval, &a.spypath}) {
    // A handle left set here would be released twice after a later failure, once by destroy_block
    // and once by release_all.
    arr->handle = 0;
  }
}

// Step 13: molecular weights of the inlet and outlet components.
void fill_weights(int64_t iblk, const config::CfgRecord& r, int64_t& status) {
  // Each tuple holds the target slot, the component count and the handle of the component list.
  // The lists are read from the record, so fill_record must have run.
  for (auto [k, n, comps] : {std::tuple{kSlotMwin, r.ncompin, slot(iblk, kSlotIncomp)},
                             std::tuple{kSlotMwout, r.ncompout, slot(iblk, kSlotOutcomp)}}) {
    slot(iblk, k) = alloc('D', n);
    // A failed allocation adds one to status, and the other side is still tried.
    if (slot(iblk, k) == 0) {
      ++status;
      continue;
    }
    // With no components the array is still allocated, but the service is not called.
    if (n > 0) {
      TEQ_COMPMW(&n, ints(comps, n).data(), doubles(slot(iblk, k), n).data(), &status);
    }
  }
}

// Collects handles from the record, so the record must be filled first. The sizes must be the ones
// the host record was created with.
layout::DefineSlots define_slots(int64_t iblk, const layout::Sizes& sizes) {
  layout::DefineSlots s;
  s.varlo = slot(iblk, kSlotVarLo);
  s.varhi = slot(iblk, kSlotVarHi);
  s.varlim3 = slot(iblk, kSlotVarLim3);
  s.icn = slot(iblk, kSlotIcn);
  s.irn = slot(iblk, kSlotIrn);
  s.varname = slot(iblk, kSlotVarName);
  s.eqname = slot(iblk, kSlotEqName);
  s.varflag = slot(iblk, kSlotVarFlag);
  s.varspec = slot(iblk, kSlotVarSpec);
  s.varkind = slot(iblk, kSlotVarKind);
  s.varport = slot(iblk, kSlotVarPort);
  s.varclass = slot(iblk, kSlotVarClass);
  s.nvar = sizes.nvar;
  s.neq = sizes.neq;
  s.nnz = sizes.nnz;
  s.ispecvar = slot(iblk, kSlotIspecvar);
  s.specval = slot(iblk, kSlotSpecval);
  return s;
}

}  // namespace

// Every array handle of the record released with its service, then the host
// record itself.
void destroy_block(int64_t iblk) {
  // Creation may arrive here with index 0 when it threw before a host record existed.
  if (iblk == 0) return;
  remove_live_block(iblk);
  // release works on the slot itself: slots holding 0 are skipped and released ones become 0. The
  // record has to exist for these loops, so it is destroyed last.
  for (int64_t k : kIntArraySlots) release('I', slot(iblk, k));
  for (int64_t k : kDoubleArraySlots) release('D', slot(iblk, k));
  for (int64_t k : kTextSlots) release('C', slot(iblk, k));
  GNLBLK_BASE_DESTROY_F(&iblk);
}

namespace {

// arrays and iblk belong to the caller, so that after a throw the caller can still see which
// arrays and which record have to be released.
int64_t create_block_in(std::string_view location, std::string_view cfgname, CreationArrays& arrays,
                        int64_t& iblk) {
  auto& st = lifecycle();
  write_banner(st);

  iblk = 0;
  int64_t std_unit = host_int("STD");
  int64_t err_unit = host_int("ERR");
  int64_t units_status = 0;
  GNLBLK_SETDEFAULTUNITS_F(&kSetUnitsOn, &units_status);
  const int64_t maxcomp = TEQ_MAXCOMP();
  // For failures while no host record exists. Resetting the configuration also drops its views of
  // released arrays. It returns 0 as int64_t, so callers can return its result directly as the
  // block index.
  auto fail_before_record = [&] {
    arrays.release_all();
    GNLBLK_SETDEFAULTUNITS_F(&kSetUnitsBack, &units_status);
    st.cfg = config::CfgRecord{};
    return int64_t{0};
  };
  // Failed allocations in step 6 and in the packing of feeds also end here, so they give the same
  // message as a reader error.
  auto reader_failed = [&] {
    history("!! zub_spyro_create_cfg:");
    history("   Error while reading the CFG file.");
    return fail_before_record();
  };

  // Pass 1: scalar settings and array sizes only.
  st.cfg = config::CfgRecord{};
  config::CfgRecord& r = st.cfg;
  Pass1Dummies dummies;
  dummies.attach(r);
  r.location = location;
  r.cfgname = cfgname;
  r.pass = 1;
  r.feed_dim = config::kMaxFeedsPass1;
  r.maxcomp = maxcomp;
  r.map_dim = config::kOutMapDim;
  // One kind and one configuration match the dummy file buffer, which has room for a single name.
  r.nkind = 1;
  r.nconfig = 1;
  r.std_unit = std_unit;
  r.err_unit = err_unit;
  config::read_cfg(r);
  if (r.nerr != 0) return reader_failed();

  // Step 6: the arrays of the second pass, sized from the first.
  const int64_t nfeeds = std::max<int64_t>(r.nfeeds, 0);
  const int64_t nspec = std::max<int64_t>(r.nspec, 0);
  const int64_t nkind = std::max<int64_t>(r.nkind, 0);
  // Raised to at least 1, unlike the other counts, so the file name array is sized for one
  // configuration even when none was counted.
  const int64_t nconfig = std::max<int64_t>(r.nconfig, 1);
  const int64_t ncompin = std::max<int64_t>(r.ncompin, 0);
  const int64_t ncompout = std::max<int64_t>(r.ncompout, 0);
  // Room for NKIND names per configuration: 3 configurations of 2 kinds need 6 names.
  bool ok = arrays.get(arrays.files, nconfig * config::kFileNameLen * nkind);
  // Without a path the handle stays 0 and goes into the record as 0.
  if (ok && r.path_flag != 0) ok = arrays.get(arrays.spypath, config::kSpyPathLen);
  // The chain stops at the first failure; the arrays obtained so far are released by
  // reader_failed.
  ok = ok && arrays.get(arrays.incomp, ncompin) && arrays.get(arrays.inmap, ncompin) &&
       arrays.get(arrays.outcomp, ncompout) && arrays.get(arrays.outmap, config::kOutMapDim) &&
       arrays.get(arrays.feedptr, nfeeds + 1) &&
       arrays.get(arrays.feedtable, nfeeds * maxcomp + 1) && arrays.get(arrays.feedbasis, nfeeds);
  if (ok && nspec > 0) {
    ok = arrays.get(arrays.ispecvar, nspec) && arrays.get(arrays.specval, nspec);
  }
  ok = ok && arrays.get(arrays.feeddesc, nfeeds * config::kCompNameLen) &&
       arrays.get(arrays.specname, nspec * config::kSpecNameLen) &&
       arrays.get(arrays.specflag, nspec) &&
       arrays.get(arrays.specunit, nspec * config::kSpecUnitLen);
  if (!ok) return reader_failed();

  // Pass 2 over the real arrays.
  r.pass = 2;
  r.feed_dim = nfeeds;
  r.nconfig = nconfig;
  r.nkind = nkind;
  r.files = chars(arrays.files.handle, nconfig * config::kFileNameLen * nkind);
  r.spypath = chars(arrays.spypath.handle, config::kSpyPathLen);
  r.incomp = ints(arrays.incomp.handle, ncompin);
  r.inmap = ints(arrays.inmap.handle, ncompin);
  r.outcomp = ints(arrays.outcomp.handle, ncompout);
  r.outmap = ints(arrays.outmap.handle, config::kOutMapDim);
  r.feedptr = ints(arrays.feedptr.handle, nfeeds + 1);
  // The reader fills the unpacked table through feedcomp in this pass. pack_feeds then builds the
  // list that replaces it.
  r.feedcomp = ints(arrays.feedtable.handle, nfeeds * maxcomp + 1);
  r.feedbasis = ints(arrays.feedbasis.handle, nfeeds);
  r.feeddesc = chars(arrays.feeddesc.handle, nfeeds * config::kCompNameLen);
  r.specname = chars(arrays.specname.handle, nspec * config::kSpecNameLen);
  r.specflag = ints(arrays.specflag.handle, nspec);
  r.specval = doubles(arrays.specval.handle, nspec);
  r.specunit = chars(arrays.specunit.handle, nspec * config::kSpecUnitLen);
  r.std_unit = std_unit;
  r.err_unit = err_unit;
  config::read_cfg(r);
  if (r.nerr != 0) return reader_failed();

  if (!pack_feeds(r, arrays)) return reader_failed();
  // The pass 2 feed table is gone; the packed lists take its place.
  r.feedcomp = ints(arrays.feedcomp.handle, r.feedptr[nfeeds]);

  // Sizes and the host's record.
  iblk = 0;
  std_unit = host_int("STD");
  err_unit = host_int("ERR");
  // Must be set before the sizes are computed from r; fill_record later stores the same value in
  // the block record.
  r.ivent = layout::venturi_option(r);
  const layout::Sizes sizes = layout::zub_spyro_sizes(r);
  const int64_t nslots = kRecordSlots;
  iblk = GNLBLK_BASE_CREATE_F(&nslots, cfgname.data(), &sizes.nvar, &sizes.neq, &sizes.nnz,
                              static_cast<int64_t>(cfgname.size()));
  if (iblk == 0) return fail_before_record();

  // Every failure from here on releases the record and reports IBLK = 0, so
  // that the host never goes on with a block that has no valid layout.
  bool failed = false;
  int64_t status = 0;
  // Runs before the handles move, so if it fails the arrays are still owned by CreationArrays.
  ZUB_BLDCMN(&iblk, r.general.data(), location.data(), r.igen.data(), &status, config::kGeneralLen,
             static_cast<int64_t>(location.size()));
  if (status != 0) {
    failed = true;
  } else {
    // Has to come first: the weights and the layout read component and specification handles from
    // the record's slots.
    fill_record(iblk, r, arrays);
    fill_weights(iblk, r, status);
    ZUB_SPYRO_REG_MTHDS_F(&iblk);
    char blkname[eval::kBlockNameLen], qualified[48];
    int64_t name_status = 0;
    ZUB_EXTRACT_NAMES(&iblk, blkname, qualified, &name_status, eval::kBlockNameLen, 48);
    layout::zub_spyro_define(cfgname, text::trimmed(blkname, eval::kBlockNameLen), r,
                             define_slots(iblk, sizes), std_unit, err_unit, status);
    if (status != 0) {
      history("!! zub_spyro_base_create:");
      history("!! Error build block");
      failed = true;
    } else {
      // Groups and ports are attempted only after the layout has succeeded. The two report failure
      // in opposite ways: this call by a non-zero status, the port call by returning 0.
      ZUB_TEQGROUP(&iblk, &status);
      if (status != 0) {
        history("!! zub_spyro_base_create:");
        history("!! Error defining Sparsity groups");
        failed = true;
      } else if (GNLBLK_CREATEPORTS_F(&iblk) == 0) {
        history("!! zub_spyro_base_create:");
        history("!! Error creating ports");
        failed = true;
      }
    }
  }

  // Step 18.
  arrays.release_temporaries();
  GNLBLK_SETDEFAULTUNITS_F(&kSetUnitsBack, &units_status);
  if (failed) {
    // destroy_block frees what the record took over; release_all covers the case where the move
    // never happened.
    destroy_block(iblk);
    arrays.release_all();
    iblk = 0;
  } else {
    GNLBLK_SETDIR_F(&iblk, location.data(), static_cast<int64_t>(location.size()));
    // Registered last, so the other entry points accept the index only once the block is complete.
    add_live_block(iblk);
  }
  // The state outlives this call, while its views refer to arrays that have been released or
  // handed over.
  st.cfg = config::CfgRecord{};
  return iblk;
}

// Creation that leaves nothing behind when something is thrown: every array
// and the host record released, the default units switched back.
int64_t create_block(std::string_view location, std::string_view cfgname) {
  // Declared outside the try block so that the handler can still reach the handles.
  CreationArrays arrays;
  int64_t iblk = 0;
  try {
    return create_block_in(location, cfgname, arrays, iblk);
  } catch (...) {
    int64_t status = 0;
    destroy_block(iblk);
    arrays.release_all();
    GNLBLK_SETDEFAULTUNITS_F(&kSetUnitsBack, &status);
    lifecycle().cfg = config::CfgRecord{};
    // Passed on so that the exported function can report it and return index 0.
    throw;
  }
}

}  // namespace
}  // namespace zub::block

// The third argument is ignored. Exceptions are caught and reported here, and the host sees them
// only as index 0.
extern "C" ZUB_EXPORT void ZUB_SPYRO_CREATE_CFG(const char* location, const char* cfgname,
                                                const int64_t*, int64_t* iblk, int64_t location_len,
                                                int64_t cfgname_len) {
  *iblk = 0;
  try {
    *iblk = zub::block::create_block(zub::text::field(location, location_len),
                                     zub::text::field(cfgname, cfgname_len));
  } catch (...) {
    zub::block::report_exception("ZUB_SPYRO_CREATE_CFG");
    *iblk = 0;
  }
}
