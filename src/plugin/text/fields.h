// Fixed-width text fields: the one place where blank-padded fields of the C
// interface become strings and strings become fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zub::text {

// The text of a field: up to the first NUL byte, at most len characters.
std::string_view field(const char* p, int64_t len);
// The field's text without trailing blanks.
std::string_view trimmed(const char* p, int64_t len);

std::string_view rtrim(std::string_view s);
std::string_view ltrim(std::string_view s);
std::string_view trim(std::string_view s);
std::string upper(std::string_view s);

// Copy s into a field of len characters: cut at len, blank-padded to len.
void put(char* field, int64_t len, std::string_view s);
// Blank-fill a field.
void blank(char* field, int64_t len);
// s blank-padded (or cut) to exactly width characters.
std::string pad(std::string_view s, std::size_t width);
// Copy s into a field followed by a NUL byte, cut so that the NUL fits; the rest
// of the field is blank-padded.
void put_cstr(char* field, int64_t len, std::string_view s);

}  // namespace zub::text
