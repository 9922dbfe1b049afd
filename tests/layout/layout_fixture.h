// Configurations and labels for the layout tests: a furnace configuration
// record that owns its arrays, the labels the generator needs, and the final
// form of variable names.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "layout/lists.h"

namespace layout_test {

using zub::config::CfgRecord;

// The configuration of the reference case: one radiant coil of four tubes,
// routine kind 3, one exchanger, one single-component feed, six inlet and
// eight outlet components with water last in both lists, no venturi.
struct Case {
  int64_t ispysub = 3;
  int64_t regressed = 0;
  int64_t coke_option = 0;
  int64_t nkind = 1;
  int64_t ntubes1 = 4;
  int64_t ntubes2 = 0;
  int64_t ntles = 1;
  int64_t ivent = 0;
  int64_t icotopt = 0;
  std::vector<int64_t> feeds{1};  // components of each feed
  int64_t ncompin = 6;
  int64_t ncompout = 8;
  int64_t water_in = 5;  // 0-based position of water; -1 none
  int64_t water_out = 7;

  zub::layout::Shape shape() const {
    zub::layout::Shape s;
    s.ispysub = ispysub;
    s.regressed = regressed > 0;
    s.coke_option = coke_option;
    s.nkind = nkind;
    s.ntubes = {ntubes1, ntubes2};
    s.ntles = ntles;
    s.ivent = (ivent > 0 && nkind == 1) || (ivent < 0 && nkind == 2) ? ivent : 0;
    s.icotopt = icotopt;
    s.nfeeds = static_cast<int64_t>(feeds.size());
    s.ncompin = ncompin;
    s.ncompout = ncompout;
    s.feed_counts = feeds;
    return s;
  }

  // Distinct labels: inlet components I1 ..., outlet components O1 ..., water
  // WATER in both lists, feeds labelled by number, feed components F<f>C<j>.
  zub::layout::Labels labels() const {
    zub::layout::Labels lab;
    for (int64_t i = 0; i < ncompin; ++i) {
      lab.in.push_back(i == water_in ? "WATER" : "I" + std::to_string(i + 1));
    }
    for (int64_t i = 0; i < ncompout; ++i) {
      lab.out.push_back(i == water_out ? "WATER" : "O" + std::to_string(i + 1));
    }
    lab.water_in = water_in;
    lab.water_out = water_out;
    for (std::size_t f = 0; f < feeds.size(); ++f) {
      lab.feed.push_back(std::to_string(f + 1));
      std::vector<std::string> comps;
      for (int64_t j = 0; j < feeds[f]; ++j) {
        comps.push_back("F" + std::to_string(f + 1) + "C" + std::to_string(j + 1));
      }
      lab.feed_comps.push_back(comps);
    }
    return lab;
  }
};

// A variable name in the form the block stores it: upper case, blanks inside
// the name replaced by underscores.
inline std::string final_name(std::string s) {
  for (char& c : s) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == ' ') c = '_';
  }
  return s;
}

// Names of the variables of one equation, in row order.
inline std::vector<std::string> row_names(const zub::layout::Layout& l, std::size_t eq) {
  std::vector<std::string> out;
  const auto& e = l.eqs[eq];
  for (int64_t j = 0; j < e.count; ++j) {
    out.push_back(final_name(
        l.vars[static_cast<std::size_t>(l.columns[static_cast<std::size_t>(e.first + j)] - 1)]
            .name));
  }
  return out;
}

inline int64_t index_of(const zub::layout::Layout& l, const std::string& name) {
  for (std::size_t i = 0; i < l.vars.size(); ++i) {
    if (final_name(l.vars[i].name) == name) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

inline int64_t eq_index(const zub::layout::Layout& l, const std::string& name) {
  for (std::size_t i = 0; i < l.eqs.size(); ++i) {
    if (l.eqs[i].name == name) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

}  // namespace layout_test
