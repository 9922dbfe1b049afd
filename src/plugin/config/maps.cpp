/*
 * Turns the name pairs of the inlet and outlet map keywords into the record's INMAP and OUTMAP.
 * verify_inlet_map and verify_outlet_map pass the pairs to zub_spyro_map, which returns 1-based
 * number pairs, and then build and check their map from these. INMAP is indexed by stream position
 * and holds KTI positions; OUTMAP is the reverse. The component lists in the record must hold host
 * component numbers before either runs. Errors add to the record's count and do not stop the
 * checks, so one run can report several.
 */
#include "config/maps.h"

#include <algorithm>

#include "config/constants.h"
#include "config/host_calls.h"
#include "config/kti_table.h"
#include "config/messages.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::config {

namespace {

using text::int_field;

}  // namespace

// Works through the pairs in order and leaves in out those that passed. A bad pair is reported and
// skipped, and the rest still run. The KTI side is checked even when the host component is absent
// from the stream, so errors on that side are reported too.
void zub_spyro_map(std::string_view cfgname, std::string_view kind,
                   const std::array<int64_t, 3>& ispyro, int64_t nspyro,
                   const std::vector<std::string>& names, int64_t npairs, AcceptedPairs& out,
                   std::span<const int64_t> stream, int64_t isupwarn, int64_t std_unit,
                   int64_t err_unit, int64_t* nerr) {
  const std::string kind_s(kind);
  const bool warn = isupwarn == 0;
  const auto table = kti_table(ispyro[0], nspyro);
  out = AcceptedPairs{};
  if (table.empty()) {
    *nerr += 1;
    Box(text::kErrorHeader, cfgname, kColumnNarrow)
        .line("  Number of KTI components (" + int_field(nspyro, 3) + ") is not ")
        .line("  supported. ")
        .write(std_unit, err_unit);
    return;
  }
  const auto n_entries = static_cast<int64_t>(table.size());
  // The 13-position outlet vector starts with table entries 126 to 130.
  const int64_t offset = (kind == kMapEffluent && nspyro == kNspyro8) ? kOffset13 : 0;
  // Table entry u lands at position v = u - F, wrapped into 1..N.
  auto position = [&](int64_t u) {
    // In the 13-position model with a table of 130 entries, entry 126 gives 1, entry 130 gives 5,
    // entry 1 gives -124 + 130 = 6, and entry 125 gives 0, which is no position.
    const int64_t v = u - offset;
    return v < 0 ? v + n_entries : v;
  };
  // Two names make a pair, so 7 names give at most 3 pairs, and the index 2 * j + 1 stays inside
  // the list whatever count the caller passes.
  npairs = std::clamp<int64_t>(
      npairs, 0, std::min<int64_t>(kMaxPairs, static_cast<int64_t>(names.size()) / 2));
  int64_t g = 1;  // where the next name search starts
  for (int64_t j = 0; j < npairs; ++j) {
    const auto& host_name = names[static_cast<std::size_t>(2 * j)];
    const auto& kti_raw = names[static_cast<std::size_t>(2 * j + 1)];
    const std::string host = shown(host_name);

    int64_t status = 0;
    const int64_t number = comp_load(host_name, &status);
    if (status != 0) {
      *nerr += 1;
      Box(text::kErrorHeader, cfgname, kColumnNarrow)
          .line("  Invalid component name \"" + host + "\" specified in ")
          .line("  KTI " + kind_s + " mapping.")
          .empty()
          .line("  Check the GNL property file for valid components ")
          .line("  and correct spellings.")
          .write(std_unit, err_unit);
      continue;
    }
    const auto found = std::find(stream.begin(), stream.end(), number);
    // 1-based position of the first match in the stream; 0 means the component is not there.
    const int64_t m = found == stream.end() ? 0 : (found - stream.begin()) + 1;
    if (m == 0 && warn) {
      Box(text::kWarningHeader, cfgname, kColumnNarrow)
          .line("  Mapped component \"" + host + "\" not found in " + kind_s + " stream.")
          .write(std_unit, err_unit);
    }

    const std::string kti = text::pad(text::upper(kti_raw), kCompNameLen);
    const std::string kti_shown = shown(kti);
    auto bad_name = [&](Box box) {
      box.line("  Invalid KTI name \"" + kti_shown + "\" for ")
          .line("  component \"" + host + "\" of KTI " + kind_s + " mapping.")
          .write(default_unit(), err_unit);
    };
    // A result above 0 is taken as a table index, anything else, a negative number included, as a
    // name.
    int64_t u = host_atoi(text::rtrim(kti));
    int64_t v = 0;
    if (u > 0) {
      // A KTI index. Position 0 (index 125 in the 13-position model) does not exist.
      if (u <= n_entries) v = position(u);
      if (u > n_entries || v < 1) {
        *nerr += 1;
        Box(text::kErrorHeader, cfgname, kColumnNarrow)
            .line("  Invalid KTI index (" + int_field(u, 3) + ") for ")
            .line("  component \"" + host + "\" of SPYRO " + kind_s + " mapping.")
            .write(default_unit(), err_unit);
        continue;
      }
    } else {
      // Entries G..N, then 1..G-1, each once; an entry at position 0 does not count.
      u = 0;
      const std::string_view name10 = std::string_view(kti).substr(0, kKtiAliasLen);
      for (int64_t step = 0; step < n_entries; ++step) {
        // With 5 entries and g = 4 the steps visit 4, 5, 1, 2, 3.
        const int64_t e = (g - 1 + step) % n_entries + 1;
        if (!table[static_cast<std::size_t>(e - 1)].matches(name10)) continue;
        const int64_t p = position(e);
        if (p > 0) {
          u = e;
          v = p;
          break;
        }
      }
      if (u == 0) {
        *nerr += 1;
        bad_name(Box(text::kErrorHeader, cfgname, kColumnNarrow));
        continue;
      }
    }
    if (kind == kMapEffluent && v > nspyro) {
      // Beyond the outlet vector: dropped; the box has an error header but does not count.
      if (warn) bad_name(Box(text::kErrorHeader, cfgname, kColumnNarrow));
      continue;
    }
    if (m < 1) continue;
    // Only the same position with the same KTI index is a repeat. One component with two KTI
    // indices passes here and is judged by the verify routines.
    bool repeated = false;
    for (int64_t a = 0; a < out.count; ++a)
      repeated = repeated || (out.mappos[static_cast<std::size_t>(a)] == m &&
                              out.mapkti[static_cast<std::size_t>(a)] == v);
    if (repeated) {
      if (warn) {
        Box(text::kWarningHeader, cfgname, kColumnNarrow)
            .line("  GNL to SPYRO mapping " + text::pad(host_name, kCompNameLen) + " to " + kti)
            .line("  found more than once in " + kind_s + " mapping.")
            .write(default_unit(), err_unit);
      }
      continue;
    }
    out.mappos[static_cast<std::size_t>(out.count)] = m;
    out.mapkti[static_cast<std::size_t>(out.count)] = v;
    out.count += 1;
    // The next name search starts behind this entry, so a name that matches several entries can
    // resolve to a later one next time. After the last entry the modulo brings the search back to
    // entry 1.
    g = u + 1;
  }
}

