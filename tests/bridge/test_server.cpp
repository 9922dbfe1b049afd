/*
 * Stands in for the furnace COM server, so that tests can script its answers and inspect what a
 * caller sent. A class object hands out a Server, whose methods log their arguments and answer as
 * the current behaviour says. Servers, factory and test accessors share one process-wide record,
 * so a test sets the behaviour before the call it is to affect and reads the log afterwards. On
 * Windows the class object is registered with COM before the tests start; elsewhere it is obtained
 * through an exported DllGetClassObject.
 */
#include "test_server.h"

#include <algorithm>

#include "furnace_program.h"

namespace bridge_test {
namespace {

const CLSID kServerClass = FP_CLSID_FURNACE_SERVER_INIT;
const IID kServerInterface = FP_IID_FURNACE_SERVER_INIT;

struct Record {
  ServerBehaviour behaviour;
  std::vector<ServerCall> calls;
  int created = 0;
  int alive = 0;
};

// Built on first use, so it is ready even for code that runs during static initialisation.
Record& record() {
  static Record r;
  return r;
}

// Copies the array's contents, so the log keeps the values as they were at the call even if the
// caller's array changes later. Anything but a non-null array yields only its type tag.
ArrayArg array_arg(const VARIANT& v) {
  ArrayArg arg;
  arg.vt = v.vt;
  if ((v.vt & VT_ARRAY) == 0 || v.parray == nullptr) return arg;
  arg.dims = SafeArrayGetDim(v.parray);
  // These starting bounds describe an empty array: if the bound queries fail, the count below is
  // -1 - 0 + 1 = 0 and nothing is read.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  arg.lower = lower;
  void* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
    const auto* d = static_cast<const double*>(data);
    // Both bounds are inclusive: 1 to 5 gives 5 values.
    arg.values.assign(d, d + (upper - lower + 1));
    SafeArrayUnaccessData(v.parray);
  }
  return arg;
}

// Slots 3 to 11 of the furnace interface, in order.
struct FurnaceInterface : IUnknown {
  // Callers reach the methods by vtable position. IUnknown takes slots 0 to 2, so this is slot 3
  // and the placeholders keep SetPath at 7, SetDirectory at 8, Coil at 9 and Exchanger at 11.
  // Reordering or removing one shifts those after it.
  virtual HRESULT Unused3() = 0;
  virtual HRESULT Unused4() = 0;
  virtual HRESULT Unused5() = 0;
  virtual HRESULT Unused6() = 0;
  virtual HRESULT SetPath(BSTR path) = 0;
  virtual HRESULT SetDirectory(BSTR dir) = 0;
  virtual HRESULT Coil(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                       int32_t* status) = 0;
  virtual HRESULT Unused10() = 0;
  virtual HRESULT Exchanger(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                            int32_t* status) = 0;
};

// Declared in the vtable order of the standard IRunnableObject, whose identifier QueryInterface
// answers with this base.
struct RunnableInterface : IUnknown {
  virtual HRESULT GetRunningClass(CLSID* clsid) = 0;
  virtual HRESULT Run(void* bind_context) = 0;
  virtual BOOL IsRunning() = 0;
  virtual HRESULT LockRunning(BOOL lock, BOOL last_unlock_closes) = 0;
  virtual HRESULT SetContainedObject(BOOL contained) = 0;
};

class Server final : public FurnaceInterface, public RunnableInterface {
 public:
  Server() {
    ++record().created;
    ++record().alive;
  }

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Both bases derive from IUnknown, so the cast must choose one. COM identity requires the same
    // pointer for every IUnknown query on an object, hence always the furnace side.
    if (IsEqualGUID(&iid, &IID_IUnknown)) {
      *ppv = static_cast<FurnaceInterface*>(this);
    } else if (IsEqualGUID(&iid, &kServerInterface) && record().behaviour.offer_interface) {
      *ppv = static_cast<FurnaceInterface*>(this);
    } else if (IsEqualGUID(&iid, &IID_IRunnableObject)) {
      *ppv = static_cast<RunnableInterface*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is copied first because the member is gone once the object deletes itself.
    const ULONG n = --m_refs;
    if (n == 0) {
      --record().alive;
      delete this;
    }
    return n;
  }

  HRESULT Unused3() override { return E_NOTIMPL; }
  HRESULT Unused4() override { return E_NOTIMPL; }
  HRESULT Unused5() override { return E_NOTIMPL; }
  HRESULT Unused6() override { return E_NOTIMPL; }
  HRESULT Unused10() override { return E_NOTIMPL; }

