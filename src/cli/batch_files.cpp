// The files of furnace batch: the case file, results and part files (a row per
// case, resumable), the directory beside the results file.
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "batch.h"

namespace furnace_cli::batch {
namespace fs = std::filesystem;
namespace {

// Strips spaces, tabs and carriage returns at both ends. A string of nothing else gives the empty
// string, which the callers test for.
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 become where char is signed.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepts letters, digits and underscores. An empty name fails, which catches a stray comma in the
// heading and a column such as "[C]".
bool valid_name(const std::string& n) {
  if (n.empty()) return false;
  for (const char c : n) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
  }
  return true;
}

}  // namespace

// A one-pass scan with a single state, inside or outside quotes. For example a,"b,""c""" gives two
// fields, a and b,"c". Blanks are kept, so a caller that wants trimmed cells trims them itself.
std::vector<std::string> csv_fields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and a trailing comma gives an
  // empty last one. The field count is the number of separating commas plus one.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        // Skips the second quote of the pair, which would otherwise be read as the end of the
        // quoted field.
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The first line that is neither blank nor a comment is the heading, and the lines after it are
// cases. The first fault ends the reading. On success there is at least one case, text and values
// have equal length, and each row has one cell per column; the solver indexes them without further
// checks.
std::optional<CaseFile> read_case_file(const std::string& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = fmt::format("--cases {}: cannot read the file", file);
    return std::nullopt;
  }
  CaseFile cf;
  std::string line;
  int64_t number = 0;
  bool have_heading = false;
  std::set<std::string> names;
  while (std::getline(in, line)) {
    // Counts blank and comment lines too, so that the number in a message is the one an editor
    // shows.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::vector<std::string> fields = csv_fields(t);
    for (auto& f : fields) f = trim(f);
    const auto bad = [&](const std::string& why) {
      *error = fmt::format("{}, line {}: {}", file, number, why);
      return std::nullopt;
    };
    if (!have_heading) {
      have_heading = true;
      for (const auto& f : fields) {
        Column c;
        c.heading = f;
        const auto open = f.find('[');
        if (open == std::string::npos) {
          c.name = upper(f);
        } else {
          // Requires the bracket to close at the very end with at least one character inside. For
          // "T[C]" open is 1 and the size 4, so 3 > 3 is false and it passes; for "T[]" 3 > 2
          // refuses it.
          if (f.back() != ']' || open + 2 > f.size() - 1) {
            return bad(fmt::format("column \"{}\": expected NAME or NAME[UNIT]", f));
          }
          c.name = upper(trim(f.substr(0, open)));
          c.unit = trim(f.substr(open + 1, f.size() - open - 2));
        }
        if (!valid_name(c.name)) {
          return bad(fmt::format("column \"{}\": expected NAME or NAME[UNIT]", f));
        }
        // Names are compared in upper case, so "cot" and "COT[C]" count as the same column
        // whatever their units.
        if (!names.insert(c.name).second) {
          return bad(fmt::format("column {} appears twice", c.name));
        }
        cf.columns.push_back(std::move(c));
      }
      continue;
    }
    if (fields.size() != cf.columns.size()) {
      return bad(fmt::format("{} fields where the heading has {} columns", fields.size(),
                             cf.columns.size()));
    }
    std::vector<double> values;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const std::string& f = fields[k];
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it on success, so a value left from
      // earlier would condemn a good number.
      errno = 0;
      const double v = std::strtod(f.c_str(), &end);
      // The end pointer refuses trailing text such as "12x", isfinite refuses "nan" and "inf", and
      // ERANGE refuses numbers outside the range of a double.
      if (f.empty() || end != f.c_str() + f.size() || !std::isfinite(v) || errno == ERANGE) {
        return bad(fmt::format("column {}: \"{}\" is no number", cf.columns[k].heading, f));
      }
      values.push_back(v);
    }
    // Keeps the cell text next to the number: result rows repeat the text, and read_rows compares
    // it to recognise a row of the same case.
    cf.text.push_back(std::move(fields));
    cf.values.push_back(std::move(values));
  }
  if (cf.values.empty()) {
    *error = fmt::format(
        "--cases {}: no cases (a heading of NAME[UNIT] columns, then a row "
        "of numbers per case)",
        file);
    return std::nullopt;
  }
  return cf;
}

