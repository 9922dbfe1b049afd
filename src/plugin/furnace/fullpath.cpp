#include "furnace/fullpath.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The absolute, normalised form of path; "" when there is none.
std::string absolute_form(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  return absolute.lexically_normal().string();
}

}  // namespace

extern "C" ZUB_EXPORT char* ZUB_FULLPATH(const char* path, char* out, const int32_t* len, int64_t) {
  try {
    if (out == nullptr || len == nullptr || *len <= 0) return nullptr;
    const std::string full = absolute_form(path);
    // Computed before anything is written: out may hold the path itself.
    if (full.empty() || full.size() + 1 > static_cast<std::size_t>(*len)) return nullptr;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return out;
  } catch (...) {
    return nullptr;
  }
}
