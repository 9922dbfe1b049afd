// Plots through gnuplot: the data go inline in the script (named data
// blocks), so that nothing but the picture is written.
#include "plot.h"

#include <fmt/core.h>
#ifdef _WIN32
#include <process.h>
#include <stdio.h>
// The code below uses the POSIX names, which the Windows runtime offers with a leading underscore;
// the macros let one body compile on both platforms.
#define popen _popen
#define pclose _pclose
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace furnace_cli {
namespace {

namespace fs = std::filesystem;

// A text as a gnuplot string in double quotes.
std::string quoted(const std::string& s) {
  // The surrounding quotes are part of the result, so callers splice it straight into the script.
  // For example a"b comes out as "a\"b".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // A raw line break would end the gnuplot command in the middle of the string, so it goes in as
    // backslash and n, which gnuplot turns back into a line break inside double quotes.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// A file name as a gnuplot string in single quotes (no escapes inside).
std::string file_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// One argument for a POSIX shell. Nothing can be escaped inside single quotes, so an apostrophe
// closes the string, adds an escaped one and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The CRC that PNG chunks use, bit by bit with the reflected polynomial. The result is the running
// register without the final inversion, so the caller must still XOR it with 0xffffffff.
uint32_t crc32(const unsigned char* data, std::size_t n, uint32_t crc = 0xffffffffu) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // The unsigned 0 - 1 has all bits set, so the polynomial is applied exactly when the bit
    // shifted out is 1, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// Appends the value high byte first, the order PNG requires whatever the machine's own: 258
// becomes the bytes 0, 0, 1, 2.
void put32(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xffu);
}

// Add a tEXt chunk after the PNG file's header chunk; false when the file is
// not a PNG file.
bool add_png_text(const fs::path& file, const std::string& keyword, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // 33 bytes are the 8 of the signature plus the header chunk: 4 length, 4 type, 13 data and 4
  // CRC. The type therefore stands at offset 12, and offset 33 is the first place where another
  // chunk may go.
  if (png.size() < 33 || png.compare(0, 8, std::string(kSignature, 8)) != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return false;
  }
  std::string latin1;  // PNG text is Latin-1: keep plain ASCII
  // Works by bytes, so a UTF-8 character of two bytes turns into two question marks.
  for (char c : text) latin1 += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  std::string body = "tEXt" + keyword + std::string(1, '\0') + latin1;
  std::string chunk;
  // The length field counts the data only, without the 4 bytes of the type: with the keyword
  // Description and 20 characters of text it is 11 + 1 + 20 = 32. The CRC below does cover the
  // type.
  put32(chunk, static_cast<uint32_t>(body.size() - 4));
  chunk += body;
  put32(chunk,
        crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()) ^ 0xffffffffu);
  png.insert(33, chunk);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << png;
  return static_cast<bool>(out);
}

// Gnuplot takes NaN as an undefined point and breaks the line there, which makes the gap that
// PlotSeries promises.
std::string number(double v) { return std::isfinite(v) ? fmt::format("{:.10g}", v) : "NaN"; }

}  // namespace

