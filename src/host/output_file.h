// Files the host creates for a run: the listings, the history, the files the
// block opens for writing. Each is created or replaced as a regular file; a
// symbolic link in its place is followed only when it leads into the file's own
// directory, and a device or pipe in its place is refused.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace furnace_host::io {

// Create (or replace) the file at path; nullptr with the reason in *error
// when it may not or cannot be created.
std::unique_ptr<std::ostream> create_output_file(const std::filesystem::path& path,
                                                 std::string* error);

// The base name under which a file the run creates lies in the output
// directory: the last part of name (backslashes and slashes both separate
// parts), control characters and ":" turned into "_". Empty when nothing of
// it is left to name a file (a name of only separators, "." or "..").
std::string safe_base_name(std::string_view name);

}  // namespace furnace_host::io
