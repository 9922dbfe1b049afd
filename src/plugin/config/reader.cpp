// The configuration reader: one pass over a CFG file, keyword line by keyword
// line, into the furnace configuration record.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "config/completion.h"
#include "config/config_record.h"
#include "config/constants.h"
#include "config/host_calls.h"
#include "config/messages.h"
#include "config/reader_state.h"
#include "furnace/fullpath.h"
#include "host_api.h"
#include "text/fields.h"
#include "text/records.h"

namespace zub::config {

namespace {

using text::int_field;

// What the keyword loop does after a line.
enum class Next {
  kLine,         // read the next line
  kStopReading,  // stop reading keywords, close the file and run the end-of-file steps
  kStopNow,      // close the file and return
};

// Runs one pass over the file. run() sets up the state, opens the file and hands each line to
// handle(), whose rows write to the record or the state. Pass 1 counts feeds, specifications and
// configurations; pass 2 counts feeds and specifications again and stores names and values at the
// places the counts give. Both objects belong to the caller and outlive the reader, which is how
// pass 2 can build on pass 1.
class Reader {
 public:
  Reader(CfgRecord& rec, ReaderState& st) : m_rec(rec), m_st(st) {}
  void run();

 private:
  // ---- pass set-up
  void define_units();
  void start_pass();
  void pass1_defaults();
  void pass2_defaults();
  bool open();
  void close();

  // ---- the current line
  std::string_view word(int i) const {
    return {m_st.kw.words.data() + i * kWordLen, static_cast<std::size_t>(kWordLen)};
  }
  // Both sides have kWordLen characters, so a short key such as TLE matches only when the rest of
  // the word is blank.
  bool is(int i, std::string_view w) const { return word(i) == text::pad(w, kWordLen); }
  bool blank(int i) const { return is(i, ""); }
  std::string_view raw_value() const;
  // A prefix test on the padded value: the key "KTI " with its blank takes the value KTI but not
  // KTI5.
  bool starts(std::string_view key) const { return m_value.compare(0, key.size(), key) == 0; }
  std::string value_text() const { return std::string(text::rtrim(m_value)); }
  std::string line_text() const;
  std::string line_no() const { return int_field(m_st.kw.lineno, 6); }
  int64_t int_value() const { return host_atoi(raw_value()); }
  double real_value() const { return host_atod(raw_value()); }
  int64_t paren_index();
  bool is_pass2() const { return m_rec.pass == 2; }

  // ---- keyword rows
  Next handle();
  Next model_type();
  void subroutine_name();
  void kinetic_model();
  void suppress_warnings();
  bool basis(int64_t* target);
  bool feed_index_ok(int64_t n);
  int64_t read_names(int64_t maxcount);
  Next resolve(std::span<int64_t> dest, int64_t count, bool outlet);
  void number_spyro_comp();
  void config_file(int64_t kind);
  void spec_entry();
  void spec_store(std::string_view name, double value);
  void feed_description(int64_t n);
  void outlet_phase();
  void cot_option();
  void venturi();
  void coke_profile();
  void offer_to_host();
  void full_path(std::span<char> dest);

  // ---- messages
  Box error_box(int column) const { return Box(text::kErrorHeader, m_rec.cfgname, column); }
  void raise(Box& box) {
    m_rec.nerr += 1;
    box.write(default_unit(), m_rec.err_unit);
  }
  // Reports and counts, but changes no value: a number the caller has already stored stays in the
  // record.
  void in_field_error(std::string_view lead, int column = kColumnWide) {
    Box box = error_box(column);
    box.line(std::string(lead) + line_no()).line("  in field \"" + line_text() + "\".");
    raise(box);
  }

