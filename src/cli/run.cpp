// One run of the command on one CFG file: the host's set-up, the block's
// creation, and the messages the block and the furnace program wrote.
#if defined(_WIN32)
#include <windows.h>
#endif
#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "cli.h"
#include "furnace_host/components.h"
#include "furnace_program.h"
#include "version.h"

namespace fs = std::filesystem;

namespace furnace_cli {
namespace {

#if defined(_WIN32)
// GetModuleFileNameW cuts a path that does not fit and returns the full buffer size, so only n <
// size proves that the whole name arrived. The buffer doubles until then: 260 characters, 520,
// 1040. A return of 0 is a failure, answered with the current directory.
fs::path executable_dir() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return fs::current_path();
    if (n < name.size()) return fs::path(name.substr(0, n)).parent_path();
    name.resize(name.size() * 2);
  }
}
#else
// On Linux this link names the running executable, however the command was called. The error_code
// form keeps a failed read from throwing, and the current directory then stands in.
fs::path executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}
#endif

// Strips spaces and tabs at both ends and a carriage return at the end, so "  text \r" gives
// "text". Text of blanks alone gives an empty string, which messages() skips.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// A message box header ("+---- ERROR ----+", "+--- WARNING ---+") and its closing frame.
const std::regex kBoxHeader(R"(^\s*\+-+ (ERROR|WARNING|Warning) -+\+\s*$)");
// Only dashes may stand between the two plus signs, so "+------+" closes a box while a header,
// with its spaces and word, does not.
const std::regex kBoxFrame(R"(^\s*\+-+\+\s*$)");
// Lines of their own that report a failure or a warning.
const std::regex kErrorLine(R"(\b(failure|error|FAILURE|ERROR|Error|Failure)\b)");
// Whole words only, as in the pattern above: "2 warnings" does not match this one and "0 errors"
// does not match that one.
const std::regex kWarningLine(R"(\b(warning|WARNING|Warning)\b)");

// Warnings of the block that mean the CFG file does not say what its writer
// meant: an entry that sets nothing, a value in a unit that is not one, a
// SPEC entry that is refused.
bool is_refusal(const std::vector<std::string>& lines) {
  // One line that begins this way is enough, wherever it stands in the message. Only the beginning
  // is compared, so the lines have to come trimmed, as messages() passes them.
  for (const auto& l : lines) {
    if (l.starts_with("Unknown variable") || l.starts_with("Invalid Units") ||
        l.starts_with("Cannot specify variable")) {
      return true;
    }
  }
  return false;
}

// The text of a message with every number masked, so that messages that differ
// only in their figures (where along a coil a flow chokes) are shown once.
std::vector<std::string> masked(const std::vector<std::string>& lines) {
  // Compiled once, as masked() runs many times in the merge. "chokes at 12.5 m" and "chokes at
  // -3E+01 m" both become "chokes at # m"; digits within a name are masked as well, so TUBE1 and
  // TUBE2 look alike.
  static const std::regex number(R"([-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?)");
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(std::regex_replace(l, number, "#"));
  return out;
}

}  // namespace

// The libraries lie where the build and the installation put them relative
// to the command (../lib), or beside it.
fs::path default_library(const char* file) {
  const fs::path dir = executable_dir();
  // The first candidate that exists wins, so the library directory goes before a copy beside the
  // command.
  for (const fs::path& candidate : {dir / FURNACE_BIN_TO_LIB / file, dir / file}) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec);
  }
  // With neither present the preferred path is still returned, so that a message of the caller can
  // name a definite place.
  return dir / FURNACE_BIN_TO_LIB / file;
}

// Lines are gathered raw, by source, and interpreted only in messages(), because a boxed message
// spans several lines and lines of different sources may arrive interleaved.
void MessageLog::add(int64_t unit, const fs::path& file, std::string_view line) {
  // The furnace report is data, not messages.
  if (unit == furnace_host::get_int("RPT")) return;
  std::string source = file.string();
  // Without a file name the unit number has to name the source; these names appear as they are in
  // the reported messages.
  if (file.empty()) {
    source = unit == 6                              ? "standard output"
             : unit == furnace_host::get_int("ERR") ? "the error listing (standard error)"
                                                    : "standard error";
  }
  // A source enters m_order when its first line arrives and at no other time. Each name there thus
  // has an entry in m_lines, on which the at() in messages() relies, and the report follows the
  // order of first writing.
  auto [it, inserted] = m_lines.try_emplace(source);
  if (inserted) m_order.push_back(source);
  it->second.emplace_back(line);
}

// A message of the command itself has no source, so report_messages() prints its head without an
// "in ..." part.
void MessageLog::add_own(bool error, std::vector<std::string> lines) {
  Message m;
  m.error = error;
  m.lines = std::move(lines);
  m.count = 1;
  m_own.push_back(std::move(m));
}

