#include "fgeom.h"

#include "thermo/thermo.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "furnace_program.h"

namespace furnace_sim {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class LineReader {
 public:
  LineReader(const std::filesystem::path& file, int line, std::vector<std::string> words)
      : m_file(file), m_line(line), m_words(std::move(words)) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw DataFileError(m_file.string() + ", line " + std::to_string(m_line) + ": " + what);
  }
  std::size_t size() const { return m_words.size(); }
  const std::string& word(std::size_t i) const {
    if (i >= m_words.size()) fail(upper(m_words[0]) + " needs more values");
    return m_words[i];
  }
  double real(std::size_t i) const {
    const std::string& w = word(i);
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (end == w.c_str() || *end != '\0' || !std::isfinite(v)) {
      fail(upper(m_words[0]) + ": \"" + w + "\" is not a number");
    }
    return v;
  }
  double positive(std::size_t i) const {
    const double v = real(i);
    if (!(v > 0.0)) fail(upper(m_words[0]) + " must be positive");
    return v;
  }
  double non_negative(std::size_t i) const {
    const double v = real(i);
    if (v < 0.0) fail(upper(m_words[0]) + " must not be negative");
    return v;
  }
  int integer(std::size_t i, int lo, int hi) const {
    const std::string& w = word(i);
    int v = 0;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc() || p != w.data() + w.size()) {
      fail(upper(m_words[0]) + ": \"" + w + "\" is not an integer");
    }
    if (v < lo || v > hi) {
      fail(upper(m_words[0]) + " must lie between " + std::to_string(lo) + " and " +
           std::to_string(hi));
    }
    return v;
  }
  void expect_count(std::size_t n) const {
    if (m_words.size() != n + 1) {
      fail(upper(m_words[0]) + " takes " + std::to_string(n) + " value" + (n == 1 ? "" : "s"));
    }
  }
  // One value for every tube, or one per tube.
  std::vector<double> per_tube(std::size_t ntubes) const {
    if (ntubes == 0) fail(upper(m_words[0]) + " must follow TUBES");
    std::vector<double> v;
    for (std::size_t i = 1; i < m_words.size(); ++i) v.push_back(positive(i));
    if (v.size() == 1) v.assign(ntubes, v[0]);
    if (v.size() != ntubes) {
      fail(upper(m_words[0]) + " takes one value or one per tube (" + std::to_string(ntubes) + ")");
    }
    return v;
  }

 private:
  const std::filesystem::path& m_file;
  int m_line;
  std::vector<std::string> m_words;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

void read_exchanger(const LineReader& r, CoilData& d) {
  const int k = r.integer(1, 1, FP_MAX_TLES);
  Exchanger& x = d.exchangers[static_cast<std::size_t>(k - 1)];
  x.present = true;
  x.metal_conductivity = x.metal_conductivity > 0 ? x.metal_conductivity : 40.0;
  if (r.size() % 2 != 0) r.fail("EXCHANGER takes its number and then pairs of keyword and value");
  for (std::size_t i = 2; i + 1 < r.size(); i += 2) {
    const std::string key = upper(r.word(i));
    if (key == "TUBES") {
      x.tubes = r.integer(i + 1, 1, 10000);
    } else if (key == "LENGTH") {
      x.length = r.positive(i + 1);
    } else if (key == "INNER_DIAMETER") {
      x.inner_diameter = r.positive(i + 1);
    } else if (key == "WALL") {
      x.wall = r.positive(i + 1);
    } else if (key == "METAL_CONDUCTIVITY") {
      x.metal_conductivity = r.positive(i + 1);
    } else if (key == "H_OUTSIDE") {
      x.h_outside = r.positive(i + 1);
    } else if (key == "ZONES") {
      x.zones = r.integer(i + 1, 1, FP_MAX_TLE_ZONES);
    } else if (key == "COKING_A") {
      x.coking_a = r.non_negative(i + 1);
    } else if (key == "COKING_E") {
      x.coking_e = r.non_negative(i + 1);
    } else {
      r.fail("EXCHANGER: unknown keyword \"" + r.word(i) + "\"");
    }
  }
}

void check(const CoilData& d) {
  auto fail = [&](const std::string& what) { throw DataFileError(d.file.string() + ": " + what); };
  if (d.tubes.empty()) fail("TUBES is missing");
  for (std::size_t i = 0; i < d.tubes.size(); ++i) {
    const Tube& t = d.tubes[i];
    const std::string which = "tube " + std::to_string(i + 1);
    if (t.length <= 0) fail("LENGTH is missing");
    if (t.inner_diameter <= 0) fail("INNER_DIAMETER is missing");
    if (t.wall <= 0) fail("WALL is missing");
    if (t.inner_diameter > 1.0) fail(which + ": inner diameter above 1 m");
    if (t.bends > 0 && t.bend_radius < t.inner_diameter) {
      fail(which + ": bend radius smaller than the inner diameter");
    }
  }
  if (d.kinetics.empty()) fail("KINETICS is missing");
  if (d.firebox == FireboxMode::coefficient && d.firebox_coefficient <= 0) {
    fail("FIREBOX COEFFICIENT must be positive");
  }
  if (!d.flux_shape.empty()) {
    if (d.flux_shape.front()[0] != 0.0 || d.flux_shape.back()[0] != 1.0) {
      fail("FLUX_SHAPE must run from fraction 0 to fraction 1");
    }
    for (std::size_t i = 1; i < d.flux_shape.size(); ++i) {
      if (!(d.flux_shape[i][0] > d.flux_shape[i - 1][0])) {
        fail("FLUX_SHAPE fractions must increase");
      }
    }
  }
  if ((d.tl_length > 0) != (d.tl_diameter > 0)) fail("TRANSFER_LINE needs length and diameter");
  for (std::size_t k = 0; k < d.exchangers.size(); ++k) {
    const Exchanger& x = d.exchangers[k];
    if (!x.present) continue;
    const std::string which = "exchanger " + std::to_string(k + 1);
    if (x.tubes <= 0 || x.length <= 0 || x.inner_diameter <= 0 || x.wall <= 0 || x.h_outside <= 0) {
      fail(which + " needs TUBES, LENGTH, INNER_DIAMETER, WALL and H_OUTSIDE");
    }
  }
}

}  // namespace

