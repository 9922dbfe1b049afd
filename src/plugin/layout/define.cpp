/*
 * Defines a block for the host in one pass over storage that the host already owns. The
 * configuration record is turned into a shape and a set of labels, build_layout makes the ordered
 * variables and equations from them, and write_layout copies these into the host arrays. The order
 * counts: defaults go in first, then units, names and attributes, then the sparsity pattern, and
 * the SPEC entries last. The unit record and unit labels live in the shared layout state rather
 * than in the block. A failure reported through status before the layout is built ends the
 * definition with a build error.
 */
#include <algorithm>
#include <string>

#include "block/record.h"
#include "host_api.h"
#include "layout/constants.h"
#include "layout/layout.h"
#include "layout/lists.h"
#include "layout/sparsity.h"
#include "layout/specs.h"
#include "layout/state.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::layout {

namespace {

constexpr std::string_view kContact = "Contact Korvelane for assistance";

// The two build-error lines, on the default output unit and in the history.
void build_error(std::string_view code) {
  const int64_t out = TEQ_DEFOUT();
  for (std::string_view line : {code, kContact}) {
    text::write_line(out, text::free_format({line}));
    // The history call gets the length of the view explicitly, because a string_view carries no
    // promise of a terminating NUL.
    ZUBHIS_WRITELN(line.data(), static_cast<huv_len>(line.size()));
  }
}

// Step 3: the attributes every variable starts with.
void defaults(const DefineSlots& s) {
  const int64_t n = s.nvar;
  // These loops cover nvar entries, whatever the layout later reaches, so a variable that
  // write_layout does not get to still has defined attributes.
  for (double& v : block::doubles(s.varlo, n)) v = kVarLo;
  for (double& v : block::doubles(s.varhi, n)) v = kVarHi;
  for (double& v : block::doubles(s.varlim3, n)) v = kVarLim3;
  for (int64_t& v : block::ints(s.varclass, n)) v = kClassNone;
  for (char& c : block::chars(s.varkind, n)) c = kVarKind;
  for (char& c : block::chars(s.varspec, n)) c = kFree;
  for (char& c : block::chars(s.varflag, n)) c = kVarFlag;
  for (int64_t& v : block::ints(s.varport, n)) v = kPortNone;
  for (char& c : block::chars(s.varname, n * kNameLen)) c = ' ';
}

void define_unit(std::string_view unit, char* label, int64_t label_len, int64_t& status) {
  TEQ_EUCDEF(unit.data(), label, &layout_state().unit_record, &status,
             static_cast<huv_len>(unit.size()), label_len);
}

// Step 4: the block's units and the unit label table: LBMOL/H; "deg " and the
// label of F; PSIA; M BTU/LBMOL; FT3/LBMOL; "mf"; "fug"; BTU/h; LB/H.
void define_units(int64_t& status) {
  auto& t = layout_state().unit_labels;
  // The table is shared state, so it is blanked before filling; otherwise text from an earlier
  // block definition could remain in it.
  for (auto& entry : t) text::blank(entry.data(), kUnitLabelLen);
  define_unit("LBMOL/H", t[0].data(), kUnitLabelLen, status);
  // The label of F starts at offset 4 and is 12 long, so 4 + 12 = 16 fills the entry exactly. The
  // first four characters are left for "deg ", which is put in below.
  define_unit("F", t[1].data() + 4, kTempLabelLen, status);
  define_unit("PSIA", t[2].data(), kUnitLabelLen, status);
  define_unit("M BTU/LBMOL", t[3].data(), kUnitLabelLen, status);
  define_unit("FT3/LBMOL", t[4].data(), kUnitLabelLen, status);
  define_unit("BTU/h", t[7].data(), kUnitLabelLen, status);
  text::put(t[1].data(), 4, "deg ");
  text::put(t[5].data(), kUnitLabelLen, "mf");
  text::put(t[6].data(), kUnitLabelLen, "fug");
  define_unit("BTU/h", t[7].data(), kUnitLabelLen, status);
  define_unit("LB/H", t[8].data(), kUnitLabelLen, status);
}

// The host's abbreviations of components, trailing blanks dropped.
std::vector<std::string> component_labels(std::span<const int64_t> numbers) {
  std::vector<std::string> out;
  // With no components there is no buffer to hand over, so the host is not called.
  if (numbers.empty()) return out;
  const auto n = static_cast<int64_t>(numbers.size());
  // The labels come back packed in 12-character fields without separators: for 3 components the
  // buffer has 36 characters and the second label occupies characters 12 to 23.
  std::string names(static_cast<std::size_t>(n * kCompLabelLen), ' ');
  TEQ_COMPABBR(&n, numbers.data(), names.data(), static_cast<huv_len>(names.size()));
  for (int64_t i = 0; i < n; ++i) {
    out.emplace_back(text::trimmed(names.data() + i * kCompLabelLen, kCompLabelLen));
  }
  return out;
}

// The count from the record is clamped to the entries present: a count of 5 on a list of 3 gives 3
// entries, and a negative count gives an empty list.
std::span<const int64_t> first(std::span<const int64_t> v, int64_t n) {
  return v.first(
      static_cast<std::size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(v.size()))));
}

// Zero-based place of the first match, or -1 when the component is not listed; the builder reads
// -1 as "no water in this list".
int64_t position(std::span<const int64_t> list, int64_t comp) {
  const auto it = std::find(list.begin(), list.end(), comp);
  return it == list.end() ? -1 : static_cast<int64_t>(it - list.begin());
}

