#include "fgeom.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "furnace_program.h"
#include "thermo/thermo.h"

namespace furnace_sim {
namespace {

using datafile::Record;

// The state of one file's reading: the data, and what is kept for the checks
// after the last line (per-tube lists wait for TUBES; the lines of the
// keywords whose values are checked against each other).
struct Reading {
  CoilData d;
  std::size_t ntubes = 0;
  std::vector<double> length, diameter, wall;
  int bends = 0;
  double bend_radius = 0.0;
  int bends_line = 0, flux_shape_line = 0, firebox_line = 0;
  std::array<int, FP_MAX_TLES> exchanger_line{};
};

// The lengths of a line from word `first` to the end: the values, and a
// unit after the last of them that they all are in (metres without one).
std::vector<double> lengths(const Record& r, std::size_t first) {
  std::size_t end = r.size();
  const datafile::Unit* unit = nullptr;
  if (end > first + 1 && datafile::is_unit_word(r.word(end - 1))) {
    unit = &r.unit(end - 1, datafile::kLength);
    --end;
  }
  std::vector<double> v;
  for (std::size_t i = first; i < end; ++i) {
    const double x = r.positive(i);
    v.push_back(unit ? unit->apply(x) : x);
  }
  return v;
}

// One value for every tube, or one per tube.
std::vector<double> per_tube(const Record& r, std::size_t ntubes) {
  if (ntubes == 0) r.fail(r.keyword() + " must follow TUBES");
  std::vector<double> v = lengths(r, 1);
  if (v.size() == 1) v.assign(ntubes, v[0]);
  if (v.size() != ntubes) {
    r.fail(r.keyword() + " takes one value or one per tube (" + std::to_string(ntubes) + ")");
  }
  return v;
}

// The kinetic scheme named on r: beside the data file, then in data/kinetics
// (an absolute name as it is). Names the system refuses (too long, ...) and
// files that are not regular files are faults of the line, not exceptions of
// the file system.
std::filesystem::path find_scheme(const Record& r, const std::filesystem::path& file) {
  const std::string& name = r.word(1);
  const std::filesystem::path k = name;
  std::vector<std::filesystem::path> places;
  if (k.is_relative()) {
    places = {file.parent_path() / k, data_directory() / "kinetics" / k};
  } else {
    places = {k};
  }
  for (const auto& p : places) {
    std::error_code ec;
    const auto type = std::filesystem::status(p, ec).type();
    if (type == std::filesystem::file_type::regular) return p;
    if (type == std::filesystem::file_type::not_found) continue;
    if (ec) r.fail("kinetic scheme \"" + name + "\" cannot be read: " + ec.message());
    r.fail("kinetic scheme \"" + name + "\" is not a regular file");
  }
  r.fail("kinetic scheme \"" + name + "\" not found");
}

// Single values of the coil: keyword, field, sign rule, and the dimension of
// those that may carry a unit after the value. Their defaults are those of
// CoilData.
enum class Sign { positive, non_negative };
struct Scalar {
  const char* name;
  double CoilData::*field;
  Sign sign;
  const datafile::Dimension* dimension = nullptr;
};
constexpr Scalar kScalars[] = {
    {"METAL_CONDUCTIVITY", &CoilData::metal_conductivity, Sign::positive},  // W/(m K)
    {"OUTSIDE_FOULING", &CoilData::outside_fouling, Sign::non_negative},    // m2 K/W
    {"COKE_DENSITY", &CoilData::coke_density, Sign::positive},              // kg/m3
    {"COKE_CONDUCTIVITY", &CoilData::coke_conductivity, Sign::positive},    // W/(m K)
    {"COKING_A", &CoilData::coking_a, Sign::non_negative},  // kg/(m2 s) per (kmol/m3)^n
    {"COKING_E", &CoilData::coking_e, Sign::non_negative, &datafile::kMolarEnergy},
};

double signed_value(const Record& r, std::size_t i, Sign sign, std::string_view name = {}) {
  return sign == Sign::positive ? r.positive(i, name) : r.non_negative(i, name);
}

// The pairs of an EXCHANGER line: keyword, then a real field (a length may
// carry its unit after the value) or an integer field with its range. Their
// defaults are those of Exchanger.
struct ExchangerField {
  const char* name;
  double Exchanger::*real = nullptr;
  Sign sign = Sign::positive;
  const datafile::Dimension* dimension = nullptr;
  int Exchanger::*integer = nullptr;
  int lo = 0, hi = 0;
};
const ExchangerField kExchangerFields[] = {
    {"TUBES", nullptr, Sign::positive, nullptr, &Exchanger::tubes, 1, 10000},
    {"LENGTH", &Exchanger::length, Sign::positive, &datafile::kLength},
    {"INNER_DIAMETER", &Exchanger::inner_diameter, Sign::positive, &datafile::kLength},
    {"WALL", &Exchanger::wall, Sign::positive, &datafile::kLength},
    {"METAL_CONDUCTIVITY", &Exchanger::metal_conductivity},  // W/(m K)
    {"H_OUTSIDE", &Exchanger::h_outside},                    // W/(m2 K)
    {"ZONES", nullptr, Sign::positive, nullptr, &Exchanger::zones, 1, FP_MAX_TLE_ZONES},
    {"COKING_A", &Exchanger::coking_a, Sign::non_negative},  // kg/(m2 s) per (kmol/m3)^n
    {"COKING_E", &Exchanger::coking_e, Sign::non_negative, &datafile::kMolarEnergy},
};

const ExchangerField* exchanger_field(const std::string& word) {
  const std::string key = datafile::upper(word);
  for (const ExchangerField& e : kExchangerFields) {
    if (key == e.name) return &e;
  }
  return nullptr;
}

void read_exchanger(const Record& r, Reading& s) {
  const auto k = static_cast<std::size_t>(r.integer(1, 1, FP_MAX_TLES) - 1);
  Exchanger& x = s.d.exchangers[k];
  x.present = true;
  s.exchanger_line[k] = r.line();
  std::size_t i = 2;
  while (i < r.size()) {
    const ExchangerField* f = exchanger_field(r.word(i));
    if (f == nullptr) r.fail("EXCHANGER: unknown keyword \"" + r.word(i) + "\"");
    if (i + 1 >= r.size()) r.fail("EXCHANGER takes its number and then pairs of keyword and value");
    const std::string name = "EXCHANGER " + datafile::upper(r.word(i));
    if (f->integer != nullptr) {
      x.*(f->integer) = static_cast<int>(r.integer(i + 1, f->lo, f->hi, name));
      i += 2;
      continue;
    }
    double v = signed_value(r, i + 1, f->sign, name);
    i += 2;
    // A unit of the value's dimension may follow the value.
    if (f->dimension != nullptr && i < r.size()) {
      if (const datafile::Unit* u = datafile::find_unit(*f->dimension, r.word(i))) {
        v = u->apply(v);
        ++i;
      }
    }
    x.*(f->real) = v;
  }
}

// The other keywords: keyword -> values -> setter.
struct Keyword {
  const char* name;
  void (*set)(const Record&, Reading&);
};
const Keyword kKeywords[] = {
    {"NAME",
     [](const Record& r, Reading& s) {
       std::string name = r.rest();
       name.erase(0, name.find_first_not_of(" \t\""));
       name.erase(name.find_last_not_of(" \t\"") + 1);
       s.d.name = name;
     }},
    {"KINETICS",
     [](const Record& r, Reading& s) {
       r.expect_values(1);
       s.d.kinetics = find_scheme(r, s.d.file);
     }},
    {"TUBES",
     [](const Record& r, Reading& s) {
       r.expect_values(1);
       if (s.ntubes != 0) r.fail("TUBES given twice");
       s.ntubes = static_cast<std::size_t>(r.integer(1, 1, FP_MAX_TUBES));
     }},
    {"LENGTH", [](const Record& r, Reading& s) { s.length = per_tube(r, s.ntubes); }},
    {"INNER_DIAMETER", [](const Record& r, Reading& s) { s.diameter = per_tube(r, s.ntubes); }},
    {"WALL", [](const Record& r, Reading& s) { s.wall = per_tube(r, s.ntubes); }},
    {"BENDS",
     [](const Record& r, Reading& s) {
       // count radius [unit]
       if (r.size() < 3 || r.size() > 4) r.fail("BENDS takes 2 values");
       s.bends = static_cast<int>(r.integer(1, 0, 100));
       const std::vector<double> radius = lengths(r, 2);
       if (radius.size() != 1) r.fail("BENDS takes 2 values");
       s.bend_radius = radius[0];
       s.bends_line = r.line();
     }},
    {"FIREBOX",
     [](const Record& r, Reading& s) {
       r.expect_values(2);
       const std::string mode = datafile::upper(r.word(1));
       s.firebox_line = r.line();
       if (mode == "EMISSIVITY") {
         s.d.firebox = FireboxMode::radiation;
         s.d.emissivity = r.positive(2);
         if (s.d.emissivity > 1.0) r.fail("FIREBOX EMISSIVITY must not exceed 1");
       } else if (mode == "COEFFICIENT") {
         s.d.firebox = FireboxMode::coefficient;
         s.d.firebox_coefficient = r.positive(2);
       } else {
         r.fail("FIREBOX takes EMISSIVITY or COEFFICIENT");
       }
     }},
    {"FLUX_SHAPE",
     [](const Record& r, Reading& s) {
       if (r.size() < 5 || r.size() % 2 == 0) {
         r.fail("FLUX_SHAPE takes at least two pairs of fraction and deviation");
       }
       s.d.flux_shape.clear();
       for (std::size_t i = 1; i + 1 < r.size(); i += 2) {
         s.d.flux_shape.push_back({r.real(i), r.real(i + 1)});
       }
       s.flux_shape_line = r.line();
     }},
    {"COKE_PRECURSOR",
     [](const Record& r, Reading& s) {
       r.expect_values(2);
       s.d.coke_precursor = datafile::upper(r.word(1));
       s.d.coke_order = r.non_negative(2);
       s.d.coke_precursor_line = r.line();
     }},
    {"STEPS_PER_UNIT",
     [](const Record& r, Reading& s) {
       r.expect_values(1);
       s.d.steps_per_unit = static_cast<int>(r.integer(1, 1, kMaxStepsPerUnit));
     }},
    {"TRANSFER_LINE",
     [](const Record& r, Reading& s) {
       // length diameter [unit]
       const std::vector<double> v = r.size() > 2 ? lengths(r, 1) : std::vector<double>{};
       if (v.size() != 2) r.fail("TRANSFER_LINE takes 2 values");
       s.d.tl_length = v[0];
       s.d.tl_diameter = v[1];
     }},
    {"EXCHANGER", read_exchanger},
};

void read_line(const Record& r, Reading& s) {
  const std::string key = r.keyword();
  for (const Scalar& v : kScalars) {
    if (key != v.name) continue;
    if (v.dimension != nullptr && r.size() == 3) {
      s.d.*(v.field) = r.unit(2, *v.dimension).apply(signed_value(r, 1, v.sign));
    } else {
      r.expect_values(1);
      s.d.*(v.field) = signed_value(r, 1, v.sign);
    }
    return;
  }
  for (const Keyword& k : kKeywords) {
    if (key == k.name) {
      k.set(r, s);
      return;
    }
  }
  r.fail("unknown keyword \"" + r.word(0) + "\"");
}

// Checks of the file as a whole; a fault of values given on one line names it.
void check(const Reading& s) {
  const CoilData& d = s.d;
  const std::string file = d.file.string();
  auto fail = [&](int line, const std::string& what) { throw DataFileError(file, line, what); };
  if (d.tubes.empty()) fail(0, "TUBES is missing");
  for (std::size_t i = 0; i < d.tubes.size(); ++i) {
    const Tube& t = d.tubes[i];
    const std::string which = "tube " + std::to_string(i + 1);
    if (t.length <= 0) fail(0, "LENGTH is missing");
    if (t.inner_diameter <= 0) fail(0, "INNER_DIAMETER is missing");
    if (t.wall <= 0) fail(0, "WALL is missing");
    if (t.inner_diameter > 1.0) fail(0, which + ": inner diameter above 1 m");
    if (t.bends > 0 && t.bend_radius < t.inner_diameter) {
      fail(s.bends_line, which + ": bend radius smaller than the inner diameter");
    }
  }
  if (d.kinetics.empty()) fail(0, "KINETICS is missing");
  if (d.firebox == FireboxMode::coefficient && d.firebox_coefficient <= 0) {
    fail(s.firebox_line, "FIREBOX COEFFICIENT must be positive");
  }
  if (!d.flux_shape.empty()) {
    if (d.flux_shape.front()[0] != 0.0 || d.flux_shape.back()[0] != 1.0) {
      fail(s.flux_shape_line, "FLUX_SHAPE must run from fraction 0 to fraction 1");
    }
    for (std::size_t i = 1; i < d.flux_shape.size(); ++i) {
      if (!(d.flux_shape[i][0] > d.flux_shape[i - 1][0])) {
        fail(s.flux_shape_line, "FLUX_SHAPE fractions must increase");
      }
    }
  }
  if ((d.tl_length > 0) != (d.tl_diameter > 0)) fail(0, "TRANSFER_LINE needs length and diameter");
  for (std::size_t k = 0; k < d.exchangers.size(); ++k) {
    const Exchanger& x = d.exchangers[k];
    if (!x.present) continue;
    const std::string which = "exchanger " + std::to_string(k + 1);
    if (x.tubes <= 0 || x.length <= 0 || x.inner_diameter <= 0 || x.wall <= 0 || x.h_outside <= 0) {
      fail(s.exchanger_line[k], which + " needs TUBES, LENGTH, INNER_DIAMETER, WALL and H_OUTSIDE");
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
  const datafile::TextFile text = datafile::TextFile::read(file, "furnace data file");
  Reading s;
  s.d.file = file;
  for (const Record& r : text.records()) read_line(r, s);
  s.d.tubes.resize(s.ntubes);
  for (std::size_t i = 0; i < s.ntubes; ++i) {
    Tube& t = s.d.tubes[i];
    if (!s.length.empty()) t.length = s.length[i];
    if (!s.diameter.empty()) t.inner_diameter = s.diameter[i];
    if (!s.wall.empty()) t.wall = s.wall[i];
    t.bends = s.bends;
    t.bend_radius = s.bend_radius;
  }
  check(s);
  return s.d;
}

}  // namespace furnace_sim
