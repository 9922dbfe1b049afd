// The routine dispatch: which routine each kind looks up and when, how it is
// called, the unknown-name failure, IRET, and the exchanger call rules.
#include "furnace/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "furnace_program.h"
#include "test_server.h"

namespace bridge_test {
namespace {

using zub::furnace::CallService;
using zub::furnace::Dispatch;
using zub::furnace::Outcome;
using zub::furnace::RoutineServices;
using zub::furnace::SectionCall;

// What the fake host and the fake furnace routines saw.
struct Seen {
  std::map<std::string, void (*)()> routines;  // what the lookup finds
  std::vector<std::string> lookups;
  std::vector<std::string> service;  // "DOCALL" / "DOCALL_10" per call
  std::vector<std::vector<void*>> service_args;
  std::vector<std::string> called;  // routines in call order
  std::vector<std::vector<void*>> args;
  std::string name;  // data file name as the routine received it
  int64_t name_len = -1;
  bool write_iret = true;
  int32_t iret = 0;
  double spyout1 = 0.0;  // what the results routine of kind 4 returns
};
Seen seen;

void lookup(int64_t* handle, const char* name, const int64_t* n, huv_len len) {
  const std::string wanted(name, static_cast<std::size_t>(std::min<int64_t>(*n, len)));
  seen.lookups.push_back(wanted);
  const auto it = seen.routines.find(wanted);
  *handle = it == seen.routines.end() ? 0 : reinterpret_cast<int64_t>(it->second);
}

using Routine8 = void (*)(void*, void*, void*, void*, void*, void*, void*, void*);
void docall(const int64_t* h, void* a1, void* a2, void* a3, void* a4, void* a5, void* a6, void* a7,
            void* a8, void* a9, void* a10, void* a11, void* a12) {
  seen.service.push_back("DOCALL");
  seen.service_args.push_back({a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12});
  reinterpret_cast<Routine8> (*h)(a1, a2, a3, a4, a5, a6, a7, a8);
}
void docall10(const int64_t* h, void* a1, void* a2, void* a3, void* a4, void* a5, void* a6,
              void* a7, void* a8, void* a9, void* a10) {
  seen.service.push_back("DOCALL_10");
  seen.service_args.push_back({a1, a2, a3, a4, a5, a6, a7, a8, a9, a10});
  reinterpret_cast<Routine8> (*h)(a1, a2, a3, a4, a5, a6, a7, a8);
}

void usrrad(int64_t* igeom, double* spyin, double* usrwk1, double* tlxin, double* spyout,
            double* usrwk2, double* tlxout, int32_t* iret) {
  seen.called.push_back("USRRAD");
  seen.args.push_back({igeom, spyin, usrwk1, tlxin, spyout, usrwk2, tlxout, iret});
  if (seen.write_iret) *iret = seen.iret;
}
void uasspy(char* fgeom, int64_t len, int64_t* ispyro, double* spyin0, double* spyin,
            int32_t* scratch) {
  seen.called.push_back("UASSPY");
  seen.name.assign(fgeom, static_cast<std::size_t>(len));
  seen.name_len = len;
  seen.args.push_back({ispyro, spyin0, spyin, scratch});
}
void uasspyout(double* spyout, int32_t* iret) {
  seen.called.push_back("UASSPYOUT");
  spyout[0] = seen.spyout1;
  *iret = seen.iret;
}
void uasspy7(char* fgeom, int64_t len, double* spyin, double* spydel, double* spyout,
             double* spyjac, int32_t* iret) {
  seen.called.push_back("UASSPY7");
  seen.name.assign(fgeom, static_cast<std::size_t>(len));
  seen.name_len = len;
  seen.args.push_back({spyin, spydel, spyout, spyjac, iret});
  if (seen.write_iret) *iret = seen.iret;
}

template <class Fn>
void (*address(Fn fn))() {
  return reinterpret_cast<void (*)()>(fn);
}

// Every routine of every kind can be found.
void offer_all_routines() {
  seen.routines = {{FP_NAME_USRRAD, address(&usrrad)},   {FP_NAME_PY_USRRAD, address(&usrrad)},
                   {FP_NAME_UASSPY, address(&uasspy)},   {FP_NAME_UASSPYOUT, address(&uasspyout)},
                   {FP_NAME_UASSPY7, address(&uasspy7)}, {FP_NAME_UASSPYTES7, address(&uasspy7)}};
}

// The arrays of one section.
struct Arrays {
  std::array<char, FP_FGEOM_LEN> fgeom{};
  std::array<char, FP_SPYPATH_LEN> spypath{};
  int64_t igeom = 2;
  std::array<int64_t, FP_ISPYRO_LEN> ispyro{4, 128, 0};
  std::vector<double> spyin0 = std::vector<double>(FP_SPYIN0_LEN, 0.5);
  std::vector<double> spyin = std::vector<double>(300, 0.25);
  std::vector<double> spydel = std::vector<double>(300, 0.0);
  std::vector<double> spyout = std::vector<double>(800, -1.0);
  std::vector<double> spyjac = std::vector<double>(8, 0.0);
  std::vector<double> usrwk1 = std::vector<double>(8), usrwk2 = std::vector<double>(8);
  std::vector<double> tlxin0 = std::vector<double>(FP_TLXIN0_LEN, 3.0);
  std::vector<double> tlxin = std::vector<double>(FP_TLXIN_LEN, 4.0);
  std::vector<double> tlxout = std::vector<double>(FP_TLXOUT_LEN, -2.0);

