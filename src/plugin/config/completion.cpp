/*
 * Completes and checks a configuration record once its input has been read: defaults are filled
 * in, contradictory options are reported or dropped, and host component numbers in the feed lists
 * become inlet positions. A pass other than 2 settles the kinetic model and the component counts
 * and stops there; pass 2 also fills the arrays and runs the checks. Errors add up in the record's
 * nerr instead of ending the run, and the feed, file and unit steps are reached only while it is
 * zero. The order matters, since later steps read the component lists, routine kind and file
 * layout that earlier ones settle.
 */
#include "config/completion.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/constants.h"
#include "config/host_calls.h"
#include "config/maps.h"
#include "config/messages.h"
#include "config/units.h"
#include "host_api.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::config {

namespace {

using text::int_field;

// Turns a count from the record into a usable length: for an array of 10, -3 gives 0 and 12 gives
// 10.
std::size_t count_of(int64_t n, std::size_t size) {
  return std::min(static_cast<std::size_t>(std::max<int64_t>(n, 0)), size);
}

// One run over a record and its reader state. Both are held by reference, so they must outlive the
// object, and every change is made in the caller's data.
class Completion {
 public:
  Completion(CfgRecord& rec, ReaderState& st) : m_rec(rec), m_st(st) {}
  void run();

 private:
  void kinetic_model();
  void component_lists();
  void routine_and_files();
  void phase_and_thermo();
  void water();
  void feeds();
  void configuration_files();

  // The error is counted when the box is made, not when it is written; the caller adds the lines
  // and then calls write().
  Box error(int column) {
    m_rec.nerr += 1;
    return Box(text::kErrorHeader, m_rec.cfgname, column);
  }
  Box warning(int column, std::string_view header = text::kWarningHeader) {
    return Box(header, m_rec.cfgname, column);
  }
  void write(Box& box) { box.write(default_unit(), m_rec.err_unit); }
  // The view follows ncompin as it is at the call, so take it after component_lists() has settled
  // the count.
  std::span<int64_t> incomp() const {
    return m_rec.incomp.first(count_of(m_rec.ncompin, m_rec.incomp.size()));
  }
  std::span<int64_t> outcomp() const {
    return m_rec.outcomp.first(count_of(m_rec.ncompout, m_rec.outcomp.size()));
  }
  // Name (kind, c) of FILES, 128 characters; empty when outside the array.
  std::span<char> file_name(int64_t kind, int64_t c) const {
    // Names lie configuration by configuration, with nkind names in each: for nkind 2, name (1, 3)
    // starts at (2 * 2 + 0) * 128 = 512. A change of nkind therefore moves every name after the
    // first configuration.
    const int64_t at = ((c - 1) * m_rec.nkind + kind - 1) * kFileNameLen;
    if (at < 0 || at + kFileNameLen > static_cast<int64_t>(m_rec.files.size())) return {};
    return m_rec.files.subspan(static_cast<std::size_t>(at),
                               static_cast<std::size_t>(kFileNameLen));
  }

