// Dispatch of the furnace-program calls of one section: the routine kind
// (ISPYSUB) chooses the routine and the path by which it is reached (a routine
// found by name and called through the host's call service or the trampoline,
// or the furnace COM server).
//
// Each caller (initialisation, residual evaluation) keeps its own Dispatch and
// with it its own routine handles, one per routine name. The dispatch writes
// no messages: it tells the caller what happened, and the caller reports.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "furnace/constants.h"
#include "host_api.h"

namespace zub::furnace {

// The host's call service that routines of kinds 1 and 2 are called through:
// HUV_DOCALL (initialisation) or HUV_DOCALL_10 (residual evaluation).
enum class CallService { kDoCall, kDoCall10 };

// The host services the dispatch uses; the defaults are the host's own.
struct RoutineServices {
  void (*lookup)(int64_t*, const char*, const int64_t*, huv_len) = &HUV_FPFNDC;
  void (*docall)(const int64_t*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                 void*, void*, void*) = &HUV_DOCALL;
  void (*docall10)(const int64_t*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                   void*) = &HUV_DOCALL_10;
};

// The arguments of one section's call, pointing at the section's part of each
// array (those a kind does not use may stay null).
struct SectionCall {
  int64_t kind = 0;     // ISPYSUB
  int64_t section = 1;  // c: 1 the furnace file, 2 the convection file
  // Kinds 5 and 6 with at least one exchanger: the routine computes them.
  bool routine_computes_exchangers = false;
  // Forget the routine's handle after the call (initialisation does so for
  // the routine that computes the exchangers).
  bool forget_handle_after_call = false;
  char* fgeom = nullptr;          // FGEOM(c): 128 characters, name and NUL
  const char* spypath = nullptr;  // SPYPATH: 256 characters (kind 3)
  int64_t* igeom = nullptr;       // kinds 1-2
  int64_t* ispyro = nullptr;      // kind 4
  double* spyin0 = nullptr;       // kinds 3-4
  double* spyin = nullptr;
  double* spydel = nullptr;  // kinds 5-6
  double* spyout = nullptr;
  double* spyjac = nullptr;  // kinds 5-6
  double* usrwk1 = nullptr;  // kinds 1-2
  double* usrwk2 = nullptr;
  double* tlxin0 = nullptr;  // kind 3 exchangers
  double* tlxin = nullptr;
  double* tlxout = nullptr;
};

enum class Outcome {
  kCalled,          // the routine or the server was called; IRET holds its code
  kNotFound,        // the routine name is unknown: IRET -1, nothing called
  kResultsMissing,  // kind 4 ran, but its results cannot be read: IRET -1
  kNoCall,          // nothing to call for this kind (IRET unchanged)
  kUnknownKind,     // no routine kind 1 to 6: IRET -1, nothing called
};

class Dispatch {
 public:
  // Every name the dispatch looks up.
  static constexpr std::array<std::string_view, 6> kRoutineNames{
      kNameUsrrad, kNamePyUsrrad, kNameUasspy, kNameUasspyOut, kNameUasspy7, kNameUasspyTes7};

  explicit Dispatch(CallService service, RoutineServices services = {})
      : m_service(service), m_services(services) {}

  // The coil calculation of one section. IRET is set to 0 before the call, so
  // that a routine that does not write it reports success.
  Outcome coil(const SectionCall& call, int32_t& iret);
  // The exchanger calculation when the coil routine does not do it: kinds 1
  // and 2 call the coil routine again with SPYIN(1) = 2, kind 3 calls the
  // server's exchanger method; the other kinds make no exchanger call.
  Outcome exchanger(const SectionCall& call, int32_t& iret);

  // The routine name that a coil call of the kind looks up ("" for kind 3 and
  // unknown kinds).
  static std::string_view routine_name(int64_t kind, int64_t section,
                                       bool routine_computes_exchangers);
  // The handle held for a name (0 when none), and the handle of the last call
  // (-1 after a call of the COM server).
  int64_t handle(std::string_view name) const;
  int64_t last_handle() const { return m_last; }
  void forget(std::string_view name);

 private:
  // The handle of name: looked up now when always is set or none is held.
  int64_t find(std::string_view name, bool always);
  Outcome call_usrrad(std::string_view name, const SectionCall& call, int32_t& iret);

  // The cached handle of one routine name (0: none held).
  struct Cached {
    std::string_view name;
    int64_t handle;
  };
  Cached* cached(std::string_view name);

  CallService m_service;
  RoutineServices m_services;
  // One entry per routine name that the dispatch looks up.
  std::array<Cached, 6> m_handles{{{kRoutineNames[0], 0},
                                   {kRoutineNames[1], 0},
                                   {kRoutineNames[2], 0},
                                   {kRoutineNames[3], 0},
                                   {kRoutineNames[4], 0},
                                   {kRoutineNames[5], 0}}};
  int64_t m_last = 0;
};

}  // namespace zub::furnace