  CfgRecord& m_rec;
  ReaderState& m_st;
  std::string m_value;  // upper-cased, left-trimmed value, blank-padded to kValueLen
};

// vs and ve are 1-based and inclusive: vs = 11 and ve = 14 give the 4 characters from offset 10.
// An end beyond the buffer is cut back to kLineLen.
std::string_view Reader::raw_value() const {
  const auto vs = m_st.kw.vs, ve = std::min(m_st.kw.ve, kLineLen);
  // An empty value is an empty view into the line, never a view without data.
  if (vs < 1 || ve < vs) return {m_st.kw.line.data(), 0};
  return {m_st.kw.line.data() + vs - 1, static_cast<std::size_t>(ve - vs + 1)};
}

std::string Reader::line_text() const {
  auto t = text::rtrim(std::string_view(m_st.kw.line.data(), kLineLen));
  const auto n = std::clamp<int64_t>(m_st.kw.linelen, 0, kLineLen);
  return std::string(t.substr(0, std::min<std::size_t>(t.size(), static_cast<std::size_t>(n))));
}

// The index between the parentheses of the keyword ("(c)"); 1 without them.
// Parentheses inside the value (a path such as "C:\Program Files (x86)\...")
// are not an index.
int64_t Reader::paren_index() {
  const auto& kw = m_st.kw;
  // With the value starting at column 25, a parenthesis at column 20 holds the index, while one at
  // column 30 belongs to the value.
  if (kw.p1 < 1 || (kw.vs >= 1 && kw.p1 > kw.vs)) return 1;
  std::array<char, kParenLen> buf{};
  buf.fill(' ');
  const int64_t mode = 1;
  TEQ_RDPAREN(kw.line.data(), &kw.lineno, &kw.p1, &kw.p2, buf.data(), &mode, &m_rec.nerr, kLineLen,
              kParenLen);
  return host_atoi(text::trim(std::string_view(buf.data(), buf.size())));
}

// ------------------------------------------------------------------ set-up

void Reader::define_units() {
  for (std::string_view u : {"M", "S"}) {
    int64_t status = 0, unit_class = 0;
    unit_define(u, &status);
    TEQ_EUCCLASS(u.data(), &unit_class, &status, static_cast<huv_len>(u.size()));
  }
}

// Clears what belongs to a single pass. The program number must be read before the defaults, which
// choose units by it.
void Reader::start_pass() {
  m_rec.nerr = 0;
  m_st.kw = KeywordLine{};
  m_st.exe = host_int("EXE");
  m_st.model_type.clear();
  m_st.kinmodel = 0;
  m_st.kinetic_line = 0;
  m_st.isupwarn = 0;
  m_st.ibasis0 = 0;
  m_st.nstream = 0;
  m_st.streamcomp.assign(static_cast<std::size_t>(std::max<int64_t>(m_rec.maxcomp, 0)), 0);
  m_st.ninpair = 0;
  m_st.noutpair = 0;
  m_st.inpairs.clear();
  m_st.outpairs.clear();
  m_st.names.clear();
  m_st.maxfurn = 1;
  for (auto& d : m_st.deffile) d.clear();
  if (m_rec.pass == 1)
    pass1_defaults();
  else
    pass2_defaults();
  // These two go to 0 only after pass2_defaults, which uses the pass 1 counts to know how many
  // entries to clear. With 3 feeds counted, 3 entries are reset, and the count then climbs to 3
  // again as the lines are read.
  m_rec.nfeeds = 0;
  m_rec.nspec = 0;
  // The list counts start from 0 in each pass, so that a list the file does not
  // give is completed from the others again in the second pass.
  m_rec.ncompin = 0;
  m_rec.ncompout = 0;
  const auto nptr = std::min<std::size_t>(
      m_rec.feedptr.size(), static_cast<std::size_t>(std::max<int64_t>(m_rec.feed_dim, 0)));
  std::fill_n(m_rec.feedptr.begin(), nptr, 0);
}

// Sets the values a file may leave out. NKIND, NCONFIG and the option values are not reset for
// pass 2, so what pass 1 read is still there when pass 2 needs it.
void Reader::pass1_defaults() {
  auto& r = m_rec;
  r.idebug = 0;
  r.ispyro = {kSubUsrSpy, kDefaultNspyro, 0};
  r.iopt = {kDefaultIopt0, 0, 0, 0};
  r.nkind = 0;
  r.icoil = 0;
  text::blank(r.files.data(), static_cast<int64_t>(r.files.size()));
  r.nconfig = 1;
  r.ntubes = {0, 0};
  r.ntles = 0;
  r.ivent = 0;
  r.icotopt = 0;
  r.iusrfbx = 0;
  r.reserved31 = r.reserved34 = r.reserved36 = r.reserved38 = 0;
  r.iphase = kPhaseVapor;
  r.therm_int = 0;
  r.itherm.fill(kIThermDefault);
  r.itherm[1] = kIThermSecondDefault;
  r.therm_logical = false;
  r.therm_text.fill(' ');
  r.two_texts.fill(' ');
  r.path_flag = 0;
  m_st.nspycomp = kDefaultNspycomp;
  m_st.therm1 = 0;
  m_st.therm2 = 0;
  // A host without WATER leaves the error count nonzero: creation then fails.
  r.iwater = comp_load("WATER", &r.nerr);
  const bool si = m_st.exe == 1;
  r.lenunit = unit_index(si ? "M" : "MM", &r.nerr);
  r.crlenunit = unit_index(si ? "M" : "MM", &r.nerr);
  r.crtimeunit = unit_index(si ? "S" : "DAY", &r.nerr);
  TEQ_GENINIT(r.general.data(), r.general_code.data(), r.igen.data(), kGeneralLen, kGeneralCodeLen);
}

// Clears only as many feed and specification entries as pass 1 counted, and never past the end of
// an array.
void Reader::pass2_defaults() {
  auto& r = m_rec;
  const auto nf = static_cast<std::size_t>(std::max<int64_t>(r.nfeeds, 0));
  // -1 marks a feed without a basis of its own; it differs from both stored options, 0 for DRY and
  // MAXCOMP + 1 for WET.
  std::fill_n(r.feedbasis.begin(), std::min(nf, r.feedbasis.size()), -1);
  text::blank(r.feeddesc.data(),
              static_cast<int64_t>(std::min(nf * kCompNameLen, r.feeddesc.size())));
  text::blank(r.files.data(), static_cast<int64_t>(r.files.size()));
  const auto ns = static_cast<std::size_t>(std::max<int64_t>(r.nspec, 0));
  text::blank(r.specname.data(),
              static_cast<int64_t>(std::min(ns * kSpecNameLen, r.specname.size())));
  text::blank(r.specunit.data(),
              static_cast<int64_t>(std::min(ns * kSpecUnitLen, r.specunit.size())));
  std::fill_n(r.specval.begin(), std::min(ns, r.specval.size()), kSpecUnset);
  std::fill_n(r.specflag.begin(), std::min(ns, r.specflag.size()), 0);
  text::blank(r.spypath.data(), static_cast<int64_t>(r.spypath.size()));
}

// Finds out what the location is. Blank or one character: the name alone is opened. Ending in a
// slash, such as D:/cfg/: it is the directory of the name. Otherwise, such as D:/cfg/a.cfg, it is
// the file itself and the name is not used. False means the error has been counted and the unit
// given back.
bool Reader::open() {
  TEQLUN("G", &m_st.unit, 1);
  const auto loc = text::rtrim(m_rec.location);
  const auto name = text::rtrim(m_rec.cfgname);
  std::string dir = " ", file;
  if (loc.size() <= 1) {
    file = name;
  } else if (loc.back() != '\\' && loc.back() != '/') {
    file = loc;  // the location is the file's path
  } else {
    dir = loc;
    file = name;
  }
  if (file.empty()) file = " ";
  const std::string_view ext = "CFG", mode = "STATUS=OLD,READONLY";
  int64_t status = 0;
  TEQ_OPEN(&m_st.unit, dir.data(), file.data(), ext.data(), mode.data(), &status,
           static_cast<huv_len>(dir.size()), static_cast<huv_len>(file.size()),
           static_cast<huv_len>(ext.size()), static_cast<huv_len>(mode.size()));
  if (status == 0) return true;
  m_rec.nerr += 1;
  Box(text::kErrorHeader, m_rec.cfgname, kColumnWide, "Opening")
      .write_without_body(default_unit(), m_rec.err_unit);
  TEQLUN("F", &m_st.unit, 1);
  return false;
}

// A failed close counts as an error, and the unit is given back in either case.
void Reader::close() {
  const std::string_view keep = "STATUS=KEEP";
  int64_t status = 0;
  TEQ_CLOSE(&m_st.unit, keep.data(), &status, static_cast<huv_len>(keep.size()));
  if (status != 0) {
    m_rec.nerr += 1;
    Box(text::kErrorHeader, m_rec.cfgname, kColumnWide, "Closing")
        .write_without_body(default_unit(), m_rec.err_unit);
  }
  TEQLUN("F", &m_st.unit, 1);
}

// An error in a line does not end the pass by itself, so one run can report several. Once reading
// has begun, the end-of-file steps follow the last line, a kStopReading and the error limit alike;
// only kStopNow skips them.
void Reader::run() {
  TEQ_GNLINIT(&m_rec.nerr);
  // Must come before start_pass, which sets the count to 0 and would hide a failed host set-up.
  if (m_rec.nerr != 0) return;
  define_units();
  start_pass();
  if (!open()) return;
  auto& kw = m_st.kw;
  const int64_t nwords = kWordsWanted, wordlen = kWordLen, linemax = kLineLen;
  while (m_rec.nerr <= kMaxErrors) {
    // Blanked for each line, so nothing of a longer line before remains behind a shorter one.
    kw.line.fill(' ');
    kw.words.fill(' ');
    kw.eof = 0;
    TEQ_KEYWORD(&m_st.unit, &nwords, &kw.eof, kw.line.data(), kw.words.data(), &kw.vs, &kw.ve,
                &kw.p1, &kw.p2, &kw.linelen, &kw.lineno, &m_rec.nerr, &wordlen, &linemax, kLineLen,
                kWordsWanted * kWordLen);
    if (kw.eof != 0) break;
    m_value = text::pad(text::upper(text::ltrim(raw_value())), kValueLen);
    const Next next = handle();
    if (next == Next::kStopReading) break;
    if (next == Next::kStopNow) {
      close();
      return;
    }
  }
  close();
  end_of_file(m_rec, m_st);
}

// ------------------------------------------------------------ keyword table

Next Reader::handle() {
  // The first row whose words match takes the line and returns. w3blank keeps two-word keywords
  // from taking longer ones: FEED COMP with a third word goes on past row 10. A line that no row
  // takes ends at offer_to_host.
  auto& r = m_rec;
  const bool w3blank = blank(2);
  const int64_t maxcomp = std::max<int64_t>(r.maxcomp, 0);
  // 1
  if (is(0, "MODE") && is(1, "TYPE") && w3blank) return model_type();
  // 2
  if (is(0, "SPYR") && is(1, "SUBR") && is(2, "NAME")) {
    subroutine_name();
    return Next::kLine;
  }
  // 3
  if (is(0, "SPYR") && is(1, "SUBR") && is(2, "PATH")) {
    // Pass 1 only records that a path is given; the text is stored in pass 2, after pass2_defaults
    // has blanked the field.
    if (r.pass == 1)
      r.path_flag = 1;
    else
      full_path(r.spypath);
    return Next::kLine;
  }
  // 4
  if (is(0, "SPYR") && is(1, "KINE") && is(2, "MODE")) {
    kinetic_model();
    return Next::kLine;
  }
  // 5
  if (is(0, "TLE") && is(1, "INDE") && w3blank) {
    // Stored negative to tell a TLE index from a number of TLEs, as both keywords write NTLES:
    // index 3 becomes -3, a count of 3 stays 3.
    r.ntles = -int_value();
    return Next::kLine;
  }
  // 6
  if (is(0, "SUPP") && is(1, "WARN") && w3blank) {
    suppress_warnings();
    return Next::kLine;
  }
  // 7
  if (is(0, "STRE") && is(1, "COMP") && w3blank) {
    // Pass 1 needs only the count; the names are looked up in pass 2.
    m_st.nstream = read_names(maxcomp);
    if (!is_pass2()) return Next::kLine;
    return resolve(m_st.streamcomp, m_st.nstream, false);
  }
  // 8
  if (is(0, "FEED") && is(1, "BASI")) {
    basis(&m_st.ibasis0);
    return Next::kLine;
  }
  // 9
  if (is(0, "FEED") && is(2, "BASI")) {
    // The second word is the feed number, as in FEED 3 BASIS. The check also raises NFEEDS, so it
    // has to run in pass 1 as well.
    const int64_t n = host_atoi(word(1));
    if (!feed_index_ok(n)) return Next::kLine;
    if (is_pass2()) {
      int64_t b = 0;
      if (basis(&b) && n <= static_cast<int64_t>(r.feedbasis.size()))
        r.feedbasis[static_cast<std::size_t>(n - 1)] = b;
    }
    return Next::kLine;
  }
  // 10
  if ((is(0, "INLE") && is(1, "STRE") && is(2, "COMP")) ||
      (is(0, "FEED") && is(1, "COMP") && w3blank)) {
    r.ncompin = read_names(maxcomp);
    if (!is_pass2()) return Next::kLine;
    return resolve(r.incomp, r.ncompin, false);
  }
  // 11
  if (is(0, "FEED") && is(2, "COMP")) {
    const int64_t n = host_atoi(word(1));
    if (!feed_index_ok(n)) return Next::kLine;
    const int64_t count = read_names(maxcomp);
    if (!is_pass2()) return Next::kLine;
    if (n <= static_cast<int64_t>(r.feedptr.size()))
      r.feedptr[static_cast<std::size_t>(n - 1)] = count;
    // Column n of the feed component table.
    const auto start = static_cast<std::size_t>((n - 1) * maxcomp);
    // The column stays empty when it lies outside the table; resolve then still checks the names
    // but stores nothing.
    std::span<int64_t> column;
    if (start < r.feedcomp.size())
      column = r.feedcomp.subspan(start, std::min<std::size_t>(static_cast<std::size_t>(maxcomp),
                                                               r.feedcomp.size() - start));
    return resolve(column, count, false);
  }
  // 12
  if ((is(0, "OUTL") && is(1, "STRE") && is(2, "COMP")) ||
      (is(0, "EFFL") && is(1, "COMP") && w3blank)) {
    r.ncompout = read_names(maxcomp);
    if (!is_pass2()) return Next::kLine;
    return resolve(r.outcomp, r.ncompout, true);
  }
  // 13, 14
  const bool inmap = is(0, "INLE") && is(1, "COMP") && is(2, "MAP");
  if (inmap || (is(0, "OUTL") && is(1, "COMP") && is(2, "MAP"))) {
    const int64_t maxnames = std::clamp<int64_t>(2 * r.map_dim, 0, kMaxPairNames);
    // The names are copied because the next list overwrites m_st.names. They stay text here and
    // are resolved by zub_spyro_map, which needs the finished component lists. An odd last name
    // makes no pair: 7 names count as 3.
    const int64_t count = read_names(maxnames);
    (inmap ? m_st.inpairs : m_st.outpairs) = m_st.names;
    (inmap ? m_st.ninpair : m_st.noutpair) = count / 2;
    return Next::kLine;
  }
  // 15
  if (is(0, "NUMB") && is(1, "SPYR") && is(2, "COMP")) {
    number_spyro_comp();
    return Next::kLine;
  }
  // 16
  if (is(0, "COIL") && is(1, "TYPE") && w3blank) {
    r.icoil = int_value();
    return Next::kLine;
  }
  // 17, 18
  if (is(0, "FURN") && is(1, "CONF") && is(2, "FILE")) {
    config_file(kKindFurnace);
    return Next::kLine;
  }
  if (is(0, "CONV") && is(1, "CONF") && is(2, "FILE")) {
    config_file(kKindConvection);
    return Next::kLine;
  }
  // 19
  if (is(0, "NUMB") && is(1, "OF") && word(2).substr(0, 3) == "TLE") {
    r.ntles = int_value();
    if (r.ntles < 0 || r.ntles > kMaxTles) in_field_error("  Invalid NUMBER OF TLEs on line ");
    return Next::kLine;
  }
  // 20, 21
  const bool tubes = is(0, "NUMB") && is(1, "OF") && is(2, "TUBE");
  if (tubes || (is(0, "NUMB") && is(1, "OF") && is(2, "CONV"))) {
    const int64_t v = int_value();
    r.ntubes[tubes ? 0 : 1] = v;
    r.nkind = std::max<int64_t>(r.nkind, tubes ? kKindFurnace : kKindConvection);
    if (v < kMinTubes || v > kMaxTubes) in_field_error("  Invalid NUMBER OF TUBES index on line ");
    return Next::kLine;
  }
  // 22, 23
  const bool coils = is(0, "NUMB") && is(1, "OF") && is(2, "COIL");
  if (coils || (is(0, "NUMB") && is(1, "OF") && is(2, "PASS"))) {
    const double v = real_value();
    // Counted even when the value is refused, so each line has the same entry number in both
    // passes.
    r.nspec += 1;
    // Coils are tested after rounding and passes as given: 0.6 is accepted for coils, since it
    // rounds to 1, and refused for passes. The value is stored unrounded.
    const bool bad = coils ? std::round(v) < 1.0 : v < 1.0;
    if (bad) in_field_error("  Invalid FURNACE ID specification on line ");
    if (is_pass2()) spec_store(coils ? "NUMBER_OF_COILS" : "NUMBER_OF_PASSES", v);
    r.nkind = std::max<int64_t>(r.nkind, coils ? kKindFurnace : kKindConvection);
    return Next::kLine;
  }
  // 24
  if (is(0, "NUMB") && is(1, "OF") && is(2, "FEED")) {
    // The number of feeds is treated like the highest feed index, so NUMBER OF FEEDS 2 and a later
    // FEED 4 line give NFEEDS 4, if 4 is allowed.
    feed_index_ok(int_value());
    return Next::kLine;
  }
  // 25
  if (is(0, "FEED") && is(1, "DESC") && w3blank) {
    Box box = error_box(kColumnNarrow);
    box.line("  Keyword \"Feed Description\" no longer supported.")
        .line("  Use keyword \"Feed n Description\" for each feed n.");
    raise(box);
    return Next::kLine;
  }
  // 26
  if (is(0, "FEED") && is(2, "DESC")) {
    const int64_t n = host_atoi(word(1));
    // The index check stands first so that pass 1 counts the feed too.
    if (feed_index_ok(n) && is_pass2()) feed_description(n);
    return Next::kLine;
  }
  // 27
  if (is(0, "OUTL") && is(1, "PHAS") && w3blank) {
    outlet_phase();
    return Next::kLine;
  }
  // 28
  if (is(0, "COT") && is(1, "CALC") && is(2, "OPTI")) {
    cot_option();
    return Next::kLine;
  }
  // 29
  if (is(0, "VENT")) {
    venturi();
    return Next::kLine;
  }
  // 30
  if (is(0, "SPEC") || is(0, "ESTI")) {
    r.nspec += 1;
    if (is_pass2()) spec_entry();
    return Next::kLine;
  }
  // 31
  if (is(0, "COKE") && is(1, "PROF") && w3blank) {
    coke_profile();
    return Next::kLine;
  }
  // 32
  if (is(0, "DEBU") && is(1, "MODE") && w3blank) {
    r.idebug = int_value();
    return Next::kLine;
  }
  // 33
  offer_to_host();
  return Next::kLine;
}

// A file for another model ends the pass at once, without the end-of-file steps. The model type is
// kept in the state before the test, so it is there even after a refusal.
Next Reader::model_type() {
  m_st.model_type = value_text();
  if (starts("KINT") || starts("SPYR") || starts("KTI ") || starts("TES ")) return Next::kLine;
  Box box = error_box(kColumnWide);
  box.line("  The model type is specified as \"" + line_text() + "\" ")
      .line("  but a KINT model was called.");
  raise(box);
  return Next::kStopNow;
}

// These are prefix tests, so UASSPY7 must come before UASSPY, which would take it too. An unknown
// name is an error and leaves the earlier choice in place.
void Reader::subroutine_name() {
  int64_t& sub = m_rec.ispyro[0];
  if (starts("USRRAD"))
    sub = kSubUsrRad;
  else if (starts("PY_USRRAD"))
    sub = kSubPyUsrRad;
  else if (starts("USRKTI5") || starts("USRKTI6") || starts("USRSPY"))
    sub = kSubUsrSpy;
  else if (starts("SPY7") || starts("UASSPY7") || starts("SPYRO7"))
    sub = kSubSpyro7;
  else if (starts("UASSPY"))
    sub = kSubUasSpy;
  else {
    Box box = error_box(kColumnWide);
    box.line("  Invalid Option Specified key word")
        .line("     SPRYO SUBROUTINE NAME = " + value_text())
        .line("  Valid options are:                      ")
        .line("       USRRAD, PY_USRRAD                  ")
        .line("       USRKTI5, USRKTI6, USRSPY (default) ")
        .line("       UASSPY")
        .line("       SPY7, UASSPY7, SPYRO7");
    raise(box);
  }
}

void Reader::kinetic_model() {
  m_st.kinmodel = int_value();
  m_st.kinetic_line = m_st.kw.lineno;
  if (m_st.kinmodel == kKineticModel6 || m_st.kinmodel == kKineticModel7) return;
  Box box = error_box(kColumnWide);
  box.line("  Invalid NUMBER OF Kinetic model on line " + line_no())
      .line("  in field \"" + line_text() + "\".")
      .empty()
      .line("  Value can only be 6 or 7 ");
  raise(box);
}

void Reader::suppress_warnings() {
  if (starts("Y") || starts("T")) {
    m_st.isupwarn = -1;
  } else if (starts("N") || starts("F")) {
    m_st.isupwarn = 0;
  } else {
    Box box = error_box(kColumnWide);
    box.line("  Invalid Option Specified key Word")
        .line("     SUPPRESS WARNINGS = " + value_text())
        .line("  Valid options - YES,{NO},TRUE,FALSE");
    raise(box);
  }
}

// DRY -> 0, WET -> MAXCOMP + 1; anything else is an error.
bool Reader::basis(int64_t* target) {
  if (starts("DRY")) {
    *target = 0;
  } else if (starts("WET")) {
    *target = m_rec.maxcomp + 1;
  } else {
    Box box = error_box(kColumnWide);
    box.line("  Invalid FEED BASIS on line " + line_no())
        .line("  in field \"" + value_text() + "\".")
        .line("  Valid options - Wet or {Dry}");
    raise(box);
    return false;
  }
  return true;
}

// Checks the index and, when it is good, raises NFEEDS to it. With EXE 1 there is no upper limit
// here, so each caller that writes by this index must still compare it with the size of the array.
bool Reader::feed_index_ok(int64_t n) {
  if (n <= 0) {
    in_field_error("  Invalid NUMBER OF FEEDS index on line ");
    return false;
  }
  if (n > m_rec.feed_dim && m_st.exe != 1) {
    Box box = error_box(kColumnWide);
    box.line("  Feed stream index (" + int_field(n, 2) + ") is greater than ")
        .line("          allowable (" + int_field(m_rec.feed_dim, 2) + ") on line " + line_no())
        .line("  in field \"" + line_text() + "\".")
        .empty()
        .line("  Resize KINT_MAX_FEEDS in maxkint and recompile.");
    raise(box);
    return false;
  }
  m_rec.nfeeds = std::max(m_rec.nfeeds, n);
  return true;
}

// The host fills one buffer with names side by side, each kCompNameLen wide, and the loop cuts
// name i from i * kCompNameLen. The result replaces the last list in m_st.names, so a caller has
// to use or copy it before the next call.
int64_t Reader::read_names(int64_t maxcount) {
  auto& kw = m_st.kw;
  maxcount = std::max<int64_t>(maxcount, 0);
  // At least one slot, so the host gets a real buffer even when no name is wanted.
  std::string buf(static_cast<std::size_t>(std::max<int64_t>(maxcount, 1) * kCompNameLen), ' ');
  int64_t count = 0;
  const int64_t linemax = kLineLen, namelen = kCompNameLen;
  TEQ_READNAME(&m_st.unit, kw.line.data(), &kw.linelen, &kw.lineno, &kw.vs, &kw.ve, buf.data(),
               &count, &maxcount, &m_rec.nerr, &linemax, &namelen, kLineLen,
               static_cast<huv_len>(buf.size()));
  count = std::clamp<int64_t>(count, 0, maxcount);
  m_st.names.clear();
  for (int64_t i = 0; i < count; ++i)
    m_st.names.emplace_back(buf.substr(static_cast<std::size_t>(i * kCompNameLen),
                                       static_cast<std::size_t>(kCompNameLen)));
  return count;
}

// Pass 2: the names of the last list become host component numbers in dest;
// then, when nothing failed so far, the list is searched for repeats.
Next Reader::resolve(std::span<int64_t> dest, int64_t count, bool outlet) {
  // Keeps every number, including those beyond the end of dest, so the repeat search covers the
  // whole list.
  std::vector<int64_t> numbers;
  for (int64_t i = 0; i < count; ++i) {
    const auto& name = m_st.names[static_cast<std::size_t>(i)];
    const int64_t before = m_rec.nerr;
    const int64_t number = comp_load(name, &m_rec.nerr);
    numbers.push_back(number);
    if (static_cast<std::size_t>(i) < dest.size()) dest[static_cast<std::size_t>(i)] = number;
    // comp_load adds to the count that already holds earlier errors, so a failure shows only as a
    // change.
    if (m_rec.nerr == before) continue;
    Box box = error_box(kColumnWide);
    box.line("  Invalid component name \"" + shown(name) + "\" specified.")
        .line("  Check the GNL property file for valid components ")
        .line("  and correct spellings.");
    // Written directly and not through raise, because comp_load has already counted this error.
    box.write(default_unit(), m_rec.err_unit);
    if (m_rec.nerr > kMaxErrors) return Next::kStopReading;
  }
  // Numbers from failed look-ups are never compared, as one error anywhere in the pass so far
  // turns the search off.
  if (m_rec.nerr == 0) {
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      for (std::size_t j = i + 1; j < numbers.size(); ++j) {
        if (numbers[j] != numbers[i]) continue;
        Box box = error_box(kColumnWide);
        box.line("  Component \"" + shown(m_st.names[i]) + "\" specified more than once ")
            .line("  as components " + int_field(static_cast<int64_t>(i + 1), 2) + " and " +
                  int_field(static_cast<int64_t>(j + 1), 2) + ".");
        raise(box);
        // Each entry reports only its next repeat: A, B, A, A gives 1 and 3, then 3 and 4, two
        // errors and not three.
        break;
      }
    }
  }
  // After an outlet list, any error counted so far in the pass ends the reader, not only errors of
  // this list.
  if (outlet && m_rec.nerr != 0) return Next::kStopNow;
  return Next::kLine;
}

// Sets the size of the KTI vector to one more than the number of components, so 123 gives 124,
// except for the 8-component option, which has its own size. A refused number is an error but is
// stored all the same.
void Reader::number_spyro_comp() {
  const int64_t v = int_value();
  m_st.nspycomp = v;
  if (v == kDefaultNspycomp || v == kNspycomp123) {
    m_rec.ispyro[1] = v + 1;
  } else if (v == kNspycomp8) {
    m_rec.ispyro[1] = kNspyro8;
  } else {
    m_rec.ispyro[1] = v + 1;
    Box box = error_box(kColumnWide);
    box.line("  Invalid NUMBER SPYRO COMP on line " + line_no())
        .line("  in field \"" + line_text() + "\".")
        .line("  Valid options - 8, 123 or {127}");
    raise(box);
  }
}

// FURNACE / CONVECTIVE CONFIGURATION FILE, with an optional configuration index.
void Reader::config_file(int64_t kind) {
  auto& r = m_rec;
  r.nkind = std::max(r.nkind, kind);
  // paren_index returns 1 both for (1) and for no parentheses, so this test keeps them apart: a
  // file without an index goes to the default of its kind, one with (1) to the table.
  const bool indexed = m_st.kw.p1 >= 1 && !(m_st.kw.vs >= 1 && m_st.kw.p1 > m_st.kw.vs);
  const int64_t c = paren_index();
  if (kind == kKindConvection) r.ivent = r.ivent > 0 ? -r.ivent : -1;
  if (c < 1) {
    // Configurations are numbered from 1.
    in_field_error("  Invalid configuration index on line ");
    return;
  }
  if (r.pass == 1) r.nconfig = std::max(r.nconfig, c);
  if (kind == kKindFurnace) m_st.maxfurn = std::max(m_st.maxfurn, c);
  // Paths are stored in pass 2 only, as their place depends on NKIND, which is not final until the
  // whole file has been read once.
  if (!is_pass2()) return;
  if (!indexed) {
    std::array<char, kFileNameLen> path{};
    full_path(path);
    m_st.deffile[static_cast<std::size_t>(kind - 1)] =
        std::string(text::rtrim(std::string_view(path.data(), path.size())));
    return;
  }
  // Name (kind, c) starts at character ((c - 1) * NKIND + kind - 1) * 128 + 1.
  const int64_t at = ((c - 1) * r.nkind + kind - 1) * kFileNameLen;
  // With NKIND 2, the two names of one configuration lie side by side: kind 2 of configuration 3
  // starts at offset ((3 - 1) * 2 + 2 - 1) * 128 = 640 and needs an array of at least 768
  // characters. Changing NKIND while names are being stored would move the places of later ones.
  if (at + kFileNameLen > static_cast<int64_t>(r.files.size())) return;
  full_path(r.files.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(kFileNameLen)));
}

