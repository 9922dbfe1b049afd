// furnace batch: the cases of a case file solved by worker processes on every
// core the command may use, or as a Slurm array job (batch_slurm.cpp).
//
// The cases fall into chunks of --chunk consecutive cases. A worker (the
// command itself in a hidden mode) creates and initialises the block once and
// solves the chunks it is handed over a pipe, each chunk from the initialised
// point; a Slurm task solves one chunk into a part file the same way, so that
// a case's result depends on its chunk alone and both ways give the same
// results. The parent appends each row to the results file as it comes (a
// rerun with the same --out skips the cases already there) and rewrites the
// file in case order at the end.
#include "batch.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

// Solves a table of cases in one of several modes, chosen in run_batch: as the parent of local
// workers, as one of those workers, as a single-chunk task, or as the merge of the part files. In
// the local mode the parent sends each worker a line holding a chunk number and its case numbers,
// and reads back S once, R for each row and D at the end of a chunk, which earns the worker its
// next chunk. Rows are kept in maps keyed by case number, so a later rewrite comes out in case
// order whatever order the rows arrived in. The results lock has to be taken before the file is
// read, and the pipes have to reach end of file before the workers are waited for.
extern char** environ;

namespace furnace_cli::batch {
namespace fs = std::filesystem;
namespace {

// Writes all of the text to the descriptor; false when it cannot.
bool write_all(int fd, const std::string& text) {
  // A pipe may take only part of the text, so the loop goes on from the first byte not yet
  // written. A signal before anything was written is retried, and an empty text succeeds without a
  // call.
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// The affinity mask comes first because it reflects a restriction such as taskset or a job's CPU
// set, which the online count does not. The result is at least 1 either way.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// The case numbers of chunk k (1-based) not among `done`.
std::vector<std::size_t> chunk_cases(const CaseFile& cases, int size, int k,
                                     const std::map<std::size_t, std::string>& done) {
  std::vector<std::size_t> out;
  // With 25 cases in chunks of 10, chunk 3 starts at (3 - 1) * 10 + 1 = 21 and the loop stops at
  // 25 instead of 30. If case 23 is in `done`, the result is 21, 22, 24, 25.
  const std::size_t first = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(size) + 1;
  for (std::size_t n = first; n < first + static_cast<std::size_t>(size) && n <= cases.text.size();
       ++n) {
    if (done.count(n) == 0) out.push_back(n);
  }
  return out;
}

std::size_t count_failed(const std::map<std::size_t, std::string>& rows) {
  std::size_t n = 0;
  for (const auto& [k, row] : rows) n += row_failed(row) ? 1 : 0;
  return n;
}

// Holds the results file for this process: another run on the same file
// (which would solve the same cases and rewrite the file under it) is
// refused. The lock ends with the process.
bool lock_results(const std::string& out) {
  const fs::path dir = work_directory(out);
  // The error code is not looked at: if the directory could not be made, the open below fails and
  // reports it.
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path file = dir / "lock";
  // Close-on-exec keeps the descriptor out of the workers. An flock belongs to the open file
  // description, so a worker that inherited it could hold the lock after the parent had gone.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    fmt::print(stderr, "furnace: cannot create {}\n", file.string());
    return false;
  }
  // LOCK_NB makes a second run fail at once instead of waiting for the first. The lock is what
  // counts, not the file: one left behind by an ended run does not stop the next.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    fmt::print(stderr, "furnace: another furnace batch is writing {} (it holds {})\n", out,
               file.string());
    return false;
  }
  return true;  // kept open: the lock lasts as long as the process
}

// ------------------------------------------------------------ a worker