  CfgRecord& m_rec;
  ReaderState& m_st;
};

void Completion::run() {
  kinetic_model();
  component_lists();
  // Other passes need the counts alone; the arrays are filled in pass 2.
  if (m_rec.pass != 2) return;
  routine_and_files();
  if (m_st.ninpair == 0) {
    Box box = error(kColumnWide);
    box.line("  No INLET COMPONENT MAP.");
    write(box);
  } else {
    verify_inlet_map(m_rec, m_st);
  }
  if (m_st.noutpair == 0) {
    Box box = error(kColumnWide);
    box.line("  No OUTLET COMPONENT MAP.");
    write(box);
  } else {
    verify_outlet_map(m_rec, m_st);
  }
  phase_and_thermo();
  water();
  // nerr is not reset here, so errors counted before this run also stop the remaining steps.
  if (m_rec.nerr != 0) return;
  if (m_rec.nfeeds >= 1) feeds();
  if (m_rec.nkind >= 1) configuration_files();
  zub_spyro_units(m_rec.uconv, m_rec.uconvus, m_rec.lenunit, m_rec.crlenunit, m_rec.crtimeunit,
                  m_rec.std_unit, m_rec.err_unit, &m_rec.nerr);
}

// Kinetic model 7 is the SPYRO7 family's: it turns SPYRO7 into its KS7 kind
// with the 213-position model; for any other routine it is ignored.
void Completion::kinetic_model() {
  // Runs before routine_and_files(), which therefore has to accept both the SPYRO7 and the KS7
  // kind.
  if (m_st.kinmodel != kKineticModel7) return;
  if (m_rec.ispyro[0] == kSubSpyro7) {
    m_rec.ispyro[0] = kSubSpyro7Ks7;
    m_rec.ispyro[1] = kNspyroKs7;
    m_st.nspycomp = kNspycompKs7;
    return;
  }
  Box box = warning(kColumnWide, text::kWarningHeaderMixed);
  box.line("  Kinetic model on line " + int_field(m_st.kinetic_line, 6) + "is specified 7")
      .empty()
      .line("  KS7 only applied to SPYRO7 therefore will be ignored ");
  write(box);
}

// Missing lists default to the STREAM COMPONENTS list, the inlet list to the
// outlet list when there is no stream list.
void Completion::component_lists() {
  auto& r = m_rec;
  // Counts are set in either pass, but list entries are copied in pass 2 only.
  const bool pass2 = r.pass == 2;
  const auto stream = std::span<const int64_t>(m_st.streamcomp)
                          .first(count_of(m_st.nstream, m_st.streamcomp.size()));
  // The outlet list is settled first because the inlet list may be copied from it. With 5 stream
  // components, no outlet list and 3 inlet components, the outlet gets 5 and the inlet keeps its
  // 3.
  if (r.ncompout == 0) {
    if (m_st.nstream == 0) {
      Box box = error(kColumnWide);
      box.line("  No stream components have been defined.");
      write(box);
    } else {
      r.ncompout = m_st.nstream;
      if (pass2)
        std::copy_n(stream.begin(), std::min(stream.size(), r.outcomp.size()), r.outcomp.begin());
    }
  }
  if (r.ncompin == 0) {
    if (m_st.nstream > 0) {
      r.ncompin = m_st.nstream;
      if (pass2)
        std::copy_n(stream.begin(), std::min(stream.size(), r.incomp.size()), r.incomp.begin());
    } else {
      // With neither a stream nor an outlet list this count is 0 too; the error has already been
      // reported above.
      r.ncompin = r.ncompout;
      if (pass2) {
        const auto out = outcomp();
        std::copy_n(out.begin(), std::min(out.size(), r.incomp.size()), r.incomp.begin());
      }
    }
  }
}

void Completion::routine_and_files() {
  auto& r = m_rec;
  if (r.nkind == 0) {
    // No furnace geometry: only the plain USRSPY call is possible.
    if (r.ntles != 0) {
      Box box = error(kColumnNarrow);
      box.line("  No USRKTI function call has been defined.");
      write(box);
    }
    // An option that cannot apply is reset as well as reported, so that later readers of the
    // record do not act on it.
    if (r.icotopt == kCotSpyout) {
      Box box = warning(kColumnNarrow);
      box.line("  COT Calculation Option = SPYOUT requires USRSPY.")
          .line("  Ignoring COT CALCULATION OPTION keyword.");
      write(box);
      r.icotopt = kCotInterp;
    }
    if (r.ivent != 0) {
      Box box = warning(kColumnNarrow);
      box.line("  VENTURI Option requires USRSPY.").line("  Ignoring VENTURI keyword.");
      write(box);
      r.ivent = 0;
    }
    return;
  }
  // A negative ntles marks the conflict between the two keywords; it is not a count.
  if (r.ntles < 0) {
    Box box = error(kColumnNarrow);
    box.line("  Cannot specify both NUMBER OF TUBES and TLE INDEX.");
    write(box);
  }
  if (r.nkind == kKindConvection && (r.ispyro[0] == kSubSpyro7 || r.ispyro[0] == kSubSpyro7Ks7)) {
    Box box = warning(kColumnNarrow);
    box.line("  SPYRO7 does not inlcude convection section.").line("  Ignoring CONVECTIVE FILES.");
    write(box);
    // One file per configuration from now on: name (1, c) moves to position c,
    // so that the furnace names stay with their configurations.
    const int64_t old_nkind = r.nkind;
    // Names beyond maxfurn are not carried over, because the new layout has maxfurn
    // configurations.
    const int64_t nconfig = std::min(r.nconfig, m_st.maxfurn);
    std::vector<std::string> furnace;
    for (int64_t c = 1; c <= nconfig; ++c) {
      const int64_t at = (c - 1) * old_nkind * kFileNameLen;
      // The names are copied out first, since old and new positions overlap in FILES: with two
      // kinds, the furnace name of configuration 3 moves from offset 512 to 256. A name that would
      // run past the array becomes an empty string.
      furnace.emplace_back(at + kFileNameLen <= static_cast<int64_t>(r.files.size())
                               ? std::string(r.files.data() + at, kFileNameLen)
                               : std::string());
    }
    text::blank(r.files.data(), static_cast<int64_t>(r.files.size()));
    // Must be set before the names go back, because file_name() computes positions from nkind. It
    // also means that the tube check below no longer asks for convection tubes.
    r.nkind = kKindFurnace;
    r.nconfig = m_st.maxfurn;
    for (int64_t c = 1; c <= nconfig; ++c) {
      const auto dest = file_name(kKindFurnace, c);
      text::put(dest.data(), static_cast<int64_t>(dest.size()),
                furnace[static_cast<std::size_t>(c - 1)]);
    }
  }
  // Every section needs its number of tubes (passes): without it the block
  // would have a section with no tubes, whose layout does not exist.
  for (int64_t k = 1; k <= std::min<int64_t>(r.nkind, kKindConvection); ++k) {
    // ntubes is indexed by section from 0, so section k is entry k - 1.
    if (r.ntubes[static_cast<std::size_t>(k - 1)] >= 1) continue;
    Box box = error(kColumnNarrow);
    box.line(k == kKindFurnace ? "  No NUMBER OF TUBES given for the furnace section."
                               : "  No NUMBER OF TUBES given for the convection section.");
    write(box);
  }
}

void Completion::phase_and_thermo() {
  auto& r = m_rec;
  if (r.iphase != kPhaseVapor) {
    // Counted by hand instead of through error(), because this box goes to the record's std_unit
    // and not to the default unit.
    r.nerr += 1;
    Box(text::kErrorHeader, r.cfgname, kColumnWide)
        .line("  Only VAPOR outlet phase is supported ")
        .line("  for the KINT model.")
        .write(r.std_unit, r.err_unit);
  }
  const auto out = outcomp();
  std::string names = comp_names(out);
  // An empty outlet list still passes one blank name, so the text argument never has length zero.
  if (names.empty()) names = std::string(static_cast<std::size_t>(kCompNameLen), ' ');
  const std::string name(shown(r.cfgname));
  const auto n = static_cast<int64_t>(out.size());
  const int64_t logical = r.therm_logical ? 1 : 0;
  const int64_t none = 0;
  // The service gets the address of nerr and so can add its own errors to the count. The lengths
  // of the two texts follow by value at the end.
  TEQ_THERMCHK(name.data(), names.data(), out.empty() ? &none : out.data(), &n, r.itherm.data(),
               &r.iphase, &r.therm_int, &logical, &m_st.therm1, &m_st.therm2, &r.std_unit,
               &r.err_unit, &r.nerr, static_cast<huv_len>(name.size()),
               static_cast<huv_len>(names.size()));
}

void Completion::water() {
  const auto in = incomp(), out = outcomp();
  // The lists are checked separately, so water missing from both counts as two errors.
  for (const auto& [list, label] : {std::pair{in, "INLET"}, std::pair{out, "OUTLET"}}) {
    if (std::find(list.begin(), list.end(), m_rec.iwater) != list.end()) continue;
    Box box = error(kColumnNarrow);
    box.line(std::string("  Water is not included in ") + label + " stream.");
    write(box);
  }
}

// Feed lists become positions in INCOMP; a wet feed's FEEDBASIS becomes the
// position of water in its list, a dry feed loses water.
void Completion::feeds() {
  auto& r = m_rec;
  const auto in = incomp();
  const int64_t maxcomp = std::max<int64_t>(r.maxcomp, 0);
  const auto nfeeds = count_of(r.nfeeds, std::min(r.feedptr.size(), r.feedbasis.size()));
  // Negative means that no basis was given. The default has to be in place before the loop below
  // tests for 0, which marks a dry feed.
  for (std::size_t i = 0; i < nfeeds; ++i)
    if (r.feedbasis[i] < 0) r.feedbasis[i] = m_st.ibasis0;
  // Runs parallel to the inlet list and collects, over all feeds, which components were used, for
  // the warnings at the end.
  std::vector<bool> in_a_feed(in.size(), false);
  for (std::size_t i = 0; i < nfeeds; ++i) {
    // Each feed owns maxcomp entries of FEEDCOMP: with maxcomp 4, feed 3 starts at entry 8. A feed
    // that starts past the end gets an empty column.
    const auto start = i * static_cast<std::size_t>(maxcomp);
    std::span<int64_t> column;
    if (start < r.feedcomp.size())
      column = r.feedcomp.subspan(
          start, std::min(static_cast<std::size_t>(maxcomp), r.feedcomp.size() - start));
    const int64_t feed = static_cast<int64_t>(i + 1);
    // Taken before the entries are walked, since FEEDBASIS is overwritten with the position of
    // water in a wet feed.
    const bool dry = r.feedbasis[i] == 0;
    auto m = static_cast<int64_t>(count_of(r.feedptr[i], column.size()));
    // Whether the feed's first entry is water; an entry that is not in the inlet
    // list keeps its host number and is no position.
    bool first_is_water = false;
    if (m > 0) {
      // Entries are replaced in place, each compared by host number before it becomes a position.
      // With inlet {5, 9, 7} and water 9, the list {7, 9, 5} becomes {3, 2, 1} with basis 2 when
      // wet, and {3, 1} when dry.
      int64_t k = 0;
      while (k < m) {
        auto& entry = column[static_cast<std::size_t>(k)];
        if (entry == r.iwater && dry) {
          // The tail moves one place left over the water entry. k stays put, because the next
          // entry now stands at k and would otherwise be skipped.
          std::copy(column.begin() + k + 1, column.begin() + m, column.begin() + k);
          m -= 1;
          continue;
        }
        const auto p = std::find(in.begin(), in.end(), entry);
        if (p == in.end()) {
          Box box = error(kColumnNarrow);
          box.line("  Component \"" + comp_name(entry) + "\" is specified in stream  " +
                   int_field(feed, 2))
              .line("  but not in the inlet stream.");
          write(box);
        } else {
          const auto pos = p - in.begin();
          entry = pos + 1;
          if (k == 0) first_is_water = in[static_cast<std::size_t>(pos)] == r.iwater;
          in_a_feed[static_cast<std::size_t>(pos)] = true;
          if (in[static_cast<std::size_t>(pos)] == r.iwater) r.feedbasis[i] = k + 1;
        }
        k += 1;
      }
    } else {
      // No list: every inlet component, without water when dry.
      m = 0;
      // For inlet {5, 9, 7} with water 9, a dry feed gets {1, 3}, while a wet one gets {1, 2, 3}
      // and basis 2. The column's size caps the list.
      for (std::size_t p = 0; p < in.size() && m < static_cast<int64_t>(column.size()); ++p) {
        if (dry && in[p] == r.iwater) continue;
        column[static_cast<std::size_t>(m)] = static_cast<int64_t>(p + 1);
        if (m == 0) first_is_water = in[p] == r.iwater;
        m += 1;
        in_a_feed[p] = true;
        if (in[p] == r.iwater) r.feedbasis[i] = m;
      }
    }
    // Stores the length after water was removed or the default list was built, not the length
    // given in the input.
    r.feedptr[i] = m;
    if (m == 1 && first_is_water) {
      Box box = error(kColumnNarrow);
      box.line("  Feed " + int_field(feed, 2) + " cannot contain only WATER.");
      write(box);
    }
  }
  if (m_st.isupwarn != 0) return;
  for (std::size_t p = 0; p < in.size(); ++p) {
    // Water is exempt, since dry feeds drop it even when the inlet stream has it.
    if (in_a_feed[p] || in[p] == r.iwater) continue;
    Box box = warning(kColumnNarrow, text::kWarningHeaderFeed);
    box.line("  Component \"" + comp_name(in[p]) + "\" is specified in inlet stream")
        .line("  but not any feed stream");
    write(box);
  }
}

// Names given without an index fill every configuration that has none; a
// configuration still without a name is an error.
void Completion::configuration_files() {
  static constexpr std::array<std::string_view, kMaxKinds> kLabel = {"Furnace", "Convection"};
  auto& r = m_rec;
  const int64_t nkind = std::min<int64_t>(r.nkind, kMaxKinds);
  for (int64_t k = 1; k <= nkind; ++k) {
    const auto& def = m_st.deffile[static_cast<std::size_t>(k - 1)];
    // A blank default fills nothing; the gaps are left for the second loop to report.
    if (text::rtrim(def).empty()) continue;
    for (int64_t c = 1; c <= r.nconfig; ++c) {
      const auto name = file_name(k, c);
      // Only blank names take the default, so a name given for one configuration wins over it.
      if (!name.empty() && text::trimmed(name.data(), kFileNameLen).empty())
        text::put(name.data(), kFileNameLen, def);
    }
  }
  for (int64_t k = 1; k <= nkind; ++k) {
    for (int64_t c = 1; c <= r.nconfig; ++c) {
      const auto name = file_name(k, c);
      // A name whose place lies outside FILES is reported like a blank one.
      if (!name.empty() && !text::trimmed(name.data(), kFileNameLen).empty()) continue;
      Box box = error(kColumnNarrow);
      box.line("  No KTI configuration file specified for ")
          .line("  " + std::string(kLabel[static_cast<std::size_t>(k - 1)]) + " index " +
                int_field(c, 2) + ".");
      write(box);
    }
  }
}

}  // namespace

// Call once the input of the current pass has been read; rec.pass decides how far the run goes,
// and the outcome is left in rec and st, with errors added to rec.nerr.
void end_of_file(CfgRecord& rec, ReaderState& st) { Completion(rec, st).run(); }

}  // namespace zub::config
