// The COM bridge of the block library against the test program's furnace
// server: connection, the arrays that arrive, copy-back and statuses.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "furnace_program.h"
#include "plugin_copy.h"
#include "test_platform.h"
#include "test_server.h"

namespace bridge_test {
namespace {

constexpr int64_t kCoil = FP_SELECT_COIL;
constexpr int64_t kExchanger = FP_SELECT_EXCHANGER;

std::string cwd() { return test_platform::current_dir(); }

// A 256-character SPYPATH field and a 128-character data file field, each
// holding its text and a NUL, blanks after it.
std::string path_field(const std::string& text) {
  std::string f(FP_SPYPATH_LEN, ' ');
  f.replace(0, text.size(), text);
  f[text.size()] = '\0';
  return f;
}
std::string name_field(const std::string& text) {
  std::string f(FP_FGEOM_LEN, ' ');
  f.replace(0, text.size(), text);
  f[text.size()] = '\0';
  return f;
}

class ComBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    m_plugin = load_plugin_copy();
    ASSERT_NE(m_plugin, nullptr);
    m_init = export_of<ComInitFn>(*m_plugin, "ZUB_ComInit");
    m_call = export_of<ComCallFn>(*m_plugin, "ZUB_COMCALLSP6");
    ASSERT_NE(m_init, nullptr);
    ASSERT_NE(m_call, nullptr);
  }

  int32_t init(const std::string& path) {
    const std::string field = path_field(path);
    int32_t status = 99;
    m_init(field.c_str(), &status, FP_SPYPATH_LEN);
    return status;
  }

  // One bridge call with arrays a, b and c (c updated in place).
  int32_t call(int64_t selector, std::vector<double> a, std::vector<double> b,
               std::vector<double>& c, const std::string& name = "FURNACE.DAT",
               const std::string& path = "/data/spyro") {
    const std::string pf = path_field(path), nf = name_field(name);
    const auto na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size()),
               nc = static_cast<int32_t>(c.size());
    int32_t status = 99;
    m_call(&selector, pf.c_str(), nf.c_str(), a.data(), &na, b.data(), &nb, c.data(), &nc, &status,
           FP_SPYPATH_LEN, FP_FGEOM_LEN);
    return status;
  }

  std::unique_ptr<furnace_host::Plugin> m_plugin;
  ComInitFn m_init = nullptr;
  ComCallFn m_call = nullptr;
};

// Connection: creation, running and the interface query each failing leave
// no server held (and no object alive), so that the next call tries again; a
// success gives the path once and the current directory, and holds the server.
TEST_F(ComBridge, ConnectionRetriesAfterEachFailureAndGivesThePathOnce) {
  const int alive = objects_alive();
  behaviour().create = E_OUTOFMEMORY;
  EXPECT_EQ(init("/data/spyro"), -1);
  behaviour().create = S_OK;
  behaviour().run = E_FAIL;
  EXPECT_EQ(init("/data/spyro"), -1);
  behaviour().run = S_OK;
  behaviour().offer_interface = false;
  EXPECT_EQ(init("/data/spyro"), -1);
  EXPECT_EQ(objects_alive(), alive) << "a failed connection must release the object";
  EXPECT_TRUE(calls().empty());

  behaviour().offer_interface = true;
  const int created = objects_created();
  EXPECT_EQ(init("/data/spyro"), 0);
  EXPECT_EQ(objects_created(), created + 1);
  EXPECT_EQ(objects_alive(), alive + 1) << "the connection holds exactly one object";
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].slot, FP_SLOT_SETPATH);
  EXPECT_EQ(calls()[0].text, "/data/spyro");
  EXPECT_EQ(calls()[1].slot, FP_SLOT_SETDIR);
  EXPECT_EQ(calls()[1].text, cwd());

  // Held: a second connection calls nothing and creates nothing.
  EXPECT_EQ(init("/other"), -1);
  std::vector<double> c(3, 0.0);
  EXPECT_EQ(call(kCoil, {1}, {2}, c), 0);
  EXPECT_EQ(objects_created(), created + 1);
  EXPECT_EQ(calls_of(FP_SLOT_SETPATH).size(), 1u);
  EXPECT_EQ(calls_of(FP_SLOT_SETDIR).size(), 1u);
}