int run_worker(const GlobalOptions& g, const Options& o, const CaseFile& cases) {
  // A worker ends with the command that started it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent ignores SIGPIPE before it spawns, and an ignored signal stays ignored across exec,
  // so the default is restored here.
  std::signal(SIGPIPE, SIG_DFL);
  // Must agree with the descriptor that spawn_worker duplicates the results pipe to.
  constexpr int kResults = 3;  // the descriptor the rows go to
  Solver solver(g, o, cases,
                work_directory(o.out) / "listings" / fmt::format("worker-{}", o.worker));
  // A negative value means that the block is open and solving can go on; zero or more is an exit
  // status to end with. Zero still becomes a failure here, since a worker that stops now has
  // solved nothing.
  if (const int rc = solver.open(); rc >= 0) {
    solver.finish();
    return rc == 0 ? kExitFailed : rc;
  }
  if (!write_all(kResults, "S\n")) return kExitFailed;  // ready for chunks
  std::string line;
  // The loop ends when the parent closes its end of the task pipe, which is how a worker learns
  // that no chunks are left.
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    int chunk = 0;
    in >> chunk;
    // The line "3 21 22 24 25" means chunk 3 with those four cases. Numbers outside the case file
    // are dropped.
    std::vector<std::size_t> numbers;
    for (std::size_t n = 0; in >> n;) {
      if (n >= 1 && n <= cases.text.size()) numbers.push_back(n);
    }
    // Once a row cannot be written, `ok` stays false, so no further rows are sent and the chunk is
    // not reported as done.
    bool ok = true;
    solver.solve_chunk(numbers, [&](std::size_t, const std::string& row) {
      ok = ok && write_all(kResults, "R " + row + "\n");
    });
    // D must follow all rows of the chunk, because the parent replaces its set of outstanding
    // cases when it sees it.
    if (!ok || !write_all(kResults, fmt::format("D {}\n", chunk))) return kExitFailed;
  }
  return solver.finish();
}

// ------------------------------------------------------------ the local run

struct Worker {
  // Stays -1 when the process could not be started; such an entry is skipped by the polling and
  // the waiting.
  pid_t pid = -1;
  // The parent's ends of the three pipes; -1 once closed or never opened.
  int tasks = -1, results = -1, errors = -1;
  // result_buf holds the tail of a line whose newline has not arrived yet; error_text collects the
  // worker's output until the end of the run.
  std::string result_buf, error_text;
  int chunk = 0;                      // the chunk it solves, 0 none
  std::set<std::size_t> outstanding;  // its cases not yet back
  int status = 0;
  bool ready = false;  // the block set up and initialised
};

