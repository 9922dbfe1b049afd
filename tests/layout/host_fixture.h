// A furnace configuration record with real host components, and the block
// definition run into arrays allocated in host storage, as creation does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "block/record.h"
#include "config/config_record.h"
#include "furnace_host/host.h"
#include "host_api.h"
#include "layout/layout.h"

namespace layout_test {

// Turns lists of component ids, feeds and specifications into a configuration record and runs the
// block definition on it. Tests change the public members of HostBlock first and then call define,
// which fills the record, asks for the sizes, allocates the host arrays and defines the block. The
// accessors then read those arrays by one-based index, and the destructor frees them. The
// allocation replaces the stored handles, so one object serves one definition. The output
// directory and the error unit are shared by all tests in the process.
inline int64_t component(const std::string& id) {
  int64_t number = 0, status = 0;
  TEQ_COMPLOAD(id.data(), &number, &status, static_cast<huv_len>(id.size()));
  EXPECT_EQ(status, 0) << id;
  return number;
}

inline std::vector<int64_t> components(const std::vector<std::string>& ids) {
  std::vector<int64_t> out;
  for (const auto& id : ids) out.push_back(component(id));
  return out;
}

// The unit that receives the block's warnings and error boxes in these tests;
// nobody opens it, so the host writes it to fort.N in the output directory.
inline constexpr int64_t kErrUnit = 71;

inline std::filesystem::path output_dir() {
  // The initializer runs once per process, so the directory is emptied and set on the first call
  // and later calls only return the path. Messages of earlier tests therefore stay readable.
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("layout_test_" + std::to_string(::getpid()));
    // A process id is reused: what an earlier test program left here must
    // not read as this one's messages.
    std::filesystem::remove_all(d);
    furnace_host::set_output_dir(d);
    return d;
  }();
  return dir;
}