std::optional<fs::path> find_gnuplot() {
#ifdef _WIN32
  // The Windows build draws no plots: its CSV files are written as elsewhere.
  return std::nullopt;
#else
  // A program named in the variable is final: when it isn't an executable file the answer is none,
  // and PATH isn't searched. An empty variable counts as unset.
  if (const char* env = std::getenv("FURNACE_GNUPLOT"); env != nullptr && *env != '\0') {
    std::error_code ec;
    if (fs::is_regular_file(env, ec) && ::access(env, X_OK) == 0) return fs::path(env);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const fs::path p = fs::path(dir) / "gnuplot";
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
#endif
}

std::string plot_format(const fs::path& file) {
  std::string ext = file.extension().string();
  // The cast matters because std::tolower is undefined for negative values, which a plain char
  // above 127 can have. FILE.SVG is thus accepted like FILE.svg.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".svg") return "svg";
  if (ext == ".png") return "png";
  return {};
}

bool draw_plot(const Plot& plot, const fs::path& file, bool say_written) {
  if (const std::string why = write_plot(plot, file); !why.empty()) {
    fmt::print(stderr, "furnace: {}\n", why);
    return false;
  }
  if (say_written) fmt::print("plot written to {}\n", file.string());
  return true;
}

// Builds the whole script in memory, pipes it to gnuplot and then checks exit status and file. The
// cheap refusals come first, so an unknown extension is reported even where gnuplot is missing.
std::string write_plot(const Plot& plot, const fs::path& file) {
  const std::string format = plot_format(file);
  if (format.empty()) return fmt::format("{}: a plot is written as .svg or .png", file.string());
  if (plot.panels.empty()) return "nothing to plot";
  const auto gnuplot = find_gnuplot();
  if (!gnuplot) return kGnuplotMissing;

  const int panels = static_cast<int>(plot.panels.size());
  // Height grows with the number of panels so that each keeps its size: three panels give 60 + 660
  // = 720.
  const int width = 800, height = 60 + 220 * panels;
  std::string s;
  if (format == "svg") {
    // With noenhanced an underscore in a name such as MAX_TMT is printed as it is instead of
    // starting a subscript.
    s += fmt::format("set terminal svg size {},{} noenhanced font 'Sans,12' background '#ffffff'\n",
                     width, height);
  } else {
    s += fmt::format(
        "set terminal pngcairo size {},{} noenhanced font 'Sans,10' background '#ffffff'\n", width,
        height);
  }
  s += "set output " + file_quoted(file.string()) + "\n";
  // The data, one block per series.
  for (int p = 0; p < panels; ++p) {
    const auto& series = plot.panels[static_cast<std::size_t>(p)].series;
    for (std::size_t k = 0; k < series.size(); ++k) {
      // The block name holds panel and series index, $D1_0 for the first series of the second
      // panel; the plot commands further down must build the same name.
      s += fmt::format("$D{}_{} << EOD\n", p, k);
      for (std::size_t i = 0; i < series[k].x.size() && i < series[k].y.size(); ++i) {
        s += number(series[k].x[i]) + " " + number(series[k].y[i]) + "\n";
      }
      s += "EOD\n";
    }
  }
  bool keyed = false;  // a key only when a series has a title
  for (const auto& panel : plot.panels) {
    for (const auto& se : panel.series) keyed = keyed || !se.title.empty();
  }
  // Fixed margins give the stacked panels the same plot width, so their x axes line up; the right
  // one is wider when a key has to fit beside the panels.
  s += "set grid\nset lmargin 12\n";
  s += keyed ? "set key outside right top\nset rmargin 24\n" : "unset key\nset rmargin 4\n";
  s += "set multiplot layout " + std::to_string(panels) + ",1 title " + quoted(plot.title) + "\n";
  for (int p = 0; p < panels; ++p) {
    const auto& panel = plot.panels[static_cast<std::size_t>(p)];
    s += "set xlabel " + quoted(plot.xlabel) + "\n";
    s += "set ylabel " + quoted(panel.ylabel) + "\n";
    s += "plot ";
    for (std::size_t k = 0; k < panel.series.size(); ++k) {
      const auto& se = panel.series[k];
      s += fmt::format("{}$D{}_{} using 1:2 with {} lw 2 {}", k ? ", " : "", p, k,
                       se.dashed ? "lines dt 2 lc rgb '#c00000'" : "linespoints pt 7 ps 0.6",
                       se.title.empty() ? std::string("notitle") : "title " + quoted(se.title));
    }
    s += "\n";
  }
  // Resetting the output makes gnuplot finish and close the picture file.
  s += "unset multiplot\nset output\n";

  // The pipe only carries the script to gnuplot, so its error messages are collected in a
  // temporary file; the process id keeps runs going on at the same time apart.
  const fs::path errors =
      fs::temp_directory_path() / fmt::format("furnace_gnuplot_{}.err", ::getpid());
  const std::string cmd = shell_quoted(gnuplot->string()) + " 2>" + shell_quoted(errors.string());
  FILE* pipe = ::popen(cmd.c_str(), "w");
  if (pipe == nullptr) return "cannot start gnuplot";
  const bool sent = std::fwrite(s.data(), 1, s.size(), pipe) == s.size();
  // Closing the pipe waits for gnuplot to end, so the error file must not be read before this.
  const int status = ::pclose(pipe);
  std::ifstream err_in(errors);
  std::string err((std::istreambuf_iterator<char>(err_in)), std::istreambuf_iterator<char>());
  err_in.close();
  std::error_code ec;
  fs::remove(errors, ec);
  if (!sent || status != 0) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    return fmt::format("gnuplot could not draw {}{}{}", file.string(), err.empty() ? "" : ": ",
                       err);
  }
  // A zero exit status alone doesn't prove that a picture was drawn, so the file itself must exist
  // and hold something.
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0) {
    return fmt::format("gnuplot wrote no {}", file.string());
  }
  if (format == "png") {
    std::string text = plot.title + "; x: " + plot.xlabel + "; y:";
    for (const auto& panel : plot.panels) text += " " + panel.ylabel + ";";
    if (!add_png_text(file, "Description", text)) {
      return fmt::format("gnuplot wrote {}, but not as a PNG image", file.string());
    }
  }
  return {};
}

}  // namespace furnace_cli