// Host messages arrive whole and are counted here: an identical repeat raises the count of the
// first. Comparing the sources too keeps them apart from the texts of add_own(), which have none.
void MessageLog::add_host(bool error, std::string_view message) {
  Message m;
  m.error = error;
  m.lines = {std::string(message)};
  m.sources = {"the host"};
  for (auto& o : m_own) {
    if (o.error == m.error && o.lines == m.lines && o.sources == m.sources) {
      ++o.count;
      return;
    }
  }
  m.count = 1;
  m_own.push_back(std::move(m));
}

// Works on a copy of m_own and parses the gathered lines anew at each call, so it can be asked
// midway by has_errors() and again for the final report without counting anything twice.
std::vector<Message> MessageLog::messages() const {
  std::vector<Message> out = m_own;
  // Folds one message into the result in three attempts: the same text, then the same text but for
  // its numbers, then a new entry. An error and a warning are never merged.
  auto merge = [&](Message m, const std::string& source,
                   std::map<std::pair<bool, std::vector<std::string>>, int>& seen_here) {
    // Counts within one source, while the result keeps the largest count of the sources. A message
    // written three times to the listing and three times to standard error is thus shown as 3
    // times in two places, not as 6.
    const int n = ++seen_here[{m.error, m.lines}];
    for (auto& o : out) {
      if (o.error == m.error && o.lines == m.lines) {
        if (std::find(o.sources.begin(), o.sources.end(), source) == o.sources.end()) {
          o.sources.push_back(source);
        }
        o.count = std::max(o.count, n);
        return;
      }
    }
    // The first variant keeps its figures and stands for the others: "chokes at 12 m" followed by
    // "chokes at 15 m" shows the first, with similar = 1.
    const auto key = masked(m.lines);
    for (auto& o : out) {
      if (o.error == m.error && masked(o.lines) == key) {
        ++o.similar;
        if (std::find(o.sources.begin(), o.sources.end(), source) == o.sources.end()) {
          o.sources.push_back(source);
        }
        return;
      }
    }
    m.sources = {source};
    m.count = 1;
    out.push_back(std::move(m));
  };
  for (const auto& source : m_order) {
    const auto& lines = m_lines.at(source);
    std::map<std::pair<bool, std::vector<std::string>>, int> seen_here;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::smatch h;
      if (std::regex_match(lines[i], h, kBoxHeader)) {
        Message m;
        m.error = h[1] == "ERROR";
        std::size_t j = i + 1;
        // The body runs to the closing frame, or to the last line of the source if no frame
        // follows. Blank lines within it are dropped.
        for (; j < lines.size() && !std::regex_match(lines[j], kBoxFrame); ++j) {
          const std::string t = trimmed(lines[j]);
          if (!t.empty()) m.lines.push_back(t);
        }
        // A refused CFG entry is raised to an error, so that outcome() fails the run unless
        // --keep-going is given.
        if (!m.error && is_refusal(m.lines)) m.error = true;
        merge(std::move(m), source, seen_here);
        // j is at the closing frame, and the loop's own increment steps past it; the body lines
        // are therefore not examined again as single lines.
        i = j;
        continue;
      }
      const std::string t = trimmed(lines[i]);
      if (t.empty()) continue;
      // A line with words of both kinds counts as an error. One with neither is ordinary output
      // and is dropped.
      const bool error = std::regex_search(t, kErrorLine);
      if (error || std::regex_search(t, kWarningLine)) {
        Message m;
        m.error = error;
        m.lines = {t};
        merge(std::move(m), source, seen_here);
      }
    }
  }
  return out;
}

// Both observers hold a pointer to this Run, so they are taken off before its log goes away.
Run::~Run() {
  furnace_host::set_line_observer(nullptr);
  furnace_host::set_diagnostic_observer(nullptr);
}

// Returns 0 to go on, otherwise the exit code. It has to run before create(), so that the block's
// first messages already find the observers and output places in force.
int Run::set_up(bool machine_output) {
  const GlobalOptions& o = m_options;
  for (const auto& s : o.settings) {
    std::string error;
    if (!furnace_host::set_setting(s, &error)) {
      fmt::print(stderr, "furnace: --set {}: {}\n", s, error);
      return kExitUsage;
    }
  }
  // Paths are made absolute now because create() changes the current directory later. An empty
  // name and "-" are not paths and pass unchanged.
  auto absolute = [](const std::string& p) {
    return p.empty() || p == "-" ? p : fs::absolute(p).string();
  };
  furnace_host::set_output_dir(absolute(o.output_dir));
  if (!o.err_target.empty()) furnace_host::set_listing_target("ERR", absolute(o.err_target));
  if (!o.rpt_target.empty()) furnace_host::set_listing_target("RPT", absolute(o.rpt_target));
  // The block's standard unit: its lines are gathered and shown once at the
  // end; with --verbose also as they come, on standard error when standard
  // output carries data.
  using furnace_host::StandardTarget;
  furnace_host::set_standard_target(!o.verbose       ? StandardTarget::observer_only
                                    : machine_output ? StandardTarget::standard_error
                                                     : StandardTarget::standard_output);
  furnace_host::set_line_observer([this](int64_t unit, const fs::path& file,
                                         std::string_view line) { m_log.add(unit, file, line); });
  furnace_host::set_diagnostic_observer([this](bool error, std::string_view message) {
    m_log.add_host(error, message);
    if (m_options.verbose) fmt::print(stderr, "furnace host: {}\n", message);
  });
  if (!o.components.empty()) furnace_host::set_component_database(fs::absolute(o.components));
  const fs::path program =
      o.program.empty() ? default_library(kProgramLibrary) : fs::absolute(o.program);
  std::error_code ec;
  // A library that does not exist is passed over without a message, and furnace_calls() then gives
  // 0 if no such routine is found. One that exists but does not load ends the run.
  if (fs::exists(program, ec)) {
    std::string error;
    if (!furnace_host::load_routine_library(program, &error)) {
      fmt::print(stderr, "furnace: cannot load the furnace program {}: {}\n", program.string(),
                 error);
      return kExitUsage;
    }
  }
  return 0;
}

