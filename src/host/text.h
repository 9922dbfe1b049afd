// The host's keyword-file parser and number readers, as pure functions on
// strings, so that the C services of text.cpp and the tests share one rule set.
//
// Rules of a keyword file (one physical line at a time):
//   - a line is cut at the line width (80 columns); control characters (tab,
//     NUL, carriage return, ...) read as blanks;
//   - everything from the first "!" on is a comment; a line that holds nothing
//     else is a comment line; blank and comment lines are skipped;
//   - a line holding "=" is a keyword line: the keyword is the text before the
//     first "=", the value the text after it;
//   - a line without "=" continues the name list of the keyword line above it;
//     only the name-list reader consumes such lines, the keyword reader skips
//     them;
//   - keyword words are separated by blanks and folded to upper case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace furnace_host::text {

// Width of a line of a keyword file.
inline constexpr int64_t kLineWidth = 80;

// One physical line made ready for parsing.
struct CleanLine {
  std::string text;         // at most `width` characters, comment blanked out
  bool cut = false;         // significant text stood beyond the width and was dropped
  bool has_equals = false;  // an "=" stands outside the comment
  bool empty = true;        // nothing but blanks and comment
};

// Cut `raw` at `width` columns, turn control characters into blanks and blank
// out the comment (from the first "!" on).
CleanLine clean_line(std::string_view raw, int64_t width);

// The items of one keyword line, columns one-based.
struct KeywordLine {
  std::string line;                // the cleaned line (see clean_line)
  std::vector<std::string> words;  // `nwords` words of `wordlen` characters, upper case
  int64_t vs = 0;                  // first non-blank column of the value (or "=" + 1 if empty)
  int64_t ve = 0;                  // last non-blank column of the value (vs - 1 if empty)
  int64_t p1 = 0;                  // column of "(", 0 when the line has none
  int64_t p2 = 0;                  // column of the matching ")", 0 when missing
  int64_t linelen = 0;             // length of the line without trailing blanks
};

// Split a cleaned keyword line (one that holds "="). Parentheses: the first
// "(" of the keyword part and the first ")" after it; when the keyword part has
// none, a group that ends the value ("850 (C)") counts.
KeywordLine split_keyword_line(const std::string& cleaned, int64_t nwords, int64_t wordlen);

// Names of line(vs:ve) (one-based, inclusive), separated by blanks and/or
// commas, appended to *names.
void split_names(std::string_view line, int64_t vs, int64_t ve, std::vector<std::string>* names);

// Integer value of the first item of text (blanks before it skipped; the item
// ends at a blank or a comma): an optional sign and digits. Nothing else is
// an integer; neither is a value outside 64 bits.
std::optional<int64_t> parse_int(std::string_view text);
// Real value of the first item of text: an optional sign, digits with an
// optional decimal point, an optional exponent introduced by E or D.
std::optional<double> parse_real(std::string_view text);

// Why a number reader gave 0 for a text, or read less of it than it holds.
enum class NumberFault {
  kNone,        // a number, read whole (or a blank text: unset)
  kNotANumber,  // "83S", "NaN": no number of the syntax above
  kOutOfRange,  // "1e999", an integer beyond 64 bits: the syntax, but no value
  kCutAtComma,  // "8,35E2": the first item ends at the comma, read as 8
};
NumberFault number_fault(std::string_view text, bool integer);

// The number readers warn on standard error about the value of the keyword line
// last read when it is not a number ("furnace host: line 12: ..."), naming the
// line and its field, once per file, line and text. The keyword reader records
// the line and its value columns; forget_number_warnings starts afresh (at
// every block creation).
void note_keyword_line(const std::string& path, int64_t lineno, std::string_view line, int64_t vs,
                       int64_t ve);
void warn_number(std::string_view text, bool integer);
void forget_number_warnings();
// Warnings of the keyword parser (values that are no numbers, lines cut at
// their width, name lists beyond their capacity) since forget_number_warnings.
void count_parser_warning();
int64_t parser_warnings();

}  // namespace furnace_host::text
