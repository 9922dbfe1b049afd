// The host's property services, called through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "furnace_host/components.h"
#include "furnace_host/host.h"
#include "host_api.h"

namespace fs = std::filesystem;

namespace {

// R is per kmol, so kR * t / p is a molar volume in m3/kmol: at 300 K and 20e5 Pa it gives about
// 1.247.
constexpr double kR = 8314.462618;       // J/(kmol K)
constexpr int64_t kStd = 41, kErr = 42;  // units that go to fort.41 and fort.42

// One keyword line as the host's parser hands it over: the first four letters of the
// first three keyword words, and the columns of the value.
struct KeywordLine {
  std::string line;
  std::string words;
  // Columns count from 1 and vs..ve includes both ends. The line number is fixed at 7, which is
  // the number the expected message boxes show.
  int64_t vs = 0, ve = 0, linelen = 0, lineno = 7, p1 = 0, p2 = 0;

  explicit KeywordLine(std::string text) : line(std::move(text)) {
    const auto eq = line.find('=');
    std::string keyword = line.substr(0, eq);
    // The cast matters because toupper is undefined for a negative char.
    for (auto& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> w;
    std::size_t i = 0;
    while (i < keyword.size()) {
      while (i < keyword.size() && keyword[i] == ' ') ++i;
      std::size_t j = i;
      while (j < keyword.size() && keyword[j] != ' ') ++j;
      // After trailing blanks both scans stop at the end with j equal to i; without the test an
      // empty word would be stored.
      if (j > i) w.push_back(keyword.substr(i, j - i));
      i = j;
    }
    // A missing word becomes four blanks, so words is 12 characters long for any keyword, which is
    // the length thermcfg passes.
    for (int k = 0; k < 3; ++k) {
      std::string four = k < static_cast<int>(w.size()) ? w[k].substr(0, 4) : "";
      words += four + std::string(4 - four.size(), ' ');
    }
    // On an all-blank line find_last_not_of gives npos, and npos + 1 wraps to 0.
    linelen = static_cast<int64_t>(line.find_last_not_of(' ') + 1);
    if (eq != std::string::npos) {
      const auto first = line.find_first_not_of(' ', eq + 1);
      if (first != std::string::npos) {
        vs = static_cast<int64_t>(first) + 1;
        ve = linelen;
      } else {
        // An empty value is marked by ve being one less than vs. "PROPERTY METHOD =" has its '='
        // at index 16, which gives vs 18 and ve 17.
        vs = static_cast<int64_t>(eq) + 2;
        ve = vs - 1;
      }
    }
    // The services are told that the line is 80 characters long, so the buffer must really have
    // that many.
    line.resize(80, ' ');
  }
};

// The starting values show what a call has changed: -1 in an element means that it was not set,
// and blanks mean that no text was written.
struct ThermOptions {
  std::vector<int64_t> itherm = std::vector<int64_t>(75, -1);
  std::string text = std::string(64, ' ');
  int64_t therm1 = 0, therm2 = 0;
};

// Offers a line to TEQ_THERMCFG; returns the result word.
int64_t thermcfg(const std::string& text, ThermOptions& o, int64_t* status) {
  KeywordLine k(text);
  int64_t taken = 0;
  const std::string cfg = "FURN1";
  // Numbers go by address and the lengths of the character arguments follow at the end, in the
  // order of those arguments: configuration name, line, words, text. A new character argument
  // needs its length at the matching place there.
  TEQ_THERMCFG(cfg.data(), &taken, k.line.data(), &k.linelen, &k.lineno, &k.p1, &k.p2, &k.vs, &k.ve,
               k.words.data(), o.itherm.data(), &o.therm1, &o.therm2, o.text.data(), &kStd, &kErr,
               status, static_cast<huv_len>(cfg.size()), 80, 12,
               static_cast<huv_len>(o.text.size()));
  return taken;
}

// The filled options are dropped; the call is made for the method that the host remembers for
// later TEQ_THERMO calls. A failed ASSERT here leaves only this function, so the calling test goes
// on.
void use_method(const std::string& value) {
  ThermOptions o;
  int64_t status = 0;
  thermcfg("PROPERTY METHOD = " + value, o, &status);
  ASSERT_EQ(status, 0) << value;
}

// A file that cannot be opened reads as an empty string, so a unit that was never written compares
// equal to "".
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Output of the property services on the two message units, read back after a call.
class PropertyServices : public ::testing::Test {
 protected:
  // The host keeps its units and the configured method between calls, so each test begins with a
  // reset, an empty directory named after the test, and TEQ_GNLINIT, which puts the method back to
  // Peng-Robinson.
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("furnace_host_properties_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    furnace_host::reset_for_tests();
    furnace_host::set_output_dir(m_dir);
    int64_t status = 0;
    TEQ_GNLINIT(&status);
    ASSERT_EQ(status, 0);
  }
  void TearDown() override {
    furnace_host::reset_for_tests();
    // Takes back the database file that the thermodynamic check test installs. That file lies in
    // m_dir, which is removed next, and later tests look up their components by name.
    furnace_host::set_component_database({});
    fs::remove_all(m_dir);
  }
  // What was written to unit k so far.
  std::string unit_text(int64_t k) {
    // Text still held in the host's buffers would be missing from the file. Reading starts at the
    // top each time, so the result holds everything written since SetUp, not just the last call's
    // output.
    furnace_host::flush_units();
    return slurp(m_dir / ("fort." + std::to_string(k)));
  }
  fs::path m_dir;
};

// The status is not looked at. A lookup that leaves number at 0 shows up later, because TEQ_THERMO
// refuses component number 0.
int64_t number_of(const char* id) {
  int64_t number = 0, status = 0;
  TEQ_COMPLOAD(id, &number, &status, static_cast<huv_len>(std::strlen(id)));
  return number;
}

// The two vectors run in parallel: x[i] is the mole fraction of component numbers[i]. The
// fractions need not add up to 1, since the service normalises them.
struct Stream {
  std::vector<int64_t> numbers;
  std::vector<double> x;
};

Stream stream(const std::vector<std::pair<const char*, double>>& parts) {
  Stream s;
  for (auto [id, x] : parts) {
    s.numbers.push_back(number_of(id));
    s.x.push_back(x);
  }
  return s;
}

struct State {
  double h = 0.0, v = 0.0;
  int64_t status = 0;
};

// Phase 1 asks for the vapour root and -1 for the liquid root. This is not the code of
// TEQ_GETPHASE, which gives 2 for a liquid; here 2 is refused.
State thermo(const Stream& s, double t, double p, int64_t phase) {
  State r;
  const auto n = static_cast<int64_t>(s.numbers.size());
  TEQ_THERMO(&n, s.numbers.data(), s.x.data(), &t, &p, &phase, &r.h, &r.v, &r.status);
  return r;
}

// A cracked gas leaving the coil (mole fractions).
const Stream& cracked_gas() {
  // Built on first use and then shared by the tests in the process, so the component numbers must
  // stay valid across reset_for_tests. The fractions add up to 1. Hydrogen has to stay first and
  // water last, because the component list test replaces the first entry and drops the last.
  static const Stream s = stream({{"HYDROGEN", 0.12},
                                  {"METHANE", 0.10},
                                  {"ACETYLENE", 0.005},
                                  {"ETHYLENE", 0.16},
                                  {"ETHANE", 0.07},
                                  {"PROPYLENE", 0.02},
                                  {"BUTADIENE", 0.01},
                                  {"BENZENE", 0.01},
                                  {"PYGAS", 0.01},
                                  {"FUEL-OIL", 0.005},
                                  {"WATER", 0.49}});
  return s;
}

TEST_F(PropertyServices, PhaseNames) {
  struct Case {
    std::string text;
    int64_t phase;  // 0: not a phase
  };
  // The explicit length of 8 keeps the NUL and the X in the string; the expected 2 shows that the
  // name ends at the NUL. Case and surrounding blanks do not matter, but the whole word must
  // match: VAP and VAPORS are both refused.
  const std::vector<Case> cases = {
      {"VAPOR", 1}, {"vapour", 1}, {"  Vapor   ", 1},   {std::string("LIQUID\0X", 8), 2},
      {"MIXED", 3}, {"VAP", 0},    {"VAPORS", 0},       {"SOLID", 0},
      {"", 0},      {"   ", 0},    {"LIQUID VAPOR", 0},
  };
  for (const auto& c : cases) {
    // The odd starting values show what is left alone: an unknown name keeps phase at 99 and adds
    // one to status, from 2 to 3, while a known name keeps status at 2.
    int64_t phase = 99, status = 2;
    TEQ_GETPHASE(c.text.data(), &phase, &status, static_cast<huv_len>(c.text.size()));
    EXPECT_EQ(phase, c.phase ? c.phase : 99) << "\"" << c.text << "\"";
    EXPECT_EQ(status, c.phase ? 2 : 3) << "\"" << c.text << "\"";
  }
}

TEST_F(PropertyServices, LogMeanTemperatureDifference) {
  struct Case {
    double dt1, dt2, lmtd;
  };
  // The log mean is (dt1 - dt2) / ln(dt1 / dt2). For 20 and 10 that is 10 / ln 2, about 14.43, in
  // either order. Two negative differences give the negative mean, and a zero or a change of sign
  // gives 0.
  const double l2 = 10.0 / std::log(2.0);
  const std::vector<Case> cases = {
      {20.0, 10.0, l2},   {10.0, 20.0, l2},  {-20.0, -10.0, -l2},
      {10.0, 10.0, 10.0}, {10.0, -5.0, 0.0}, {-5.0, 10.0, 0.0},
      {0.0, 5.0, 0.0},    {5.0, 0.0, 0.0},   {100.0, 1.0, 99.0 / std::log(100.0)},
  };
  for (const auto& c : cases) {
    // The tolerance is relative, so where 0 is expected it is 0 too and the result must be exactly
    // zero.
    EXPECT_NEAR(TEQ_LMTD(&c.dt1, &c.dt2), c.lmtd, 1e-12 * std::abs(c.lmtd))
        << c.dt1 << " " << c.dt2;
  }
  // No step where the arithmetic mean takes over: the two sides of the switch agree.
  for (double rel : {0.999e-6, 1.001e-6, 1e-9, 1e-5, 1e-3}) {
    // The arithmetic mean exceeds the log mean by about a * rel^2 / 12. At rel = 1e-6 that is
    // 8e-13, inside the tolerance of 1e-12; at 1e-5 it is 8e-11 and would fail. Moving the switch
    // much higher therefore breaks this test.
    const double a = 10.0, b = 10.0 * (1.0 + rel);
    const long double la = a, lb = b;
    // For nearly equal values ln(b / a) loses most of its digits. log1p of the relative
    // difference, taken in long double, keeps them and so can serve as the reference.
    const double exact = static_cast<double>((lb - la) / std::log1p((lb - la) / la));
    EXPECT_NEAR(TEQ_LMTD(&a, &b), exact, 1e-13 * exact) << rel;
    EXPECT_NEAR(TEQ_LMTD(&b, &a), exact, 1e-13 * exact) << rel;
  }
}

TEST_F(PropertyServices, GeneralOptionsStartEmptyAndTakeNoLine) {
  // The buffers start with x and 7 so that anything left unset shows. The array has one element
  // more than the service may write, to catch an overrun.
  std::string general(80, 'x'), code(8, 'x');
  std::vector<int64_t> igen(101, 7);
  TEQ_GENINIT(general.data(), code.data(), igen.data(), 80, 8);
  EXPECT_EQ(general, std::string(80, ' '));
  EXPECT_EQ(code, std::string(8, ' '));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(igen[static_cast<std::size_t>(i)], 0) << i;
  EXPECT_EQ(igen[100], 7) << "IGEN has 100 elements";

  for (const std::string text : {"PROPERTY METHOD = PR", "ANY KEYWORD = 1", "TITLE = X"}) {
    KeywordLine k(text);
    // Bit 0 is the one read as "taken", and it is clear in 0x6. The two other bits show that the
    // service leaves the whole word alone.
    int64_t taken = 0x6, status = 0;
    const int64_t cfg_n = 5;
    // This call takes four keyword words, so four blanks are added to make 16 characters. The
    // temporary string lives until the call has returned.
    TEQ_GENCFG("FURN1", &cfg_n, &taken, k.line.data(), &k.linelen, &k.lineno, &k.p1, &k.p2, &k.vs,
               &k.ve, (k.words + "    ").data(), general.data(), code.data(), igen.data(), &kStd,
               &kErr, &status, 5, 80, 16, 80, 8);
    EXPECT_EQ(taken, 0x6) << text;
    EXPECT_EQ(status, 0) << text;
  }
}

// PROPERTY METHOD sets ITHERM element 1 and the thermodynamic text; other lines are
// left alone; a bad value is an error with its message box on STD and ERR.
TEST_F(PropertyServices, PropertyMethodKeyword) {
  struct Case {
    std::string line;
    bool taken;
    int64_t code;  // ITHERM(1) afterwards; -1 untouched
    std::string text;
    int64_t errors;
  };
  // Only four letters of each word count, so METHODS matches as METH, but a third word such as
  // CHOICE makes it another keyword. A bad value is still taken, since the line belongs to this
  // service, and is counted as an error with the options untouched.
  const std::vector<Case> cases = {
      {"PROPERTY METHOD = IDEAL", true, 1, "IDEAL GAS", 0},
      {"Property Method = ideal gas", true, 1, "IDEAL GAS", 0},
      {"PROP METH = IG", true, 1, "IDEAL GAS", 0},
      {"PROPERTY METHOD = PENG-ROBINSON", true, 2, "PENG-ROBINSON", 0},
      {"PROPERTY METHODS = Peng Robinson", true, 2, "PENG-ROBINSON", 0},
      {"PROPERTY METHOD =   pr   ", true, 2, "PENG-ROBINSON", 0},
      {"PROPERTY METHOD = SRK", true, -1, "", 1},
      {"PROPERTY METHOD =", true, -1, "", 1},
      {"PROPERTY METHOD CHOICE = PR", false, -1, "", 0},
      {"METHOD = PR", false, -1, "", 0},
      {"PROPERTY = PR", false, -1, "", 0},
  };
  for (const auto& c : cases) {
    ThermOptions o;
    // Starting from 3 shows that errors are added to the status and do not replace it.
    int64_t status = 3;
    const int64_t taken = thermcfg(c.line, o, &status);
    EXPECT_EQ(taken & 1, c.taken ? 1 : 0) << c.line;
    EXPECT_EQ(o.itherm[0], c.code) << c.line;
    EXPECT_EQ(o.itherm[1], -1) << c.line;
    EXPECT_EQ(o.text, c.text + std::string(64 - c.text.size(), ' ')) << c.line;
    EXPECT_EQ(status, 3 + c.errors) << c.line;
  }
  const std::string box =
      "\n"
      "     +---------------------- ERROR ---------------------+\n"
      "\n"
      "       Reading \"FURN1\" configuration file.\n"
      "\n"
      "       Invalid PROPERTY METHOD on line      7\n"
      "       in field \"PROPERTY METHOD = SRK\".\n"
      "       Valid options - IDEAL or {PENG-ROBINSON}\n"
      "\n"
      "     +--------------------------------------------------+\n";
  const std::string empty_value_box = [&] {
    std::string b = box;
    // The search text includes "= SRK" so that it passes over "Invalid PROPERTY METHOD" higher up
    // in the box and finds the quoted field. Its length is the 21 that is replaced.
    b.replace(b.find("PROPERTY METHOD = SRK"), 21, "PROPERTY METHOD =");
    return b;
  }();
  // Output of all cases gathers on the units, so exactly two boxes are expected, in the order of
  // the two bad lines. The accepted and the ignored lines write nothing.
  EXPECT_EQ(unit_text(kStd), box + empty_value_box);
  EXPECT_EQ(unit_text(kErr), box + empty_value_box);
}

// The method last configured decides TEQ_THERMO; each configuration read starts from
// Peng-Robinson again.
TEST_F(PropertyServices, PropertyMethodDecidesStreamProperties) {
  const Stream propane = stream({{"PROPANE", 1.0}});
  // At 300 K the vapour pressure of propane is about 10 bar, so at 20 bar it is a liquid.
  // Peng-Robinson must give about 0.09 m3/kmol where the ideal gas gives 1.247, which tells the
  // two methods apart clearly.
  const double t = 300.0, p = 20e5;
  const auto pr = thermo(propane, t, p, -1);
  EXPECT_EQ(pr.status, 0);
  EXPECT_NEAR(pr.v, 44.097 / 490.0, 0.06 * 44.097 / 490.0) << "a liquid volume";
  use_method("IDEAL");
  const auto ig = thermo(propane, t, p, -1);
  EXPECT_EQ(ig.status, 0);
  EXPECT_DOUBLE_EQ(ig.v, kR * t / p);
  EXPECT_GT(ig.h - pr.h, 10e6) << "about the heat of vaporisation, J/kmol";
  int64_t status = 0;
  TEQ_GNLINIT(&status);
  EXPECT_DOUBLE_EQ(thermo(propane, t, p, -1).v, pr.v);
}

// Enthalpies include formation: the reaction heat of C2H6 -> C2H4 + H2 at 800 C is
// about 143.3 kJ/mol; at furnace conditions the cracked gas is nearly ideal and both
// roots are the same; mole fractions are normalised.
TEST_F(PropertyServices, StreamEnthalpyAndVolumeOfACrackedGas) {
  const double t = 1073.15, p = 2.5e5;
  // At 1e3 Pa the departure from the ideal gas is negligible, so the differences between these
  // enthalpies are the heat of reaction alone. Dividing J/kmol by 1e6 gives kJ/mol.
  auto h = [&](const char* id) { return thermo(stream({{id, 1.0}}), t, 1e3, 1).h; };
  EXPECT_NEAR((h("ETHYLENE") + h("HYDROGEN") - h("ETHANE")) / 1e6, 143.3, 0.25);

  const Stream& gas = cracked_gas();
  const auto vap = thermo(gas, t, p, 1), liq = thermo(gas, t, p, -1);
  EXPECT_EQ(vap.status, 0);
  EXPECT_EQ(liq.status, 0);
  EXPECT_DOUBLE_EQ(vap.h, liq.h);
  EXPECT_NEAR(vap.v, kR * t / p, 2e-3 * kR * t / p);

  // The method is state of the host, so the Peng-Robinson results above must be taken before this
  // call. Everything after it, the doubled stream included, is ideal gas.
  use_method("IDEAL");
  const auto ideal = thermo(gas, t, p, 1);
  // An ideal mixture's enthalpy is the mole-fraction average of the pure components. No division
  // is needed because the fractions of this gas add up to 1.
  double sum = 0.0;
  for (std::size_t i = 0; i < gas.numbers.size(); ++i)
    sum += gas.x[i] * thermo(Stream{{gas.numbers[i]}, {1.0}}, t, p, 1).h;
  EXPECT_NEAR(ideal.h, sum, 1e-9 * std::abs(sum));
  EXPECT_DOUBLE_EQ(ideal.v, kR * t / p);
  EXPECT_NEAR(vap.h, ideal.h, 0.1e6) << "departure below 0.1 kJ/mol";

  Stream doubled = gas;
  for (auto& x : doubled.x) x *= 2.0;
  EXPECT_NEAR(thermo(doubled, t, p, 1).h, ideal.h, 1e-9 * std::abs(ideal.h));
}

// Calls over different component lists in turn, and a list that names an unknown
// component between them, give each list the results of its first call: the mixture
// kept from the call before serves only the same list.
TEST_F(PropertyServices, StreamPropertiesFollowTheComponentListOfEachCall) {
  const double t = 900.0, p = 3e5;
  const Stream& gas = cracked_gas();
  // The lists are chosen to look alike to a careless comparison: reversed has the same numbers in
  // another order, shorter is a leading part of the gas, and swapped and unknown differ from it in
  // one number, at the first and the last place.
  Stream reversed{{gas.numbers.rbegin(), gas.numbers.rend()}, {gas.x.rbegin(), gas.x.rend()}};
  Stream shorter{{gas.numbers.begin(), gas.numbers.end() - 1}, {gas.x.begin(), gas.x.end() - 1}};
  Stream unknown = gas;
  unknown.numbers.back() = 999;
  Stream swapped = gas;  // the same length, one number other than the gas's
  swapped.numbers[0] = number_of("PROPANE");
  const std::vector<const Stream*> lists = {&gas, &reversed, &shorter, &swapped};
  std::vector<State> first;
  for (const Stream* s : lists) first.push_back(thermo(*s, t, p, 1));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < lists.size(); ++k) {
      // The refused call comes before each good one, so a mixture left half built by the failure
      // would show up in the results that follow.
      const auto bad = thermo(unknown, t, p, 1);
      EXPECT_EQ(bad.status, 1);
      EXPECT_EQ(bad.h, 0.0);
      const auto r = thermo(*lists[k], t, p, 1);
      EXPECT_EQ(r.status, 0) << k;
      // Compared without a tolerance: the same list must go through the same arithmetic whatever
      // was calculated before it.
      EXPECT_EQ(r.h, first[k].h) << k;
      EXPECT_EQ(r.v, first[k].v) << k;
    }
  }
  // The reversed list adds up in another order, so only rounding may differ. The two checks after
  // it make sure that the other lists really give different values; otherwise the equalities above
  // would prove little.
  EXPECT_NEAR(first[1].h, first[0].h, 1e-9 * std::abs(first[0].h)) << "the same gas";
  EXPECT_GT(std::abs(first[2].h - first[0].h), 1e3) << "without its water";
  EXPECT_GT(std::abs(first[3].h - first[0].h), 1e3) << "propane for hydrogen";
}

