// Block services of the host: base creation of a block record with the host's
// per-variable and per-equation arrays, destruction, ports, common data, names
// and method registration.
#include "blocks.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "block_record.h"
#include "fields.h"
#include "furnace_host/host.h"
#include "groups.h"
#include "host_api.h"
#include "state.h"
#include "storage.h"

namespace furnace_host::blocks {
namespace {

// Keeps a registry of the live blocks, each a run of words in HUV_PLEX whose slots hold counts or
// handles of separately allocated arrays. Creation registers the block, allocates its arrays and
// names it; ports, common data and the owning plug-in are added by later calls, and destruction
// releases everything the kOwned table lists. The extern "C" functions take their arguments by
// address and run inside guarded. Those with a status argument add 1 to it on a fault they detect
// instead of setting it.
struct BlockInfo {
  int64_t record_handle = 0;  // word handle of the record's storage
  const void* plugin = nullptr;
};

// Blocks are keyed by block number, which is the record's handle minus 1. The creating pointer is
// null except while a plug-in's creation entry point runs.
struct Registry {
  std::map<int64_t, BlockInfo> blocks;
  const void* creating = nullptr;
  int64_t default_units = 2;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Does not check the block number; callers test exists() first or hold a number they have just
// registered.
int64_t& at(int64_t iblk, int64_t k) { return HUV_PLEX[iblk + k]; }

// The arrays the host owns in a record: (slot, kind) with kind 'w' words, 'c' text.
struct OwnedArray {
  int64_t slot;
  char kind;
};
// A slot that receives an array from the host must be listed here, or destroy leaves that array
// allocated. The kind must match the allocator, new_text for 'c' and new_words for 'w'; arrays of
// doubles count as words.
constexpr OwnedArray kOwned[] = {
    {record::kName, 'c'},     {record::kQualified, 'c'}, {record::kJgroup, 'w'},
    {record::kRowStart, 'w'}, {record::kDirectory, 'c'}, {record::kGeneral, 'c'},
    {record::kIgen, 'w'},     {record::kInletPort, 'w'}, {record::kOutletPort, 'w'},
    {record::kVarLo, 'w'},    {record::kVarHi, 'w'},     {record::kVarLim3, 'w'},
    {record::kIcn, 'w'},      {record::kIrn, 'w'},       {record::kX, 'w'},
    {record::kVarName, 'c'},  {record::kEqName, 'c'},    {record::kVarFlag, 'c'},
    {record::kVarSpec, 'c'},  {record::kVarKind, 'c'},   {record::kVarPort, 'w'},
    {record::kVarClass, 'w'},
};

void release(int64_t handle, char kind) {
  // Passing over null handles is what lets destroy clean up a block whose creation stopped
  // halfway. The handle is a copy, so the record's slot keeps its old value.
  if (handle == 0) return;
  if (kind == 'c')
    ZUB_CFREE(&handle);
  else
    ZUB_IFREE(&handle);
}

int64_t new_text(int64_t n) { return ZUB_CMALLOC(&n); }
int64_t new_words(int64_t n) { return ZUB_IMALLOC(&n); }

void fill_doubles(int64_t handle, int64_t n, double v) {
  auto d = storage::doubles(handle, n);
  std::fill(d.begin(), d.end(), v);
}

// A name longer than the 32 characters a block name holds: its first 27
// characters, "~" and four hexadecimal digits of a hash of the whole name, so
// that two names that share their first 32 characters (and with them the
// block's error file) stay apart; the digits change while another live block
// already has the name.
std::string block_name(std::string_view full) {
  if (static_cast<int64_t>(full.size()) <= record::kNameLen) return std::string(full);
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : full) hash = (hash ^ c) * 16777619u;
  // Compares with the names of all registered blocks, without the blanks around them.
  auto taken = [&](const std::string& n) {
    for (const auto& [iblk, info] : registry().blocks) {
      auto have = storage::chars(at(iblk, record::kName), record::kNameLen);
      if (!have.empty() && fields::trim(std::string_view(have.data(), have.size())) == n) {
        return true;
      }
    }
    return false;
  };
  std::string name;
  // Adding k modulo 65536 walks through the four digits and wraps: a hash ending in FFFE tries
  // ~FFFE, ~FFFF, then ~0000. Once every value has been tried the loop stops and takes the name it
  // has, so it always ends.
  for (uint32_t k = 0;; ++k) {
    char tail[8];
    std::snprintf(tail, sizeof tail, "~%04X", static_cast<unsigned>((hash + k) & 0xffffu));
    name = std::string(full.substr(0, record::kNameLen - 5)) + tail;
    if (!taken(name) || k > 0xffffu) break;
  }
  host_diagnostic(false, "block name \"" + std::string(full) + "\" is longer than " +
                             std::to_string(record::kNameLen) +
                             " characters; the block is called \"" + name + "\"");
  return name;
}

}  // namespace

bool exists(int64_t iblk) { return registry().blocks.count(iblk) != 0; }
// The checked counterpart of at(): an unregistered block reads as 0 in each slot.
int64_t slot(int64_t iblk, int64_t k) { return exists(iblk) ? at(iblk, k) : 0; }
void set_creating_plugin(const void* plugin) { registry().creating = plugin; }
const void* plugin_of(int64_t iblk) {
  auto it = registry().blocks.find(iblk);
  return it == registry().blocks.end() ? nullptr : it->second.plugin;
}

// Create the record and the host's arrays; 0 when any allocation fails.
int64_t create(int64_t nslots, std::string_view name, int64_t nvar, int64_t neq, int64_t nnz) {
  // The host's own slots lie below 62, so a smaller record could not hold them.
  if (nslots < 62 || nvar < 0 || neq < 0 || nnz < 0) return 0;
  // One word more than asked, because slots 0 to nslots are all addressable. With handle 101 the
  // block number is 100, and slot 22 is HUV_PLEX[122].
  const int64_t h = storage::alloc_words(nslots + 1);
  if (h == 0) return 0;
  const int64_t iblk = h - 1;  // slot 0 is the record's first word
  // Registered before the arrays are allocated, because destroy ignores unregistered numbers and
  // could not clean up after a failure below.
  registry().blocks[iblk] = BlockInfo{h, nullptr};
  at(iblk, record::kNslots) = nslots;
  at(iblk, record::kNvar) = nvar;
  at(iblk, record::kNeq) = neq;
  at(iblk, record::kNnz) = nnz;
  bool ok = true;
  auto text = [&](int64_t k, int64_t n) {
    at(iblk, k) = new_text(n);
    // One failure keeps ok false whatever follows, so a single test after the last allocation is
    // enough.
    ok = ok && at(iblk, k) != 0;
  };
  auto words = [&](int64_t k, int64_t n) {
    at(iblk, k) = new_words(n);
    ok = ok && at(iblk, k) != 0;
  };
  text(record::kName, record::kNameLen);
  text(record::kQualified, record::kQualifiedLen);
  text(record::kDirectory, record::kDirectoryLen);
  words(record::kVarLo, nvar);
  words(record::kVarHi, nvar);
  words(record::kVarLim3, nvar);
  words(record::kIcn, nnz);
  words(record::kIrn, nnz);
  words(record::kX, nvar);
  text(record::kVarName, nvar * record::kVarNameLen);
  text(record::kEqName, neq * record::kVarNameLen);
  text(record::kVarFlag, nvar);
  text(record::kVarSpec, nvar);
  text(record::kVarKind, nvar);
  words(record::kVarPort, nvar);
  words(record::kVarClass, nvar);
  if (!ok) {
    GNLBLK_BASE_DESTROY_F(&iblk);
    return 0;
  }
  // Waits until the allocations have succeeded, since the name is written straight into the new
  // text arrays. "BLK." and at most 32 characters make 36, within the 48 of the qualified name.
  const std::string n = block_name(fields::trim(name));
  fields::put(storage::chars(at(iblk, record::kName), record::kNameLen).data(), record::kNameLen,
              n);
  fields::put(storage::chars(at(iblk, record::kQualified), record::kQualifiedLen).data(),
              record::kQualifiedLen, "BLK." + n);
  fill_doubles(at(iblk, record::kVarLo), nvar, -1e20);
  fill_doubles(at(iblk, record::kVarHi), nvar, 1e20);
  fill_doubles(at(iblk, record::kVarLim3), nvar, 2e20);
  return iblk;
}

void registry_default_units(int64_t mode) { registry().default_units = mode; }

void register_methods(int64_t iblk) {
  auto& r = registry();
  // The subscript would add an entry for an unknown number, so the caller has to check that the
  // block exists. Outside a creation call the recorded plug-in is null.
  r.blocks[iblk].plugin = r.creating;
  at(iblk, record::kMethods) = 1;
}

void destroy(int64_t iblk) {
  auto& r = registry();
  auto it = r.blocks.find(iblk);
  if (it == r.blocks.end()) return;
  // The order matters: the kinds are found by the handle of the equation-number array, so they go
  // before that array is freed. The arrays go before the record that holds their handles, and the
  // registry entry goes last because it holds the record's own handle. A second call for the same
  // block finds no entry and does nothing.
  groups::forget_kinds(at(iblk, record::kIrn));
  for (const auto& a : kOwned) release(at(iblk, a.slot), a.kind);
  storage::free_words(it->second.record_handle);
  r.blocks.erase(it);
}

// Ports: the variables coded 101 form the inlet port, those coded -102 the outlet port.
bool create_ports(int64_t iblk) {
  const int64_t nvar = at(iblk, record::kNvar);
  auto port = storage::ints(at(iblk, record::kVarPort), nvar);
  if (nvar > 0 && port.empty()) return false;
  std::vector<int64_t> in, out;
  for (int64_t i = 0; i < nvar; ++i) {
    // Port members are stored as variable numbers from 1: codes 101, 0, -102, 101 give the inlet
    // port 1, 4 and the outlet port 3.
    if (port[i] == record::kInletPortCode) in.push_back(i + 1);
    if (port[i] == record::kOutletPortCode) out.push_back(i + 1);
  }
  auto store = [&](int64_t k, int64_t count_slot, const std::vector<int64_t>& v) {
    // Releasing the previous list allows ports to be created again. The slot is cleared at once so
    // that destroy cannot free the old handle a second time if the new list is empty or its
    // allocation fails.
    release(at(iblk, k), 'w');
    at(iblk, k) = 0;
    at(iblk, count_slot) = static_cast<int64_t>(v.size());
    // A port without members is valid: count 0, handle 0.
    if (v.empty()) return true;
    at(iblk, k) = new_words(static_cast<int64_t>(v.size()));
    if (at(iblk, k) == 0) return false;
    std::copy(v.begin(), v.end(),
              storage::ints(at(iblk, k), static_cast<int64_t>(v.size())).begin());
    return true;
  };
  return store(record::kInletPort, record::kInletCount, in) &&
         store(record::kOutletPort, record::kOutletCount, out);
}

}  // namespace furnace_host::blocks

