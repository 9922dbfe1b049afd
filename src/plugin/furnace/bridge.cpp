#include "furnace/bridge.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "furnace/com_api.h"
#include "furnace/constants.h"
#include "furnace/state.h"
#include "furnace_program.h"
#include "text/fields.h"

namespace zub::furnace {
namespace {

const CLSID kServerClass = FP_CLSID_FURNACE_SERVER_INIT;
const IID kServerInterface = FP_IID_FURNACE_SERVER_INIT;

using TextMethod = HRESULT(ZUB_COM_METHOD*)(void*, BSTR);
using CalcMethod = HRESULT(ZUB_COM_METHOD*)(void*, BSTR*, int32_t, VARIANT, VARIANT, VARIANT,
                                            int32_t*);

// A COM string from ANSI text; null when memory runs out.
BSTR to_com_string(std::string_view text) {
  if (text.empty()) return SysAllocStringLen(nullptr, 0);
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return nullptr;
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (s == nullptr) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), s, n);
  return s;
}

// The process's current directory, whatever its length ("" when it cannot be
// read): a first read into a buffer of the usual size, a second one into a
// buffer of the size that the first asked for.
std::string current_directory() {
  std::vector<char> buffer(static_cast<std::size_t>(kDirBufferLen), '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.assign(n + 1, '\0');
  }
  return {};
}

// Gives the server the path (slot 7) and the current directory (slot 8).
// Returns the status of the connection.
int32_t give_path(void* server, const char* path) {
  BSTR text = to_com_string(text::field(path, kSpyPathLen));
  if (text == nullptr) return kStatusUnreachable;
  const HRESULT hr = com_method<TextMethod>(server, FP_SLOT_SETPATH)(server, text);
  SysFreeString(text);
  if (hr != 0) return kStatusPathRefused;
  // The directory's result is not examined.
  BSTR dir = to_com_string(current_directory());
  if (dir != nullptr) {
    com_method<TextMethod>(server, FP_SLOT_SETDIR)(server, dir);
    SysFreeString(dir);
  }
  return kStatusOk;
}

// A variant holding a new one-dimensional array (lower bound 1) of the n
// values; false when memory runs out.
bool make_array(const double* values, int32_t n, VARIANT& v) {
  VariantInit(&v);
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, kSafeArrayLowerBound, static_cast<ULONG>(n));
  if (array == nullptr) return false;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return false;
  }
  if (n > 0) std::memcpy(data, values, static_cast<std::size_t>(n) * sizeof(double));
  SafeArrayUnaccessData(array);
  v.vt = VT_ARRAY | VT_R8;
  v.parray = array;
  return true;
}

// Copies n values out of the array that v holds, when it holds at least n.
void copy_back(const VARIANT& v, double* out, int32_t n) {
  if (n <= 0 || v.vt != (VT_ARRAY | VT_R8) || v.parray == nullptr) return;
  SAFEARRAY* array = v.parray;
  if (SafeArrayGetDim(array) != 1 || array->rgsabound[0].cElements < static_cast<ULONG>(n)) {
    return;
  }
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return;
  std::memcpy(out, data, static_cast<std::size_t>(n) * sizeof(double));
  SafeArrayUnaccessData(array);
}

bool valid_count(const double* values, const int32_t* n) {
  return n != nullptr && *n >= 0 && (*n == 0 || values != nullptr);
}

}  // namespace

BridgeState& bridge_state() {
  static BridgeState state;
  return state;
}

void call_routine(const int64_t* handle, const int64_t* kind, char* name, void* a4, void* a5,
                  void* a6, void* a7, void* a8) {
  if (handle == nullptr || kind == nullptr) return;
  if (*handle == kNoHandle || *handle == kComHandle) return;
  const auto length = static_cast<int64_t>(text::field(name, kFileNameLen).size());
  switch (*kind) {
    case kKindUasspy: {
      auto routine = reinterpret_cast<fp_uasspy_fn>(*handle);
      routine(name, length, static_cast<int64_t*>(a4), static_cast<double*>(a5),
              static_cast<double*>(a6), static_cast<int32_t*>(a8));
      return;
    }
    case kKindUasspy7:
    case kKindUasspy7Wide: {
      auto routine = reinterpret_cast<fp_uasspy7_fn>(*handle);
      routine(name, length, static_cast<double*>(a4), static_cast<double*>(a5),
              static_cast<double*>(a6), static_cast<double*>(a7), static_cast<int32_t*>(a8));
      return;
    }
    default:
      return;
  }
}