Labels labels_of(const config::CfgRecord& rec, const Shape& shape) {
  Labels lab;
  const auto in = first(rec.incomp, rec.ncompin);
  const auto out = first(rec.outcomp, rec.ncompout);
  lab.in = component_labels(in);
  lab.out = component_labels(out);
  lab.water_in = position(in, rec.iwater);
  lab.water_out = position(out, rec.iwater);
  // Feed f: FEEDDESC when not blank, else its one component's label, else its number.
  // FEEDCOMP holds positions in the inlet list (1-based); the labels are those
  // of the inlet components at these positions.
  for (int64_t f = 0; f < shape.nfeeds; ++f) {
    std::vector<int64_t> comps;
    const auto uf = static_cast<std::size_t>(f);
    if (uf + 1 < rec.feedptr.size()) {
      // FEEDPTR positions are 1-based and the end is exclusive: with FEEDPTR = 1, 3, 4 the first
      // feed takes entries 1 and 2 and the second takes entry 3. Entries or positions outside
      // their lists are skipped.
      for (int64_t j = rec.feedptr[uf]; j < rec.feedptr[uf + 1]; ++j) {
        if (j < 1 || j > static_cast<int64_t>(rec.feedcomp.size())) continue;
        const int64_t pos = rec.feedcomp[static_cast<std::size_t>(j - 1)];
        if (pos >= 1 && pos <= static_cast<int64_t>(in.size())) {
          comps.push_back(in[static_cast<std::size_t>(pos - 1)]);
        }
      }
    }
    // Pushed even when the feed has no usable component, so that the index of feed_comps stays the
    // feed index.
    lab.feed_comps.push_back(component_labels(comps));
    std::string label;
    // The description is read just when its whole 12-character field is present: the third feed
    // needs at least 36 characters.
    if ((uf + 1) * kCompLabelLen <= rec.feeddesc.size()) {
      label = text::trim(text::field(rec.feeddesc.data() + uf * kCompLabelLen, kCompLabelLen));
    }
    if (label.empty() && lab.feed_comps.back().size() == 1) label = lab.feed_comps.back()[0];
    if (label.empty()) label = std::string(text::ltrim(text::int_field(f + 1, 2)));
    lab.feed.push_back(label);
  }
  return lab;
}

// A name into its 65-character field; variable names then upper case with
// underscores for the blanks.
void put_name(char* field, const std::string& name, bool variable) {
  text::put(field, kNameLen, name);
  if (!variable) return;
  // Upper-casing works in place on the whole padded field, so the name must already have been put
  // there. Equation names return earlier and keep their case and blanks.
  TEQ_UPPER(field, field, kNameLen, kNameLen);
  TEQ_BLNK2BAR(field, kNameLen);
}

// Step 5: the attributes of every variable and the names of the equations, as
// far as the arrays the host created reach.
void write_layout(const Layout& layout, const DefineSlots& s) {
  const auto names = block::chars(s.varname, s.nvar * kNameLen);
  const auto classes = block::ints(s.varclass, s.nvar);
  const auto specs = block::chars(s.varspec, s.nvar);
  const auto ports = block::ints(s.varport, s.nvar);
  // The smaller of the two counts limits the loop, so a block created with fewer variables than
  // the layout has is not written past its end. A negative size counts as 0.
  const auto n = std::min<std::size_t>(layout.vars.size(),
                                       static_cast<std::size_t>(std::max<int64_t>(s.nvar, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    const Variable& v = layout.vars[i];
    if (!names.empty()) put_name(names.data() + i * kNameLen, v.name, true);
    if (!classes.empty()) classes[i] = v.unit_class;
    if (!specs.empty()) specs[i] = v.spec;
    if (!ports.empty()) ports[i] = v.port;
  }
  const auto eqnames = block::chars(s.eqname, s.neq * kNameLen);
  const auto m = std::min<std::size_t>(layout.eqs.size(),
                                       static_cast<std::size_t>(std::max<int64_t>(s.neq, 0)));
  for (std::size_t i = 0; !eqnames.empty() && i < m; ++i) {
    put_name(eqnames.data() + i * kNameLen, layout.eqs[i].name, false);
  }
}

}  // namespace

void zub_spyro_define(std::string_view cfgname, std::string_view /*blkname*/,
                      const config::CfgRecord& rec, const DefineSlots& slots, int64_t /*std_unit*/,
                      int64_t err_unit, int64_t& status) {
  // Comes before the status check, so the shared boiler-water table is reset even when the
  // definition stops right away.
  reset_boiler_water();
  if (status != 0) {
    build_error("CRAVETO BUILD ERROR -9998");
    return;
  }
  defaults(slots);
  define_units(status);
  if (status != 0) {
    build_error("CRAVETO BUILD ERROR -9999");
    return;
  }
  const Shape shape = shape_of(rec);
  const Layout layout = build_layout(shape, labels_of(rec, shape));
  write_layout(layout, slots);
  zub_spyro_sparsity(layout, slots.icn, slots.irn, slots.nvar, slots.neq, slots.nnz, rec.idebug,
                     err_unit, status);
  // Must follow write_layout, which sets the fixed/free code of every variable it reaches and
  // would undo the codes that the SPEC entries move.
  resolve_specs(cfgname, rec, layout, slots, err_unit);
}

}  // namespace zub::layout
