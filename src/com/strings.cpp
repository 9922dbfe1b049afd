// Automation strings (BSTR) and the ANSI code page.
#include <cstdlib>
#include <cstring>

#include "com_compat.h"

namespace {

// A string is one allocation: a 4-byte byte count, the characters, a NUL
// character; the string pointer points at the first character.
constexpr std::size_t kPrefix = sizeof(uint32_t);
constexpr uint32_t kMaxChars = (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR);

uint32_t byte_count(BSTR s) {
  uint32_t n = 0;
  std::memcpy(&n, reinterpret_cast<const char*>(s) - kPrefix, kPrefix);
  return n;
}

// Windows-1252 bytes 0x80-0x9F; the five that the code page leaves undefined
// map to the control character of the same value, as Windows converts them,
// so that every byte converts back to itself.
constexpr char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ansi_to_wide(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHigh1252[c - 0x80];
  return c;
}

// The ANSI byte of a character, or -1 when it has none.
int wide_to_ansi(char16_t w) {
  if (w < 0x80 || (w >= 0xA0 && w <= 0xFF)) return w;
  for (int i = 0; i < 32; ++i) {
    if (kHigh1252[i] == w) return 0x80 + i;
  }
  return -1;
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* text, UINT n) {
  if (n > kMaxChars) return nullptr;
  const uint32_t bytes = n * static_cast<uint32_t>(sizeof(OLECHAR));
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, kPrefix);
  auto* s = reinterpret_cast<OLECHAR*>(block + kPrefix);
  if (text != nullptr) std::memcpy(s, text, bytes);
  s[n] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  if (n > kMaxChars) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

UINT SysStringByteLen(BSTR s) { return s == nullptr ? 0 : byte_count(s); }

UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

void SysFreeString(BSTR s) {
  if (s != nullptr) std::free(reinterpret_cast<char*>(s) - kPrefix);
}

int MultiByteToWideChar(UINT code_page, DWORD, const char* text, int n, WCHAR* out, int out_n) {
  if (code_page != CP_ACP || text == nullptr || n == 0 || n < -1 || out_n < 0) return 0;
  // n = -1: the text up to and including its NUL.
  const std::size_t count = n == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(n);
  if (count > static_cast<std::size_t>(INT32_MAX)) return 0;
  if (out_n == 0) return static_cast<int>(count);
  if (out == nullptr || count > static_cast<std::size_t>(out_n)) return 0;
  for (std::size_t i = 0; i < count; ++i)
    out[i] = ansi_to_wide(static_cast<unsigned char>(text[i]));
  return static_cast<int>(count);
}

int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* text, int n, char* out, int out_n,
                        const char* default_char, BOOL* used_default) {
  if (used_default != nullptr) *used_default = 0;
  if (code_page != CP_ACP || text == nullptr || n == 0 || n < -1 || out_n < 0) return 0;
  std::size_t count = 0;
  if (n == -1) {
    while (text[count] != 0) ++count;
    ++count;
  } else {
    count = static_cast<std::size_t>(n);
  }
  if (count > static_cast<std::size_t>(INT32_MAX)) return 0;
  if (out_n == 0) return static_cast<int>(count);
  if (out == nullptr || count > static_cast<std::size_t>(out_n)) return 0;
  const char fallback = default_char != nullptr ? *default_char : '?';
  for (std::size_t i = 0; i < count; ++i) {
    const int c = wide_to_ansi(text[i]);
    if (c < 0 && used_default != nullptr) *used_default = 1;
    out[i] = c < 0 ? fallback : static_cast<char>(c);
  }
  return static_cast<int>(count);
}

}  // extern "C"
