// The input layer of our data files (furnace data files, kinetic schemes,
// transport data, component positions, the component database).
//
// A file is read whole and checked before any of it is parsed: a regular file
// of bounded size whose lines are of bounded length, so that a device or a
// FIFO named as a data file is refused instead of read without end. Its
// non-blank lines become records: the blank-separated words of the line
// before its comment, each record knowing its file and line. Numbers are read
// locale-independently (std::from_chars) and must be finite; integers come
// with their range. Every fault is one InputError whose text names the file
// and, where one line is at fault, the line: "FILE, line N: what".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace datafile {

// Longest line a data file may hold (characters, without the line end).
inline constexpr std::size_t kMaxLineLength = 4096;
// Largest data file read (bytes).
inline constexpr std::uintmax_t kMaxFileSize = 16u << 20;

// A fault in a data file. what() is "FILE, line N: message" for a fault of
// one line, "FILE: message" for one of the file as a whole (line 0), and the
// message alone when no file is known.
class InputError : public std::runtime_error {
 public:
  InputError(std::string file, int line, std::string message);

  const std::string& file() const noexcept { return m_file; }
  int line() const noexcept { return m_line; }
  const std::string& message() const noexcept { return m_message; }

 private:
  std::string m_file;
  int m_line = 0;
  std::string m_message;
};

// The location text of a fault: "FILE, line N", "FILE" (line 0) or "".
std::string location(const std::string& file, int line);

// A finite real in the C locale's form: an optional sign, digits with an
// optional '.', an optional exponent (e or E). Nothing else, whatever the
// process locale.
std::optional<double> parse_real(std::string_view word);
// A decimal integer with an optional sign.
std::optional<long long> parse_integer(std::string_view word);

// A unit a quantity may be written in: a value v in it is v * numerator /
// denominator in the unit the program holds the quantity in (one rounding, so
// that 108 mm is 0.108 m exactly as written).
struct Unit {
  const char* name;
  double numerator = 1.0;
  double denominator = 1.0;
  double apply(double v) const { return v * numerator / denominator; }
};

// The units of one kind of quantity; the first is the one it is held in.
struct Dimension {
  const char* name;  // "length"
  std::span<const Unit> units;
};

// m (held), cm, mm.
extern const Dimension kLength;
// kJ/mol (held), J/mol, kcal/mol, cal/mol.
extern const Dimension kMolarEnergy;

// Whether a word stands where a number could and is meant as a unit: it does
// not begin as a number does (digit, sign or point). "0.1x" is a faulty
// number, "mm" a unit.
bool is_unit_word(std::string_view word);

// The unit of a dimension that a word names (without regard to case), or null.
const Unit* find_unit(const Dimension& dimension, std::string_view word);

// Upper-case copy of an ASCII text.
std::string upper(std::string_view text);

// One non-blank line of a data file: its words (comment removed) and where it
// stands. The value readers name the record's keyword (its first word, upper
// case) in their messages.
class Record {
 public:
  Record(std::string file, int line, std::string text, std::vector<std::string> words);

  const std::string& file() const noexcept { return m_file; }
  int line() const noexcept { return m_line; }
  // The line's text before its comment, without its line end.
  const std::string& text() const noexcept { return m_text; }
  // Words, the keyword first.
  std::size_t size() const noexcept { return m_words.size(); }
  const std::vector<std::string>& words() const noexcept { return m_words; }
  // Word i; "KEY needs more values" when the line has fewer.
  const std::string& word(std::size_t i) const;
  // The first word in upper case.
  std::string keyword() const { return upper(m_words.front()); }
  // The text after the keyword, without the blanks around it.
  std::string rest() const;

  [[noreturn]] void fail(const std::string& message) const;

  // Word i as a finite real: "NAME: "x" is not a number", NAME the keyword
  // unless `name` is given.
  double real(std::size_t i, std::string_view name = {}) const;
  // ... greater than zero: "NAME must be positive".
  double positive(std::size_t i, std::string_view name = {}) const;
  // ... zero or more: "NAME must not be negative".
  double non_negative(std::size_t i, std::string_view name = {}) const;
  // Word i as an integer in [lo, hi]: "NAME: "x" is not an integer",
  // "NAME must lie between lo and hi".
  long long integer(std::size_t i, long long lo, long long hi, std::string_view name = {}) const;
  // The unit word i of a dimension (matched without regard to case):
  // "NAME: "x" is not a unit of length (m, cm, mm)".
  const Unit& unit(std::size_t i, const Dimension& dimension, std::string_view name = {}) const;
  // Exactly n values after the keyword: "KEY takes n value(s)".
  void expect_values(std::size_t n) const;

 private:
  std::string name_or_keyword(std::string_view name) const {
    return name.empty() ? keyword() : std::string(name);
  }

  std::string m_file;
  int m_line = 0;
  std::string m_text;
  std::vector<std::string> m_words;
};

// A data file read whole. `what` names the kind of file in messages ("furnace
// data file"). Refused, with an InputError: a file that does not exist or
// cannot be read, one that is not a regular file (a directory, a device, a
// FIFO), one larger than kMaxFileSize, a line longer than kMaxLineLength.
class TextFile {
 public:
  static TextFile read(const std::filesystem::path& path, std::string_view what);

  const std::string& name() const noexcept { return m_name; }
  // The non-blank lines in file order; `comment` starts a comment that runs to
  // the end of the line.
  std::vector<Record> records(char comment = '#') const;

  [[noreturn]] void fail(const std::string& message) const;

 private:
  std::string m_name;
  std::string m_text;
};

// The kind of a path without following it further than the file system does:
// whether it names an existing regular file. A name the system refuses (too
// long, a loop of links) counts as absent rather than throwing.
bool is_regular_file(const std::filesystem::path& path) noexcept;

}  // namespace datafile
