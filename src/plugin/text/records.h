// Record output: integer fields, free-format records, the exponent form of the
// listings and the framed message box. Every message of the block is written
// through these, one logical unit at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zub::text {

// An integer right-aligned in width columns (In); asterisks when it does not fit.
std::string int_field(int64_t value, int width);
// A real in the exponent form Ew.d ("0.1234567E+03" in 14 columns for E14.7);
// asterisks when it does not fit.
std::string exp_field(double value, int width, int digits);
// A real in its natural width (shortest text that reads back to the same value).
std::string natural(double value);

// One item of a free-format record.
using Item = std::variant<std::string_view, int64_t, double>;
// The items separated by single blanks, each in its natural width.
std::string free_format(std::initializer_list<Item> items);

// Write one line, or several lines as one record, to a logical unit.
void write_line(int64_t unit, std::string_view line);
void write_lines(int64_t unit, const std::vector<std::string>& lines);

// Frames of the message boxes.
inline constexpr std::string_view kErrorHeader =
    "+---------------------- ERROR ---------------------+";
inline constexpr std::string_view kWarningHeader =
    "+--------------------- WARNING --------------------+";
inline constexpr std::string_view kBottomFrame =
    "+--------------------------------------------------+";
// Header of the inlet-but-no-feed warning (20 and 21 dashes).
inline constexpr std::string_view kWarningHeaderFeed =
    "+-------------------- WARNING ---------------------+";
// Header of the kinetic-model warning (22 and 21 dashes, 54 characters).
inline constexpr std::string_view kWarningHeaderMixed =
    "+---------------------- Warning ---------------------+";

// A framed box of lines, each starting at a given column (1-based; the columns
// before it blank). Empty lines are written as empty records.
class MessageBox {
 public:
  MessageBox& line(std::string_view text, int column = 6);
  MessageBox& empty();
  const std::vector<std::string>& lines() const { return m_lines; }
  void write(int64_t unit) const;
  // Written twice: first to first_unit, then to second_unit.
  void write_twice(int64_t first_unit, int64_t second_unit) const;

 private:
  std::vector<std::string> m_lines;
};

// The usual box of the configuration subsystem: empty line, header, empty line,
// the lead line ("  Reading \"NAME\" configuration file."), an empty line, then
// the body lines the caller adds, closed by close().
MessageBox framed(std::string_view header, std::string_view lead);
// The same box with every line starting at the given column.
MessageBox framed(std::string_view header, std::string_view lead, int column);
// Ends a box started with framed(): empty line and bottom frame.
MessageBox& close(MessageBox& box);
MessageBox& close(MessageBox& box, int column);

}  // namespace zub::text