namespace furnace_host {
namespace {
// The transparent comparison lets find() take a string_view without building a string.
std::set<std::string, std::less<>>& injected_failures() {
  static std::set<std::string, std::less<>> s;
  return s;
}
}  // namespace

void fail_next_call_for_tests(std::string_view service) { injected_failures().emplace(service); }

bool take_injected_failure(std::string_view service) {
  auto& s = injected_failures();
  auto it = s.find(service);
  if (it == s.end()) return false;
  // A planned failure is used up by the first call that asks for it, so the call after that runs
  // normally. Planning the same service twice before then still gives one failure.
  s.erase(it);
  return true;
}
}  // namespace furnace_host

using namespace furnace_host;

extern "C" {

HOST_API int64_t GNLBLK_BASE_CREATE_F(const int64_t* nslots, const char* name, const int64_t* nvar,
                                      const int64_t* neq, const int64_t* nnz, huv_len name_len) {
  return guarded(int64_t{0}, [&] {
    return blocks::create(*nslots, fields::trimmed(name, name_len), *nvar, *neq, *nnz);
  });
}

HOST_API void GNLBLK_BASE_DESTROY_F(const int64_t* iblk) {
  guarded([&] { blocks::destroy(*iblk); });
}

HOST_API void GNLBLK_SETDEFAULTUNITS_F(const int64_t* mode, int64_t* status) {
  guarded(
      [&] {
        // Modes other than 1 and 2 are counted as a fault and leave the earlier default in place.
        if (*mode != 1 && *mode != 2)
          ++*status;
        else
          blocks::registry_default_units(*mode);
      },
      status);
}

HOST_API int64_t GNLBLK_SETDIR_F(const int64_t* iblk, const char* location, huv_len location_len) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    if (!blocks::exists(*iblk)) return 0;
    auto dir = storage::chars(HUV_PLEX[*iblk + record::kDirectory], record::kDirectoryLen);
    fields::put(dir.data(), record::kDirectoryLen, fields::trimmed(location, location_len));
    return 1;
  });
}

