// Text services of the host: the keyword-file parser (keyword lines, name lists,
// parenthesised texts), number readers and fixed-width field helpers.
#include "text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fields.h"
#include "host_api.h"
#include "state.h"
#include "units_io.h"

namespace furnace_host::text {
namespace {

// Turns lines of a keyword file into fixed-width fields, columns and numbers; the C services at
// the end wrap the plain string functions above them. A physical line is cleaned, then split into
// words, value and parentheses, while a name list runs on until a line with "=" is put back for
// the next keyword read. Columns handed between services are one-based, but the code indexes from
// zero. The keyword reader records its line in one shared state, which the number readers consult
// before they warn, so a keyword line must be read before its numbers.
bool is_blank(char c) { return c == ' '; }

// Characters below blank and DEL read as blanks, so that a NUL or a tab inside
// a line can neither end a field early nor join two words.
char printable(char c) {
  // The cast matters because plain char may be signed: a byte such as 0xE9 would then be negative,
  // compare below 0x20 and be blanked.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 || u == 0x7f) ? ' ' : c;
}

// Returns a view into the argument, and number_fault and warn_number subtract data pointers to
// find where the item stood. A text of blanks gives a default view without such a position, so the
// item must be known to be non-empty first. A leading comma also gives an empty item.
std::string_view first_item(std::string_view text) {
  const auto b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  text.remove_prefix(b);
  const auto e = text.find_first_of(" ,");
  return e == std::string_view::npos ? text : text.substr(0, e);
}

// std::all_of is true for an empty range; without the first test a lone sign would pass as digits
// in parse_int.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The text ends at the comment or at the width, whichever comes first. With width 5, "AB=12 34 !x"
// has its "!" at index 9: the text becomes "AB=12", and cut is set because "34" stands in columns
// 7 and 8, ahead of the comment.
CleanLine clean_line(std::string_view raw, int64_t width) {
  CleanLine out;
  const auto w = static_cast<std::size_t>(std::max<int64_t>(width, 0));
  std::string full(raw);
  std::transform(full.begin(), full.end(), full.begin(), printable);
  // The comment starts at the first "!" of the whole line; whatever stands
  // beyond the width before it is significant text that the cut drops.
  const auto bang = full.find('!');
  const std::size_t significant_end = bang == std::string::npos ? full.size() : bang;
  if (significant_end > w) {
    const auto beyond = std::string_view(full).substr(w, significant_end - w);
    out.cut = beyond.find_first_not_of(' ') != std::string_view::npos;
  }
  // The text is shortened, not padded. The flags below look at this shortened text, so an "=" in
  // the comment or beyond the width does not make a keyword line.
  out.text = full.substr(0, std::min(significant_end, w));
  out.has_equals = out.text.find('=') != std::string::npos;
  out.empty = out.text.find_first_not_of(' ') == std::string::npos;
  return out;
}

// Expects the output of clean_line and turns zero-based positions into one-based columns. "TEMP =
// 850 (C)" has "=" at index 5, its value at 7 to 13 and its group at 11 to 13, which gives vs 8,
// ve 14, p1 12, p2 14 and linelen 14.
KeywordLine split_keyword_line(const std::string& cleaned, int64_t nwords, int64_t wordlen) {
  KeywordLine k;
  k.line = cleaned;
  const auto last = cleaned.find_last_not_of(' ');
  k.linelen = last == std::string::npos ? 0 : static_cast<int64_t>(last + 1);
  const auto eq = cleaned.find('=');
  const std::size_t key_end = eq == std::string::npos ? cleaned.size() : eq;

  // Keyword words: blank-separated, the first wordlen characters of each.
  const auto wl = static_cast<std::size_t>(std::max<int64_t>(wordlen, 0));
  std::size_t pos = 0;
  // Runs nwords times even when the keyword part is used up: start then equals key_end and the
  // word is empty before padding. TEQ_KEYWORD relies on this when it indexes words up to its
  // count. Surplus words are dropped.
  for (int64_t n = 0; n < nwords; ++n) {
    while (pos < key_end && is_blank(cleaned[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < key_end && !is_blank(cleaned[pos])) ++pos;
    // Cut first, padded afterwards, so a word has exactly wl characters: with wordlen 4,
    // "temperature" gives "TEMP" and "k" gives "K" and three blanks.
    std::string word =
        fields::upper(std::string_view(cleaned).substr(start, pos - start).substr(0, wl));
    word.resize(wl, ' ');
    k.words.push_back(std::move(word));
  }

  // Value: the text after the first "=", without the blanks around it.
  if (eq != std::string::npos) {
    const auto vb = cleaned.find_first_not_of(' ', eq + 1);
    if (vb == std::string::npos) {
      // An empty value is written as ve = vs - 1: "TEMP =" gives 7 and 6. split_names and
      // note_keyword_line take such a pair as nothing to read.
      k.vs = static_cast<int64_t>(eq) + 2;
      k.ve = k.vs - 1;
    } else {
      k.vs = static_cast<int64_t>(vb) + 1;
      k.ve = static_cast<int64_t>(cleaned.find_last_not_of(' ')) + 1;
    }
  }

  // Parentheses: in the keyword part, else a group closing the value.
  const auto open_key = cleaned.find('(');
  // A group in the keyword part wins over one in the value. Its ")" is sought through the rest of
  // the line, so it may even stand behind the "=".
  if (open_key != std::string::npos && open_key < key_end) {
    k.p1 = static_cast<int64_t>(open_key) + 1;
    const auto close = cleaned.find(')', open_key + 1);
    k.p2 = close == std::string::npos ? 0 : static_cast<int64_t>(close) + 1;
  } else if (eq != std::string::npos && k.ve >= k.vs && cleaned[k.ve - 1] == ')') {
    const auto close = static_cast<std::size_t>(k.ve - 1);
    // Searching backwards from the final ")" finds the nearest "(", so "1 (A) 2 (B)" yields the
    // group with B. Without a "(" both columns stay 0.
    const auto open = cleaned.rfind('(', close);
    if (open != std::string::npos && open > eq) {
      k.p1 = static_cast<int64_t>(open) + 1;
      k.p2 = static_cast<int64_t>(close) + 1;
    }
  }
  return k;
}

// Limits outside the line are pulled in, not refused; the pair 0, 0 becomes 1, 0 and adds nothing.
// Appending lets TEQ_READNAME gather the names of several lines in one vector.
void split_names(std::string_view line, int64_t vs, int64_t ve, std::vector<std::string>* names) {
  if (vs < 1) vs = 1;
  if (ve > static_cast<int64_t>(line.size())) ve = static_cast<int64_t>(line.size());
  if (ve < vs) return;
  const auto part =
      line.substr(static_cast<std::size_t>(vs - 1), static_cast<std::size_t>(ve - vs + 1));
  std::size_t pos = 0;
  while (pos < part.size()) {
    // Blanks and commas are skipped as one run, so "A, ,B" gives two names and no empty one
    // between them.
    const auto b = part.find_first_not_of(" ,", pos);
    if (b == std::string_view::npos) break;
    auto e = part.find_first_of(" ,", b);
    if (e == std::string_view::npos) e = part.size();
    names->emplace_back(part.substr(b, e - b));
    pos = e;
  }
}

std::optional<int64_t> parse_int(std::string_view text) {
  auto item = first_item(text);
  if (!item.empty() && item.front() == '+') item.remove_prefix(1);
  const bool negative = !item.empty() && item.front() == '-';
  if (negative) item.remove_prefix(1);
  if (!all_digits(item)) return std::nullopt;
  // Read the magnitude as unsigned, so that the most negative value fits.
  uint64_t magnitude = 0;
  const auto r = std::from_chars(item.data(), item.data() + item.size(), magnitude);
  // The item holds nothing but digits by now, so a failure here means a magnitude beyond 64
  // unsigned bits.
  if (r.ec != std::errc{} || r.ptr != item.data() + item.size()) return std::nullopt;
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (!negative && magnitude > kMaxPositive) return std::nullopt;
  if (negative && magnitude > kMaxPositive + 1) return std::nullopt;
  // INT64_MIN needs its own case: its magnitude 9223372036854775808 has no positive int64_t to
  // negate.
  if (negative) return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// Builds a copy that std::from_chars accepts, as that function takes neither a leading "+" nor the
// exponent letter D: "+1.5D+3" becomes "1.5e+3" and gives 1500. "NaN" and "inf", which from_chars
// would read, fail at the digit count.
std::optional<double> parse_real(std::string_view text) {
  const auto item = first_item(text);
  // Check the form: [sign] (digits [. [digits]] | . digits) [(E|D) [sign] digits].
  std::size_t i = 0;
  std::string normal;
  if (i < item.size() && (item[i] == '+' || item[i] == '-')) {
    if (item[i] == '-') normal.push_back('-');
    ++i;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass and "." does
  // not.
  std::size_t digits = 0;
  while (i < item.size() && std::isdigit(static_cast<unsigned char>(item[i]))) {
    normal.push_back(item[i++]);
    ++digits;
  }
  if (i < item.size() && item[i] == '.') {
    normal.push_back(item[i++]);
    while (i < item.size() && std::isdigit(static_cast<unsigned char>(item[i]))) {
      normal.push_back(item[i++]);
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < item.size() && std::strchr("EeDd", item[i]) != nullptr) {
    normal.push_back('e');
    ++i;
    if (i < item.size() && (item[i] == '+' || item[i] == '-')) normal.push_back(item[i++]);
    std::size_t exp_digits = 0;
    while (i < item.size() && std::isdigit(static_cast<unsigned char>(item[i]))) {
      normal.push_back(item[i++]);
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != item.size()) return std::nullopt;
  double value = 0.0;
  const auto r = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // Text of the right form can still fail here when its value does not fit a double, as "1e999";
  // number_fault separates that case from bad syntax.
  if (r.ec != std::errc{} || r.ptr != normal.data() + normal.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Runs the reader first and looks for the reason when it fails; a successful read is still checked
// for a comma that cut it short. The early return also guards front() and the pointer subtraction
// below.
NumberFault number_fault(std::string_view text, bool integer) {
  const std::string_view item = first_item(text);
  if (item.empty()) return NumberFault::kNone;
  const bool read = integer ? parse_int(text).has_value() : parse_real(text).has_value();
  if (!read) {
    // The syntax of a number whose value does not fit: out of range.
    std::string_view digits = item;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (integer) return all_digits(digits) ? NumberFault::kOutOfRange : NumberFault::kNotANumber;
    const auto e = digits.find_first_of("EeDd");
    const auto mantissa = digits.substr(0, e);
    const auto dot = mantissa.find('.');
    const bool mantissa_ok =
        mantissa != "." && mantissa.find_first_not_of("0123456789.") == std::string_view::npos &&
        (dot == std::string_view::npos || mantissa.find('.', dot + 1) == std::string_view::npos) &&
        !mantissa.empty();
    std::string_view exponent = e == std::string_view::npos ? "0" : digits.substr(e + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
      exponent.remove_prefix(1);
    }
    return mantissa_ok && all_digits(exponent) ? NumberFault::kOutOfRange
                                               : NumberFault::kNotANumber;
  }
  // "8,35E2": a comma right after the item and a digit right after the comma.
  const auto after = static_cast<std::size_t>(item.data() - text.data()) + item.size();
  if (after + 1 < text.size() && text[after] == ',' &&
      std::isdigit(static_cast<unsigned char>(text[after + 1]))) {
    return NumberFault::kCutAtComma;
  }
  return NumberFault::kNone;
}

namespace {

struct NumberWarnings {
  int64_t count = 0;  // parser warnings given since the last creation began
  std::string path;   // file of the keyword line last read
  int64_t lineno = 0;
  std::string line;
  std::string value;            // its value, upper case, without the blanks around it
  std::set<std::string> given;  // path, line number and text of each warning given
};

NumberWarnings& number_warnings() {
  static NumberWarnings w;
  return w;
}

}  // namespace

void note_keyword_line(const std::string& path, int64_t lineno, std::string_view line, int64_t vs,
                       int64_t ve) {
  auto& w = number_warnings();
  w.path = path;
  w.lineno = lineno;
  const auto end = line.find_last_not_of(' ');
  w.line = end == std::string_view::npos ? std::string() : std::string(line.substr(0, end + 1));
  w.value.clear();
  // Unusable columns leave the value empty, and warn_number then stays silent.
  if (vs >= 1 && ve >= vs && ve <= static_cast<int64_t>(line.size())) {
    w.value = fields::upper(fields::trim(
        line.substr(static_cast<std::size_t>(vs - 1), static_cast<std::size_t>(ve - vs + 1))));
  }
}

// Drops the recorded line too, so number reads give no warning until a keyword line is noted
// again, and a warning given before may then be repeated.
void forget_number_warnings() { number_warnings() = NumberWarnings{}; }

// For faults found outside warn_number, which raises the count itself; calling this for a bad
// number as well would count it twice.
void count_parser_warning() { ++number_warnings().count; }

int64_t parser_warnings() { return number_warnings().count; }

// A warning must pass three filters: there is a fault, the text is the value of the recorded line,
// and the same warning has not been given yet. The number and the caller's status are left alone.
void warn_number(std::string_view text, bool integer) {
  const NumberFault fault = number_fault(text, integer);
  if (fault == NumberFault::kNone) return;
  auto& w = number_warnings();
  // Only the value of the keyword line: callers also try names on the number
  // readers (a KTI name may be a position number), and those are no faults.
  // (A value may end in its unit, "850 (C)"; the number may come without it.)
  const std::string given = fields::upper(fields::trim(text));
  const auto paren = w.value.rfind('(');
  // In the value "83S (C)" the last "(" is at index 4 and the text before it trims to "83S", which
  // matches a caller that passes the number without its unit.
  const bool is_value =
      given == w.value || (paren != std::string::npos && w.value.back() == ')' &&
                           given == fields::trim(std::string_view(w.value).substr(0, paren)));
  if (w.value.empty() || given.empty() || !is_value) return;
  const std::string_view item_view = first_item(text);
  const std::string item(item_view);
  // Both passes of a reader read the same line: one warning is enough.
  const std::string key = w.path + '\n' + std::to_string(w.lineno) + '\n' + std::string(text);
  if (!w.given.insert(key).second) return;
  ++w.count;
  std::string what;
  switch (fault) {
    case NumberFault::kNotANumber:
      // The 0 in the message is what TEQ_ATOI and TEQ_ATOD return for a failed read, so the two
      // must change together.
      what = "\"" + item + "\" is not " + (integer ? "an integer" : "a number") + "; it reads as 0";
      break;
    case NumberFault::kOutOfRange:
      what = "\"" + item + "\" lies outside the range of " + (integer ? "integers" : "numbers") +
             "; it reads as 0";
      break;
    default: {
      // Quotes from the item to the next blank: for "8,35E2 (C)" the message says that "8" of
      // "8,35E2" is read.
      const auto rest = text.substr(static_cast<std::size_t>(item_view.data() - text.data()));
      const auto end = rest.find(' ');
      what = "only \"" + item + "\" of \"" + std::string(rest.substr(0, end)) +
             "\" is read (a comma ends a number)";
      break;
    }
  }
  if (w.lineno > 0) {
    host_diagnostic(
        false, "line " + std::to_string(w.lineno) + ": " + what + ", in field \"" + w.line + "\"");
  } else {
    host_diagnostic(false, what);
  }
}

}  // namespace furnace_host::text

using namespace furnace_host;

namespace {

// Number of characters a multi-field text argument holds: `count` fields of
// `each` characters. The hidden length is that total, or the length of one field
// (the convention of some callers for arrays of texts).
int64_t array_capacity(int64_t count, int64_t each, huv_len hidden) {
  // For 3 fields of 8 characters, a hidden length of 8 or 24 gives 24, and 20 gives 16, since a
  // field that fits in part is dropped. With 0 the callers' loops write no field.
  if (count <= 0 || each <= 0 || hidden <= 0) return 0;
  const int64_t wanted = count * each;
  if (hidden == each) return wanted;
  return std::min<int64_t>(wanted, hidden) / each * each;
}

// Width of the line field: the line width the caller gives, within its field.
int64_t line_width(const int64_t* linemax, huv_len line_len) {
  // A missing or non-positive linemax falls back to the length of the field; a linemax of 132 with
  // a field of 80 gives 80.
  const int64_t w = (linemax != nullptr && *linemax > 0) ? *linemax : line_len;
  return std::max<int64_t>(0, std::min<int64_t>(w, line_len));
}

void warn_cut(int64_t lineno, int64_t width) {
  text::count_parser_warning();
  host_diagnostic(false, "line " + std::to_string(lineno) + " is longer than " +
                             std::to_string(width) + " columns; the text beyond column " +
                             std::to_string(width) + " is ignored");
}

}  // namespace

extern "C" {

HOST_API void TEQ_KEYWORD(const int64_t* unit, const int64_t* nwords, int64_t* eof, char* line,
                          char* words, int64_t* vs, int64_t* ve, int64_t* p1, int64_t* p2,
                          int64_t* linelen, int64_t* lineno, int64_t* status,
                          const int64_t* wordlen, const int64_t* linemax, huv_len line_len,
                          huv_len words_len) {
  guarded(
      [&] {
        const int64_t width = line_width(linemax, line_len);
        const int64_t wl = std::max<int64_t>(*wordlen, 0);
        // Turns characters back into a number of whole words; the inner max avoids a division by
        // zero when wordlen is 0.
        const int64_t nw = array_capacity(*nwords, wl, words_len) / std::max<int64_t>(wl, 1);
        std::string raw;
        while (io::read_line(*unit, &raw)) {
          auto cl = text::clean_line(raw, width);
          if (cl.empty) continue;
          if (!cl.has_equals) {
            // A continuation line that no name-list reader asked for.
            if (cl.cut) warn_cut(io::line_number(*unit), width);
            continue;
          }
          if (cl.cut) warn_cut(io::line_number(*unit), width);
          const auto k = text::split_keyword_line(cl.text, nw, wl);
          fields::put(line, line_len, k.line);
          for (int64_t n = 0; n < nw; ++n) fields::put(words + n * wl, wl, k.words[n]);
          *vs = k.vs;
          *ve = k.ve;
          *p1 = k.p1;
          *p2 = k.p2;
          *linelen = k.linelen;
          *lineno = io::line_number(*unit);
          *eof = 0;
          // Must happen before the caller reads numbers from this line, because warn_number
          // compares their text with the value recorded here.
          text::note_keyword_line(io::unit_path(*unit), *lineno, k.line, k.vs, k.ve);
          return;
        }
        fields::put(line, line_len, "");
        for (int64_t n = 0; n < nw; ++n) fields::put(words + n * wl, wl, "");
        *vs = *ve = *p1 = *p2 = *linelen = 0;
        *lineno = io::line_number(*unit);
        *eof = 1;
        // Forgets the last keyword line, so that numbers read after the end of the file are not
        // blamed on it.
        text::note_keyword_line("", 0, "", 0, 0);
      },
      status);
}

// Takes the names in columns vs to ve of the line from TEQ_KEYWORD, then those of the lines behind
// it, so it must follow that call on the same unit before another keyword is read.
HOST_API void TEQ_READNAME(const int64_t* unit, char* line, int64_t* linelen, int64_t* lineno,
                           const int64_t* vs, const int64_t* ve, char* names, int64_t* count,
                           const int64_t* maxcount, int64_t* status, const int64_t* linemax,
                           const int64_t* namelen, huv_len line_len, huv_len names_len) {
  guarded(
      [&] {
        const int64_t width = line_width(linemax, line_len);
        const int64_t nl = std::max<int64_t>(*namelen, 0);
        const int64_t capacity =
            array_capacity(*maxcount, nl, names_len) / std::max<int64_t>(nl, 1);
        std::vector<std::string> found;
        const auto first = text::clean_line(fields::view(line, line_len), width);
        text::split_names(first.text, *vs, *ve, &found);
        // Continuation lines: every following line without "=" (blank and
        // comment lines included); the first keyword line is given back.
        std::string raw;
        while (io::read_line(*unit, &raw)) {
          auto cl = text::clean_line(raw, width);
          if (cl.has_equals) {
            // The raw line goes back, not the cleaned one, so the next TEQ_KEYWORD can clean it
            // and warn about its length itself; hence no warn_cut before this break.
            io::unread_line(*unit, std::move(raw));
            break;
          }
          if (cl.cut) warn_cut(io::line_number(*unit), width);
          text::split_names(cl.text, 1, static_cast<int64_t>(cl.text.size()), &found);
        }
        const auto total = static_cast<int64_t>(found.size());
        const int64_t kept = std::min(total, capacity);
        // Slots beyond the names found are overwritten with an empty text, so no name of an
        // earlier list remains: 3 names with room for 10 empty slots 3 to 9.
        for (int64_t n = 0; n < capacity; ++n) {
          fields::put(names + n * nl, nl, n < kept ? std::string_view(found[n]) : "");
        }
        *count = kept;
        // Surplus names were still collected, so the message can give the full number: 12 names
        // with room for 10 keep 10 and raise status by one. The line named is the caller's lineno,
        // not the last continuation line.
        if (total > kept) {
          ++*status;
          text::count_parser_warning();
          host_diagnostic(true, "the name list of line " + std::to_string(*lineno) + " holds " +
                                    std::to_string(total) + " names, more than the " +
                                    std::to_string(capacity) +
                                    " it may hold; the names after name " + std::to_string(kept) +
                                    " are ignored");
        }
        (void)linelen;
      },
      status);
}

HOST_API void TEQ_RDPAREN(const char* line, const int64_t* lineno, const int64_t* p1,
                          const int64_t* p2, char* buf, const int64_t* mode, int64_t* status,
                          huv_len line_len, huv_len buf_len) {
  guarded(
      [&] {
        (void)mode;
        const auto text = fields::view(line, line_len);
        const auto n = static_cast<int64_t>(text.size());
        const bool open_ok = *p1 >= 1 && *p1 <= n && text[*p1 - 1] == '(';
        // The order of the tests keeps both indexes inside the text. A p2 of 0, the mark of
        // split_keyword_line for a missing ")", fails at *p2 > *p1; an empty "()" passes and gives
        // an empty text.
        const bool close_ok = open_ok && *p2 > *p1 && *p2 <= n && text[*p2 - 1] == ')';
        if (!close_ok) {
          fields::put(buf, buf_len, "");
          ++*status;
          if (!open_ok) {
            host_diagnostic(true, "line " + std::to_string(*lineno) + ": no \"(\" at column " +
                                      std::to_string(*p1));
          } else {
            host_diagnostic(true, "line " + std::to_string(*lineno) +
                                      ": no \")\" closes the \"(\" of column " +
                                      std::to_string(*p1));
          }
          return;
        }
        // One-based p1 is also the zero-based index just behind the "(": in "850 (C)", p1 5 and p2
        // 7 take one character from index 5, the "C".
        fields::put(
            buf, buf_len,
            text.substr(static_cast<std::size_t>(*p1), static_cast<std::size_t>(*p2 - *p1 - 1)));
      },
      status);
}

// The count is clamped to 0 through text_len, so a negative one reads nothing. A failed read
// returns 0 just like a true zero; the warning tells them apart, provided the text is the value of
// the recorded keyword line.
HOST_API int64_t TEQ_ATOI(const char* text, const int64_t* n, huv_len text_len) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    const auto s = fields::view(text, std::min<int64_t>(std::max<int64_t>(*n, 0), text_len));
    text::warn_number(s, true);
    return text::parse_int(s).value_or(0);
  });
}

HOST_API double TEQ_ATOD(const char* text, const int64_t* n, huv_len text_len) {
  return guarded(0.0, [&]() -> double {
    const auto s = fields::view(text, std::min<int64_t>(std::max<int64_t>(*n, 0), text_len));
    text::warn_number(s, false);
    return text::parse_real(s).value_or(0.0);
  });
}

HOST_API int64_t TEQ_STRLEN(const char* text, huv_len text_len) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    return static_cast<int64_t>(fields::trimmed(text, text_len).size());
  });
}

HOST_API int64_t HUV_CSTRLEN(const char* text, huv_len text_len) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    return static_cast<int64_t>(fields::view(text, text_len).size());
  });
}

HOST_API void TEQ_UPPER(const char* in, char* out, huv_len in_len, huv_len out_len) {
  guarded([&] { fields::put(out, out_len, fields::upper(fields::view(in, in_len))); });
}

// The rest is copied into a string of its own before out is written, so in and out may share
// storage. A blank text gives an empty result.
HOST_API void TEQ_LTRIM(const char* in, char* out, huv_len in_len, huv_len out_len) {
  guarded([&] {
    const auto s = fields::view(in, in_len);
    const auto b = s.find_first_not_of(' ');
    fields::put(out, out_len,
                b == std::string_view::npos ? std::string() : std::string(s.substr(b)));
  });
}

// Works in place and leaves the outer blanks alone: "  A B  " becomes "  A_B  ".
HOST_API void TEQ_BLNK2BAR(char* text, huv_len text_len) {
  guarded([&] {
    const auto s = fields::view(text, text_len);
    const auto b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return;
    const auto e = s.find_last_not_of(' ');
    for (auto i = b; i <= e; ++i) {
      if (text[i] == ' ') text[i] = '_';
    }
  });
}

}  // extern "C"