double CoilData::coil_length() const {
  double l = 0.0;
  for (const Tube& t : tubes) l += t.length;
  return l;
}

std::filesystem::path data_directory() { return thermo::data_directory(); }

CoilData read_coil_data(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw DataFileError(file.string() + ": cannot open the furnace data file");
  CoilData d;
  d.file = file;
  std::size_t ntubes = 0;
  std::string line;
  int lineno = 0;
  std::vector<double> length, diameter, wall;
  int bends = 0;
  double bend_radius = 0.0;
  while (std::getline(in, line)) {
    ++lineno;
    std::vector<std::string> words = split(line);
    if (words.empty()) continue;
    const std::string key = upper(words[0]);
    LineReader r(file, lineno, words);
    if (key == "NAME") {
      d.name = line.substr(line.find(words[0]) + words[0].size());
      d.name = d.name.substr(0, d.name.find('#'));
      d.name.erase(0, d.name.find_first_not_of(" \t\""));
      d.name.erase(d.name.find_last_not_of(" \t\"\r") + 1);
    } else if (key == "KINETICS") {
      r.expect_count(1);
      std::filesystem::path k = words[1];
      if (k.is_relative()) {
        const auto local = file.parent_path() / k;
        k = std::filesystem::exists(local) ? local : data_directory() / "kinetics" / k;
      }
      if (!std::filesystem::exists(k)) r.fail("kinetic scheme \"" + words[1] + "\" not found");
      d.kinetics = k;
    } else if (key == "TUBES") {
      r.expect_count(1);
      if (ntubes != 0) r.fail("TUBES given twice");
      ntubes = static_cast<std::size_t>(r.integer(1, 1, FP_MAX_TUBES));
    } else if (key == "LENGTH") {
      length = r.per_tube(ntubes);
    } else if (key == "INNER_DIAMETER") {
      diameter = r.per_tube(ntubes);
    } else if (key == "WALL") {
      wall = r.per_tube(ntubes);
    } else if (key == "BENDS") {
      r.expect_count(2);
      bends = r.integer(1, 0, 100);
      bend_radius = r.positive(2);
    } else if (key == "METAL_CONDUCTIVITY") {
      r.expect_count(1);
      d.metal_conductivity = r.positive(1);
    } else if (key == "FIREBOX") {
      r.expect_count(2);
      const std::string mode = upper(words[1]);
      if (mode == "EMISSIVITY") {
        d.firebox = FireboxMode::radiation;
        d.emissivity = r.positive(2);
        if (d.emissivity > 1.0) r.fail("FIREBOX EMISSIVITY must not exceed 1");
      } else if (mode == "COEFFICIENT") {
        d.firebox = FireboxMode::coefficient;
        d.firebox_coefficient = r.positive(2);
      } else {
        r.fail("FIREBOX takes EMISSIVITY or COEFFICIENT");
      }
    } else if (key == "OUTSIDE_FOULING") {
      r.expect_count(1);
      d.outside_fouling = r.non_negative(1);
    } else if (key == "FLUX_SHAPE") {
      if (words.size() < 5 || words.size() % 2 == 0) {
        r.fail("FLUX_SHAPE takes at least two pairs of fraction and deviation");
      }
      d.flux_shape.clear();
      for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
        d.flux_shape.push_back({r.real(i), r.real(i + 1)});
      }
    } else if (key == "COKE_DENSITY") {
      r.expect_count(1);
      d.coke_density = r.positive(1);
    } else if (key == "COKE_CONDUCTIVITY") {
      r.expect_count(1);
      d.coke_conductivity = r.positive(1);
    } else if (key == "COKE_PRECURSOR") {
      r.expect_count(2);
      d.coke_precursor = upper(words[1]);
      d.coke_order = r.non_negative(2);
    } else if (key == "COKING_A") {
      r.expect_count(1);
      d.coking_a = r.non_negative(1);
    } else if (key == "COKING_E") {
      r.expect_count(1);
      d.coking_e = r.non_negative(1);
    } else if (key == "STEPS_PER_UNIT") {
      r.expect_count(1);
      d.steps_per_unit = r.integer(1, 1, 1000);
    } else if (key == "TRANSFER_LINE") {
      r.expect_count(2);
      d.tl_length = r.positive(1);
      d.tl_diameter = r.positive(2);
    } else if (key == "EXCHANGER") {
      read_exchanger(r, d);
    } else {
      r.fail("unknown keyword \"" + words[0] + "\"");
    }
  }
  if (in.bad()) throw DataFileError(file.string() + ": read error");
  d.tubes.resize(ntubes);
  for (std::size_t i = 0; i < ntubes; ++i) {
    Tube& t = d.tubes[i];
    if (!length.empty()) t.length = length[i];
    if (!diameter.empty()) t.inner_diameter = diameter[i];
    if (!wall.empty()) t.wall = wall[i];
    t.bends = bends;
    t.bend_radius = bend_radius;
  }
  check(d);
  return d;
}

}  // namespace furnace_sim