// Everything written to the error unit so far.
inline std::string err_text() {
  furnace_host::flush_units();
  // If nothing has been written yet the file does not exist, the stream fails to open and the
  // result is an empty string.
  std::ifstream in(output_dir() / ("fort." + std::to_string(kErrUnit)));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The defaults are one radiant coil of four tubes, one exchanger and one ethane feed, with water
// last in both component lists. They give 148 variables, 96 equations and 883 nonzeros. The object
// owns the host arrays behind slots.
struct HostBlock {
  std::vector<std::string> in_ids{"ETHANE",   "PROPANE",   "N-BUTANE",
                                  "I-BUTANE", "N-PENTANE", "WATER"};
  std::vector<std::string> out_ids{"HYDROGEN",  "METHANE", "ETHYLENE",  "ETHANE",
                                   "PROPYLENE", "PROPANE", "BUTADIENE", "WATER"};
  std::vector<std::vector<std::string>> feed_ids{{"ETHANE"}};
  std::vector<std::string> feed_desc;  // blank when shorter than the feeds

  zub::config::CfgRecord rec;
  zub::layout::DefineSlots slots;
  zub::layout::Sizes sizes{};
  int64_t status = 0;

  struct Spec {
    std::string name;
    double value;
    int64_t flag;
    std::string unit;
  };
  std::vector<Spec> specs;

  HostBlock() {
    // Called for its effect: the output directory has to be set before the definition can write to
    // the error unit.
    output_dir();
    rec.ispyro = {3, 128, 0};
    rec.iopt = {5, 0, 0, 0};
    rec.nkind = 1;
    rec.ntubes = {4, 0};
    rec.ntles = 1;
    rec.ivent = 0;
    rec.icotopt = 0;
    rec.err_unit = kErrUnit;
  }
  // A copy would free the same handles a second time, and its record would still view the
  // character buffers of the source.
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  ~HostBlock() { release(); }

  void spec(std::string name, double value, std::string unit = "") {
    specs.push_back({std::move(name), value, 1, std::move(unit)});
  }
  void estimate(std::string name, double value, std::string unit = "") {
    specs.push_back({std::move(name), value, 0, std::move(unit)});
  }

  // Fills the record's arrays, sizes the block, allocates its host arrays and
  // runs the definition; returns the status.
  int64_t define(int64_t idebug = 0) {
    // These arrays are members and not locals so that what the record refers to outlives this
    // call.
    m_incomp = components(in_ids);
    m_outcomp = components(out_ids);
    rec.ncompin = static_cast<int64_t>(m_incomp.size());
    rec.ncompout = static_cast<int64_t>(m_outcomp.size());
    rec.incomp = m_incomp;
    rec.outcomp = m_outcomp;
    rec.iwater = component("WATER");
    rec.nfeeds = static_cast<int64_t>(feed_ids.size());
    // One-based start offsets with one more entry than there are feeds: feeds of 3, 1 and 2
    // components give 1, 4, 5, 7, and feed 2 is the single entry at position 4.
    m_feedptr.assign(1, 1);
    m_feedcomp.clear();
    // Twelve characters for each feed. The extra one keeps the buffer non-empty without feeds and
    // is left out of the span below.
    m_feeddesc.assign(static_cast<std::size_t>(rec.nfeeds) * 12 + 1, ' ');
    for (std::size_t f = 0; f < feed_ids.size(); ++f) {
      // The feed lists hold positions in the inlet list, as the reader leaves them.
      for (const auto& id : feed_ids[f]) {
        const auto at = std::find(in_ids.begin(), in_ids.end(), id);
        EXPECT_NE(at, in_ids.end()) << id;
        m_feedcomp.push_back(static_cast<int64_t>(at - in_ids.begin()) + 1);
      }
      m_feedptr.push_back(static_cast<int64_t>(m_feedcomp.size()) + 1);
      // Replacing as many characters as the text has keeps the buffer length and the later fields
      // in place. A description may have at most 12 characters; two blanks and lt naphtha fill the
      // field exactly.
      if (f < feed_desc.size()) m_feeddesc.replace(f * 12, feed_desc[f].size(), feed_desc[f]);
    }
    // Keeps the list non-empty when there are no feeds. The last offset in m_feedptr points to
    // this entry, so it belongs to no feed.
    m_feedcomp.push_back(0);
    rec.feedptr = m_feedptr;
    rec.feedcomp = m_feedcomp;
    rec.feeddesc = std::span<char>(m_feeddesc.data(), static_cast<std::size_t>(rec.nfeeds) * 12);
    rec.idebug = idebug;

    rec.nspec = static_cast<int64_t>(specs.size());
    m_specname.assign(specs.size() * 65, ' ');
    m_specunit.assign(specs.size() * 16, ' ');
    m_specflag.clear();
    m_specval.clear();
    for (std::size_t n = 0; n < specs.size(); ++n) {
      m_specname.replace(n * 65, specs[n].name.size(), specs[n].name);
      m_specunit.replace(n * 16, specs[n].unit.size(), specs[n].unit);
      m_specflag.push_back(specs[n].flag);
      m_specval.push_back(specs[n].value);
    }
    rec.specname = m_specname;
    rec.specunit = m_specunit;
    rec.specflag = m_specflag;

    // The sizes depend on the filled record, and the allocation depends on the sizes, so this
    // order is fixed.
    sizes = zub::layout::zub_spyro_sizes(rec);
    allocate();
    // SPECVAL lives in host storage, as creation keeps it.
    auto specval = zub::block::doubles(slots.specval, rec.nspec);
    std::copy(m_specval.begin(), m_specval.end(), specval.begin());
    rec.specval = specval;
    zub::layout::zub_spyro_define("FURNACE1", "BLK1", rec, slots, TEQ_DEFOUT(), kErrUnit, status);
    return status;
  }

  std::string var_name(int64_t i) const { return field(slots.varname, i, 65); }
  std::string eq_name(int64_t i) const { return field(slots.eqname, i, 65); }
  char var_spec(int64_t i) const { return zub::block::chars(slots.varspec, sizes.nvar)[i - 1]; }
  int64_t var_class(int64_t i) const { return zub::block::ints(slots.varclass, sizes.nvar)[i - 1]; }
  int64_t var_port(int64_t i) const { return zub::block::ints(slots.varport, sizes.nvar)[i - 1]; }
  int64_t find(const std::string& name) const {
    for (int64_t i = 1; i <= sizes.nvar; ++i) {
      if (var_name(i) == name) return i;
    }
    return 0;
  }
  char spec_of(const std::string& name) const {
    const int64_t i = find(name);
    // The failure is recorded without ending the test, so the next line must avoid index 0 and
    // returns a code that matches no real one.
    EXPECT_GT(i, 0) << name;
    return i > 0 ? var_spec(i) : '?';
  }
  int64_t ispecvar(int64_t n) const { return zub::block::ints(slots.ispecvar, rec.nspec)[n - 1]; }
  double specval(int64_t n) const { return zub::block::doubles(slots.specval, rec.nspec)[n - 1]; }
  int64_t fixed_count() const {
    int64_t n = 0;
    for (int64_t i = 1; i <= sizes.nvar; ++i) n += var_spec(i) == 'N';
    return n;
  }
  int64_t icn(int64_t z) const { return zub::block::ints(slots.icn, sizes.nnz)[z - 1]; }
  int64_t irn(int64_t z) const { return zub::block::ints(slots.irn, sizes.nnz)[z - 1]; }

 private:
  // Names lie end to end in fields of len characters: with len 65, name 2 starts at handle + 65.
  // For a blank field find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an empty
  // string.
  static std::string field(int64_t handle, int64_t i, int64_t len) {
    const auto c = zub::block::chars(handle + (i - 1) * len, len);
    std::string s(c.begin(), c.end());
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  void allocate() {
    const int64_t nv = sizes.nvar, ne = sizes.neq, nz = sizes.nnz;
    const int64_t names = nv * 65, eqnames = ne * 65;
    slots.varlo = ZUB_DMALLOC(&nv);
    slots.varhi = ZUB_DMALLOC(&nv);
    slots.varlim3 = ZUB_DMALLOC(&nv);
    slots.icn = ZUB_IMALLOC(&nz);
    slots.irn = ZUB_IMALLOC(&nz);
    slots.varname = ZUB_CMALLOC(&names);
    slots.eqname = ZUB_CMALLOC(&eqnames);
    slots.varflag = ZUB_CMALLOC(&nv);
    slots.varspec = ZUB_CMALLOC(&nv);
    slots.varkind = ZUB_CMALLOC(&nv);
    slots.varport = ZUB_IMALLOC(&nv);
    slots.varclass = ZUB_IMALLOC(&nv);
    slots.nvar = nv;
    slots.neq = ne;
    slots.nnz = nz;
    if (rec.nspec > 0) {
      slots.ispecvar = ZUB_IMALLOC(&rec.nspec);
      slots.specval = ZUB_DMALLOC(&rec.nspec);
    }
  }

  void release() {
    // Each group goes back through the release call for its element type. h is a copy, so the
    // handles in slots keep their old values afterwards and release must not run twice.
    for (int64_t h : {slots.varlo, slots.varhi, slots.varlim3, slots.specval}) ZUB_DFREE(&h);
    for (int64_t h : {slots.icn, slots.irn, slots.varport, slots.varclass, slots.ispecvar}) {
      ZUB_IFREE(&h);
    }
    for (int64_t h : {slots.varname, slots.eqname, slots.varflag, slots.varspec, slots.varkind}) {
      ZUB_CFREE(&h);
    }
  }

  std::vector<int64_t> m_incomp, m_outcomp, m_feedptr, m_feedcomp, m_specflag;
  std::vector<double> m_specval;
  std::string m_feeddesc, m_specname, m_specunit;
};

}  // namespace layout_test