// dest = the absolute path of the value, blank-padded. A path longer than the
// field is an error; the field keeps as much of it as fits.
void Reader::full_path(std::span<char> dest) {
  if (dest.empty()) return;
  const std::string path(text::trim(raw_value()));
  std::array<char, kPathWorkLen> work{};
  const int32_t work_len = kPathWorkLen;
  // A null result leaves the path as typed, and the length check still applies to it.
  const char* done = ZUB_FULLPATH(path.c_str(), work.data(), &work_len, kPathWorkLen);
  const std::string full =
      done != nullptr
          ? std::string(work.data(),
                        static_cast<std::size_t>(HUV_CSTRLEN(work.data(), kPathWorkLen)))
          : path;
  text::put(dest.data(), static_cast<int64_t>(dest.size()), full);
  if (full.size() <= dest.size()) return;
  Box box = error_box(kColumnWide);
  box.line("  File name on line " + line_no() + " is longer than " +
           int_field(static_cast<int64_t>(dest.size()), 3) + " characters")
      .line("  in field \"" + line_text() + "\".");
  // The field may hold a short relative name: the full name is what is too long.
  if (full != path || full.size() > line_text().size()) {
    box.line("  The full name has " + std::to_string(full.size()) + " characters:")
        .line("  \"" + full + "\".");
  }
  raise(box);
}

