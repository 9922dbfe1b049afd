// Fixed-width text fields of the C interface, on the host's side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace furnace_host::fields {

// The text of a field: up to the first NUL byte, at most len characters.
std::string_view view(const char* p, int64_t len);
// Without trailing blanks.
std::string_view trimmed(const char* p, int64_t len);
std::string_view trim(std::string_view s);
std::string upper(std::string_view s);
// Copy s into a blank-padded field of len characters (cut at len).
void put(char* field, int64_t len, std::string_view s);

}  // namespace furnace_host::fields