// Starts one worker with its standard input, its output and its rows on separate pipes, and fills
// in `w` only on success. Close-on-exec on every pipe end matters: a worker holding a copy of
// another's task pipe would keep that one from ever seeing end of file. The duplicates made for
// the child do not carry the flag.
bool spawn_worker(const std::vector<std::string>& args, Worker* w) {
  int tasks[2], results[2], errors[2];
  if (pipe2(tasks, O_CLOEXEC) != 0) return false;
  if (pipe2(results, O_CLOEXEC) != 0) return false;
  if (pipe2(errors, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, tasks[0], 0);
  // Standard output and standard error share one pipe, so that nothing printed by the solver can
  // mix with the rows on descriptor 3.
  posix_spawn_file_actions_adddup2(&fa, errors[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errors[1], 2);
  posix_spawn_file_actions_adddup2(&fa, results[1], 3);
  // The pointers borrow the strings in `args`, which outlive the call; the list has to end in a
  // null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument has to be a path to the program, as
  // child_command supplies.
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  // The parent then drops the child's ends. If it kept the write ends of the results and errors
  // pipes, it would never read end of file from them and the polling loop could not finish.
  posix_spawn_file_actions_destroy(&fa);
  ::close(tasks[0]);
  ::close(results[1]);
  ::close(errors[1]);
  if (rc != 0) {
    ::close(tasks[1]);
    ::close(results[0]);
    ::close(errors[0]);
    return false;
  }
  w->pid = pid;
  w->tasks = tasks[1];
  w->results = results[0];
  w->errors = errors[0];
  return true;
}

int run_local(const GlobalOptions& g, const Options& o, const CaseFile& cases,
              const std::string& heading) {
  const fs::path out = o.out;
  if (!lock_results(o.out)) return kExitFailed;
  std::string error;
  // Rows from an earlier run with the same heading and cases are the starting point; a file that
  // cannot be matched ends the run before anything is overwritten.
  auto rows = read_rows(out, cases, heading, &error);
  if (!rows) {
    fmt::print(stderr, "furnace: {}\n", error);
    return kExitUsage;
  }
  const std::size_t already = rows->size();
  // The file as it stands, without a row cut short, ready for appending.
  if (!write_results(out, heading, *rows)) return kExitFailed;
  // Only chunks with cases still to solve are listed, under their original numbers, so a complete
  // results file leaves this empty and no worker is started.
  std::vector<std::pair<int, std::vector<std::size_t>>> todo;
  std::size_t to_solve = 0;
  for (int k = 1; k <= chunk_count(cases.text.size(), o.chunk); ++k) {
    auto numbers = chunk_cases(cases, o.chunk, k, *rows);
    to_solve += numbers.size();
    if (!numbers.empty()) todo.emplace_back(k, std::move(numbers));
  }
  // Writing to a worker that has died then returns an error, which hand_out deals with, instead of
  // killing the parent.
  std::signal(SIGPIPE, SIG_IGN);
  // No more workers than chunks: 25 cases in chunks of 10 make 3 chunks, so 8 usable cores still
  // give 3 workers.
  const int jobs = std::min(static_cast<int>(todo.size()), o.jobs > 0 ? o.jobs : usable_cores());
  // There is no O_CREAT: the file is there because write_results has just written it.
  const int append = ::open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (append < 0) {
    fmt::print(stderr, "furnace: cannot write {}\n", out.string());
    return kExitFailed;
  }
  std::vector<Worker> workers(static_cast<std::size_t>(jobs));
  const auto base = child_command(g, o);
  std::size_t next = 0;
  // Gives the worker the next chunk, or closes its task pipe when there is none or the write
  // fails. The closed pipe ends the worker's reading loop, so it finishes and exits.
  auto hand_out = [&](Worker& w) {
    if (next < todo.size()) {
      const auto& [k, numbers] = todo[next++];
      std::string line = std::to_string(k);
      for (const std::size_t n : numbers) line += " " + std::to_string(n);
      w.chunk = k;
      // Set before the write, so that the rows can be checked against it as soon as they come
      // back.
      w.outstanding = {numbers.begin(), numbers.end()};
      if (write_all(w.tasks, line + "\n")) return;
      next--;  // a worker that has ended: the chunk goes to another
      w.outstanding.clear();
    }
    w.chunk = 0;
    if (w.tasks >= 0) ::close(w.tasks);
    w.tasks = -1;
  };
  for (int i = 0; i < jobs; ++i) {
    auto args = base;
    args.push_back("--worker");
    args.push_back(std::to_string(i + 1));
    Worker& w = workers[static_cast<std::size_t>(i)];
    if (!spawn_worker(args, &w)) {
      fmt::print(stderr, "furnace: cannot start a worker process ({})\n", std::strerror(errno));
      // The run goes on with the workers that did start; chunks come from a shared queue, so none
      // is tied to this one.
      continue;
    }
    // The first chunk is sent without waiting for S; it stays in the pipe until the worker has set
    // up its block.
    hand_out(w);
  }

  ProgressBar bar(static_cast<int>(to_solve), !o.quiet && to_solve > 0);
  int done = 0, failed = 0;
  bool write_failed = false;
  auto drawn = std::chrono::steady_clock::now();
  // Acts on one complete line from a worker. Lines of no known kind are ignored.
  auto take_line = [&](Worker& w, const std::string& line) {
    if (line.starts_with("R ")) {
      const std::string row = line.substr(2);
      // A row begins with its case number, and strtoull stops at the first character that is not a
      // digit.
      const std::size_t n = std::strtoull(row.c_str(), nullptr, 10);
      // A case that was not handed to this worker, or that has come back already, is dropped, so
      // no case is appended or counted twice.
      if (w.outstanding.erase(n) == 0) return;
      // A failed append is only remembered: the row still goes into the map and the final rewrite,
      // but the run then returns a failure.
      if (!write_all(append, row + "\n")) write_failed = true;
      (*rows)[n] = row;
      ++done;
      failed += row_failed(row) ? 1 : 0;
      // Redrawn ten times a second at most: cases take milliseconds.
      const auto now = std::chrono::steady_clock::now();
      if (now - drawn >= std::chrono::milliseconds(100) || done == static_cast<int>(to_solve)) {
        bar.update(done, failed);
        drawn = now;
      }
    } else if (line.starts_with("D ")) {
      hand_out(w);
    } else if (line == "S") {
      w.ready = true;
    }
  };
  for (;;) {
    std::vector<pollfd> fds;
    // Runs parallel to `fds`: entry f tells whose pipe fds[f] is and which of the two it is.
    std::vector<std::pair<std::size_t, bool>> owner;  // worker, results (else errors)
    for (std::size_t i = 0; i < workers.size(); ++i) {
      if (workers[i].results >= 0) {
        fds.push_back({workers[i].results, POLLIN, 0});
        owner.emplace_back(i, true);
      }
      if (workers[i].errors >= 0) {
        fds.push_back({workers[i].errors, POLLIN, 0});
        owner.emplace_back(i, false);
      }
    }
    // Both pipes of every worker have reached end of file, so no more rows or messages can come.
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t f = 0; f < fds.size(); ++f) {
      // A hang-up is read as well, because data may still be in the pipe; only a read of zero
      // bytes shows that it is empty and closed.
      if ((fds[f].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Worker& w = workers[owner[f].first];
      char buf[65536];
      const ssize_t n = ::read(fds[f].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (owner[f].second) {
        if (n <= 0) {
          ::close(w.results);
          w.results = -1;
          continue;
        }
        w.result_buf.append(buf, static_cast<std::size_t>(n));
        // Takes out the complete lines and keeps the rest: from "D 3\nR 8" the line "D 3" is
        // handled and "R 8" waits for its remaining bytes.
        std::size_t at = 0;
        for (auto nl = w.result_buf.find('\n'); nl != std::string::npos;
             nl = w.result_buf.find('\n', at)) {
          take_line(w, w.result_buf.substr(at, nl - at));
          at = nl + 1;
        }
        w.result_buf.erase(0, at);
      } else if (n <= 0) {
        ::close(w.errors);
        w.errors = -1;
      } else {
        // Held back until the end, so that the output of several workers is not interleaved with
        // each other or with the progress bar.
        w.error_text.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  bar.finish();
  ::close(append);

  // What the workers said, each text once.
  int code = kExitOk;
  // Workers that fail for the same reason tend to say the same thing; whole texts are compared, so
  // one differing character prints both.
  std::set<std::string> shown;
  std::size_t unsolved = 0;
  for (auto& w : workers) {
    // Has to come before the wait: a worker still reading its task pipe would otherwise never
    // exit, and waitpid would block.
    if (w.tasks >= 0) ::close(w.tasks);
    if (w.pid > 0) {
      while (::waitpid(w.pid, &w.status, 0) < 0 && errno == EINTR) {
      }
    }
    if (!w.error_text.empty() && shown.insert(w.error_text).second) {
      fmt::print(stderr, "{}", w.error_text);
    }
    // A worker that was never started or was ended by a signal has no exit status and counts as
    // failed.
    const int rc = w.pid > 0 && WIFEXITED(w.status) ? WEXITSTATUS(w.status) : kExitFailed;
    if (rc != 0) code = rc == kExitUsage ? kExitUsage : std::max(code, kExitFailed);
    // Reported only when the worker still owed cases. Its chunk is not given to another worker;
    // the missing cases are counted below.
    if (!w.outstanding.empty() && w.pid > 0 && !WIFEXITED(w.status)) {
      fmt::print(stderr, "furnace: a worker process ended by signal {} in chunk {}\n",
                 WTERMSIG(w.status), w.chunk);
    }
  }
  // Counted from the rows themselves rather than from the workers' states, so a case is unsolved
  // for whatever reason its row is absent.
  for (const auto& [k, numbers] : todo) {
    for (const std::size_t n : numbers) unsolved += rows->count(n) == 0 ? 1 : 0;
  }
  if (!write_results(out, heading, *rows) || write_failed) return kExitFailed;
  // Covers every row in the file, including those of earlier runs, while `failed` covers this run
  // only. An old case that did not converge therefore still makes the exit status a failure.
  const std::size_t not_converged = count_failed(*rows);
  fmt::print(
      "{}: {} cases solved in this run ({} not converged), {} already in {}; {} of {} "
      "cases converged\n",
      o.cfg, done, failed, already, o.out, rows->size() - not_converged, cases.text.size());
  // Separates a block that could not be set up in any worker, where a rerun would not help by
  // itself, from cases lost on the way.
  const bool any_ready =
      std::any_of(workers.begin(), workers.end(), [](const Worker& w) { return w.ready; });
  if (unsolved > 0 && !any_ready) {
    fmt::print(stderr, "furnace: no case was solved: the workers could not set up the block\n");
    code = std::max(code, kExitFailed);
  } else if (unsolved > 0) {
    fmt::print(stderr, "furnace: {} cases were not solved; run the command again to solve them\n",
               unsolved);
    code = std::max(code, kExitFailed);
  }
  if (not_converged > 0) code = std::max(code, kExitFailed);
  return code;
}

// ------------------------------------------------------------ a Slurm task, the merge

int run_part(const GlobalOptions& g, const Options& o, const CaseFile& cases) {
  const int chunks = chunk_count(cases.text.size(), o.chunk);
  if (o.chunk_part > chunks) {
    fmt::print(stderr, "furnace: --chunk-part {}: the case file has {} chunks of {} cases\n",
               o.chunk_part, chunks, o.chunk);
    return kExitUsage;
  }
  const fs::path part = part_file(o.out, o.chunk_part);
  std::error_code ec;
  fs::create_directories(part.parent_path(), ec);
  // Each part has its own listings directory, so tasks running at the same time do not share one.
  Solver solver(g, o, cases,
                work_directory(o.out) / "listings" / fmt::format("part-{}", o.chunk_part));
  if (const int rc = solver.open(); rc >= 0) {
    solver.finish();
    return rc == 0 ? kExitFailed : rc;
  }
  // The heading needs the solver's outputs, so the block has to be open before the part file can
  // be read and checked.
  const std::string heading = results_heading(cases, solver.outputs());
  std::string error;
  auto rows = read_rows(part, cases, heading, &error);
  if (!rows) {
    fmt::print(stderr, "furnace: {}\n", error);
    return kExitUsage;
  }
  if (!write_results(part, heading, *rows)) return kExitFailed;
  // Cases the results file holds already (a rerun after a partial one) are
  // not solved again: the merge takes them from there.
  auto done = *rows;
  // A results file that cannot be read here is passed over, and its cases are simply solved again.
  if (const auto in_out = read_rows(o.out, cases, heading, &error)) {
    done.insert(in_out->begin(), in_out->end());
  }
  const auto numbers = chunk_cases(cases, o.chunk, o.chunk_part, done);
  std::ofstream append(part, std::ios::binary | std::ios::app);
  std::size_t failed = 0;
  solver.solve_chunk(numbers, [&](std::size_t n, const std::string& row) {
    // Flushed row by row, so that a task stopped half-way leaves its finished cases for the next
    // attempt.
    append << row << '\n' << std::flush;
    (*rows)[n] = row;
    failed += row_failed(row) ? 1 : 0;
  });
  append.close();
  // Closing first brings out any delayed write error, and the rewrite then puts old and new rows
  // in case order.
  if (!append || !write_results(part, heading, *rows)) return kExitFailed;
  fmt::print("{}: chunk {}: {} cases solved ({} not converged) into {}\n", o.cfg, o.chunk_part,
             numbers.size(), failed, part.string());
  const int rc = solver.finish();
  return failed > 0 ? kExitFailed : rc;
}

// Gathers the rows of all part files and of the results file under one heading, and fails if a
// case is missing or did not converge.
int run_merge(const Options& o, const CaseFile& cases) {
  if (!lock_results(o.out)) return kExitFailed;
  const int chunks = chunk_count(cases.text.size(), o.chunk);
  // The heading of the first part file that exists stands for all.
  std::string heading;
  std::vector<fs::path> sources;
  for (int k = 1; k <= chunks; ++k) sources.push_back(part_file(o.out, k));
  // The results file comes last, which settles both which heading is used and which row wins
  // below.
  sources.emplace_back(o.out);
  for (const auto& f : sources) {
    std::ifstream in(f, std::ios::binary);
    if (in && std::getline(in, heading) && !heading.empty()) break;
    heading.clear();
  }
  if (heading.empty()) {
    fmt::print(stderr, "furnace: --merge: no part files in {}\n",
               (work_directory(o.out) / "parts").string());
    return kExitFailed;
  }
  std::map<std::size_t, std::string> rows;
  for (const auto& f : sources) {
    std::string error;
    const auto r = read_rows(f, cases, heading, &error);
    if (!r) {
      fmt::print(stderr, "furnace: {}\n", error);
      return kExitFailed;
    }
    // insert keeps a row that is already there, so for a case found in both places the part file's
    // row is taken over the one in the results file.
    rows.insert(r->begin(), r->end());
  }
  if (!write_results(o.out, heading, rows)) return kExitFailed;
  const std::size_t failed = count_failed(rows);
  fmt::print("{}: {} of {} cases merged into {} ({} not converged)\n", o.cfg, rows.size(),
             cases.text.size(), o.out, failed);
  if (rows.size() < cases.text.size()) {
    std::string missing;
    int shown = 0;
    // Names the first ten missing cases at most; the message adds dots when there are more.
    for (std::size_t n = 1; n <= cases.text.size() && shown < 10; ++n) {
      if (rows.count(n) == 0) {
        missing += (missing.empty() ? "" : ", ") + std::to_string(n);
        ++shown;
      }
    }
    fmt::print(stderr,
               "furnace: {} cases have no results (cases {}{}); rerun furnace batch with the same "
               "--out to solve them\n",
               cases.text.size() - rows.size(), missing,
               cases.text.size() - rows.size() > 10 ? ", ..." : "");
    return kExitFailed;
  }
  return failed > 0 ? kExitFailed : kExitOk;
}

// An empty path means not given, and "-" is no file name, so both pass unchanged.
std::string absolute(const std::string& p) {
  return p.empty() || p == "-" ? p : fs::absolute(p).lexically_normal().string();
}

int run_batch(const GlobalOptions& given, Options o) {
  // Paths as absolute ones: the block is created with the CFG file's
  // directory as the current one, and other processes take them over.
  GlobalOptions g = given;
  for (auto* p : {&g.plugin, &g.program, &g.components, &g.err_target, &g.rpt_target}) {
    *p = absolute(*p);
  }
  g.output_dir = absolute(g.output_dir);
  const std::string cfg_arg = o.cfg;
  o.cfg = absolute(o.cfg);
  o.cases = absolute(o.cases);
  o.out = absolute(o.out);
  // The flags add up as 0 or 1 each, so a sum above 1 means that two modes were asked for.
  if (o.slurm + o.merge + (o.chunk_part > 0) + (o.worker > 0) > 1) {
    fmt::print(stderr, "furnace: batch: --slurm, --merge and --chunk-part exclude each other\n");
    return kExitUsage;
  }
  for (const auto& s : o.slurm_opts) {
    if (!s.starts_with("-") || s.find_first_of("\n\r") != std::string::npos) {
      fmt::print(stderr, "furnace: --slurm-opt {}: an sbatch option on one line (--partition=P)\n",
                 s);
      return kExitUsage;
    }
  }
  std::string error;
  const auto cases = read_case_file(o.cases, &error);
  if (!cases) {
    fmt::print(stderr, "furnace: {}\n", error);
    return kExitUsage;
  }
  // The worker, merge and part modes branch off before the check against the block, which would
  // otherwise be repeated in every child process.
  if (o.worker > 0) return run_worker(g, o, *cases);
  if (o.merge) return run_merge(o, *cases);
  if (o.chunk_part > 0) return run_part(g, o, *cases);
  int code = 0;
  // The check gets the CFG path as it was typed; everything after it uses the absolute one.
  Options shown = o;
  shown.cfg = cfg_arg;
  const auto outputs = check_against_block(g, shown, *cases, &code);
  if (!outputs) return code;
  if (o.slurm) return run_slurm(g, o, *cases);
  return run_local(g, o, *cases, results_heading(*cases, *outputs));
}

}  // namespace

// Builds the command line that a child process needs to solve the same problem; the caller appends
// the mode, such as --worker and its number. An option that affects the results has to be passed
// on here as well as declared in add_batch, or the children would solve with its default.
std::vector<std::string> child_command(const GlobalOptions& g, const Options& o) {
  std::error_code ec;
  // The link gives the running program itself, whatever the current directory or PATH.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> a = {self.string()};
  // Global options have to stand before the word batch, and the subcommand's own after it.
  for (const auto& s : g.settings) a.insert(a.end(), {"--set", s});
  if (!g.plugin.empty()) a.insert(a.end(), {"--plugin", g.plugin});
  if (!g.program.empty()) a.insert(a.end(), {"--program", g.program});
  if (!g.components.empty()) a.insert(a.end(), {"--components", g.components});
  if (g.keep_going) a.emplace_back("--keep-going");
  a.insert(a.end(), {"batch", o.cfg, "--cases", o.cases, "--out", o.out, "--chunk",
                     std::to_string(o.chunk)});
  for (const auto& s : o.specs) a.insert(a.end(), {"--spec", s});
  for (const auto& s : o.frees) a.insert(a.end(), {"--free", s});
  for (const auto& s : o.reports) a.insert(a.end(), {"--report", s});
  // Seventeen significant digits bring a double back exactly, so the children work with the same
  // value as the parent.
  if (o.steam_ratio) a.insert(a.end(), {"--steam-ratio", fmt::format("{:.17g}", *o.steam_ratio)});
  a.insert(a.end(), {"--units", o.units, "--max-iterations", std::to_string(o.max_iterations),
                     "--tolerance", fmt::format("{:.17g}", o.tolerance)});
  return a;
}

}  // namespace furnace_cli::batch

namespace furnace_cli {

Command add_batch(CLI::App& app) {
  // Static because the parser writes into it and the returned function reads it, both after
  // add_batch has returned.
  static batch::Options o;
  auto* sub = app.add_subcommand(
      "batch", "Solve every case of a case file, on every core or as a Slurm array job");
  sub->add_option("file", o.cfg, "The CFG file")->required();
  sub->add_option("--cases", o.cases,
                  "The case file: a heading of NAME[UNIT] columns (variables to fix, or "
                  "STEAM_HC_RATIO), then a row of numbers per case")
      ->check(CLI::ExistingFile)
      ->required()
      ->type_name("CASES.csv");
  sub->add_option("--out", o.out,
                  "The results file, one row per case in case order; a rerun with the same file "
                  "solves only the cases it lacks")
      ->required()
      ->check(output_file(false))
      ->type_name("RESULTS.csv");
  sub->add_option("--jobs", o.jobs, "Worker processes (default: the cores the command may use)")
      ->check(CLI::Range(1, 4096));
  sub->add_option("--chunk", o.chunk,
                  "Cases per chunk: each chunk starts from the initialised point, its cases "
                  "from their neighbours")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  sub->add_option("--report", o.reports,
                  "A quantity to report: a variable, MAX_TMT or YIELD_<COMPONENT>")
      ->type_name("NAME");
  sub->add_option("--spec", o.specs, "Fix a variable at a value in every case: NAME=VALUE[UNIT]")
      ->type_name("NAME=VALUE[UNIT]");
  sub->add_option("--free", o.frees, "Release a fixed variable (solve for it)")->type_name("NAME");
  sub->add_option("--steam-ratio", o.steam_ratio,
                  "Form the inlet stream of every case from the feeds at this steam ratio (a "
                  "STEAM_HC_RATIO column gives it per case)")
      ->check(CLI::NonNegativeNumber);
  add_case_solve_options(sub, "Units of the results: si, metric or field", o.units,
                         o.max_iterations, o.tolerance, o.quiet);
  sub->add_flag("--slurm", o.slurm,
                "Write a Slurm array job (a task per chunk) and a dependent merge job into "
                "RESULTS-batch/ and submit them with sbatch");
  sub->add_option("--slurm-opt", o.slurm_opts,
                  "An sbatch option for both jobs (--slurm-opt=--partition=short)")
      ->type_name("OPTION");
  sub->add_flag("--no-submit", o.no_submit, "With --slurm: write the job scripts only");
  sub->add_option("--chunk-part", o.chunk_part,
                  "Solve chunk K into its part file (what a task of the array job runs)")
      ->check(CLI::PositiveNumber)
      ->type_name("K");
  sub->add_flag("--merge", o.merge,
                "Gather the part files into the results file (the array job's last step)");
  // The empty group keeps the option out of the help text.
  sub->add_option("--worker", o.worker)->group("");  // a worker process of a local run
  sub->footer(
      "Examples:\n"
      "  furnace batch examples/ETHANE_PLANT.CFG --cases yields-cases.csv --out yields.csv\n"
      "  furnace batch examples/ETHANE_PLANT.CFG --cases yields-cases.csv --out yields.csv\n"
      "      --slurm --slurm-opt=--partition=short\n\n"
      "Exit status 0 when every case converged.");
  return {sub, [](const GlobalOptions& g) { return batch::run_batch(g, o); }};
}

}  // namespace furnace_cli