  Arrays() {
    const char name[] = "F1.DAT";
    std::fill(fgeom.begin(), fgeom.end(), ' ');
    std::memcpy(fgeom.data(), name, sizeof name);  // with its NUL
    std::fill(spypath.begin(), spypath.end(), ' ');
    std::memcpy(spypath.data(), "/data/spyro", 12);
  }

  SectionCall call(int64_t kind, int64_t section = 1, bool with_tles = false) {
    SectionCall c;
    c.kind = kind;
    c.section = section;
    c.routine_computes_exchangers = with_tles;
    c.fgeom = fgeom.data();
    c.spypath = spypath.data();
    c.igeom = &igeom;
    c.ispyro = ispyro.data();
    c.spyin0 = spyin0.data();
    c.spyin = spyin.data();
    c.spydel = spydel.data();
    c.spyout = spyout.data();
    c.spyjac = spyjac.data();
    c.usrwk1 = usrwk1.data();
    c.usrwk2 = usrwk2.data();
    c.tlxin0 = tlxin0.data();
    c.tlxin = tlxin.data();
    c.tlxout = tlxout.data();
    return c;
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    offer_all_routines();
    reset();
  }
  static RoutineServices fakes() {
    RoutineServices s;
    s.lookup = &lookup;
    s.docall = &docall;
    s.docall10 = &docall10;
    return s;
  }
  Dispatch m_init{CallService::kDoCall, fakes()};
  Dispatch m_res{CallService::kDoCall10, fakes()};
  Arrays m_a;
};

// Which name each kind looks up, and whether a second call looks it up again
// (kinds 1, 2 and 4 before every call; kinds 5 and 6 only while no handle is
// held for the name).
TEST_F(DispatchTest, LookupNamesAndCaching) {
  struct Case {
    int64_t kind, section;
    bool with_tles;
    std::vector<std::string> lookups_of_two_calls;
  };
  const std::string out = FP_NAME_UASSPYOUT;
  const Case cases[] = {
      {1, 1, false, {"USRRAD@32", "USRRAD@32"}},
      {2, 2, false, {"PY_USRRAD@32", "PY_USRRAD@32"}},
      {4, 1, false, {"~UASSPY", out, "~UASSPY", out}},
      {5, 1, false, {"~UASSPY7"}},
      {6, 1, true, {"~UASSPYTES7"}},
      {5, 2, true, {"~UASSPY7"}},
  };
  for (const Case& k : cases) {
    seen.lookups.clear();
    Dispatch d(CallService::kDoCall10, fakes());
    int32_t iret = 5;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(d.coil(m_a.call(k.kind, k.section, k.with_tles), iret), Outcome::kCalled);
    }
    EXPECT_EQ(seen.lookups, k.lookups_of_two_calls) << "kind " << k.kind;
  }
}

// One handle per name: the routine that computes the exchangers and the plain
// routine are cached side by side; initialisation and residuals cache apart.
TEST_F(DispatchTest, HandlesAreKeptPerNameAndPerCaller) {
  int32_t iret = 0;
  m_res.coil(m_a.call(5, 1, true), iret);
  m_res.coil(m_a.call(5, 2, true), iret);
  m_res.coil(m_a.call(5, 1, true), iret);
  m_res.coil(m_a.call(5, 2, true), iret);
  EXPECT_EQ(seen.lookups, (std::vector<std::string>{"~UASSPYTES7", "~UASSPY7"}));
  EXPECT_NE(m_res.handle("~UASSPYTES7"), 0);
  EXPECT_NE(m_res.handle("~UASSPY7"), 0);
  EXPECT_EQ(m_init.handle("~UASSPY7"), 0);
  m_init.coil(m_a.call(5, 2, true), iret);
  EXPECT_EQ(seen.lookups.back(), "~UASSPY7");
  EXPECT_EQ(seen.lookups.size(), 3u);

  // Initialisation forgets the handle after the call when asked to.
  SectionCall forget = m_a.call(6, 1, true);
  forget.forget_handle_after_call = true;
  m_init.coil(forget, iret);
  m_init.coil(forget, iret);
  EXPECT_EQ(std::count(seen.lookups.begin(), seen.lookups.end(), "~UASSPYTES7"), 3);
  EXPECT_EQ(m_init.handle("~UASSPYTES7"), 0);
}

// An unknown name: IRET -1, nothing called; kinds 5 and 6 look the name up
// again on the next call instead of keeping the 0.
TEST_F(DispatchTest, UnknownNameFailsWithoutCall) {
  seen.routines.clear();
  for (const int64_t kind : {1, 2, 4, 5, 6}) {
    seen.lookups.clear();
    int32_t iret = 3;
    EXPECT_EQ(m_res.coil(m_a.call(kind), iret), Outcome::kNotFound) << kind;
    EXPECT_EQ(iret, -1);
    EXPECT_EQ(m_res.coil(m_a.call(kind), iret), Outcome::kNotFound);
    EXPECT_EQ(seen.lookups.size(), 2u) << kind;
  }
  EXPECT_TRUE(seen.called.empty());
  EXPECT_TRUE(seen.service.empty());
}

// Kinds outside 1 to 6 call nothing and fail.
TEST_F(DispatchTest, UnknownKindCallsNothing) {
  for (const int64_t kind : {0, 7, -1}) {
    int32_t iret = 0;
    EXPECT_EQ(m_res.coil(m_a.call(kind), iret), Outcome::kUnknownKind);
    EXPECT_EQ(iret, -1);
    EXPECT_EQ(m_res.exchanger(m_a.call(kind), iret), Outcome::kNoCall);
  }
  EXPECT_TRUE(seen.lookups.empty());
  EXPECT_TRUE(seen.called.empty());
  EXPECT_TRUE(calls().empty());
}

// IRET is 0 before the coil call: a routine that does not write it reports
// success, for every kind that calls a routine by address.
TEST_F(DispatchTest, IretIsPresetToZero) {
  seen.write_iret = false;
  for (const int64_t kind : {1, 2, 5, 6}) {
    int32_t iret = 7;
    EXPECT_EQ(m_res.coil(m_a.call(kind), iret), Outcome::kCalled);
    EXPECT_EQ(iret, 0) << kind;
  }
  seen.write_iret = true;
  seen.iret = -4;
  int32_t iret = 0;
  m_init.coil(m_a.call(1), iret);
  EXPECT_EQ(iret, -4);
}

// Kinds 1 and 2: the 8 arguments in order through the caller's host service,
// the remaining positions given one dummy scalar.
TEST_F(DispatchTest, UsrradThroughTheCallersService) {
  int32_t iret = 0;
  for (Dispatch* d : {&m_init, &m_res}) {
    seen.service_args.clear();
    seen.args.clear();
    d->coil(m_a.call(2), iret);
    ASSERT_EQ(seen.args.size(), 1u);
    const std::vector<void*> expected{
        &m_a.igeom,        m_a.spyin.data(),  m_a.usrwk1.data(), m_a.tlxin.data(),
        m_a.spyout.data(), m_a.usrwk2.data(), m_a.tlxout.data(), &iret};
    EXPECT_EQ(seen.args[0], expected);
    const auto& all = seen.service_args[0];
    ASSERT_EQ(all.size(), d == &m_init ? 12u : 10u);
    for (std::size_t i = 8; i < all.size(); ++i) EXPECT_EQ(all[i], all[8]) << "one dummy";
    EXPECT_NE(all[8], nullptr);
  }
  EXPECT_EQ(seen.service, (std::vector<std::string>{"DOCALL", "DOCALL_10"}));
}

// Kind 4: the routine receives the name and its length, ISPYRO, SPYIN0,
// SPYIN and a scratch integer; its results (SPYOUT and IRET) come from its
// results routine. Without that routine the call fails (IRET -1) and SPYOUT
// keeps what it held.
TEST_F(DispatchTest, Kind4TakesItsResultsFromTheResultsRoutine) {
  seen.iret = 2;
  seen.spyout1 = 42.0;
  int32_t iret = 0;
  EXPECT_EQ(m_res.coil(m_a.call(4), iret), Outcome::kCalled);
  EXPECT_EQ(seen.called, (std::vector<std::string>{"UASSPY", "UASSPYOUT"}));
  EXPECT_EQ(seen.name, "F1.DAT");
  EXPECT_EQ(seen.name_len, 6);
  ASSERT_EQ(seen.args[0].size(), 4u);
  EXPECT_EQ(seen.args[0][0], m_a.ispyro.data());
  EXPECT_EQ(seen.args[0][1], m_a.spyin0.data());
  EXPECT_EQ(seen.args[0][2], m_a.spyin.data());
  EXPECT_NE(seen.args[0][3], nullptr);
  EXPECT_EQ(iret, 2);
  EXPECT_EQ(m_a.spyout[0], 42.0);

  seen.routines.erase(FP_NAME_UASSPYOUT);
  seen.called.clear();
  m_a.spyout[0] = -1.0;
  EXPECT_EQ(m_res.coil(m_a.call(4), iret), Outcome::kResultsMissing);
  EXPECT_EQ(seen.called, (std::vector<std::string>{"UASSPY"})) << "the routine still runs";
  EXPECT_EQ(iret, -1);
  EXPECT_EQ(m_a.spyout[0], -1.0);
}

// Kinds 5 and 6: name, length, SPYIN, SPYDEL, SPYOUT, SPYJAC, IRET.
TEST_F(DispatchTest, Kind5And6Arguments) {
  for (const int64_t kind : {5, 6}) {
    seen.args.clear();
    int32_t iret = 0;
    m_res.coil(m_a.call(kind), iret);
    ASSERT_EQ(seen.args.size(), 1u);
    const std::vector<void*> expected{m_a.spyin.data(), m_a.spydel.data(), m_a.spyout.data(),
                                      m_a.spyjac.data(), &iret};
    EXPECT_EQ(seen.args[0], expected);
    EXPECT_EQ(seen.name, "F1.DAT");
  }
}

// Kind 3: the COM server's coil method with SPYIN0 (3), SPYIN (162) and
// SPYOUT (634); IRET receives the status; the handle marks the COM path.
TEST_F(DispatchTest, Kind3CallsTheServerCoilMethod) {
  int32_t iret = 99;
  EXPECT_EQ(m_res.coil(m_a.call(3), iret), Outcome::kCalled);
  EXPECT_EQ(m_res.last_handle(), -1);
  EXPECT_EQ(iret, 0);
  const auto coil = calls_of(FP_SLOT_COIL);
  ASSERT_EQ(coil.size(), 1u);
  EXPECT_EQ(coil[0].name, "F1.DAT");
  EXPECT_EQ(coil[0].a.values, m_a.spyin0);
  EXPECT_EQ(coil[0].b.values.size(), static_cast<std::size_t>(FP_SPYIN_LEN_K34));
  EXPECT_EQ(coil[0].c.values.size(), static_cast<std::size_t>(FP_SPYOUT_LEN_K34));
  EXPECT_EQ(m_a.spyout[FP_SPYOUT_LEN_K34 - 1], 1000.0 + double{FP_SPYOUT_LEN_K34});
  EXPECT_EQ(m_a.spyout[FP_SPYOUT_LEN_K34], -1.0) << "nothing written past SPYOUT";

  behaviour().status = -3;
  EXPECT_EQ(m_res.coil(m_a.call(3), iret), Outcome::kCalled);
  EXPECT_EQ(iret, -3);
}

// Exchangers: kinds 1 and 2 call the coil routine again with SPYIN(1) = 2;
// kind 3 calls the server's exchanger method with TLXIN0, TLXIN, TLXOUT;
// kinds 4 to 6 make no exchanger call.
TEST_F(DispatchTest, ExchangerCallRules) {
  int32_t iret = 9;
  m_a.spyin[0] = FP_USRRAD_COIL;
  EXPECT_EQ(m_init.exchanger(m_a.call(1), iret), Outcome::kCalled);
  EXPECT_EQ(m_a.spyin[0], FP_USRRAD_EXCHANGERS);
  EXPECT_EQ(seen.lookups, (std::vector<std::string>{"USRRAD@32"}));
  EXPECT_EQ(seen.called, (std::vector<std::string>{"USRRAD"}));
  EXPECT_EQ(iret, 0);

  EXPECT_EQ(m_init.exchanger(m_a.call(3), iret), Outcome::kCalled);
  const auto tle = calls_of(FP_SLOT_EXCHANGER);
  ASSERT_EQ(tle.size(), 1u);
  EXPECT_EQ(tle[0].a.values, m_a.tlxin0);
  EXPECT_EQ(tle[0].b.values, m_a.tlxin);
  EXPECT_EQ(tle[0].c.values.size(), static_cast<std::size_t>(FP_TLXOUT_LEN));
  EXPECT_EQ(m_a.tlxout.back(), 1000.0 + double{FP_TLXOUT_LEN});
  EXPECT_TRUE(calls_of(FP_SLOT_COIL).empty());

  seen.called.clear();
  for (const int64_t kind : {4, 5, 6}) {
    iret = 9;
    EXPECT_EQ(m_init.exchanger(m_a.call(kind, 1, true), iret), Outcome::kNoCall);
    EXPECT_EQ(iret, 9);
  }
  EXPECT_TRUE(seen.called.empty());
}

}  // namespace
}  // namespace bridge_test
