// Loading shared libraries and finding their symbols: dlopen on Linux,
// LoadLibrary and GetProcAddress on Windows.
#pragma once

#include <filesystem>
#include <string>

namespace furnace_host::dynlib {

// Loads the library; nullptr with the system's reason in *error on failure.
// global: its symbols also serve later lookups in the whole process (Linux).
void* open(const std::filesystem::path& path, bool global, std::string* error);

// The library's exported symbol of that name; nullptr when absent.
void* find(void* library, const char* name);

// The symbol in any module of the process (the program and every library
// loaded so far); nullptr when none exports it.
void* find_in_process(const char* name);

}  // namespace furnace_host::dynlib