TEST_F(PropertyServices, StreamPropertiesRefuseBadInput) {
  const Stream good = stream({{"METHANE", 0.5}, {"WATER", 0.5}});
  struct Case {
    const char* what;
    Stream s;
    double t, p;
    int64_t phase;
  };
  // Each case spoils one input. NaN has its own cases because a comparison such as t <= 0 is false
  // for it and would let it through.
  const std::vector<Case> cases = {
      {"no component", Stream{}, 500.0, 1e5, 1},
      {"number 0", Stream{{0, 19}, {0.5, 0.5}}, 500.0, 1e5, 1},
      {"number too large", Stream{{2, 999}, {0.5, 0.5}}, 500.0, 1e5, 1},
      {"zero temperature", good, 0.0, 1e5, 1},
      {"negative pressure", good, 500.0, -1.0, 1},
      {"NaN temperature", good, std::nan(""), 1e5, 1},
      {"phase 0", good, 500.0, 1e5, 0},
      {"phase 2", good, 500.0, 1e5, 2},
      {"zero fractions", Stream{good.numbers, {0.0, 0.0}}, 500.0, 1e5, 1},
      {"NaN fraction", Stream{good.numbers, {0.5, std::nan("")}}, 500.0, 1e5, 1},
  };
  for (const auto& c : cases) {
    const auto r = thermo(c.s, c.t, c.p, c.phase);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.h, 0.0) << c.what;
    EXPECT_EQ(r.v, 0.0) << c.what;
  }
}

