// Reading the component database file (format documented at the top of data/components.dat).
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "thermo/thermo.h"

#ifndef FURNACE_LIB_TO_DATA
#define FURNACE_LIB_TO_DATA "../share/furnace/data"
#endif
#ifndef FURNACE_BIN_TO_DATA
#define FURNACE_BIN_TO_DATA "../share/furnace/data"
#endif

namespace thermo {
namespace {

constexpr std::size_t kMaxIdLength = 12;

// Splits a line into blank-separated words, dropping everything from a '#'.
std::vector<std::string_view> words_of(std::string_view line) {
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Collects the fields of one record and reports problems with the file name and line.
class RecordReader {
 public:
  RecordReader(std::string file, std::size_t line) : m_file(std::move(file)), m_line(line) {}

  [[noreturn]] void fail(const std::string& message) const {
    throw std::runtime_error(m_file + ":" + std::to_string(m_line) + ": " + message);
  }
  void at(std::size_t line) { m_line = line; }

  double number(std::string_view word, const char* what) const {
    double value = 0.0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
      fail(std::string("invalid number \"") + std::string(word) + "\" for " + what);
    }
    return value;
  }

  int count(std::string_view word, const char* what) const {
    int value = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0) {
      fail(std::string("invalid element count \"") + std::string(word) + "\" for " + what);
    }
    return value;
  }

  void expect_words(const std::vector<std::string_view>& w, std::size_t n) const {
    if (w.size() != n) {
      fail("\"" + std::string(w[0]) + "\" takes " + std::to_string(n - 1) + " value(s), found " +
           std::to_string(w.size() - 1));
    }
  }

 private:
  std::string m_file;
  std::size_t m_line;
};

}  // namespace