  HRESULT SetPath(BSTR path) override {
    ServerCall call;
    call.slot = FP_SLOT_SETPATH;
    call.text = ansi(path, SysStringLen(path));
    record().calls.push_back(call);
    return record().behaviour.path_result;
  }
  HRESULT SetDirectory(BSTR dir) override {
    ServerCall call;
    call.slot = FP_SLOT_SETDIR;
    call.text = ansi(dir, SysStringLen(dir));
    record().calls.push_back(call);
    return S_OK;
  }
  HRESULT Coil(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c, int32_t* status) override {
    return calculate(FP_SLOT_COIL, name, len, a, b, c, status);
  }
  HRESULT Exchanger(BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                    int32_t* status) override {
    return calculate(FP_SLOT_EXCHANGER, name, len, a, b, c, status);
  }

  HRESULT GetRunningClass(CLSID* clsid) override {
    if (clsid != nullptr) *clsid = kServerClass;
    return S_OK;
  }
  HRESULT Run(void*) override { return record().behaviour.run; }
  BOOL IsRunning() override { return 1; }
  HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT SetContainedObject(BOOL) override { return S_OK; }

 private:
  HRESULT calculate(int slot, BSTR* name, int32_t len, VARIANT a, VARIANT b, VARIANT c,
                    int32_t* status) {
    ServerCall call;
    call.slot = slot;
    if (name != nullptr) call.name = ansi(*name, SysStringLen(*name));
    call.name_len = len;
    call.a = array_arg(a);
    call.b = array_arg(b);
    call.c = array_arg(c);
    // Logged before the outputs are filled, so the entry for c shows what the caller passed in.
    record().calls.push_back(call);
    const ServerBehaviour& how = record().behaviour;
    // The outputs are written whatever the answer, so that a caller that
    // copied them back on failure would be seen to do so.
    if (c.vt == (VT_ARRAY | VT_R8) && c.parray != nullptr) {
      void* data = nullptr;
      if (SUCCEEDED(SafeArrayAccessData(c.parray, &data))) {
        auto* d = static_cast<double*>(data);
        // With an output base of 100, three elements become 101, 102 and 103, so a shifted or
        // missing element shows.
        for (ULONG i = 0; i < c.parray->rgsabound[0].cElements; ++i) {
          d[i] = how.output_base + static_cast<double>(i + 1);
        }
        SafeArrayUnaccessData(c.parray);
      }
    }
    if (how.write_status && status != nullptr) *status = how.status;
    return how.method_result;
  }

  // Starts at 1, the creator's own reference, which CreateInstance gives up.
  ULONG m_refs = 1;
};

// Its lifetime is not governed by references: the instances have static storage, so the counts are
// constants and nothing deletes them.
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(&iid, &IID_IUnknown) && !IsEqualGUID(&iid, &IID_IClassFactory)) {
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // A scripted failure returns before a Server exists, leaving both object counts unchanged.
    if (FAILED(record().behaviour.create)) return record().behaviour.create;
    auto* server = new Server();
    const HRESULT hr = server->QueryInterface(iid, ppv);
    // Drops the creation reference. After a successful query the count goes 1, 2, 1 and the caller
    // owns the object; after a refused one it reaches 0 and the server is destroyed, though it
    // still counts as created.
    server->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

ServerBehaviour& behaviour() { return record().behaviour; }
// A live view: later calls may move its elements and reset empties it, whereas calls_of returns a
// copy.
const std::vector<ServerCall>& calls() { return record().calls; }
std::vector<ServerCall> calls_of(int slot) {
  std::vector<ServerCall> out;
  std::copy_if(record().calls.begin(), record().calls.end(), std::back_inserter(out),
               [slot](const ServerCall& c) { return c.slot == slot; });
  return out;
}
int objects_created() { return record().created; }
int objects_alive() { return record().alive; }
// The object counts are kept, since servers from earlier may still be alive and will decrement
// theirs on release.
void reset() {
  record().behaviour = ServerBehaviour{};
  record().calls.clear();
}

std::string ansi(const OLECHAR* s, UINT n) {
  if (s == nullptr || n == 0) return {};
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(n), out.data(), static_cast<int>(n), nullptr,
                      nullptr);
  return out;
}

}  // namespace bridge_test

// The test program serves the furnace server class.
#if defined(_WIN32)
namespace {
// Registered for the process on the main thread, before the tests: the
// block's CoCreateInstance finds this class object ahead of any registered
// server of the class.
struct Registration {
  bridge_test::Factory factory;
  DWORD cookie = 0;
  Registration() {
    // COM must be initialised on this thread before a class object can be registered.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoRegisterClassObject(bridge_test::kServerClass, &factory, CLSCTX_INPROC_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
  }
};
const Registration g_registration;
}  // namespace
#else
extern "C" COM_COMPAT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  static bridge_test::Factory factory;
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualGUID(&clsid, &bridge_test::kServerClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, ppv);
}
#endif
