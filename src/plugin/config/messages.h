// Message boxes of the configuration subsystem: the framed box with its
// "Reading" line, every line at one column, written to two units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/records.h"

namespace zub::config {

inline constexpr int kColumnNarrow = 6;  // boxes whose lines start at column 6
inline constexpr int kColumnWide = 16;   // boxes whose lines start at column 16

// A name as messages show it: without trailing blanks, at least one character.
std::string shown(std::string_view name);

class Box {
 public:
  // verb is "Reading", "Opening" or "Closing".
  Box(std::string_view header, std::string_view cfgname, int column,
      std::string_view verb = "Reading");
  Box& line(std::string_view text);
  Box& empty();
  // Closes the box and writes it, first to first_unit, then to err_unit.
  void write(int64_t first_unit, int64_t err_unit);
  // The same for a box without message lines (the open and close failures):
  // one empty line between the lead line and the bottom frame.
  void write_without_body(int64_t first_unit, int64_t err_unit);

 private:
  text::MessageBox m_box;
  int m_column;
};

}  // namespace zub::config
