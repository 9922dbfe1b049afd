// Object creation from the classes that loaded modules serve, and the running
// state of an object.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com_compat.h"

extern "C" {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IRunnableObject = {0x00000126, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

int IsEqualGUID(const GUID* a, const GUID* b) {
  return a != nullptr && b != nullptr && std::memcmp(a, b, sizeof(GUID)) == 0;
}

}  // extern "C"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

constexpr const char* kClassObjectSymbol = "DllGetClassObject";
constexpr DWORD kInProcess = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// Names of the loaded modules in load order; "" is the program itself.
int collect_module(dl_phdr_info* info, std::size_t, void* data) {
  auto* names = static_cast<std::vector<std::string>*>(data);
  names->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
  return 0;
}

// The class-object functions that the loaded modules export, each once. The
// modules are listed first and opened afterwards: opening a module while the
// loader's list is being walked is not allowed.
std::vector<GetClassObjectFn> class_object_functions() {
  std::vector<std::string> names;
  dl_iterate_phdr(collect_module, &names);
  std::vector<GetClassObjectFn> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the first entry is the program; a later empty name is a module
    // without a file (the kernel's vdso) and cannot be opened.
    if (names[i].empty() && i != 0) continue;
    void* handle = names[i].empty() ? dlopen(nullptr, RTLD_LAZY)
                                    : dlopen(names[i].c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    auto fn = reinterpret_cast<GetClassObjectFn>(dlsym(handle, kClassObjectSymbol));
    if (fn != nullptr && std::find(found.begin(), found.end(), fn) == found.end()) {
      found.push_back(fn);
    }
    dlclose(handle);
  }
  return found;
}

}  // namespace

extern "C" {

HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize(void) {}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if ((context & kInProcess) == 0) return REGDB_E_CLASSNOTREG;
  try {
    for (GetClassObjectFn fn : class_object_functions()) {
      void* object = nullptr;
      const HRESULT hr = fn(clsid, iid, &object);
      if (hr == CLASS_E_CLASSNOTAVAILABLE) continue;
      // The module serves the class: its answer, success or failure, is final.
      if (SUCCEEDED(hr)) *ppv = object;
      return hr;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  void* factory_ptr = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &factory_ptr);
  if (FAILED(hr)) return hr;
  auto* factory = static_cast<IClassFactory*>(factory_ptr);
  void* object = nullptr;
  hr = factory->CreateInstance(outer, iid, &object);
  factory->Release();
  if (SUCCEEDED(hr)) *ppv = object;
  return hr;
}

HRESULT OleRun(IUnknown* object) {
  if (object == nullptr) return E_INVALIDARG;
  void* runnable = nullptr;
  if (FAILED(object->QueryInterface(IID_IRunnableObject, &runnable)) || runnable == nullptr) {
    return S_OK;
  }
  // IRunnableObject slot 4: Run(bind context).
  constexpr int kRunSlot = 4;
  const HRESULT hr = ComSlot<HRESULT (*)(void*, void*)>(runnable, kRunSlot)(runnable, nullptr);
  static_cast<IUnknown*>(runnable)->Release();
  return hr;
}

}  // extern "C"
