// The data files read alike under any process locale: under a locale whose
// decimal separator is a comma, every reader still takes "17.0" as 17 and a
// whole coil call gives the same numbers as under the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>
#include <vector>

#include "fgeom.h"
#include "kinetics.h"
#include "program.h"
#include "sim_fixture.h"
#include "thermo/thermo.h"

using namespace furnace_sim;

namespace {

// Sets a comma-decimal locale as the process locale (C and C++) for the life
// of the object. scripts/install-deps.sh generates de_DE.UTF-8.
class CommaLocale {
 public:
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8",
                             "es_ES.UTF-8", "it_IT.UTF-8", "ru_RU.UTF-8", "pt_BR.UTF-8"}) {
      try {
        std::locale::global(std::locale(name));
      } catch (const std::runtime_error&) {
        continue;
      }
      if (std::localeconv()->decimal_point[0] == ',') {
        m_name = name;
        return;
      }
    }
    std::locale::global(std::locale::classic());
  }
  ~CommaLocale() { std::locale::global(std::locale::classic()); }
  const std::string& name() const { return m_name; }

 private:
  std::string m_name;
};

struct Reading {
  CoilData coil;
  std::vector<Reaction> reactions;
  double viscosity = 0.0;
  std::vector<int> positions;
  std::vector<double> database;  // molecular weights and coefficients
  std::vector<double> out;       // a coil call
  int32_t iret = 99;
};

Reading read_everything() {
  Reading r;
  const auto kin = data_directory() / "kinetics";
  r.coil = read_coil_data(sim_test::example("ethane.fgeom"));
  const thermo::Database db = thermo::Database::load(thermo::Database::default_path());
  for (const thermo::Species& s : db.species()) {
    r.database.push_back(s.mw);
    r.database.push_back(s.pc);
    r.database.insert(r.database.end(), s.low.begin(), s.low.end());
    r.database.insert(r.database.end(), s.high.begin(), s.high.end());
  }
  r.reactions = Scheme::load(kin / "gas.kin", db).reactions();
  r.viscosity = Transport::load(kin / "transport.dat", db).viscosity(*db.find("ETHANE"), 1100.0);
  r.positions = read_component_positions(kin / "positions213.map", db, 213);
  Program program;
  std::vector<double> in = sim_test::spyin(3, sim_test::Operation{});
  r.out.assign(FP_SPYOUT_LEN_K34, 0.0);
  r.iret = program.coil(3, sim_test::example("ethane.fgeom"), in, r.out, false, {});
  return r;
}

}  // namespace

TEST(Locale, CommaDecimalLocaleReadsAlike) {
  const Reading c = read_everything();
  ASSERT_EQ(c.iret, FP_OK);
  ASSERT_DOUBLE_EQ(c.coil.tubes[0].length, 17.0);
  CommaLocale comma;
  if (comma.name().empty()) {
    GTEST_SKIP() << "no comma-decimal locale on this machine (scripts/install-deps.sh "
                    "generates de_DE.UTF-8)";
  }
  // The premise: this locale's own number reading stops at the '.'.
  ASSERT_EQ(std::strtod("17.5", nullptr), 17.0) << comma.name();
  const Reading l = read_everything();
  EXPECT_EQ(l.iret, c.iret);
  EXPECT_EQ(l.coil.tubes[0].length, 17.0);
  EXPECT_EQ(l.coil.tubes[0].inner_diameter, c.coil.tubes[0].inner_diameter);
  EXPECT_EQ(l.coil.flux_shape, c.coil.flux_shape);
  EXPECT_EQ(l.coil.exchangers[0].length, c.coil.exchangers[0].length);
  ASSERT_EQ(l.reactions.size(), c.reactions.size());
  for (std::size_t i = 0; i < c.reactions.size(); ++i) {
    EXPECT_EQ(l.reactions[i].a, c.reactions[i].a) << i;
    EXPECT_EQ(l.reactions[i].e, c.reactions[i].e) << i;
    EXPECT_EQ(l.reactions[i].stoich, c.reactions[i].stoich) << i;
  }
  EXPECT_EQ(l.viscosity, c.viscosity);
  EXPECT_EQ(l.positions, c.positions);
  EXPECT_EQ(l.database, c.database);
  EXPECT_EQ(l.out, c.out);
}