// Pass 2: SPEC or ESTIMATE line, entry NSPEC. The variable name is the second
// word of the line: from the first occurrence of keyword word 2 after the first
// word, to the next blank (or "=").
void Reader::spec_entry() {
  const std::string_view line(m_st.kw.line.data(), kLineLen);
  // The search uses an upper-case copy to find the keyword word however it was typed, but the name
  // is cut from the line itself and keeps its case.
  const std::string upper_line = text::upper(line);
  const auto w2 = text::rtrim(word(1));
  std::string name;
  auto first = line.find_first_not_of(' ');
  if (first != std::string_view::npos && !w2.empty()) {
    const auto after = line.find(' ', first);
    const auto pos = after == std::string_view::npos ? after : upper_line.find(w2, after);
    if (pos != std::string::npos) {
      const auto end = line.find_first_of(" =", pos);
      name = std::string(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    }
  }
  // For SPEC BLK.TOUT = 850 with BLK. as keyword word 2, the cut gives BLK.TOUT and this leaves
  // TOUT.
  if (const auto blk = name.find("BLK."); blk != std::string::npos) name.erase(0, blk + 4);
  spec_store(name, real_value());
  const auto i = static_cast<std::size_t>(m_rec.nspec - 1);
  // pass2_defaults has set the flags to 0, so a SPEC line becomes 1 and an ESTIMATE line stays 0.
  if (is(0, "SPEC") && i < m_rec.specflag.size()) m_rec.specflag[i] = 1;
  if (m_st.kw.p1 >= 1 && (i + 1) * kSpecUnitLen <= m_rec.specunit.size()) {
    std::array<char, kParenLen> buf{};
    buf.fill(' ');
    const int64_t mode = 1;
    TEQ_RDPAREN(m_st.kw.line.data(), &m_st.kw.lineno, &m_st.kw.p1, &m_st.kw.p2, buf.data(), &mode,
                &m_rec.nerr, kLineLen, kParenLen);
    text::put(m_rec.specunit.data() + i * kSpecUnitLen, kSpecUnitLen,
              text::field(buf.data(), kParenLen));
  }
}

// Writes entry NSPEC, so the caller must raise NSPEC first. Name and value are each checked
// against their own array.
void Reader::spec_store(std::string_view name, double value) {
  const auto i = static_cast<std::size_t>(m_rec.nspec - 1);
  if ((i + 1) * kSpecNameLen <= m_rec.specname.size())
    text::put(m_rec.specname.data() + i * kSpecNameLen, kSpecNameLen, name);
  if (i < m_rec.specval.size()) m_rec.specval[i] = value;
}

// Feed n has the slot that starts at (n - 1) * kCompNameLen. The value is taken as typed, without
// the upper-casing of m_value.
void Reader::feed_description(int64_t n) {
  const auto at = static_cast<std::size_t>((n - 1) * kCompNameLen);
  if (at + kCompNameLen > m_rec.feeddesc.size()) return;
  text::put(m_rec.feeddesc.data() + at, kCompNameLen, text::ltrim(raw_value()));
}

void Reader::outlet_phase() {
  // The host call starts from the present phase, so a value it leaves alone is kept.
  int64_t status = 0, phase = m_rec.iphase;
  TEQ_GETPHASE(m_value.data(), &phase, &status, kValueLen);
  m_rec.iphase = phase;
  if (status != 0) in_field_error("  Invalid OUTLET PHASE specification on line ");
}

// An unknown option counts as an error and falls back to 0, whereas COKE PROFILE and SUBROUTINE
// NAME keep the earlier value.
void Reader::cot_option() {
  if (starts("SPYOUT")) {
    m_rec.icotopt = kCotSpyout;
  } else if (starts("INTERP")) {
    m_rec.icotopt = kCotInterp;
  } else {
    m_rec.icotopt = 0;
    in_field_error("  Invalid COT CALCULATION OPTION on line ", kColumnNarrow);
  }
}

// The sign of IVENT records that a convection file was given.
void Reader::venturi() {
  const int64_t sign = m_rec.ivent < 0 ? -1 : 1;
  if (starts("SO") || starts("Y"))
    m_rec.ivent = sign * kVentSonic;
  else if (starts("SU"))
    m_rec.ivent = sign * kVentSubsonic;
  else
    m_rec.ivent = 0;
}

void Reader::coke_profile() {
  if (starts("USER")) {
    m_rec.iopt[kCokeProfileIndex] = 1;
  } else if (starts("STAN")) {
    m_rec.iopt[kCokeProfileIndex] = 0;
  } else {
    Box box = error_box(kColumnWide);
    box.line("  Invalid COKE PROFILE on line " + line_no())
        .empty()
        .line("  Valid options are {STANDARD} or USER");
    raise(box);
  }
}

// A line of none of the rows: the host's thermodynamic and general options
// may take it; otherwise it is ignored with a warning.
void Reader::offer_to_host() {
  // The thermodynamic options are asked first, and the general ones only if the first call did not
  // take the line. Both calls can add to the error count; an ignored line does not. This runs in
  // both passes, so the warning comes in each.
  auto& r = m_rec;
  auto& kw = m_st.kw;
  const std::string name(text::rtrim(r.cfgname));
  // The host gets at least one character for the name, while cfg_n below keeps its true length, 0
  // for a blank one.
  const std::string cfg = name.empty() ? std::string(" ") : name;
  int64_t taken = 0;
  TEQ_THERMCFG(cfg.data(), &taken, kw.line.data(), &kw.linelen, &kw.lineno, &kw.p1, &kw.p2, &kw.vs,
               &kw.ve, kw.words.data(), r.itherm.data(), &m_st.therm1, &m_st.therm2,
               r.therm_text.data(), &r.std_unit, &r.err_unit, &r.nerr,
               static_cast<huv_len>(cfg.size()), kLineLen, 3 * kWordLen, kThermTextLen);
  // Only the lowest bit counts, so 1 and -1 both mean taken.
  if (taken & 1) return;
  taken = 0;
  const auto cfg_n = static_cast<int64_t>(name.size());
  TEQ_GENCFG(cfg.data(), &cfg_n, &taken, kw.line.data(), &kw.linelen, &kw.lineno, &kw.p1, &kw.p2,
             &kw.vs, &kw.ve, kw.words.data(), r.general.data(), r.general_code.data(),
             r.igen.data(), &r.std_unit, &r.err_unit, &r.nerr, static_cast<huv_len>(cfg.size()),
             kLineLen, kWordsWanted * kWordLen, kGeneralLen, kGeneralCodeLen);
  if (taken & 1) return;
  Box box(text::kWarningHeader, r.cfgname, kColumnWide);
  box.line("  Invalid keywords identified on line " + line_no())
      .line("  in field \"" + line_text() + "\"")
      .line("  Keyword is ignored.");
  box.write(default_unit(), r.err_unit);
}

}  // namespace

// Reads one pass, chosen by rec.pass. Pass 2 needs the same record after pass 1, because its
// set-up uses the feed and specification counts found there.
void read_cfg(CfgRecord& rec) {
  try {
    Reader(rec, reader_state()).run();
  } catch (...) {
    // Nothing thrown leaves the reader: an unexpected failure is one more error.
    rec.nerr += 1;
  }
}

}  // namespace zub::config