// The location is the file's full path, the configuration (and block) name its stem.
int Run::create(const std::string& cfg) {
  m_cfg_arg = cfg;
  std::error_code ec;
  if (!fs::is_regular_file(cfg, ec)) {
    fmt::print(stderr, "furnace: no such file: {}\n", cfg);
    return kExitUsage;
  }
  // Resolved before the current directory changes below, so that a relative plugin path means what
  // it meant on the command line.
  const fs::path plugin =
      m_options.plugin.empty() ? default_library(kBlockLibrary) : fs::absolute(m_options.plugin);
  std::string error;
  m_plugin = furnace_host::Plugin::load(plugin, &error);
  if (!m_plugin) {
    fmt::print(stderr, "furnace: cannot load the block library {}: {}\n", plugin.string(), error);
    return kExitUsage;
  }
  // File names inside a CFG file are relative to the file's own directory: the
  // block is created with that directory as the current one.
  m_cfg = fs::absolute(cfg);
  fs::current_path(m_cfg.parent_path(), ec);
  m_block = furnace_host::Block::create(*m_plugin, m_cfg.string(), m_cfg.stem().string());
  furnace_host::flush_units();
  // The units were flushed just before, so the block's last lines are in the log and its own
  // reasons are shown ahead of this general message.
  if (!m_block) {
    report_messages();
    fmt::print(stderr,
               "furnace: {}: the block could not be created (error listing and history in {})\n",
               cfg, furnace_host::output_dir().string());
    return kExitFailed;
  }
  return 0;
}

// Prints once in a run. Later calls only return the remembered m_errors, so a message logged after
// the first call is neither shown nor counted.
bool Run::report_messages() {
  if (m_reported) return m_errors;
  m_reported = true;
  furnace_host::flush_units();
  for (const Message& m : m_log.messages()) {
    m_errors = m_errors || m.error;
    std::string where;
    for (const auto& s : m.sources) where += (where.empty() ? "" : ", ") + s;
    std::string head = fmt::format("furnace: {}", m.error ? "error" : "warning");
    // Applies when the host is the only source. If the same text also came from elsewhere, the
    // head lists both after "in".
    if (where == "the host") {
      head += " of the host";
    } else if (!where.empty()) {
      head += " in " + where;
    }
    // A full head reads, for example, "furnace: warning in standard error (3 times) (and 2 more
    // like it)".
    if (m.count > 1) head += fmt::format(" ({} times)", m.count);
    if (m.similar > 0) head += fmt::format(" (and {} more like it)", m.similar);
    if (m.lines.size() == 1) {
      fmt::print(stderr, "{}: {}\n", head, m.lines[0]);
    } else {
      fmt::print(stderr, "{}:\n", head);
      for (const auto& l : m.lines) fmt::print(stderr, "    {}\n", l);
    }
  }
  return m_errors;
}

// Looks without printing and leaves m_reported alone, so the messages still come out when the run
// ends through outcome().
bool Run::has_errors() const {
  furnace_host::flush_units();
  const auto all = m_log.messages();
  return std::any_of(all.begin(), all.end(), [](const Message& m) { return m.error; });
}

// Each way out that passes here shows the messages first. A code other than 0 stands as it is; 0
// becomes kExitFailed when errors were logged and --keep-going is off.
int Run::outcome(int code) {
  const bool errors = report_messages();
  if (code != 0) return code;
  if (errors && !m_options.keep_going) {
    fmt::print(stderr, "furnace: {}: errors reported (--keep-going to go on regardless)\n",
               m_cfg_arg);
    return kExitFailed;
  }
  return code;
}

// The total as the furnace program counts it, or 0 without the routine. A caller that wants the
// calls of one phase takes the difference of two readings, as run_solve() does.
int64_t Run::furnace_calls() const {
  auto* count = reinterpret_cast<fp_call_count_fn>(furnace_host::find_routine(FP_NAME_CALL_COUNT));
  if (count == nullptr) return 0;
  int64_t calls = 0;
  count(&calls);
  return calls;
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += c;
    }
  }
  return out + "\"";
}

// JSON has no infinity or NaN, so these become null. Finite values are written with the fewest
// digits that read back as the same double.
std::string json_number(double v) {
  return std::isfinite(v) ? fmt::format("{}", v) : std::string("null");
}

}  // namespace furnace_cli
