// Named settings of the host: integer settings (unit numbers and options) and
// real settings (finite-difference steps), with their defaults.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "fields.h"
#include "furnace_host/host.h"
#include "host_api.h"
#include "state.h"
#include "units_io.h"

namespace furnace_host {
namespace {

struct Settings {
  std::map<std::string, int64_t, std::less<>> ints;
  std::map<std::string, double, std::less<>> reals;
  Settings() { reset(); }
  void reset() {
    // STD is standard output; ERR and RPT are the listing files of the run.
    // EXE 1: coke thickness in m and coking rate in m/s, as the SI units inside.
    ints = {{"STD", io::kStdoutUnit}, {"ERR", io::kErrUnit}, {"RPT", io::kRptUnit}, {"EXE", 1}};
    // Relative step and offset of finite differences, as a block applies them
    // (a block's rule may add a floor to |x|): step = (|x| + DOFF) * DDX. 1e-5
    // suits second-order (central) differences, whose truncation error goes
    // with DDX^2 and whose rounding error with 1 / DDX.
    reals = {{"DDX", 1.0e-5}, {"DOFF", 1.0e-8}};
  }
};

Settings& settings() {
  static Settings s;
  return s;
}

}  // namespace

void reset_settings() { settings().reset(); }

bool set_setting(std::string_view assignment, std::string* error) {
  const HostLock lock;
  const auto eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    if (error) *error = "expected NAME=VALUE, got '" + std::string(assignment) + "'";
    return false;
  }
  const std::string name = fields::upper(fields::trim(assignment.substr(0, eq)));
  const std::string value(fields::trim(assignment.substr(eq + 1)));
  auto& s = settings();
  char* end = nullptr;
  errno = 0;
  if (s.ints.count(name)) {
    const long long v = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0) {
      if (error) *error = "setting " + name + " takes an integer, got '" + value + "'";
      return false;
    }
    s.ints[name] = v;
    return true;
  }
  if (s.reals.count(name)) {
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) {
      if (error) *error = "setting " + name + " takes a number, got '" + value + "'";
      return false;
    }
    // The finite-difference step (|x| + DOFF) DDX: a relative step DDX between
    // 0 and 1 (0 gives no step, 1 or more a step as large as the value), an
    // offset DOFF that is not negative.
    if (name == "DDX" && !(v > 0.0 && v < 1.0)) {
      if (error)
        *error = "setting DDX takes a number greater than 0 and less than 1, got '" + value + "'";
      return false;
    }
    if (name == "DOFF" && v < 0.0) {
      if (error) *error = "setting DOFF takes a number not below 0, got '" + value + "'";
      return false;
    }
    s.reals[name] = v;
    return true;
  }
  if (error) *error = "unknown setting '" + name + "' (known: STD, ERR, RPT, EXE, DDX, DOFF)";
  return false;
}

void set_int(std::string_view name, int64_t value) {
  const HostLock lock;
  settings().ints[fields::upper(name)] = value;
}
void set_double(std::string_view name, double value) {
  const HostLock lock;
  settings().reals[fields::upper(name)] = value;
}

int64_t get_int(std::string_view name) {
  const HostLock lock;
  const auto& m = settings().ints;
  auto it = m.find(fields::upper(name));
  return it == m.end() ? 0 : it->second;
}

double get_double(std::string_view name) {
  const HostLock lock;
  const auto& m = settings().reals;
  auto it = m.find(fields::upper(name));
  return it == m.end() ? 0.0 : it->second;
}

}  // namespace furnace_host

extern "C" {

HOST_API int64_t TEQ_INT(const char* name, huv_len name_len) {
  return furnace_host::guarded(int64_t{0}, [&] {
    return furnace_host::get_int(furnace_host::fields::trimmed(name, name_len));
  });
}

HOST_API double TEQ_DBLE(const char* name, huv_len name_len) {
  return furnace_host::guarded(
      0.0, [&] { return furnace_host::get_double(furnace_host::fields::trimmed(name, name_len)); });
}

}  // extern "C"
