// Plots of the studies, drawn by gnuplot through a pipe: one panel per
// quantity, stacked, sharing the x axis; SVG or PNG by the file's extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace furnace_cli {

struct PlotSeries {
  std::string title;         // the key's entry; empty for none
  std::vector<double> x, y;  // non-finite values leave a gap
  bool dashed = false;       // a limit line rather than data
};

struct PlotPanel {
  std::string ylabel;  // with its unit: "MAX_TMT (C)"
  std::vector<PlotSeries> series;
};

struct Plot {
  std::string title;   // names the case
  std::string xlabel;  // with its unit
  std::vector<PlotPanel> panels;
};

// The gnuplot program: $FURNACE_GNUPLOT when set, else gnuplot on the PATH;
// nullopt when there is none.
std::optional<std::filesystem::path> find_gnuplot();

// What to install when gnuplot is missing.
inline constexpr const char* kGnuplotMissing =
    "gnuplot is not installed, so no plot was drawn (install it with: apt-get install "
    "gnuplot-nox)";

// The plot file's format from its extension: "svg", "png" or empty for another.
std::string plot_format(const std::filesystem::path& file);

// Draw the plot into the file. An empty text on success, else what went wrong.
// A PNG file carries the title and axis labels in a text chunk ("Description").
std::string write_plot(const Plot& plot, const std::filesystem::path& file);

// Draw the plot as a command does: on failure the reason on standard error and
// false; on success "plot written to FILE" on standard output unless it
// carries data (say_written false).
bool draw_plot(const Plot& plot, const std::filesystem::path& file, bool say_written);

}  // namespace furnace_cli
