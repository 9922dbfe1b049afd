/*
 * Reads a text file under size limits and splits it into records of blank-separated words, whose
 * values are then checked and converted on request. TextFile::read loads and checks the whole
 * file, and records() turns each line with content into a Record that remembers its file and line
 * number. The Record accessors fetch a word by index, parse it and test its range or unit.
 * Failures there and in reading end in an InputError that names the place, while the free parsing
 * functions report a bad word through an empty result.
 */
#include "datafile/datafile.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

namespace datafile {
namespace {

// The blanks of a data file: ASCII only, whatever the locale says.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The message stands alone when neither file nor line is known, without a leading colon.
std::string compose(const std::string& file, int line, const std::string& message) {
  const std::string where = location(file, line);
  return where.empty() ? message : where + ": " + message;
}

}  // namespace

// The base class is initialised first, so compose reads file and message before the members move
// them away.
InputError::InputError(std::string file, int line, std::string message)
    : std::runtime_error(compose(file, line, message)),
      m_file(std::move(file)),
      m_line(line),
      m_message(std::move(message)) {}

std::string location(const std::string& file, int line) {
  if (line <= 0) return file;
  return (file.empty() ? std::string("line ") : file + ", line ") + std::to_string(line);
}

std::optional<double> parse_real(std::string_view word) {
  // from_chars takes no '+'; a sign of either kind, then digits or a point.
  if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  double value = 0.0;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value, std::chars_format::general);
  // The whole word must be used up, so "1.5x" is refused. from_chars also reads "inf" and "nan",
  // which the finite test turns away.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Decimal digits only: "+12" gives 12, while "12.0", "1e3" and values beyond long long give
// nothing.
std::optional<long long> parse_integer(std::string_view word) {
  if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  long long value = 0;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

namespace {
// The first number over the second is the unit's size in the table's first unit: cm is 1/100 =
// 0.01 m, and cal/mol is 4.184/1000 = 0.004184 kJ/mol.
constexpr Unit kLengthUnits[] = {{"m"}, {"cm", 1.0, 100.0}, {"mm", 1.0, 1000.0}};
constexpr Unit kMolarEnergyUnits[] = {
    {"kJ/mol"}, {"J/mol", 1.0, 1000.0}, {"kcal/mol", 4.184}, {"cal/mol", 4.184, 1000.0}};
}  // namespace

const Dimension kLength{"length", kLengthUnits};
const Dimension kMolarEnergy{"molar energy", kMolarEnergyUnits};

// Judges by the first character alone, to tell a unit from a number: "mm" passes, "5mm" and ".5"
// do not. An unknown word such as "xyz" passes too; find_unit decides whether it exists.
bool is_unit_word(std::string_view word) {
  if (word.empty()) return false;
  const char c = word.front();
  return !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// Case is ignored and the first match wins, so names within one dimension must differ by more than
// case.
const Unit* find_unit(const Dimension& dimension, std::string_view word) {
  const std::string wanted = upper(word);
  for (const Unit& u : dimension.units) {
    if (upper(u.name) == wanted) return &u;
  }
  return nullptr;
}

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    // Only ASCII letters change, whatever the locale, so the bytes of multi-byte characters stay
    // intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// At least one word is required, since rest() takes the first unchecked; records() keeps to this.
Record::Record(std::string file, int line, std::string text, std::vector<std::string> words)
    : m_file(std::move(file)), m_line(line), m_text(std::move(text)), m_words(std::move(words)) {}

// Accessors such as real() use their result right after this call, so it must never return.
void Record::fail(const std::string& message) const { throw InputError(m_file, m_line, message); }

// Index 0 is the keyword, so the first value is word 1.
const std::string& Record::word(std::size_t i) const {
  if (i >= m_words.size()) fail(keyword() + " needs more values");
  return m_words[i];
}

std::string Record::rest() const {
  // Only blanks can precede the first word, so the search finds the keyword itself. The text after
  // it keeps its inner spacing, which the split words have lost, and is empty when the keyword
  // stands alone.
  const std::size_t start = m_text.find(m_words.front()) + m_words.front().size();
  std::size_t b = start, e = m_text.size();
  while (b < e && is_blank(m_text[b])) ++b;
  while (e > b && is_blank(m_text[e - 1])) --e;
  return m_text.substr(b, e - b);
}

double Record::real(std::size_t i, std::string_view name) const {
  const std::string& w = word(i);
  const auto v = parse_real(w);
  if (!v) fail(name_or_keyword(name) + ": \"" + w + "\" is not a number");
  return *v;
}

double Record::positive(std::size_t i, std::string_view name) const {
  const double v = real(i, name);
  if (!(v > 0.0)) fail(name_or_keyword(name) + " must be positive");
  return v;
}

double Record::non_negative(std::size_t i, std::string_view name) const {
  const double v = real(i, name);
  if (v < 0.0) fail(name_or_keyword(name) + " must not be negative");
  return v;
}

long long Record::integer(std::size_t i, long long lo, long long hi, std::string_view name) const {
  const std::string& w = word(i);
  const auto v = parse_integer(w);
  if (!v) fail(name_or_keyword(name) + ": \"" + w + "\" is not an integer");
  // Both limits are allowed values.
  if (*v < lo || *v > hi) {
    fail(name_or_keyword(name) + " must lie between " + std::to_string(lo) + " and " +
         std::to_string(hi));
  }
  return *v;
}

const Unit& Record::unit(std::size_t i, const Dimension& dimension, std::string_view name) const {
  const std::string& w = word(i);
  if (const Unit* u = find_unit(dimension, w)) return *u;
  std::string names;
  // Lists the accepted names for the message, for example "m, cm, mm" for a length.
  for (const Unit& u : dimension.units) names += (names.empty() ? "" : ", ") + std::string(u.name);
  fail(name_or_keyword(name) + ": \"" + w + "\" is not a unit of " + dimension.name + " (" + names +
       ")");
}

void Record::expect_values(std::size_t n) const {
  // The keyword is one of the words, so two values mean three words. Surplus words fail as well as
  // missing ones.
  if (m_words.size() != n + 1) {
    fail(keyword() + " takes " + std::to_string(n) + " value" + (n == 1 ? "" : "s"));
  }
}

bool is_regular_file(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  // A path that is missing or cannot be examined counts as false, not as an error.
  return std::filesystem::is_regular_file(path, ec) && !ec;
}

TextFile TextFile::read(const std::filesystem::path& path, std::string_view what) {
  TextFile f;
  f.m_name = path.string();
  const std::string kind(what);
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // Tested before ec, which may be set for a missing file as well; this order gives the clearer
  // message.
  if (st.type() == std::filesystem::file_type::not_found) {
    f.fail("cannot open the " + kind + ": no such file");
  }
  if (ec) f.fail("cannot open the " + kind + ": " + ec.message());
  // Checked before opening, because opening a pipe that has no writer would block.
  if (st.type() != std::filesystem::file_type::regular) {
    f.fail("the " + kind + " is not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) f.fail("cannot open the " + kind);
  // Read in pieces up to one byte past the limit, so that a file that grows
  // (or was swapped for something else) after the check is still bounded.
  constexpr std::size_t kPiece = 1u << 16;
  std::string piece(kPiece, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(kPiece));
    // The last read usually comes up short and sets the fail state, yet its bytes count; gcount
    // tells how many arrived.
    f.m_text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (f.m_text.size() > kMaxFileSize) {
      f.fail("the " + kind + " is larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
  }
  // Reaching the end also stops the loop, so only bad() marks a real read error.
  if (in.bad()) f.fail("read error");
  int line = 1;
  std::size_t start = 0;
  // Checks every line, comments included, before any record is made. The line ending, "\n" or
  // "\r\n", does not count towards the length.
  while (start <= f.m_text.size()) {
    std::size_t end = f.m_text.find('\n', start);
    if (end == std::string::npos) end = f.m_text.size();
    std::size_t len = end - start;
    if (len > 0 && f.m_text[end - 1] == '\r') --len;
    if (len > kMaxLineLength) {
      throw InputError(f.m_name, line,
                       "the line is longer than " + std::to_string(kMaxLineLength) + " characters");
    }
    start = end + 1;
    ++line;
  }
  return f;
}

void TextFile::fail(const std::string& message) const { throw InputError(m_name, 0, message); }

std::vector<Record> TextFile::records(char comment) const {
  std::vector<Record> out;
  int line = 0;
  std::size_t start = 0;
  while (start < m_text.size()) {
    // Blank and comment lines are counted too, so that messages give the line number an editor
    // shows.
    ++line;
    std::size_t end = m_text.find('\n', start);
    if (end == std::string::npos) end = m_text.size();
    std::string text = m_text.substr(start, end - start);
    start = end + 1;
    // The comment character cuts the line wherever it stands, even inside a word; there is no
    // quoting. With '!', "A 1 2 ! note" leaves the words A, 1 and 2.
    if (const auto c = text.find(comment); c != std::string::npos) text.erase(c);
    while (!text.empty() && is_blank(text.back())) text.pop_back();
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && is_blank(text[i])) ++i;
      const std::size_t b = i;
      while (i < text.size() && !is_blank(text[i])) ++i;
      if (i > b) words.emplace_back(text.substr(b, i - b));
    }
    // Lines left without words give no record, so each Record has its keyword.
    if (!words.empty()) out.emplace_back(m_name, line, std::move(text), std::move(words));
  }
  return out;
}

}  // namespace datafile
