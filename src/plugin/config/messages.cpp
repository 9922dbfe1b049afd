/*
 * Builds a framed message around a lead line and keeps every text line at one column. The
 * constructor starts the frame, line and empty add to it, and either write call ends the frame and
 * sends it to both units, so a box is written once.
 */
#include "config/messages.h"

#include "text/fields.h"

namespace zub::config {

std::string shown(std::string_view name) {
  const auto t = text::rtrim(name);
  return t.empty() ? std::string(" ") : std::string(t);
}

Box::Box(std::string_view header, std::string_view cfgname, int column, std::string_view verb)
    : m_box(text::framed(
          header, "  " + std::string(verb) + " \"" + shown(cfgname) + "\" configuration file.",
          column)),
      m_column(column) {}

Box& Box::line(std::string_view text) {
  m_box.line(text, m_column);
  return *this;
}

Box& Box::empty() {
  m_box.empty();
  return *this;
}

void Box::write(int64_t first_unit, int64_t err_unit) {
  text::close(m_box, m_column);
  m_box.write_twice(first_unit, err_unit);
}

void Box::write_without_body(int64_t first_unit, int64_t err_unit) {
  m_box.line(text::kBottomFrame, m_column);
  m_box.write_twice(first_unit, err_unit);
}

}  // namespace zub::config