// Each inlet component may have one KTI index, but several components may share one. The pairs (2,
// 14) and (2, 15) leave 14 in INMAP entry 2 and give an error that names both.
void verify_inlet_map(CfgRecord& rec, ReaderState& st) {
  AcceptedPairs pairs;
  // A negative count must become 0 before the cast, which would turn it into a huge size.
  const auto ncomp = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<int64_t>(rec.ncompin, 0)), rec.incomp.size());
  const auto incomp = std::span<const int64_t>(rec.incomp.data(), ncomp);
  zub_spyro_map(rec.cfgname, kMapFeed, rec.ispyro, rec.ispyro[1], st.inpairs, st.ninpair, pairs,
                incomp, st.isupwarn, rec.std_unit, rec.err_unit, &rec.nerr);
  // From here the count is that of the accepted pairs, while the name list keeps all names as
  // read.
  st.ninpair = pairs.count;
  const auto nmap = std::min(ncomp, rec.inmap.size());
  std::fill_n(rec.inmap.begin(), nmap, 0);
  auto error = [&rec]() {
    rec.nerr += 1;
    return Box(text::kErrorHeader, rec.cfgname, kColumnWide);
  };
  for (int64_t j = 0; j < pairs.count; ++j) {
    const auto pos = static_cast<std::size_t>(pairs.mappos[static_cast<std::size_t>(j)] - 1);
    const int64_t kti = pairs.mapkti[static_cast<std::size_t>(j)];
    if (pos >= nmap) continue;
    if (rec.inmap[pos] != 0) {
      error()
          .line("  Verifying INLET COMPONENT MAP")
          .line("  GNL component \"" + comp_name(incomp[pos]) + "\" mapped to multiple ")
          .line("  KTI components:  " + int_field(rec.inmap[pos], 3) + " and " + int_field(kti, 3))
          .write(default_unit(), rec.err_unit);
    } else {
      rec.inmap[pos] = kti;
    }
  }
  for (std::size_t i = 0; i < nmap; ++i) {
    // Water may stay unmapped in the inlet; any other component may not.
    if (rec.inmap[i] != 0 || incomp[i] == rec.iwater) continue;
    error()
        .line("  Verifying INLET COMPONENT MAP")
        .line("  Component \"" + comp_name(incomp[i]) + "\" is not mapped")
        .write(default_unit(), rec.err_unit);
  }
}

