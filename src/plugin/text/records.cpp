/*
 * Formats numbers in the manner of Fortran output and sends text lines to host units. Numbers too
 * wide for a fixed field become asterisks, so columns never shift. Messages are collected in a box
 * first and written afterwards, which lets the same lines go to two units; framed() opens such a
 * box and close() adds its bottom line, so close() belongs after the last text line.
 */
#include "text/records.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "host_api.h"

namespace zub::text {

std::string int_field(int64_t value, int width) {
  std::string s = std::to_string(value);
  // The sign counts towards the width: at width 7, 1234567 fits but -1234567 gives seven
  // asterisks.
  if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

// Ew.d: sign, "0.", d digits, "E", sign and two exponent digits (three when the
// exponent needs them, then without the letter E, as Fortran writes it).
std::string exp_field(double value, int width, int digits) {
  auto stars = std::string(static_cast<std::size_t>(width), '*');
  if (!std::isfinite(value)) {
    std::string s = std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
    if (static_cast<int>(s.size()) > width) return stars;
    return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
  }
  char buf[64];
  int exponent = 0;
  std::string mantissa;
  if (value == 0.0) {
    mantissa = std::string(static_cast<std::size_t>(digits), '0');
  } else {
    // d.ddd...E+xx with digits significant digits, then shift to 0.ddd form.
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, std::fabs(value));
    std::string_view t(buf);
    const auto e = t.find('e');
    mantissa.assign(t.substr(0, 1));
    // Position 1 holds the decimal point, which is skipped. With a single digit snprintf prints no
    // point, hence the condition.
    if (digits > 1) mantissa.append(t.substr(2, e - 2));
    // Moving the point one place left raises the exponent by one: 1250 with three digits prints as
    // 1.25e+03 and becomes 0.125E+04.
    exponent = std::stoi(std::string(t.substr(e + 1))) + 1;
  }
  std::string s = (value < 0 ? "-" : "");
  s += "0." + mantissa;
  char ebuf[16];
  if (std::abs(exponent) <= 99) {
    std::snprintf(ebuf, sizeof ebuf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  } else {
    // Without the E, a three-digit exponent takes the same four characters as "E+04".
    std::snprintf(ebuf, sizeof ebuf, "%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  s += ebuf;
  if (static_cast<int>(s.size()) > width) {
    // Fortran drops the optional leading zero before giving up.
    const auto zero = s.find("0.");
    // At width 9, "-0.125E+04" has ten characters and is shortened to "-.125E+04"; at width 8 even
    // that is too long and asterisks result.
    if (zero != std::string::npos && static_cast<int>(s.size()) - 1 <= width)
      s.erase(zero, 1);
    else
      return stars;
  }
  return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}

std::string natural(double value) {
  char buf[32];
  // to_chars gives the shortest text that reads back as the same double. It writes no NUL, so the
  // end comes from r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string free_format(std::initializer_list<Item> items) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    if (const auto* s = std::get_if<std::string_view>(&item))
      out += *s;
    else if (const auto* i = std::get_if<int64_t>(&item))
      out += std::to_string(*i);
    else
      out += natural(std::get<double>(item));
  }
  return out;
}

void write_line(int64_t unit, std::string_view line) {
  // The length goes along with the pointer, so the view need not end in a NUL.
  TEQ_WRITELN(&unit, line.data(), static_cast<huv_len>(line.size()));
}

void write_lines(int64_t unit, const std::vector<std::string>& lines) {
  for (const auto& l : lines) write_line(unit, l);
}

MessageBox& MessageBox::line(std::string_view text, int column) {
  // Columns count from 1, so column 4 puts three blanks in front; 1 or less adds none.
  m_lines.push_back(std::string(static_cast<std::size_t>(column > 1 ? column - 1 : 0), ' ') +
                    std::string(text));
  return *this;
}

MessageBox& MessageBox::empty() {
  m_lines.emplace_back();
  return *this;
}

void MessageBox::write(int64_t unit) const { write_lines(unit, m_lines); }

void MessageBox::write_twice(int64_t first_unit, int64_t second_unit) const {
  write(first_unit);
  write(second_unit);
}

MessageBox framed(std::string_view header, std::string_view lead) {
  MessageBox box;
  box.empty().line(header).empty().line(lead).empty();
  return box;
}

MessageBox framed(std::string_view header, std::string_view lead, int column) {
  MessageBox box;
  box.empty().line(header, column).empty().line(lead, column).empty();
  return box;
}

// Returns the caller's own box, so a write can be chained directly.
MessageBox& close(MessageBox& box) { return box.empty().line(kBottomFrame); }

MessageBox& close(MessageBox& box, int column) { return box.empty().line(kBottomFrame, column); }

}  // namespace zub::text