// A refused path: status -2 for that call, the server stays held, and later
// calls go straight to its methods without giving the path again.
TEST_F(ComBridge, RefusedPathKeepsTheServer) {
  behaviour().path_result = E_FAIL;
  std::vector<double> c{7, 8};
  EXPECT_EQ(call(kCoil, {1}, {2}, c), -2);
  EXPECT_EQ(c, (std::vector<double>{7, 8}));
  EXPECT_TRUE(calls_of(FP_SLOT_COIL).empty()) << "no method call after a refused path";
  EXPECT_TRUE(calls_of(FP_SLOT_SETDIR).empty());

  behaviour().path_result = S_OK;
  EXPECT_EQ(call(kCoil, {1}, {2}, c), 0);
  EXPECT_EQ(init("/data/spyro"), -1);
  EXPECT_EQ(calls_of(FP_SLOT_SETPATH).size(), 1u);
  EXPECT_EQ(calls_of(FP_SLOT_COIL).size(), 1u);
  EXPECT_EQ(c, (std::vector<double>{1001, 1002}));
}

// An unreachable server: -1 and no method call, C untouched.
TEST_F(ComBridge, UnreachableServerMakesNoCall) {
  behaviour().create = REGDB_E_CLASSNOTREG;
  std::vector<double> c{5, 6};
  EXPECT_EQ(call(kCoil, {1}, {2}, c), -1);
  EXPECT_EQ(c, (std::vector<double>{5, 6}));
  EXPECT_TRUE(calls().empty());
}

// The arrays arrive as one-dimensional arrays of reals with lower bound 1
// holding the caller's values; the name arrives with its length (characters
// before the NUL); selector 6 calls slot 9, selector 8 slot 11.
TEST_F(ComBridge, ArraysAndNameArriveAsGiven) {
  struct Case {
    int64_t selector;
    int slot;
    int32_t na, nb, nc;
  };
  const Case cases[] = {
      {kCoil, FP_SLOT_COIL, FP_SPYIN0_LEN, FP_SPYIN_LEN_K34, FP_SPYOUT_LEN_K34},
      {kExchanger, FP_SLOT_EXCHANGER, FP_TLXIN0_LEN, FP_TLXIN_LEN, FP_TLXOUT_LEN}};
  for (const Case& k : cases) {
    reset();
    std::vector<double> a(static_cast<std::size_t>(k.na)), b(static_cast<std::size_t>(k.nb)),
        c(static_cast<std::size_t>(k.nc), -1.0);
    std::iota(a.begin(), a.end(), 1.0);
    std::iota(b.begin(), b.end(), 100.0);
    EXPECT_EQ(call(k.selector, a, b, c, "C:\\FURNACES\\F1.DAT"), 0);
    // The connection was made by an earlier case or this one.
    const auto made = calls_of(k.slot);
    ASSERT_EQ(made.size(), 1u) << "selector " << k.selector;
    const ServerCall& s = made[0];
    EXPECT_EQ(s.name, "C:\\FURNACES\\F1.DAT");
    EXPECT_EQ(s.name_len, 18);
    for (const ArrayArg* arg : {&s.a, &s.b, &s.c}) {
      EXPECT_EQ(arg->vt, VT_ARRAY | VT_R8);
      EXPECT_EQ(arg->dims, 1u);
      EXPECT_EQ(arg->lower, 1);
    }
    EXPECT_EQ(s.a.values, a);
    EXPECT_EQ(s.b.values, b);
    EXPECT_EQ(s.c.values, std::vector<double>(static_cast<std::size_t>(k.nc), -1.0));
    ASSERT_EQ(c.size(), static_cast<std::size_t>(k.nc));
    EXPECT_EQ(c.front(), 1001.0);
    EXPECT_EQ(c.back(), 1000.0 + k.nc);
  }
}