Database Database::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot open component database " + file.string());
  const std::string name = file.string();

  Database db;
  Species current;
  bool inside = false;
  std::size_t record_line = 0;
  std::vector<std::string> seen;  // keys of the current record
  RecordReader reader(name, 0);

  auto has = [&](const char* key) {
    for (const auto& k : seen)
      if (k == key) return true;
    return false;
  };

  std::string text;
  std::size_t line_no = 0;
  while (std::getline(in, text)) {
    ++line_no;
    reader.at(line_no);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const auto w = words_of(text);
    if (w.empty()) continue;
    const std::string key(w[0]);

    if (!inside) {
      if (key != "component") reader.fail("expected \"component ID\", found \"" + key + "\"");
      reader.expect_words(w, 2);
      const std::string id(w[1]);
      if (id.size() > kMaxIdLength) reader.fail("component id \"" + id + "\" is longer than 12");
      for (char c : id) {
        if (std::islower(static_cast<unsigned char>(c)) ||
            !std::isgraph(static_cast<unsigned char>(c)))
          reader.fail("component id \"" + id + "\" must be upper case without blanks");
      }
      if (db.find(id)) reader.fail("component id \"" + id + "\" appears twice");
      current = Species{};
      current.id = id;
      seen.clear();
      inside = true;
      record_line = line_no;
      continue;
    }

    if (key == "end") {
      reader.expect_words(w, 1);
      for (const char* required : {"formula", "mw", "elements", "nasa7", "low", "high"}) {
        if (!has(required)) {
          reader.fail("component " + current.id + " (line " + std::to_string(record_line) +
                      ") has no \"" + required + "\" line");
        }
      }
      db.m_species.push_back(std::move(current));
      inside = false;
      continue;
    }
    if (key == "component") reader.fail("component " + current.id + " has no \"end\" line");
    if (key != "source" && has(key.c_str())) reader.fail("\"" + key + "\" given twice");
    seen.push_back(key);

    if (key == "formula") {
      reader.expect_words(w, 2);
      current.formula = std::string(w[1]);
    } else if (key == "mw") {
      reader.expect_words(w, 2);
      current.mw = reader.number(w[1], "mw");
      if (current.mw <= 0.0) reader.fail("molecular weight must be positive");
    } else if (key == "elements") {
      if (w.size() % 2 != 1) reader.fail("\"elements\" takes pairs of element and count");
      for (std::size_t i = 1; i + 1 < w.size(); i += 2) {
        const int n = reader.count(w[i + 1], "elements");
        if (w[i] == "C") {
          current.carbon = n;
        } else if (w[i] == "H") {
          current.hydrogen = n;
        } else if (w[i] == "O") {
          current.oxygen = n;
        } else if (w[i] == "N") {
          current.nitrogen = n;
        } else {
          reader.fail("unknown element \"" + std::string(w[i]) + "\" (C, H, O, N are known)");
        }
      }
    } else if (key == "pseudo") {
      reader.expect_words(w, 2);
      if (w[1] == "yes") {
        current.pseudo = true;
      } else if (w[1] == "no") {
        current.pseudo = false;
      } else {
        reader.fail("\"pseudo\" is yes or no");
      }
    } else if (key == "nasa7") {
      reader.expect_words(w, 4);
      current.t_low = reader.number(w[1], "nasa7");
      current.t_mid = reader.number(w[2], "nasa7");
      current.t_high = reader.number(w[3], "nasa7");
      if (!(current.t_low > 0.0 && current.t_low < current.t_mid && current.t_mid < current.t_high))
        reader.fail("nasa7 ranges must satisfy 0 < TLOW < TMID < THIGH");
    } else if (key == "low" || key == "high") {
      reader.expect_words(w, 8);
      auto& a = key == "low" ? current.low : current.high;
      for (std::size_t i = 0; i < 7; ++i) a[i] = reader.number(w[i + 1], key.c_str());
    } else if (key == "critical") {
      reader.expect_words(w, 4);
      current.tc = reader.number(w[1], "critical");
      current.pc = reader.number(w[2], "critical");
      current.omega = reader.number(w[3], "critical");
      if (current.tc <= 0.0 || current.pc <= 0.0)
        reader.fail("critical temperature and pressure must be positive");
    } else if (key == "source") {
      // Free text for the reader of the file.
    } else {
      reader.fail("unknown field \"" + key + "\"");
    }
  }
  if (inside) {
    reader.at(record_line);
    reader.fail("component " + current.id + " has no \"end\" line");
  }
  if (db.m_species.empty()) throw std::runtime_error(name + ": no component in the database");
  return db;
}

std::filesystem::path data_directory() {
  namespace fs = std::filesystem;
  const char* env = std::getenv("FURNACE_DATA");
  if (env != nullptr && *env != '\0') return env;
  // The binary this function is linked into: a shared library or a program.
  std::error_code ec;
  fs::path module;
#ifndef _WIN32
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&data_directory), &info) != 0 && info.dli_fname != nullptr &&
      std::string_view(info.dli_fname).find('/') != std::string_view::npos) {
    module = fs::canonical(info.dli_fname, ec);
  }
  if (module.empty() || ec) module = fs::read_symlink("/proc/self/exe", ec);
#endif
  if (!module.empty() && !ec) {
    for (const char* relative : {FURNACE_LIB_TO_DATA, FURNACE_BIN_TO_DATA}) {
      const fs::path dir = (module.parent_path() / relative).lexically_normal();
      if (fs::is_directory(dir, ec)) return dir;
    }
  }
  return "data";
}

std::filesystem::path Database::default_path() { return data_directory() / "components.dat"; }

std::optional<std::size_t> Database::find(std::string_view id) const {
  while (!id.empty() && (id.back() == ' ' || id.back() == '\0')) id.remove_suffix(1);
  for (std::size_t i = 0; i < m_species.size(); ++i) {
    const auto& s = m_species[i].id;
    if (s.size() != id.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < id.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(id[k])) ==
             std::toupper(static_cast<unsigned char>(s[k]));
    }
    if (same) return i;
  }
  return std::nullopt;
}

}  // namespace thermo
