/*
 * Converts between fixed-width character fields and strings. The reading functions return views
 * into the caller's memory without copying, so a result is valid only as long as that memory. The
 * writing functions fill the whole field, so no old characters remain.
 */
#include "text/fields.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zub::text {

std::string_view field(const char* p, int64_t len) {
  if (p == nullptr || len <= 0) return {};
  const void* nul = std::memchr(p, '\0', static_cast<std::size_t>(len));
  const auto n = nul ? static_cast<const char*>(nul) - p : len;
  return {p, static_cast<std::size_t>(n)};
}

std::string_view trimmed(const char* p, int64_t len) { return rtrim(field(p, len)); }

std::string_view rtrim(std::string_view s) {
  // Only blanks are trimmed; tabs and other white space stay.
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

std::string_view ltrim(std::string_view s) {
  const auto begin = s.find_first_not_of(' ');
  return begin == std::string_view::npos ? std::string_view{} : s.substr(begin);
}

std::string_view trim(std::string_view s) { return ltrim(rtrim(s)); }

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

void put(char* field, int64_t len, std::string_view s) {
  if (field == nullptr || len <= 0) return;
  const auto n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(len));
  // memmove allows s to overlap the field.
  if (n > 0) std::memmove(field, s.data(), n);  // an empty view may have no data at all
  std::memset(field + n, ' ', static_cast<std::size_t>(len) - n);
}

void blank(char* field, int64_t len) {
  if (field != nullptr && len > 0) std::memset(field, ' ', static_cast<std::size_t>(len));
}

std::string pad(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

void put_cstr(char* field, int64_t len, std::string_view s) {
  if (field == nullptr || len <= 0) return;
  // One place is kept for the NUL: with len 5, "abcdef" becomes "abcd" and a NUL. It is written
  // after put, which would otherwise blank it.
  const auto n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(len - 1));
  put(field, len, s.substr(0, n));
  field[n] = '\0';
}

}  // namespace zub::text