// C receives the server's outputs only when the method returned 0 and the
// status is 0 or a warning; the status reaches the caller as the server wrote it, except
// that a failed method is never reported as 0 or a warning.
TEST_F(ComBridge, CopyBackOnlyOnSuccess) {
  struct Case {
    HRESULT method;
    bool write_status;
    int32_t status;
    int32_t expected_status;
    bool copied;
  };
  const Case cases[] = {
      {S_OK, true, 0, 0, true},      {S_OK, true, 2, 2, true},      {S_OK, true, -3, -3, false},
      {E_FAIL, true, 0, -1, false},  {S_FALSE, true, 0, -1, false}, {E_FAIL, true, 2, -1, false},
      {E_FAIL, true, -3, -3, false}, {S_OK, false, 0, -1, false},
  };
  std::vector<double> warmup(1);
  ASSERT_EQ(call(kCoil, {}, {}, warmup), 0);  // connect first
  for (const Case& k : cases) {
    behaviour().method_result = k.method;
    behaviour().write_status = k.write_status;
    behaviour().status = k.status;
    std::vector<double> a{1, 2}, b{3}, c{-5, -6, -7};
    EXPECT_EQ(call(kCoil, a, b, c), k.expected_status) << "method " << k.method;
    if (k.copied) {
      EXPECT_EQ(c, (std::vector<double>{1001, 1002, 1003}));
    } else {
      EXPECT_EQ(c, (std::vector<double>{-5, -6, -7})) << "method " << k.method;
    }
  }
}

// A selector other than 6 or 8 calls no method and returns -1, C unchanged,
// also on the call that connected.
TEST_F(ComBridge, OtherSelectorsMakeNoCall) {
  for (const int64_t selector : {0, 7, 9, 11, -6}) {
    std::vector<double> c{4, 5};
    EXPECT_EQ(call(selector, {1}, {2}, c), -1) << selector;
    EXPECT_EQ(c, (std::vector<double>{4, 5}));
  }
  EXPECT_TRUE(calls_of(FP_SLOT_COIL).empty());
  EXPECT_TRUE(calls_of(FP_SLOT_EXCHANGER).empty());
}

// Counts of 0 give empty arrays and copy nothing; a negative count makes no
// call.
TEST_F(ComBridge, EmptyAndNegativeCounts) {
  std::vector<double> none;
  EXPECT_EQ(call(kCoil, {}, {}, none), 0);
  ASSERT_EQ(calls_of(FP_SLOT_COIL).size(), 1u);
  const ServerCall s = calls_of(FP_SLOT_COIL)[0];
  EXPECT_TRUE(s.a.values.empty());
  EXPECT_TRUE(s.b.values.empty());
  EXPECT_TRUE(s.c.values.empty());
  EXPECT_EQ(s.c.vt, VT_ARRAY | VT_R8);

  const std::string pf = path_field("/p"), nf = name_field("N");
  double a = 1, b = 2, c = 3;
  const int32_t one = 1, negative = -1;
  int32_t status = 0;
  const int64_t selector = kCoil;
  m_call(&selector, pf.c_str(), nf.c_str(), &a, &one, &b, &negative, &c, &one, &status,
         FP_SPYPATH_LEN, FP_FGEOM_LEN);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(c, 3.0);
  EXPECT_EQ(calls_of(FP_SLOT_COIL).size(), 1u);
}

// Text fields are read up to their NUL, at most their width: a name field
// without a NUL gives all of its 128 characters, no more.
TEST_F(ComBridge, NameWithoutNulIsCutAtItsWidth) {
  std::string name(FP_FGEOM_LEN + 8, 'N');
  name[FP_FGEOM_LEN + 7] = '\0';
  const std::string pf = path_field("/p");
  double a = 0, b = 0, c = 0;
  const int32_t one = 1;
  int32_t status = 0;
  const int64_t selector = kCoil;
  m_call(&selector, pf.c_str(), name.c_str(), &a, &one, &b, &one, &c, &one, &status, FP_SPYPATH_LEN,
         FP_FGEOM_LEN);
  ASSERT_EQ(calls_of(FP_SLOT_COIL).size(), 1u);
  EXPECT_EQ(calls_of(FP_SLOT_COIL)[0].name, std::string(FP_FGEOM_LEN, 'N'));
  EXPECT_EQ(calls_of(FP_SLOT_COIL)[0].name_len, FP_FGEOM_LEN);
}

}  // namespace
}  // namespace bridge_test
