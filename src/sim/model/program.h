// The furnace program behind the routine kinds: decodes SPYIN, runs the coil
// and exchanger models, encodes SPYOUT (and SPYJAC), with IRET and messages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "coil.h"
#include "exchanger.h"
#include "profile.h"

namespace furnace_sim {

using MessageSink = std::function<void(const std::string&)>;

class Program {
 public:
  Program();
  ~Program();

  // Coil of routine kind 1-6. spyin / spyout have the kind's lengths (with the
  // exchanger entries when with_tles). Returns IRET.
  int32_t coil(int kind, const std::string& fgeom, std::span<const double> spyin,
               std::span<double> spyout, bool with_tles, const MessageSink& msg);

  // As coil(), plus SPYJAC (column-major, SPYIN length x SPYOUT length): the
  // derivative of every SPYOUT entry with respect to every SPYIN entry whose
  // SPYDEL entry is nonzero, by Richardson-extrapolated central differences.
  int32_t coil_with_derivatives(int kind, const std::string& fgeom, std::span<const double> spyin,
                                std::span<const double> spydel, std::span<double> spyout,
                                std::span<double> spyjac, bool with_tles, const MessageSink& msg);

  // Exchangers of kinds 1-2 (SPYIN(1) = 2): inlet from the coil call's SPYOUT.
  int32_t exchangers_k12(const std::string& fgeom, std::span<const double> spyin,
                         std::span<const double> tlxin, std::span<const double> spyout,
                         std::span<double> tlxout, const MessageSink& msg);

  // One exchanger of kinds 3-4 (TLXIN of 147 entries, TLXOUT of 10).
  int32_t exchanger_k34(const std::string& fgeom, int number, std::span<const double> tlxin,
                        std::span<double> tlxout, const MessageSink& msg);

  // The model of a data file for a vector order (loaded once, then cached).
  CoilModel& model(const std::string& fgeom, VectorOrder order);

  // The profile along the coil of the last coil calculation (rows of
  // kProfColumns values, see profile.h) and that calculation's IRET; no rows
  // when it failed.
  int32_t last_profile(std::vector<double>& table) const;

 private:
  void begin_profile(const CoilModel& m, const CoilInputs& in);

  // The grid points of the last coil calculation, for its profile.
  CoilRecord m_record;
  const CoilModel* m_record_model = nullptr;
  CoilInputs m_record_in;
  // Exchangers of the last calculation whose profiles are marched when asked
  // for (their number and inputs).
  std::vector<std::pair<int, ExchangerInputs>> m_record_tles;
  int32_t m_profile_iret = -5;

  std::unique_ptr<thermo::Database> m_db;
  std::map<std::pair<std::string, int>, std::unique_ptr<CoilModel>> m_models;
};

// Unit factors between the model (SI) and the furnace program's units.
inline constexpr double kKgCm2 = 98066.5;                        // Pa per kg/cm2
inline constexpr double kKcalH = 4186.8 / 3600.0;                // W per kcal/h
inline constexpr double kMmPer30Days = 1000.0 * 86400.0 * 30.0;  // (m/s) -> mm/30 d
inline constexpr double kZeroC = 273.15;

}  // namespace furnace_sim