// Returns the status, which starts at 0 and so is the number of errors found. A method of -1
// stands for a configuration that did not name one.
int64_t thermchk(const std::vector<int64_t>& numbers, int64_t method) {
  std::vector<int64_t> itherm(75, -1);
  itherm[0] = method;
  itherm[1] = 2;
  std::string names(numbers.size() * 12, ' ');
  const auto n = static_cast<int64_t>(numbers.size());
  // Fills in the names as packed 12-character fields in the order of numbers; the check quotes
  // them in its messages.
  TEQ_COMPABBR(&n, numbers.data(), names.data(), static_cast<huv_len>(names.size()));
  const int64_t iphase = 1, zero = 0;
  int64_t status = 0;
  TEQ_THERMCHK("FURN1", names.data(), numbers.data(), &n, itherm.data(), &iphase, &zero, &zero,
               &zero, &zero, &kStd, &kErr, &status, 5, static_cast<huv_len>(names.size()));
  return status;
}

// Every component of the database has the data of both methods; a component without
// critical constants is an error for Peng-Robinson only, one box per component.
TEST_F(PropertyServices, ThermodynamicCheckOfTheOutletComponents) {
  std::vector<int64_t> all;
  for (int64_t k = 1; k <= TEQ_MAXCOMP(); ++k) all.push_back(k);
  // With nothing configured the check must pass as well, and the unit must stay empty: a clean
  // check writes no message.
  for (int64_t method : {-1, 1, 2}) EXPECT_EQ(thermchk(all, method), 0) << method;
  EXPECT_EQ(unit_text(kStd), "");

  const fs::path file = m_dir / "nocrit.dat";
  const std::string nasa = "nasa7 200 1000 6000\nlow 4 0 0 0 0 -30000 0\nhigh 4 0 0 0 0 -30000 0\n";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the host is pointed to it. Only STEAM has a critical line.
  std::ofstream(file) << "component STEAM\nformula H2O\nmw 18.015\nelements H 2 O 1\n"
                      << nasa << "critical 647.096 22.064e6 0.3443\nend\n"
                      << "component LUMP-A\nformula C10H8\nmw 128.174\nelements C 10 H 8\n"
                      << nasa << "end\n"
                      << "component LUMP-B\nformula C12H12\nmw 156.228\nelements C 12 H 12\n"
                      << nasa << "end\n";
  furnace_host::set_component_database(file);
  // Components are numbered from 1 in the order of the file, so 2 and 3 are the two lumps. They
  // pass for the ideal gas and give two errors when no method is set, as Peng-Robinson is then
  // assumed.
  EXPECT_EQ(thermchk({1, 2, 3}, 1), 0);
  EXPECT_EQ(unit_text(kStd), "");
  EXPECT_EQ(thermchk({1, 2, 3}, -1), 2);
  auto box = [](const std::string& name) {
    return "\n"
           "     +---------------------- ERROR ---------------------+\n"
           "\n"
           "       Reading \"FURN1\" configuration file.\n"
           "\n"
           "       Component \"" +
           name +
           "\" has no critical constants:\n"
           "       the PENG-ROBINSON property method needs them.\n"
           "\n"
           "     +--------------------------------------------------+\n";
  };
  EXPECT_EQ(unit_text(kStd), box("LUMP-A") + box("LUMP-B"));
  EXPECT_EQ(unit_text(kErr), box("LUMP-A") + box("LUMP-B"));
  // This database has three components, so 4 is out of range.
  EXPECT_EQ(thermchk({1, 4}, 2), 1) << "a number that is no component";
  EXPECT_EQ(thermchk({1}, 7), 1) << "an unknown method code";
}

}  // namespace
