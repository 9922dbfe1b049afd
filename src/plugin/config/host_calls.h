// The host services of the configuration subsystem, called with strings: the
// conversion between strings and the host's fixed-width fields happens here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zub::config {

// The process's default output unit.
int64_t default_unit();
int64_t host_int(std::string_view name);
int64_t host_atoi(std::string_view text);
double host_atod(std::string_view text);
// Host component number of a name; *status grows when the host has none.
int64_t comp_load(std::string_view name, int64_t* status);
// The host's id of a component, without trailing blanks, at least one character.
std::string comp_name(int64_t number);
// The host's ids of several components, each blank-padded to 12 characters,
// one after the other.
std::string comp_names(std::span<const int64_t> numbers);
int64_t unit_index(std::string_view unit, int64_t* status);
int64_t unit_define(std::string_view unit, int64_t* status);

}  // namespace zub::config
