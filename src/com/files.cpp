// The process's current directory.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "com_compat.h"

// getcwd reports a buffer that is too small as ERANGE, so the buffer doubles from 256 up to 2 MiB;
// another error, or a path longer than that, gives 0.
extern "C" DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE || dir.size() > (1u << 20)) return 0;
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  if (dir.size() + 1 > UINT32_MAX) return 0;
  const auto needed = static_cast<DWORD>(dir.size() + 1);
  if (buffer == nullptr || size < needed) return needed;
  std::memcpy(buffer, dir.c_str(), needed);
  return needed - 1;
}
