// Logical units of the host: the table of open units and line input/output on
// them. Every service that reads or writes a unit goes through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace furnace_host::io {

// Read the next line of an input unit into *line (without the line end; a
// carriage return before it is dropped). Returns false at the end of the file
// or when the unit is not open for reading.
bool read_line(int64_t unit, std::string* line);
// Give the last line read back, so that the next read_line returns it again
// (one line of look-ahead for continuation lines).
void unread_line(int64_t unit, std::string line);
// Number of lines read from the unit so far (an unread line no longer counts).
int64_t line_number(int64_t unit);

// Path of the file a unit is connected to ("" when none).
std::string unit_path(int64_t unit);

// Write one line to an output unit; a unit nobody opened is connected to
// "fort.N" in the output directory.
void write_line(int64_t unit, std::string_view text);

// Unit numbers of standard output and of the listings.
inline constexpr int64_t kStdoutUnit = 6;
inline constexpr int64_t kErrUnit = 7;
inline constexpr int64_t kRptUnit = 8;

}  // namespace furnace_host::io
