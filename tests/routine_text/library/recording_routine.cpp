// A furnace routine that takes the data file name exactly as it arrives:
// "~UASSPY7" (and "~UASSPYTES7", its name with exchangers) records the name's characters up to the
// length it receives, the length and the byte after it, and fails (IRET -1) without computing, so
// that a caller that passes a blank-padded field shows it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_api.h"

namespace {

struct Seen {
  std::string name;  // the characters up to the length received
  int64_t length;
  char after;  // the byte at the length (a NUL when the name is NUL-terminated there)
};

std::vector<Seen>& seen() {
  static std::vector<Seen> s;
  return s;
}

void recording_uasspy7(char* fgeom, int64_t len, double*, double*, double*, double*,
                       int32_t* iret) {
  const int64_t n = len < 0 ? 0 : len;
  seen().push_back({std::string(fgeom, static_cast<std::size_t>(n)), len, fgeom[n]});
  *iret = -1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default")))
huv_routine HUV_ROUTINES[] = {{"~UASSPY7", reinterpret_cast<void (*)(void)>(recording_uasspy7)},
                              {"~UASSPYTES7", reinterpret_cast<void (*)(void)>(recording_uasspy7)},
                              {nullptr, nullptr}};

// Call i (0-based) of the routine: its name into name (cap bytes, NUL-ended),
// the length received and the byte after it; false when there is no call i.
__attribute__((visibility("default"))) bool recorded_call(int64_t i, char* name, int64_t cap,
                                                          int64_t* length, char* after) {
  if (i < 0 || static_cast<std::size_t>(i) >= seen().size() || cap < 1) return false;
  const Seen& s = seen()[static_cast<std::size_t>(i)];
  std::strncpy(name, s.name.c_str(), static_cast<std::size_t>(cap - 1));
  name[cap - 1] = '\0';
  *length = s.length;
  *after = s.after;
  return true;
}

}  // extern "C"
