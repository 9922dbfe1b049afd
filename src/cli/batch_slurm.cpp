// furnace batch --slurm: the case file as a Slurm array job, a task per chunk
// writing its part file, and a merge job that runs after the last task and
// writes the results file. The scripts lie in the directory beside the
// results file, to be read and submitted by hand as well.
#include <fmt/core.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "batch.h"

namespace furnace_cli::batch {
namespace fs = std::filesystem;
namespace {

// Quotes word by word, so a path with blanks remains one argument when the script's shell splits
// the line again.
std::string command_text(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + shell_word(w);
  return s;
}

bool write_script(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the test, because a write error may show up only when the buffer is written out.
  out.close();
  if (!out) {
    fmt::print(stderr, "furnace: cannot write {}\n", file.string());
    return false;
  }
  std::error_code ec;
  // A failure to set the execute bits is ignored: run_slurm starts submit.sh through bash, which
  // needs only to read it.
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add, ec);
  return true;
}

// Looks through the PATH entries for a file this process may execute. Empty entries are skipped,
// and an unset PATH counts as not found.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string p = path;
  std::size_t at = 0;
  // The bound includes p.size() because a PATH ending in a colon puts the start there; substr then
  // gives an empty entry and the loop ends.
  while (at <= p.size()) {
    const auto colon = p.find(':', at);
    const std::string dir = p.substr(at, colon == std::string::npos ? colon : colon - at);
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return false;
}

}  // namespace

// Writes array.sh, merge.sh and submit.sh, then either prints how to submit them or runs
// submit.sh. The scripts are complete before sbatch is looked for, so on a machine without Slurm
// they remain usable from elsewhere.
int run_slurm(const GlobalOptions& g, const Options& o, const CaseFile& cases) {
  const fs::path dir = work_directory(o.out);
  std::error_code ec;
  // The logs directory must exist before submission, as Slurm opens a job's output file there and
  // does not create missing directories.
  fs::create_directories(dir / "logs", ec);
  fs::create_directories(dir / "parts", ec);
  if (!fs::is_directory(dir / "logs", ec)) {
    fmt::print(stderr, "furnace: cannot create {}\n", (dir / "logs").string());
    return kExitFailed;
  }
  const int chunks = chunk_count(cases.text.size(), o.chunk);
  const auto base = child_command(g, o);
  std::string opts;
  // These lines go into both job scripts ahead of "set -eu", because sbatch stops reading #SBATCH
  // lines at the first command.
  for (const auto& s : o.slurm_opts) opts += "#SBATCH " + s + "\n";
  const std::string where = shell_word(dir.string());

  // The task id is the chunk number, hence an array from 1 to the number of chunks. It stays a
  // shell variable for the job to expand, and with "set -u" the script stops if it is started
  // outside an array job. The log path is relative to the directory of submission, which is why
  // submit.sh changes there first.
  const std::string array = fmt::format(
      "#!/bin/bash\n"
      "# furnace batch: {} cases of {} in {} chunks of {}, a task per chunk, each solving\n"
      "# its chunk into parts/part-K.csv. Submitted by submit.sh with the merge job;\n"
      "# by hand: cd {} && sbatch array.sh\n"
      "#SBATCH --job-name=furnace-batch\n"
      "#SBATCH --array=1-{}\n"
      "#SBATCH --ntasks=1\n"
      "#SBATCH --cpus-per-task=1\n"
      "#SBATCH --output=logs/part-%a.log\n"
      "{}"
      "set -eu\n"
      "exec {} --chunk-part \"$SLURM_ARRAY_TASK_ID\"\n",
      cases.text.size(), o.cases, chunks, o.chunk, where, chunks, opts, command_text(base));
  // The merge job runs the same command with --merge in place of a chunk number, so both jobs work
  // from the same cases and options.
  auto merge_words = base;
  merge_words.emplace_back("--merge");
  const std::string merge = fmt::format(
      "#!/bin/bash\n"
      "# furnace batch: the part files of array.sh gathered into the results file {}\n"
      "# (in case order), after the last task of the array job has ended.\n"
      "#SBATCH --job-name=furnace-merge\n"
      "#SBATCH --ntasks=1\n"
      "#SBATCH --output=logs/merge.log\n"
      "{}"
      "set -eu\n"
      "exec {}\n",
      o.out, opts, command_text(merge_words));
  // Doubled braces are fmt's escape for single ones. With --parsable sbatch prints the id,
  // followed by a semicolon and the cluster name where there is one; the expansion cuts
  // "123;alpha" to 123. The afterany dependency lets the merge start once the tasks have ended,
  // even if some failed, so finished parts are still gathered.
  const std::string submit = fmt::format(
      "#!/bin/bash\n"
      "# Submits the array job and the merge job that waits for it; prints the job ids.\n"
      "set -eu\n"
      "cd {}\n"
      "array=$(sbatch --parsable array.sh)\n"
      "array=${{array%%;*}}\n"
      "merge=$(sbatch --parsable --dependency=afterany:\"$array\" merge.sh)\n"
      "echo \"array job $array ({} tasks), merge job ${{merge%%;*}}\"\n",
      where, chunks);
  if (!write_script(dir / "array.sh", array) || !write_script(dir / "merge.sh", merge) ||
      !write_script(dir / "submit.sh", submit)) {
    return kExitFailed;
  }
  fmt::print("job scripts in {}: array.sh ({} tasks of up to {} cases), merge.sh, submit.sh\n",
             dir.string(), chunks, o.chunk);
  // The highest index allowed is one below MaxArraySize, so by default 1000 chunks fit and 1001 do
  // not. This is a note and not an error, since a site can set another limit.
  if (chunks > 1000) {
    fmt::print(stderr,
               "furnace: note: {} array tasks, more than the 1001 Slurm allows by default "
               "(MaxArraySize): a larger --chunk makes fewer\n",
               chunks);
  }
  if (o.no_submit) {
    fmt::print("submit them with: bash {}\n", shell_word((dir / "submit.sh").string()));
    return kExitOk;
  }
  if (!on_path("sbatch")) {
    fmt::print(stderr,
               "furnace: sbatch is not on the PATH; submit the jobs where Slurm runs: bash {}\n",
               shell_word((dir / "submit.sh").string()));
    return kExitFailed;
  }
  // Puts the lines printed so far ahead of what the child writes directly to the terminal.
  std::fflush(stdout);
  const std::string command = "bash " + shell_word((dir / "submit.sh").string());
  // The pipe carries the script's standard output; its standard error is inherited, so sbatch's
  // own messages appear at once.
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    fmt::print(stderr, "furnace: cannot run {}\n", command);
    return kExitFailed;
  }
  std::string said;
  char buf[4096];
  // Reads to the end of the output before pclose, so that the script can finish writing and pclose
  // can collect its exit status.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  const int st = ::pclose(p);
  fmt::print("{}", said);
  if (st != 0) {
    fmt::print(stderr, "furnace: sbatch did not take the jobs (its message above)\n");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace furnace_cli::batch