// Connection: create the server object (all class contexts, the unknown
// interface), run it, ask it for the furnace server interface, then give it
// the path and the current directory.
void com_init(const char* path, int32_t* status) {
  if (status == nullptr) return;
  *status = kStatusUnreachable;
  auto& state = bridge_state();
  if (state.server != nullptr) return;
  void* unknown_ptr = nullptr;
  if (FAILED(CoCreateInstance(kServerClass, nullptr, CLSCTX_ALL, IID_IUnknown, &unknown_ptr)) ||
      unknown_ptr == nullptr) {
    return;
  }
  auto* unknown = static_cast<IUnknown*>(unknown_ptr);
  void* server = nullptr;
  HRESULT hr = OleRun(unknown);
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(kServerInterface, &server);
  unknown->Release();
  if (FAILED(hr) || server == nullptr) return;
  const int32_t connected = give_path(server, path);
  if (connected == kStatusUnreachable) {
    // The path could not even be converted: this connection never received
    // it, so let the next call connect afresh.
    static_cast<IUnknown*>(server)->Release();
    return;
  }
  state.server = server;
  *status = connected;
}

void com_call(const int64_t* selector, const char* path, const char* name, double* a,
              const int32_t* na, double* b, const int32_t* nb, double* c, const int32_t* nc,
              int32_t* status) {
  if (status == nullptr) return;
  *status = kStatusUnreachable;
  auto& state = bridge_state();
  if (state.server == nullptr) {
    com_init(path, status);
    if (*status != kStatusOk) return;
  }
  // From here on the server must report success itself.
  *status = kStatusUnreachable;
  int slot = 0;
  if (selector != nullptr && *selector == FP_SELECT_COIL) slot = FP_SLOT_COIL;
  if (selector != nullptr && *selector == FP_SELECT_EXCHANGER) slot = FP_SLOT_EXCHANGER;
  if (slot == 0) return;
  if (!valid_count(a, na) || !valid_count(b, nb) || !valid_count(c, nc)) return;

  VARIANT va, vb, vc;
  VariantInit(&va);
  VariantInit(&vb);
  VariantInit(&vc);
  const std::string_view name_text = text::field(name, kFileNameLen);
  BSTR com_name = nullptr;
  if (make_array(a, *na, va) && make_array(b, *nb, vb) && make_array(c, *nc, vc) &&
      (com_name = to_com_string(name_text)) != nullptr) {
    void* server = state.server;
    const HRESULT hr = com_method<CalcMethod>(server, slot)(
        server, &com_name, static_cast<int32_t>(name_text.size()), va, vb, vc, status);
    // A warning comes with results: C takes them, so that the caller never reads
    // the outputs of an earlier call under a warning of this one.
    if (hr == 0 && *status >= kStatusOk) copy_back(vc, c, *nc);
    // A failed method leaves C as it was: a status of 0 (or a warning) must
    // not make the caller take C for fresh results. A failure status that
    // the server wrote is kept.
    if (hr != 0 && *status >= kStatusOk) *status = kStatusUnreachable;
  }
  VariantClear(&va);
  VariantClear(&vb);
  VariantClear(&vc);
  SysFreeString(com_name);
}

}  // namespace zub::furnace

extern "C" {

ZUB_EXPORT void ZUB_CALLSPY(const int64_t* handle, const int64_t* kind, char* name, void* a4,
                            void* a5, void* a6, void* a7, void* a8) {
  try {
    zub::furnace::call_routine(handle, kind, name, a4, a5, a6, a7, a8);
  } catch (...) {
  }
}

ZUB_EXPORT void ZUB_ComInit(const char* path, int32_t* status, int64_t) {
  try {
    zub::furnace::com_init(path, status);
  } catch (...) {
    if (status != nullptr) *status = zub::furnace::kStatusUnreachable;
  }
}

ZUB_EXPORT void ZUB_COMCALLSP6(const int64_t* selector, const char* path, const char* name,
                               double* a, const int32_t* na, double* b, const int32_t* nb,
                               double* c, const int32_t* nc, int32_t* status, int64_t, int64_t) {
  try {
    zub::furnace::com_call(selector, path, name, a, na, b, nb, c, nc, status);
  } catch (...) {
    if (status != nullptr) *status = zub::furnace::kStatusUnreachable;
  }
}

}  // extern "C"
