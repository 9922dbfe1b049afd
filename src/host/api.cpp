// The host's C++ API: loading a block plug-in and driving a block through its
// entry points.
#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on
#endif

#include <algorithm>

#include "block_record.h"
#include "blocks.h"
#include "dynlib.h"
#include "fields.h"
#include "furnace_host/host.h"
#include "groups.h"
#include "host_api.h"
#include "storage.h"
#include "text.h"

namespace furnace_host {

namespace {
// Loads a plug-in library and lets C++ callers create a block through it, then read and evaluate
// that block. The Block methods run under one process-wide recursive mutex, so that one method can
// call another that locks again. They read a slot of the block's record with blocks::slot and,
// where the slot holds a handle, turn it into a span with storage. A Plugin has to be loaded
// first, because a Block makes its calls through the entry points found there. Variable and
// equation numbers start at 1.
std::recursive_mutex& host_mutex() {
  static std::recursive_mutex m;
  return m;
}
}  // namespace

HostLock::HostLock() : m_lock(host_mutex()) {}

std::unique_ptr<Plugin> Plugin::load(const std::filesystem::path& path, std::string* error) {
  const HostLock lock;
#if defined(_WIN32)
  // The block reaches the furnace program's COM server on this thread: COM
  // is initialised here, as a host does before it calls the block, and stays
  // so until the thread ends.
  static thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  (void)com;
#endif
  void* h = dynlib::open(path, false, error);
  if (h == nullptr) return nullptr;
  std::unique_ptr<Plugin> p(new Plugin());
  p->m_handle = h;
  p->create = reinterpret_cast<CreateFn>(dynlib::find(h, "ZUB_SPYRO_CREATE_CFG"));
  p->initialise = reinterpret_cast<InitFn>(dynlib::find(h, "ZUB_SPYROMAK"));
  p->evaluate = reinterpret_cast<EvalFn>(dynlib::find(h, "ZUB_SPYRO"));
  p->destroy = reinterpret_cast<DestroyFn>(dynlib::find(h, "ZUB_SPYRO_DESTROY"));
  // All four entry points are required here because the Block methods later call them without
  // testing for null.
  if (!p->create || !p->initialise || !p->evaluate || !p->destroy) {
    if (error) *error = path.string() + " is not a block library (entry points missing)";
    return nullptr;
  }
  return p;
}

// The library stays loaded: blocks and routine handles may still point into it.
void* Plugin::symbol(const char* name) const { return dynlib::find(m_handle, name); }

std::unique_ptr<Block> Block::create(Plugin& plugin, std::string_view location,
                                     std::string_view cfgname) {
  const HostLock lock;
  const std::string loc(location), name(cfgname);
  const int64_t unused = 0;
  int64_t iblk = 0;
  text::forget_number_warnings();  // each creation warns about its own file
  // Set only for the length of the call: a block that registers its methods meanwhile is tied to
  // this plug-in by blocks::register_methods. The text lengths follow the pointers by value, as
  // Fortran passes character lengths.
  blocks::set_creating_plugin(&plugin);
  plugin.create(loc.data(), name.data(), &unused, &iblk, static_cast<int64_t>(loc.size()),
                static_cast<int64_t>(name.size()));
  blocks::set_creating_plugin(nullptr);
  // iblk was set to 0 before the call, so an entry point that stores no block number also ends
  // here.
  if (iblk == 0) return nullptr;
  return std::unique_ptr<Block>(new Block(plugin, iblk));
}

Block::~Block() {
  const HostLock lock;
  if (m_iblk != 0) m_plugin.destroy(&m_iblk);
}

// blocks::slot gives 0 for a number that is not registered, which callers then see as a zero count
// or a null handle.
int64_t Block::slot(int64_t k) const {
  const HostLock lock;
  return blocks::slot(m_iblk, k);
}
int64_t Block::nvar() const { return slot(record::kNvar); }
int64_t Block::neq() const { return slot(record::kNeq); }
int64_t Block::nnz() const { return slot(record::kNnz); }
int64_t Block::ngroups() const {
  const HostLock lock;
  // Without a column grouping each variable is its own group, which matches the groups 1 to n that
  // evaluate_at builds in that case.
  return slot(record::kJgroup) != 0 ? slot(record::kNgroups) : nvar();
}

// The span is a view of the record's own values: writing through it moves the block's current
// point, and it must not be used after the block is destroyed.
std::span<double> Block::x() {
  const HostLock lock;
  return storage::doubles(slot(record::kX), nvar());
}

namespace {
std::string name_at(int64_t handle, int64_t i, int64_t count) {
  // Names lie in cells of 65 characters without separators, so name 3 starts at offset 2 * 65 =
  // 130. A number outside 1 to count gives an empty name.
  if (i < 1 || i > count) return {};
  auto all = storage::chars(handle, count * record::kVarNameLen);
  if (all.empty()) return {};
  return std::string(
      fields::trimmed(all.data() + (i - 1) * record::kVarNameLen, record::kVarNameLen));
}
}  // namespace

std::string Block::var_name(int64_t i) const {
  const HostLock lock;
  return name_at(slot(record::kVarName), i, nvar());
}
std::string Block::eq_name(int64_t i) const {
  const HostLock lock;
  return name_at(slot(record::kEqName), i, neq());
}

char Block::var_spec(int64_t i) const {
  const HostLock lock;
  auto s = storage::chars(slot(record::kVarSpec), nvar());
  return (i >= 1 && i <= static_cast<int64_t>(s.size())) ? s[i - 1] : ' ';
}

void Block::set_var_spec(int64_t i, char spec) {
  const HostLock lock;
  auto s = storage::chars(slot(record::kVarSpec), nvar());
  // The span views the record itself, so this changes the block. A number out of range is ignored
  // without a report.
  if (i >= 1 && i <= static_cast<int64_t>(s.size())) s[i - 1] = spec;
}

int64_t Block::var_class(int64_t i) const {
  const HostLock lock;
  auto c = storage::ints(slot(record::kVarClass), nvar());
  return (i >= 1 && i <= static_cast<int64_t>(c.size())) ? c[i - 1] : 0;
}

int64_t Block::var_port(int64_t i) const {
  const HostLock lock;
  auto c = storage::ints(slot(record::kVarPort), nvar());
  return (i >= 1 && i <= static_cast<int64_t>(c.size())) ? c[i - 1] : 0;
}

std::optional<int64_t> Block::find_variable(std::string_view name) const {
  const HostLock lock;
  // Only the wanted name is trimmed and folded; stored names are compared as they stand, so they
  // are expected in upper case. The first match wins.
  const std::string wanted = fields::upper(fields::trim(name));
  for (int64_t i = 1; i <= nvar(); ++i) {
    if (var_name(i) == wanted) return i;
  }
  return std::nullopt;
}

// Each pair is (equation, variable), in the order of the stored pattern.
std::vector<std::pair<int64_t, int64_t>> Block::nonzeros() const {
  const HostLock lock;
  auto irn = storage::ints(slot(record::kIrn), nnz());
  auto icn = storage::ints(slot(record::kIcn), nnz());
  std::vector<std::pair<int64_t, int64_t>> out;
  out.reserve(irn.size());
  for (std::size_t k = 0; k < irn.size() && k < icn.size(); ++k) out.emplace_back(irn[k], icn[k]);
  return out;
}

std::vector<int> Block::nonzero_kinds() const {
  const HostLock lock;
  std::vector<int> out(static_cast<std::size_t>(std::max<int64_t>(nnz(), 0)), 0);
  // The kinds are looked up by the handle of the equation-number array. Nonzeros without a
  // recorded kind keep 0.
  const auto kinds = groups::kinds_of(slot(record::kIrn));
  // A kind is a small signed number (-1 or 0), not a character.
  for (std::size_t k = 0; k < out.size() && k < kinds.size(); ++k) {
    out[k] = kinds[k];  // NOLINT(bugprone-signed-char-misuse)
  }
  return out;
}

std::span<const int64_t> Block::column_groups() const {
  const HostLock lock;
  return storage::ints(slot(record::kJgroup), nvar());
}

int64_t Block::initialise() {
  const HostLock lock;
  const int64_t unused = 0;
  int64_t ierr = 0;
  m_plugin.initialise(&m_iblk, &unused, &ierr);
  return ierr;
}

Evaluation Block::evaluate(int64_t icode) {
  const HostLock lock;
  auto xs = x();
  return evaluate_at(std::vector<double>(xs.begin(), xs.end()), icode);
}

Evaluation Block::evaluate_at(std::span<const double> xin, int64_t icode) {
  const HostLock lock;
  const int64_t n = nvar(), m = neq(), z = nnz();
  std::vector<double> xv(xin.begin(), xin.end());
  // A point shorter than n is filled up with zeros and a longer one is cut. At least one element
  // is kept, here and in the arrays below, so that data() points at a real element even when the
  // count is 0.
  xv.resize(static_cast<std::size_t>(std::max<int64_t>(n, 1)), 0.0);
  Evaluation e;
  e.icode = icode;
  e.residuals.assign(static_cast<std::size_t>(std::max<int64_t>(m, 1)), 0.0);
  e.jacobian.assign(static_cast<std::size_t>(std::max<int64_t>(z, 1)), 0.0);
  // Row starts and columns of the pattern (the pattern is stored row by row).
  std::vector<int64_t> rowstart(static_cast<std::size_t>(m + 1), 0), cols;
  cols.reserve(static_cast<std::size_t>(z));
  for (const auto& [row, col] : nonzeros()) {
    // Counts the nonzeros of each row; the running sum below turns the counts into starts that
    // begin at 1. Rows with 2, 0 and 1 nonzeros give 0, 2, 0, 1 and then 1, 3, 3, 4: row r ends
    // just before the start of row r + 1, and the last entry is one past the last nonzero.
    if (row >= 1 && row <= m) ++rowstart[static_cast<std::size_t>(row)];
    cols.push_back(col);
  }
  rowstart[0] = 1;
  for (int64_t r = 1; r <= m; ++r) rowstart[r] += rowstart[r - 1];
  if (cols.empty()) cols.push_back(0);
  std::vector<int64_t> groups;
  auto jg = column_groups();
  if (jg.empty()) {
    groups.resize(static_cast<std::size_t>(std::max<int64_t>(n, 1)));
    for (int64_t i = 0; i < n; ++i) groups[i] = i + 1;
  } else {
    groups.assign(jg.begin(), jg.end());
  }
  const int64_t ng = ngroups();
  // Work space grows with the block's size: 10 variables, 8 equations and 30 nonzeros give 4 * 48
  // + 65536 = 65728 doubles.
  const int64_t lwork = 4 * (n + m + z) + 65536;
  std::vector<double> work(static_cast<std::size_t>(lwork), 0.0);
  const int64_t unused = 0;
  m_plugin.evaluate(&m_iblk, &n, &m, &unused, xv.data(), e.residuals.data(), e.jacobian.data(),
                    rowstart.data(), cols.data(), &ng, groups.data(), work.data(), &lwork, &e.arg14,
                    &e.icode, &e.ierr);
  // Drops the spare element again when the block has no equations or no nonzeros.
  e.residuals.resize(static_cast<std::size_t>(m));
  e.jacobian.resize(static_cast<std::size_t>(z));
  return e;
}

std::span<const int64_t> storage_ints(int64_t handle, int64_t count) {
  if (handle == 0 || count <= 0) return {};
  return storage::ints(handle, count);
}

std::span<const double> storage_doubles(int64_t handle, int64_t count) {
  if (handle == 0 || count <= 0) return {};
  return storage::doubles(handle, count);
}

int64_t parser_warning_count() {
  const HostLock lock;
  return text::parser_warnings();
}

}  // namespace furnace_host
