/*
 * Turns the recorded states of a coil and its exchangers into one flat table of doubles, row after
 * row, converting model units on the way. Exchanger records enter through keep_exchanger, which
 * holds them sorted by number, so their blocks follow the coil's rows in that order. A coil row
 * combines the recorded flows of the reacting components with the inert flows of the inputs. The
 * model and inputs passed in must therefore be those of the recorded run.
 */
#include "profile.h"

#include <algorithm>
#include <limits>

#include "coil.h"
#include "program.h"

namespace furnace_sim {

const char* const kProfileProducts[8] = {"HYDROGEN", "METHANE",   "ACETYLENE", "ETHYLENE",
                                         "ETHANE",   "PROPYLENE", "BUTADIENE", "BENZENE"};

double feed_conversion(std::size_t n_react, std::span<const double> in_mass,
                       std::span<const double> mass) {
  double fed = 0.0, gone = 0.0;
  for (std::size_t c = 0; c < n_react; ++c) fed += in_mass[c];
  for (std::size_t c = 0; c < n_react; ++c) {
    // A component that grew counts as zero, so it can't offset what others lost: inlet 8 and 2,
    // now 3 and 4, gives gone = 5 of 10, or 50 %.
    if (in_mass[c] > 0.0) gone += std::max(in_mass[c] - mass[c], 0.0);
  }
  return fed > 0.0 ? 100.0 * gone / fed : 0.0;
}

void CoilRecord::keep_exchanger(ExchangerRecord x) {
  // Finds the first number not below the new one: with 1 and 3 kept, 2 lands before 3. A largest
  // number, or an empty list, gives end(), where insert appends.
  auto it = std::find_if(exchangers.begin(), exchangers.end(),
                         [&](const ExchangerRecord& e) { return e.number >= x.number; });
  if (it != exchangers.end() && it->number == x.number) {
    *it = std::move(x);
  } else {
    exchangers.insert(it, std::move(x));
  }
}

std::vector<double> coil_profile_table(const CoilModel& m, const CoilInputs& in,
                                       const CoilRecord& rec) {
  const ComponentSet& cs = m.components();
  const std::size_t nr = rec.n_react;
  // Model component of each main product (-1: not a species of the scheme).
  int product[8];
  for (std::size_t q = 0; q < 8; ++q) {
    const auto& names = m.scheme().species();
    const auto it = std::find(names.begin(), names.end(), kProfileProducts[q]);
    // The species index serves directly as an index into the mass vector, so the model's
    // components must begin with the scheme's species in the same order.
    product[q] = it == names.end() ? -1 : static_cast<int>(it - names.begin());
  }
  // The dry mass of the inert groups does not change along the coil.
  double inert_dry = 0.0;
  for (std::size_t c = nr; c < cs.size(); ++c) {
    if (c != cs.water) inert_dry += in.mass[c];
  }
  std::vector<double> table(rec.points.size() * kProfColumns, 0.0);
  // Only the first nr entries are overwritten per point; the rest keep their inlet flows.
  std::vector<double> mass(in.mass.begin(), in.mass.end());
  for (std::size_t i = 0; i < rec.points.size(); ++i) {
    const CoilRecord::Point& pt = rec.points[i];
    // Flows lie point by point, nr values each: with nr = 20, point 3 starts at 60.
    const double* flows = rec.flows.data() + i * nr;
    std::copy(flows, flows + nr, mass.begin());
    double dry = inert_dry;
    for (std::size_t c = 0; c < nr; ++c) {
      if (c != cs.water) dry += mass[c];
    }
    double* row = table.data() + i * kProfColumns;
    row[kProfSection] = 0.0;
    row[kProfTube] = static_cast<double>(pt.tube + 1);
    row[kProfLength] = pt.z;
    row[kProfGasTemp] = pt.t - kZeroC;
    row[kProfInnerWallTemp] = pt.t_inner - kZeroC;
    row[kProfOuterMetalTemp] = pt.t_metal - kZeroC;
    row[kProfFlux] = pt.flux / kKcalH;
    row[kProfPressure] = pt.p / kKgCm2;
    row[kProfVelocity] = pt.velocity;
    row[kProfResidence] = pt.residence;
    row[kProfConversion] = feed_conversion(nr, in.mass, mass);
    for (std::size_t q = 0; q < 8; ++q) {
      const int c = product[q];
      row[kProfYieldFirst + q] =
          c >= 0 && dry > 0.0 ? 100.0 * mass[static_cast<std::size_t>(c)] / dry : 0.0;
    }
    row[kProfCokeThickness] = pt.coke * 1000.0;
    row[kProfCokingRate] = pt.coking * kMmPer30Days;
  }
  // The exchangers: their inlet's composition on every row.
  for (const ExchangerRecord& x : rec.exchangers) {
    double dry = 0.0;
    for (std::size_t c = 0; c < x.mass.size(); ++c) {
      if (c != cs.water) dry += x.mass[c];
    }
    // Models are compared by address; without a match the inlet flows of the two can't be paired
    // component by component.
    const bool same = x.model == &m && x.mass.size() == in.mass.size();
    const double conversion =
        same ? feed_conversion(nr, in.mass, x.mass) : std::numeric_limits<double>::quiet_NaN();
    const ComponentSet& xcs = x.model != nullptr ? x.model->components() : cs;
    for (const ExchangerRecord::Point& pt : x.points) {
      std::vector<double> row(kProfColumns, 0.0);
      row[kProfSection] = static_cast<double>(x.number);
      row[kProfTube] = static_cast<double>(pt.zone + 1);
      row[kProfLength] = pt.z;
      row[kProfGasTemp] = pt.t - kZeroC;
      row[kProfInnerWallTemp] = pt.t_gas_wall - kZeroC;
      row[kProfOuterMetalTemp] = pt.t_water_wall - kZeroC;
      row[kProfFlux] = pt.flux / kKcalH;
      row[kProfPressure] = pt.p / kKgCm2;
      row[kProfVelocity] = pt.velocity;
      row[kProfResidence] = pt.residence;
      row[kProfConversion] = conversion;
      // Without a model the species order is unknown, so the yields stay at 0.
      for (std::size_t q = 0; q < 8 && x.model != nullptr; ++q) {
        const auto& names = x.model->scheme().species();
        const auto it = std::find(names.begin(), names.end(), kProfileProducts[q]);
        const auto c = static_cast<std::size_t>(it - names.begin());
        row[kProfYieldFirst + q] =
            it != names.end() && c < x.mass.size() && c != xcs.water && dry > 0.0
                ? 100.0 * x.mass[c] / dry
                : 0.0;
      }
      row[kProfCokeThickness] = pt.coke * 1000.0;
      row[kProfCokingRate] = pt.coking * kMmPer30Days;
      // Appending may reallocate the table, hence the separate row buffer instead of a pointer
      // into it.
      table.insert(table.end(), row.begin(), row.end());
    }
  }
  return table;
}

}  // namespace furnace_sim
