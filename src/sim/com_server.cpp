// The furnace program as an automation object (routine kind 3): the class
// the block creates by its id, with the path and directory methods and the
// coil and exchanger calculations on arrays held in variants.
//
// On Windows the library is an in-process server of the system's COM: the
// class-object, unload and (un)registration functions below, exported by the
// .def file; regsvr32 registers the class under its id with the threading
// model "Both", so that the custom interface needs no proxy. Where the
// platform has no COM, the COM layer finds the class through the exported
// class-object function, which every module that serves classes exports.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <ole2.h>
#include <olectl.h>
// clang-format on
#define COM_COMPAT_EXPORT
#else
#include "com_compat.h"
#endif
#include "furnace_program.h"
#include "program.h"
#include "program_state.h"

namespace {

const CLSID kServerClass = FP_CLSID_FURNACE_SERVER_INIT;
const IID kServerInterface = FP_IID_FURNACE_SERVER_INIT;

// Objects alive plus locks of the factory: the module's use count.
std::atomic<long> g_module_uses{0};

bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// ANSI text of n characters of a COM string (n < 0: the whole string).
std::string ansi(const OLECHAR* text, int n) {
  if (text == nullptr || n == 0) return {};
  const int need = WideCharToMultiByte(CP_ACP, 0, text, n, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return {};
  std::string out(static_cast<std::size_t>(need), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, n, out.data(), need, nullptr, nullptr);
  if (n < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// The reals of a variant that holds a one-dimensional array of 8-byte reals
// with at least `need` elements, copied out; false for any other variant.
bool read_array(const VARIANT& v, std::size_t need, std::vector<double>& out) {
  if (v.vt != (VT_ARRAY | VT_R8) || v.parray == nullptr) return false;
  SAFEARRAY* array = v.parray;
  if (SafeArrayGetDim(array) != 1 || array->rgsabound[0].cElements < need) return false;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return false;
  const auto* d = static_cast<const double*>(data);
  out.assign(d, d + array->rgsabound[0].cElements);
  SafeArrayUnaccessData(array);
  return true;
}

// Writes the values into the array that v holds (already checked by read_array).
bool write_array(const VARIANT& v, std::span<const double> values) {
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(v.parray, &data))) return false;
  std::copy(values.begin(), values.end(), static_cast<double*>(data));
  SafeArrayUnaccessData(v.parray);
  return true;
}

// Slots 3 to 11 of the furnace server interface, in order. Slots 3-6 and 10
// are not used by the block and answer E_NOTIMPL.
struct FurnaceInterface : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT SetPath(BSTR path) = 0;
  virtual HRESULT SetDirectory(BSTR dir) = 0;
  virtual HRESULT Coil(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                       int32_t* status) = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Exchanger(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                            int32_t* status) = 0;
};

class Server final : public FurnaceInterface {
 public:
  Server() { ++g_module_uses; }
  ~Server() { --g_module_uses; }

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!same_guid(iid, IID_IUnknown) && !same_guid(iid, kServerInterface)) {
      return E_NOINTERFACE;
    }
    *ppv = static_cast<FurnaceInterface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }

  // The furnace program's installation path. Our program needs nothing from
  // it; it is kept and every path is accepted.
  HRESULT SetPath(BSTR path) override {
    try {
      m_path = ansi(path, static_cast<int>(SysStringLen(path)));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  // The caller's current directory: relative data file names resolve against it.
  HRESULT SetDirectory(BSTR dir) override {
    try {
      m_directory = ansi(dir, static_cast<int>(SysStringLen(dir)));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  // a = SPYIN0 (message unit, run code, geometry index), b = SPYIN (162),
  // c = SPYOUT (634), filled when the status is not a failure.
  HRESULT Coil(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c, int32_t* status) override {
    return calculate(false, name, len, a, b, c, status);
  }

  // a = TLXIN0 (message unit, exchanger number, 0), b = TLXIN (147),
  // c = TLXOUT (10).
  HRESULT Exchanger(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                    int32_t* status) override {
    return calculate(true, name, len, a, b, c, status);
  }

 private:
  HRESULT calculate(bool exchanger, BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                    int32_t* status) {
    if (status == nullptr) return E_POINTER;
    *status = FP_FAIL_INPUT;
    try {
      const std::size_t n_head = exchanger ? FP_TLXIN0_LEN : FP_SPYIN0_LEN;
      const std::size_t n_in = exchanger ? FP_TLXIN_LEN : FP_SPYIN_LEN_K34;
      const std::size_t n_out = exchanger ? FP_TLXOUT_LEN : FP_SPYOUT_LEN_K34;
      std::vector<double> head, in, out;
      if (!read_array(a, n_head, head) || !read_array(b, n_in, in) || !read_array(c, n_out, out)) {
        return E_INVALIDARG;
      }
      const furnace_sim::MessageSink msg = furnace_sim::unit_sink(head[0]);
      const std::string file = data_file(name, len);
      furnace_sim::Program& program = furnace_sim::shared_program();
      furnace_sim::count_call();
      std::vector<double> result(n_out, 0.0);
      int32_t code = FP_OK;
      if (exchanger) {
        const double number = head[1];
        const int t = number >= 1.0 && number <= static_cast<double>(FP_MAX_TLES)
                          ? static_cast<int>(number)
                          : 0;
        code = program.exchanger_k34(file, t, {in.data(), n_in}, result, msg);
      } else {
        code = program.coil(3, file, {in.data(), n_in}, result, false, msg);
        if (code >= FP_OK) furnace_sim::record_summary(3, file, result.data());
      }
      if (code >= FP_OK && !write_array(c, result)) code = FP_FAIL_INTERNAL;
      *status = code;
      return S_OK;
    } catch (...) {
      *status = FP_FAIL_INTERNAL;
      return S_OK;
    }
  }

  // The data file of the call: len characters of the name (the whole name
  // when len is out of range), trailing blanks dropped, a relative name taken
  // from the directory that SetDirectory gave.
  std::string data_file(const BSTR* name, int32_t len) const {
    if (name == nullptr || *name == nullptr) return {};
    const auto chars = static_cast<int32_t>(SysStringLen(*name));
    const std::string text = ansi(*name, len >= 0 && len <= chars ? len : chars);
    std::string file = furnace_sim::name_field(text.c_str(), static_cast<int64_t>(text.size()));
    const std::filesystem::path p(file);
    if (!file.empty() && p.is_relative() && !m_directory.empty()) {
      file = (std::filesystem::path(m_directory) / p).string();
    }
    return file;
  }

  std::atomic<ULONG> m_refs{1};
  std::string m_path, m_directory;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!same_guid(iid, IID_IUnknown) && !same_guid(iid, IID_IClassFactory)) {
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The factory is a static object of the module: counting is not needed.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Server* server = nullptr;
    try {
      server = new Server();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = server->QueryInterface(iid, ppv);
    server->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    g_module_uses += lock ? 1 : -1;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" COM_COMPAT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!same_guid(clsid, kServerClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, ppv);
}

#if defined(_WIN32)

namespace {

// The registry key of the class, "CLSID\\{...}".
std::wstring class_key() {
  wchar_t id[64];
  if (StringFromGUID2(kServerClass, id, 64) == 0) return {};
  return std::wstring(L"CLSID\\") + id;
}

// This DLL's full file name.
std::wstring module_file() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&module_file), &self)) {
    return {};
  }
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

bool set_value(HKEY key, const wchar_t* name, const std::wstring& value) {
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        bytes) == ERROR_SUCCESS;
}

}  // namespace

