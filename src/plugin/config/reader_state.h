// Working state of the configuration reader: the current keyword line and the
// reader-local settings of one pass. One instance per process; the reader sets
// it at the start of each pass (NSPYCOMP and the two thermodynamic integers are
// carried from pass 1 to pass 2).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/constants.h"

namespace zub::config {

// One keyword line as the host parser returns it.
struct KeywordLine {
  std::array<char, kLineLen> line{};
  std::array<char, kWordsWanted * kWordLen> words{};
  int64_t eof = 0;
  int64_t vs = 0, ve = 0;  // columns of the value
  int64_t p1 = 0, p2 = 0;  // columns of "(" and ")"; p1 < 1: none
  int64_t linelen = 0;
  int64_t lineno = 0;
};

struct ReaderState {
  KeywordLine kw;
  int64_t unit = 0;                     // logical unit of the open CFG file
  int64_t exe = 0;                      // host setting EXE for this pass
  std::string model_type;               // upper-cased MODE TYPE value
  int64_t kinmodel = 0;                 // SPYRO KINETIC MODEL
  int64_t kinetic_line = 0;             // its line number
  int64_t nspycomp = kDefaultNspycomp;  // SPYRO positions the outlet map must cover
  int64_t isupwarn = 0;                 // SUPPRESS WARNINGS: 0 off, -1 on
  std::vector<int64_t> streamcomp;      // STREAM COMPONENTS (host numbers), MAXCOMP entries
  int64_t nstream = 0;
  int64_t ibasis0 = 0;                         // default feed basis: 0 dry, MAXCOMP + 1 wet
  int64_t maxfurn = 1;                         // highest index on a furnace file keyword
  std::array<std::string, kMaxKinds> deffile;  // per file kind, name given without index
  std::vector<std::string> inpairs;            // INLET COMPONENT MAP names
  int64_t ninpair = 0;
  std::vector<std::string> outpairs;  // OUTLET COMPONENT MAP names
  int64_t noutpair = 0;
  std::vector<std::string> names;  // names of the last list read
  int64_t therm1 = 0, therm2 = 0;  // thermodynamic integers handed to the host
};

ReaderState& reader_state();

}  // namespace zub::config
