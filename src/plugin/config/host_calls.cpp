/*
 * Wraps the host's C-style entry points so that the rest of the subsystem can pass strings and get
 * values back. Each text goes to the host as a pointer, with its length as a trailing argument,
 * and results come back through local variables. The functions share no state and can be called in
 * any order.
 */
#include "config/host_calls.h"

#include <vector>

#include "config/constants.h"
#include "host_api.h"
#include "text/fields.h"

namespace zub::config {

namespace {

// The host reads a text of at least one character.
std::string at_least_one(std::string_view s) {
  // An empty text turns into one blank, so the lengths taken from the result are at least 1.
  return s.empty() ? std::string(" ") : std::string(s);
}

}  // namespace

int64_t default_unit() { return TEQ_DEFOUT(); }

int64_t host_int(std::string_view name) {
  return TEQ_INT(name.data(), static_cast<huv_len>(name.size()));
}

int64_t host_atoi(std::string_view text) {
  const auto t = at_least_one(text);
  const int64_t n = static_cast<int64_t>(t.size());
  return TEQ_ATOI(t.data(), &n, static_cast<huv_len>(t.size()));
}

double host_atod(std::string_view text) {
  const auto t = at_least_one(text);
  const int64_t n = static_cast<int64_t>(t.size());
  return TEQ_ATOD(t.data(), &n, static_cast<huv_len>(t.size()));
}

int64_t comp_load(std::string_view name, int64_t* status) {
  // The name is laid out as a 12-character field first.
  const auto field = text::pad(name, static_cast<std::size_t>(kCompNameLen));
  int64_t number = 0;
  TEQ_COMPLOAD(field.data(), &number, status, static_cast<huv_len>(field.size()));
  return number;
}

std::string comp_names(std::span<const int64_t> numbers) {
  // Leaves before the host is called with a count of 0.
  if (numbers.empty()) return {};
  // Three numbers give a 36-character buffer, with name i starting at 12 * i.
  std::string names(numbers.size() * static_cast<std::size_t>(kCompNameLen), ' ');
  const int64_t n = static_cast<int64_t>(numbers.size());
  TEQ_COMPABBR(&n, numbers.data(), names.data(), static_cast<huv_len>(names.size()));
  return names;
}

std::string comp_name(int64_t number) {
  const int64_t one[1] = {number};
  const auto names = comp_names(one);
  const auto t = text::rtrim(text::field(names.data(), static_cast<int64_t>(names.size())));
  return t.empty() ? std::string(" ") : std::string(t);
}

int64_t unit_index(std::string_view unit, int64_t* status) {
  const auto t = at_least_one(unit);
  int64_t index = 0;
  TEQ_EUCINDEX(t.data(), &index, status, static_cast<huv_len>(t.size()));
  return index;
}

int64_t unit_define(std::string_view unit, int64_t* status) {
  const auto t = at_least_one(unit);
  std::string work(static_cast<std::size_t>(kUnitWorkLen), ' ');
  int64_t handle = 0;
  // Two texts are passed, so two lengths follow, in the same order.
  TEQ_EUCDEF(t.data(), work.data(), &handle, status, static_cast<huv_len>(t.size()),
             static_cast<huv_len>(work.size()));
  return handle;
}

}  // namespace zub::config