extern "C" HRESULT __stdcall DllCanUnloadNow() { return g_module_uses == 0 ? S_OK : S_FALSE; }

// HKEY_CLASSES_ROOT\CLSID\{class}: the class's name, and InprocServer32 with
// this DLL's file name and ThreadingModel "Both".
extern "C" HRESULT __stdcall DllRegisterServer() {
  const std::wstring key = class_key();
  const std::wstring file = module_file();
  if (key.empty() || file.empty()) return SELFREG_E_CLASS;
  HKEY cls = nullptr, server = nullptr;
  bool ok = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &cls,
                            nullptr) == ERROR_SUCCESS;
  ok = ok && set_value(cls, nullptr, L"Furnace program");
  ok = ok && RegCreateKeyExW(cls, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server,
                             nullptr) == ERROR_SUCCESS;
  ok = ok && set_value(server, nullptr, file) && set_value(server, L"ThreadingModel", L"Both");
  if (server != nullptr) RegCloseKey(server);
  if (cls != nullptr) RegCloseKey(cls);
  return ok ? S_OK : SELFREG_E_CLASS;
}

// Removes the class's key with everything under it; a class not registered
// is no failure.
extern "C" HRESULT __stdcall DllUnregisterServer() {
  const std::wstring key = class_key();
  if (key.empty()) return SELFREG_E_CLASS;
  const LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

#endif
