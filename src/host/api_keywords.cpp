// Keyword files read line by line with the parser's rules, for callers that
// look at a CFG file beside the block (the command's checks of its entries).
#include <fstream>

#include "fields.h"
#include "furnace_host/host.h"
#include "text.h"

namespace furnace_host {

// Turns the lines of a file that hold an equals sign into entries of keyword, optional
// parenthesised text and value, in file order. Each line is cleaned and split by the text
// functions, whose positions p1, p2, vs and ve count from 1, while eq counts from 0. A file that
// is absent or cannot be opened gives nullopt and, if asked for, an error text.
std::optional<std::vector<KeywordEntry>> read_keyword_lines(const std::filesystem::path& file,
                                                            std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    if (error) *error = "no such file: " + file.string();
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + file.string();
    return std::nullopt;
  }
  std::vector<KeywordEntry> out;
  std::string raw;
  int64_t number = 0;
  while (std::getline(in, raw)) {
    // Skipped lines count too, so an entry carries its true line number.
    ++number;
    const text::CleanLine c = text::clean_line(raw, text::kLineWidth);
    if (c.empty || !c.has_equals) continue;
    const text::KeywordLine k = text::split_keyword_line(c.text, 0, 0);
    const std::string& t = k.line;
    const auto eq = t.find('=');
    KeywordEntry e;
    e.line = number;
    std::string key = t.substr(0, eq);
    std::size_t vs = static_cast<std::size_t>(k.vs), ve = static_cast<std::size_t>(k.ve);
    if (k.p1 > 0 && k.p2 > k.p1) {
      e.has_paren = true;
      e.paren = t.substr(static_cast<std::size_t>(k.p1), static_cast<std::size_t>(k.p2 - k.p1 - 1));
      // In "FEED(A)=1" p1 is 5, p2 is 7 and eq is 7: the parenthesis belongs to the keyword and is
      // cut out, leaving "FEED". In "T=5(C)" p1 is 4 and eq is 1, so the value ends at position 3.
      if (static_cast<std::size_t>(k.p1) <= eq) {
        key.erase(static_cast<std::size_t>(k.p1 - 1), static_cast<std::size_t>(k.p2 - k.p1 + 1));
      } else {
        ve = static_cast<std::size_t>(k.p1 - 1);
      }
    }
    // Keyword words, folded and joined by single blanks.
    std::string words;
    for (std::size_t pos = 0; pos < key.size();) {
      const auto b = key.find_first_not_of(' ', pos);
      if (b == std::string::npos) break;
      auto end = key.find(' ', b);
      if (end == std::string::npos) end = key.size();
      if (!words.empty()) words += ' ';
      words += key.substr(b, end - b);
      pos = end;
    }
    e.keyword = fields::upper(words);
    if (ve >= vs && vs >= 1) {
      e.value = std::string(fields::trim(std::string_view(t).substr(vs - 1, ve - vs + 1)));
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace furnace_host