// The outlet check runs the other way: each KTI position takes one component, but one component
// may fill several positions. The pairs (3, 7) and (4, 7) leave 3 in OUTMAP entry 7 and give an
// error.
void verify_outlet_map(CfgRecord& rec, ReaderState& st) {
  AcceptedPairs pairs;
  const auto ncomp = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<int64_t>(rec.ncompout, 0)), rec.outcomp.size());
  const auto outcomp = std::span<const int64_t>(rec.outcomp.data(), ncomp);
  zub_spyro_map(rec.cfgname, kMapEffluent, rec.ispyro, rec.ispyro[1], st.outpairs, st.noutpair,
                pairs, outcomp, st.isupwarn, rec.std_unit, rec.err_unit, &rec.nerr);
  st.noutpair = pairs.count;
  const auto nmap = std::min<std::size_t>(rec.outmap.size(), static_cast<std::size_t>(kOutMapDim));
  std::fill_n(rec.outmap.begin(), nmap, 0);
  auto error = [&rec]() {
    rec.nerr += 1;
    return Box(text::kErrorHeader, rec.cfgname, kColumnWide);
  };
  for (int64_t j = 0; j < pairs.count; ++j) {
    const int64_t kti = pairs.mapkti[static_cast<std::size_t>(j)];
    const int64_t pos = pairs.mappos[static_cast<std::size_t>(j)];
    if (kti < 1 || static_cast<std::size_t>(kti) > nmap) continue;
    auto& slot = rec.outmap[static_cast<std::size_t>(kti - 1)];
    if (slot != 0) {
      error()
          .line("  Verifying OUTLET COMPONENT MAP")
          .line("  KTI component (" + int_field(kti, 3) + ") mapped to multiple ")
          .line("  GNL components:  " + comp_name(outcomp[static_cast<std::size_t>(slot - 1)]) +
                " and " + comp_name(outcomp[static_cast<std::size_t>(pos - 1)]))
          .write(default_unit(), rec.err_unit);
    } else {
      slot = pos;
    }
  }
  // The number comes from the file and is kept even when the reader refused it, so it is brought
  // into the range of the map first.
  const auto last = static_cast<std::size_t>(std::clamp<int64_t>(st.nspycomp, 0, kOutMapDim));
  for (std::size_t n = 1; n <= std::min(last, nmap); ++n) {
    if (rec.outmap[n - 1] != 0) continue;
    error()
        .line("  Verifying OUTLET COMPONENT MAP")
        .line("  KTI component (" + int_field(static_cast<int64_t>(n), 3) + ") is not mapped")
        .write(default_unit(), rec.err_unit);
  }
  // Only warnings follow: an outlet component without a KTI position is no error.
  if (st.isupwarn != 0) return;
  for (std::size_t i = 0; i < ncomp; ++i) {
    const auto named =
        std::find(rec.outmap.begin(), rec.outmap.begin() + static_cast<std::ptrdiff_t>(nmap),
                  static_cast<int64_t>(i + 1));
    if (named != rec.outmap.begin() + static_cast<std::ptrdiff_t>(nmap)) continue;
    Box(text::kWarningHeader, rec.cfgname, kColumnWide)
        .line("  Verifying OUTLET COMPONENT MAP")
        .line("  Outlet component \"" + comp_name(outcomp[i]) + "\" is not mapped.")
        .write(default_unit(), rec.err_unit);
  }
}

}  // namespace zub::config
