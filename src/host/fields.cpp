/*
 * Converts between fixed-width, blank-padded character fields and C++ strings; the views it
 * returns point into the caller's buffer and copy nothing, so they must not outlive it.
 */
#include "fields.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace furnace_host::fields {

std::string_view view(const char* p, int64_t len) {
  if (p == nullptr || len <= 0) return {};
  const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(len));
  const auto n = nul ? static_cast<const char*>(nul) - p : len;
  return {p, static_cast<std::size_t>(n)};
}

std::string_view trimmed(const char* p, int64_t len) {
  auto s = view(p, len);
  const auto end = s.find_last_not_of(' ');
  // "AB  " gives end 1 and so length 2; a trailing tab stays, unlike in trim.
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string upper(std::string_view s) {
  std::string out(s);
  // Taking unsigned char matters: toupper is undefined for negative char values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

void put(char* field, int64_t len, std::string_view s) {
  if (field == nullptr || len <= 0) return;
  const auto n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(len));
  // memmove lets s be a view into field itself; no NUL is added.
  if (n > 0) std::memmove(field, s.data(), n);  // an empty view may have no data at all
  std::memset(field + n, ' ', static_cast<std::size_t>(len) - n);
}

}  // namespace furnace_host::fields