HOST_API int64_t GNLBLK_CREATEPORTS_F(const int64_t* iblk) {
  return guarded(int64_t{0}, [&]() -> int64_t {
    // Tested before the block number, so a planned failure is used up even when the block does not
    // exist. ZUB_BLDCMN tests in the other order and keeps it for the next call with a known
    // block.
    if (take_injected_failure("GNLBLK_CREATEPORTS_F")) return 0;
    return blocks::exists(*iblk) && blocks::create_ports(*iblk) ? 1 : 0;
  });
}

HOST_API void ZUB_BLDCMN(const int64_t* iblk, const char* general, const char* location,
                         const int64_t* igen, int64_t* status, huv_len general_len,
                         huv_len location_len) {
  guarded(
      [&] {
        if (!blocks::exists(*iblk) || take_injected_failure("ZUB_BLDCMN")) {
          ++*status;
          return;
        }
        int64_t& g = HUV_PLEX[*iblk + record::kGeneral];
        // The two arrays are allocated on the first call and overwritten by later ones. If only
        // one can be had it stays in its slot, where a later call or destroy finds it.
        if (g == 0) {
          const int64_t n = record::kGeneralLen;
          g = ZUB_CMALLOC(&n);
        }
        int64_t& ig = HUV_PLEX[*iblk + record::kIgen];
        if (ig == 0) {
          const int64_t n = record::kIgenLen;
          ig = ZUB_IMALLOC(&n);
        }
        if (g == 0 || ig == 0) {
          ++*status;
          return;
        }
        fields::put(storage::chars(g, record::kGeneralLen).data(), record::kGeneralLen,
                    fields::view(general, general_len));
        auto dst = storage::ints(ig, record::kIgenLen);
        // Copies exactly 100 integers; no length is passed, so the caller's array must hold that
        // many.
        std::copy(igen, igen + record::kIgenLen, dst.begin());
        GNLBLK_SETDIR_F(iblk, location, location_len);
      },
      status);
}

HOST_API void ZUB_SPYRO_REG_MTHDS_F(const int64_t* iblk) {
  guarded([&] {
    // This check keeps register_methods from adding a registry entry for an unknown number.
    if (!blocks::exists(*iblk)) return;
    blocks::register_methods(*iblk);
  });
}

HOST_API void ZUB_EXTRACT_NAMES(const int64_t* iblk, char* name32, char* name48, int64_t* status,
                                huv_len name32_len, huv_len name48_len) {
  guarded(
      [&] {
        if (!blocks::exists(*iblk)) {
          // Both names are overwritten even on a fault, so that the caller does not go on with
          // what its buffers held before.
          fields::put(name32, name32_len, "");
          fields::put(name48, name48_len, "");
          ++*status;
          return;
        }
        auto n = storage::chars(HUV_PLEX[*iblk + record::kName], record::kNameLen);
        auto q = storage::chars(HUV_PLEX[*iblk + record::kQualified], record::kQualifiedLen);
        fields::put(name32, name32_len, std::string_view(n.data(), n.size()));
        fields::put(name48, name48_len, std::string_view(q.data(), q.size()));
      },
      status);
}

}  // extern "C"
