// The furnace program as an automation object: created through the COM layer
// by its class id, called on its method slots with arrays in variants, and
// reached through the block's own COM bridge; its results are those of the
// routines found by name for the same inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on
// Method slot of a COM object as a plain function taking the object first.
template <class Fn>
Fn ComSlot(void* object, int slot) {
  return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot]);
}
#else
#include "com_compat.h"
#endif
#include "sim_fixture.h"
#include "test_platform.h"

using namespace sim_test;

namespace {

#if defined(_WIN32)
// The system's COM, on the thread that runs the tests; the class is found
// through its registration (regsvr32 furnace_sim.dll).
const HRESULT g_com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#endif

const CLSID kServerClass = FP_CLSID_FURNACE_SERVER_INIT;
const IID kServerInterface = FP_IID_FURNACE_SERVER_INIT;

using TextMethod = HRESULT (*)(void*, BSTR);
using CalcMethod = HRESULT (*)(void*, BSTR*, int32_t, VARIANT, VARIANT, VARIANT, int32_t*);

BSTR com_string(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), s, n);
  return s;
}

// A variant owning a one-dimensional array (lower bound 1) of the values.
struct ArrayVariant {
  VARIANT v;
  explicit ArrayVariant(const std::vector<double>& values) {
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_R8;
    v.parray = SafeArrayCreateVector(VT_R8, 1, static_cast<ULONG>(values.size()));
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    std::copy(values.begin(), values.end(), static_cast<double*>(data));
    SafeArrayUnaccessData(v.parray);
  }
  ~ArrayVariant() { VariantClear(&v); }
  std::vector<double> values() const {
    void* data = nullptr;
    SafeArrayAccessData(v.parray, &data);
    const auto* d = static_cast<const double*>(data);
    std::vector<double> out(d, d + v.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(v.parray);
    return out;
  }
};

// The server interface, created the way the block's bridge creates it.
struct Server {
  void* itf = nullptr;
  Server() {
    // The furnace program library must be loaded for the COM layer to find it.
    EXPECT_NE(routine(FP_NAME_UASSPY), nullptr);
    void* unknown = nullptr;
    EXPECT_EQ(CoCreateInstance(kServerClass, nullptr, CLSCTX_ALL, IID_IUnknown, &unknown), S_OK);
    if (unknown == nullptr) return;
    EXPECT_EQ(OleRun(static_cast<IUnknown*>(unknown)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->QueryInterface(kServerInterface, &itf), S_OK);
    static_cast<IUnknown*>(unknown)->Release();
  }
  ~Server() {
    if (itf) static_cast<IUnknown*>(itf)->Release();
  }
  HRESULT text(int slot, const std::string& value) {
    BSTR s = com_string(value);
    const HRESULT hr = ComSlot<TextMethod>(itf, slot)(itf, s);
    SysFreeString(s);
    return hr;
  }
  HRESULT calc(int slot, const std::string& name, const VARIANT& a, const VARIANT& b,
               const VARIANT& c, int32_t* status) {
    BSTR s = com_string(name);
    const HRESULT hr =
        ComSlot<CalcMethod>(itf, slot)(itf, &s, static_cast<int32_t>(name.size()), a, b, c, status);
    SysFreeString(s);
    return hr;
  }
};

double at(const std::vector<double>& v, int pos) { return v[static_cast<std::size_t>(pos - 1)]; }

// SPYOUT of the kind-4 routine and its result routine for SPYIN.
std::vector<double> kind4(const std::string& file, std::vector<double> in, int32_t* iret) {
  auto k4 = reinterpret_cast<fp_uasspy_fn>(routine(FP_NAME_UASSPY));
  auto k4out = reinterpret_cast<fp_uasspyout_fn>(routine(FP_NAME_UASSPYOUT));
  std::vector<double> out(FP_SPYOUT_LEN_K34, 0.0);
  if (k4 == nullptr || k4out == nullptr) return out;
  auto f = fgeom(file);
  double in0[FP_SPYIN0_LEN] = {0, 0, 1};
  int64_t ispyro[FP_ISPYRO_LEN] = {4, 128, 0};
  int32_t scratch = 0;
  k4(f.data(), static_cast<int64_t>(file.size()), ispyro, in0, in.data(), &scratch);
  k4out(out.data(), iret);
  return out;
}

}  // namespace

TEST(ComServer, CoilAndExchangerSlotsGiveTheResultsOfTheNamedRoutines) {
  Server server;
  ASSERT_NE(server.itf, nullptr);
  EXPECT_EQ(server.text(FP_SLOT_SETPATH, "/opt/furnace"), S_OK);
  // Relative data file names are taken from the directory of slot 8.
  EXPECT_EQ(server.text(FP_SLOT_SETDIR, example("")), S_OK);

  Operation op;
  op.coke = {1e-3, 2e-3, 3e-3, 4e-3};
  const std::vector<double> in = spyin(3, op);
  int32_t iret = 99;
  const std::vector<double> ref = kind4(example("ethane.fgeom"), in, &iret);
  ASSERT_EQ(iret, FP_OK);

  ArrayVariant a({0, 0, 1}), b(in), c(std::vector<double>(FP_SPYOUT_LEN_K34, -7.0));
  int32_t status = 99;
  ASSERT_EQ(server.calc(FP_SLOT_COIL, "ethane.fgeom", a.v, b.v, c.v, &status), S_OK);
  EXPECT_EQ(status, FP_OK);
  const std::vector<double> out = c.values();
  EXPECT_EQ(out, ref);
  EXPECT_EQ(at(out, FP_K34_OUT_NTUBES), 4.0);
  EXPECT_EQ(b.values(), in);  // inputs are left alone

  // Exchanger 1 on the coil's effluent, against the kind-5 routine that
  // computes the same exchanger behind the coil.
  std::vector<double> in5 = spyin(5, op, 1), del(in5.size(), 0.0), jac(1);
  std::vector<double> out5(static_cast<std::size_t>(fp_spyout_len(5, true)), 0.0);
  ASSERT_EQ(call_uasspy7(example("ethane.fgeom"), in5, del, out5, jac, true), FP_OK);
  const int t1 = FP_K5_OUT_TLE_BASE;
  std::vector<double> tlxin(FP_TLXIN_LEN, 0.0);
  for (int p = 1; p <= FP_COMP_LEN_130; ++p) tlxin[p - 1] = at(out5, FP_OUT_YIELDS + p - 1);
  tlxin[FP_TLX_IN_HC_FLOW - 1] = op.hc;  // the dry flow is the hydrocarbon feed
  tlxin[FP_TLX_IN_STEAM_RATIO - 1] = op.ratio;
  tlxin[FP_TLX_IN_TEMP - 1] = at(out5, t1 + FP_TLE_OUT_IN_TEMP);
  tlxin[FP_TLX_IN_PRES - 1] = at(out5, t1 + FP_TLE_OUT_PRES) + at(out5, t1 + FP_TLE_OUT_DP);
  tlxin[FP_TLX_IN_SHELL_TEMP - 1] = 314.7;
  for (int pos : {FP_TLX_IN_U_INSIDE, FP_TLX_IN_U_OUTSIDE, FP_TLX_IN_FRICTION, FP_TLX_IN_COKING}) {
    tlxin[pos - 1] = 1.0;
  }
  for (int z = 1; z <= FP_MAX_TLE_ZONES; ++z) tlxin[FP_TLX_IN_COKE_BASE + z - 1] = 1e-4;
  ArrayVariant x0({0, 1, 0}), xin(tlxin), xout(std::vector<double>(FP_TLXOUT_LEN, 0.0));
  status = 99;
  ASSERT_EQ(server.calc(FP_SLOT_EXCHANGER, example("ethane.fgeom"), x0.v, xin.v, xout.v, &status),
            S_OK);
  EXPECT_EQ(status, FP_OK);
  const std::vector<double> tlxout = xout.values();
  // The yields pass through weight percent, so agreement is to round-off.
  for (int j = 1; j <= FP_TLXOUT_LEN; ++j) {
    const double want = at(out5, t1 + j);
    EXPECT_NEAR(at(tlxout, j), want, 1e-9 * std::max(1.0, std::abs(want))) << "TLXOUT " << j;
  }
  EXPECT_GT(at(tlxout, FP_TLE_OUT_DUTY), 0.0);
}

TEST(ComServer, FaultsAreStatusesAndLeaveTheOutputsAlone) {
  Server server;
  ASSERT_NE(server.itf, nullptr);
  ASSERT_EQ(server.text(FP_SLOT_SETDIR, example("")), S_OK);
  const std::vector<double> good = spyin(3, Operation{});
  std::vector<double> negative_flow = good;
  negative_flow[FP_K34_IN_HC_FLOW - 1] = -1.0;
  const std::vector<double> tlx(FP_TLXIN_LEN, 1.0);
  struct Case {
    const char* what;
    int slot;
    std::string file;
    std::vector<double> a, b;
    std::size_t c_len;
    HRESULT hr;
    int32_t status;
  };
  const Case cases[] = {
      {"missing data file",
       FP_SLOT_COIL,
       "nowhere.fgeom",
       {0, 0, 1},
       good,
       FP_SPYOUT_LEN_K34,
       S_OK,
       FP_FAIL_DATA_FILE},
      {"no data file name",
       FP_SLOT_COIL,
       "",
       {0, 0, 1},
       good,
       FP_SPYOUT_LEN_K34,
       S_OK,
       FP_FAIL_DATA_FILE},
      {"negative flow",
       FP_SLOT_COIL,
       "ethane.fgeom",
       {0, 0, 1},
       negative_flow,
       FP_SPYOUT_LEN_K34,
       S_OK,
       FP_FAIL_INPUT},
      {"SPYIN too short",
       FP_SLOT_COIL,
       "ethane.fgeom",
       {0, 0, 1},
       std::vector<double>(good.begin(), good.end() - 1),
       FP_SPYOUT_LEN_K34,
       E_INVALIDARG,
       FP_FAIL_INPUT},
      {"SPYOUT too short",
       FP_SLOT_COIL,
       "ethane.fgeom",
       {0, 0, 1},
       good,
       10,
       E_INVALIDARG,
       FP_FAIL_INPUT},
      {"exchanger not in the data file",
       FP_SLOT_EXCHANGER,
       "ethane.fgeom",
       {0, 2, 0},
       tlx,
       FP_TLXOUT_LEN,
       S_OK,
       FP_FAIL_EXCHANGER},
      {"exchanger number 0",
       FP_SLOT_EXCHANGER,
       "ethane.fgeom",
       {0, 0, 0},
       tlx,
       FP_TLXOUT_LEN,
       S_OK,
       FP_FAIL_EXCHANGER},
  };
  for (const Case& k : cases) {
    ArrayVariant a(k.a), b(k.b), c(std::vector<double>(k.c_len, -7.0));
    int32_t status = 99;
    EXPECT_EQ(server.calc(k.slot, k.file, a.v, b.v, c.v, &status), k.hr) << k.what;
    EXPECT_EQ(status, k.status) << k.what;
    for (double v : c.values()) ASSERT_EQ(v, -7.0) << k.what;
  }

  // Variants that do not hold arrays of reals, and no status.
  VARIANT scalar;
  VariantInit(&scalar);
  scalar.vt = VT_R8;
  scalar.dblVal = 1.0;
  ArrayVariant a({0, 0, 1}), b(good), c(std::vector<double>(FP_SPYOUT_LEN_K34, -7.0));
  int32_t status = 99;
  EXPECT_EQ(server.calc(FP_SLOT_COIL, "ethane.fgeom", scalar, b.v, c.v, &status), E_INVALIDARG);
  EXPECT_EQ(status, FP_FAIL_INPUT);
  EXPECT_EQ(server.calc(FP_SLOT_COIL, "ethane.fgeom", a.v, b.v, scalar, &status), E_INVALIDARG);
  EXPECT_EQ(server.calc(FP_SLOT_COIL, "ethane.fgeom", a.v, b.v, c.v, nullptr), E_POINTER);

  // Only the furnace server interface is offered, and no aggregation.
  void* other = nullptr;
  EXPECT_EQ(static_cast<IUnknown*>(server.itf)->QueryInterface(IID_IClassFactory, &other),
            E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  void* outer_obj = nullptr;
  EXPECT_EQ(CoCreateInstance(kServerClass, static_cast<IUnknown*>(server.itf), CLSCTX_ALL,
                             IID_IUnknown, &outer_obj),
            CLASS_E_NOAGGREGATION);
}

// The block's own bridge (ZUB_COMCALLSP6 of the block library) reaches the
// object and copies SPYOUT back.
TEST(ComServer, TheBlocksBridgeReachesTheObject) {
  ASSERT_NE(routine(FP_NAME_UASSPY), nullptr);
  // The block library binds to the host of the process: this program's.
  ASSERT_GT(HUV_PLEX_WORDS, 0);
  void* block = test_platform::load(FURNACE_PLUGIN_PATH);
  ASSERT_NE(block, nullptr);
  using CallFn =
      void (*)(const int64_t*, const char*, const char*, double*, const int32_t*, double*,
               const int32_t*, double*, const int32_t*, int32_t*, int64_t, int64_t);
  auto call = reinterpret_cast<CallFn>(test_platform::symbol(block, "ZUB_COMCALLSP6"));
  ASSERT_NE(call, nullptr);
  const std::string file = example("ethane.fgeom");
  Operation op;
  op.hc = 2400;
  std::vector<double> in = spyin(3, op);
  int32_t iret = 99;
  const std::vector<double> ref = kind4(file, in, &iret);
  ASSERT_EQ(iret, FP_OK);
  std::vector<char> path(FP_SPYPATH_LEN, ' ');
  path[0] = '\0';
  auto name = fgeom(file);
  std::vector<double> in0 = {0, 0, 1}, out(FP_SPYOUT_LEN_K34, -7.0);
  const int32_t n0 = FP_SPYIN0_LEN, nin = FP_SPYIN_LEN_K34, nout = FP_SPYOUT_LEN_K34;
  const int64_t selector = FP_SELECT_COIL;
  int32_t status = 99;
  call(&selector, path.data(), name.data(), in0.data(), &n0, in.data(), &nin, out.data(), &nout,
       &status, 0, 0);
  EXPECT_EQ(status, FP_OK);
  EXPECT_EQ(out, ref);
}