bool row_failed(const std::string& row) {
  const auto f = csv_fields(row);
  // Counts from the end, where results_heading puts converged, iterations, message and time_s, so
  // the test holds for any number of inputs and outputs.
  return f.size() >= 4 && f[f.size() - 4] == "no";
}

int chunk_count(std::size_t cases, int size) {
  // Division rounded up: 51 cases in chunks of 25 give (51 + 24) / 25 = 3, the last chunk holding
  // one case. The size must be at least 1.
  return static_cast<int>((cases + static_cast<std::size_t>(size) - 1) /
                          static_cast<std::size_t>(size));
}

fs::path work_directory(const std::string& out) {
  const fs::path p = fs::absolute(out);
  return p.parent_path() / (p.stem().string() + "-batch");
}

fs::path part_file(const std::string& out, int chunk) {
  // Padded to five digits, so chunk 7 is part-00007.csv and a listing by name shows the parts in
  // chunk order up to 99999.
  return work_directory(out) / "parts" / fmt::format("part-{:05d}.csv", chunk);
}

// The order of the columns is a contract: Solver::row_text writes its fields in this order,
// row_failed counts back over the last four, and read_rows compares the whole line. A change here
// makes existing results files refused.
std::string results_heading(const CaseFile& cases, const std::vector<std::string>& outputs) {
  std::string h = "case";
  for (const auto& c : cases.columns) h += "," + csv_text(c.heading);
  for (const auto& o : outputs) h += "," + csv_text(o);
  return h + ",converged,iterations,message,time_s";
}

std::optional<std::map<std::size_t, std::string>> read_rows(const fs::path& file,
                                                            const CaseFile& cases,
                                                            const std::string& heading,
                                                            std::string* error) {
  std::map<std::size_t, std::string> rows;
  std::ifstream in(file, std::ios::binary);
  if (!in) return rows;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  bool first = true;
  const std::size_t nfields = csv_fields(heading).size();
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    // A row counts once its line break is written. This also leaves the heading unread when it has
    // no line break, which the check after the loop reports.
    if (nl == std::string::npos) break;  // a row cut short by an interruption
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (first) {
      first = false;
      if (line != heading) {
        *error = fmt::format(
            "{} holds results of other columns than this run's (its heading: {}); "
            "give another --out or remove the file",
            file.string(), line);
        return std::nullopt;
      }
      continue;
    }
    const auto f = csv_fields(line);
    if (f.size() != nfields) continue;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(f[0].c_str(), &end, 10);
    // A full parse and the range check guard the index n - 1 below. A negative number wraps to a
    // huge one in strtoull and fails the upper bound.
    if (f[0].empty() || *end != '\0' || n < 1 || n > cases.text.size()) continue;
    const auto& inputs = cases.text[n - 1];
    bool same = true;
    // Field 0 is the case number, so input k is field k + 1. The comparison is of text: a cell
    // changed from 850 to 850.0 makes the row no longer match.
    for (std::size_t k = 0; k < inputs.size() && same; ++k) same = f[k + 1] == inputs[k];
    // emplace does not replace, so of two matching rows for a case the first in the file stays.
    if (same) rows.emplace(static_cast<std::size_t>(n), line);
  }
  if (first && !text.empty()) {
    *error = fmt::format("{} is no results file of furnace batch; give another --out or remove it",
                         file.string());
    return std::nullopt;
  }
  return rows;
}

bool write_results(const fs::path& file, const std::string& heading,
                   const std::map<std::size_t, std::string>& rows) {
  // Lies in the same directory as the target, so the rename stays within one file system. The
  // process id keeps two processes from writing to the same temporary file.
  const fs::path tmp = file.string() + fmt::format(".tmp{}", ::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << heading << '\n';
    for (const auto& [n, row] : rows) out << row << '\n';
    // Forces buffered text out before the state is tested, so that a full disk is noticed while
    // the old results file is still in place.
    out.flush();
    if (!out) {
      fmt::print(stderr, "furnace: cannot write {}\n", tmp.string());
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) {
    fmt::print(stderr, "furnace: cannot write {}: {}\n", file.string(), ec.message());
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Words made of harmless characters stay readable; others go in single quotes, within which the
// shell expands nothing. The empty string becomes '' so that it remains an argument.
std::string shell_word(const std::string& s) {
  bool plain = !s.empty();
  for (const char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 &&
        std::strchr("/._-+=:,@%", c) == nullptr) {
      plain = false;
    }
  }
  if (plain) return s;
  std::string out = "'";
  // A single quote cannot occur inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace furnace_cli::batch
