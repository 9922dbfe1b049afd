/*
 * Runs one furnace section, coil or exchanger, through the kind of routine that the SectionCall
 * asks for. The kind gives a routine name, the host's lookup turns the name into an address, and
 * the address is called through a host call service or the trampoline; the COM kind needs no
 * address and goes to the bridge. A call that is attempted leaves its address, or the COM mark, in
 * m_last.
 */
#include "furnace/dispatch.h"

#include "furnace/bridge.h"
#include "furnace/constants.h"
#include "furnace_program.h"

namespace zub::furnace {

std::string_view Dispatch::routine_name(int64_t kind, int64_t section,
                                        bool routine_computes_exchangers) {
  switch (kind) {
    case kKindUsrrad:
      return kNameUsrrad;
    case kKindPyUsrrad:
      return kNamePyUsrrad;
    case kKindUasspy:
      return kNameUasspy;
    case kKindUasspy7:
    case kKindUasspy7Wide:
      // Both kinds share these names: with the flag set, section 1 gets kNameUasspyTes7 but
      // section 2 still gets kNameUasspy7.
      return section == 1 && routine_computes_exchangers ? kNameUasspyTes7 : kNameUasspy7;
    default:
      return {};
  }
}

Dispatch::Cached* Dispatch::cached(std::string_view name) {
  for (Cached& c : m_handles) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

int64_t Dispatch::handle(std::string_view name) const {
  for (const Cached& c : m_handles) {
    if (c.name == name) return c.handle;
  }
  return kNoHandle;
}

void Dispatch::forget(std::string_view name) {
  if (Cached* c = cached(name)) c->handle = kNoHandle;
}

// A remembered address is reused unless always is set. A stored 0 counts as unknown, so a failed
// lookup is tried again next time; a name without an entry in m_handles is looked up on each call
// and not stored.
int64_t Dispatch::find(std::string_view name, bool always) {
  Cached* c = cached(name);
  if (!always && c != nullptr && c->handle != kNoHandle) return c->handle;
  int64_t h = kNoHandle;
  const auto n = static_cast<int64_t>(name.size());
  m_services.lookup(&h, name.data(), &n, static_cast<huv_len>(name.size()));
  if (c != nullptr) c->handle = h;
  return h;
}

// Kinds 1 and 2: the 8 arguments through the host's call service, the
// remaining argument positions given one dummy scalar.
Outcome Dispatch::call_usrrad(std::string_view name, const SectionCall& call, int32_t& iret) {
  m_last = find(name, true);
  if (m_last == kNoHandle) {
    iret = kIretFailed;
    return Outcome::kNotFound;
  }
  iret = 0;
  double dummy = 0.0;
  // With the handle left out, docall takes 8 + 4 = 12 arguments and docall10 takes 8 + 2 = 10.
  if (m_service == CallService::kDoCall) {
    m_services.docall(&m_last, call.igeom, call.spyin, call.usrwk1, call.tlxin, call.spyout,
                      call.usrwk2, call.tlxout, &iret, &dummy, &dummy, &dummy, &dummy);
  } else {
    m_services.docall10(&m_last, call.igeom, call.spyin, call.usrwk1, call.tlxin, call.spyout,
                        call.usrwk2, call.tlxout, &iret, &dummy, &dummy);
  }
  return Outcome::kCalled;
}

Outcome Dispatch::coil(const SectionCall& call, int32_t& iret) {
  const std::string_view name =
      routine_name(call.kind, call.section, call.routine_computes_exchangers);
  switch (call.kind) {
    case kKindUsrrad:
    case kKindPyUsrrad:
      return call_usrrad(name, call, iret);

    case kKindCom: {
      m_last = kComHandle;
      const int64_t selector = FP_SELECT_COIL;
      const int32_t na = kComCoilCountA, nb = kComCoilCountB, nc = kComCoilCountC;
      iret = 0;
      com_call(&selector, call.spypath, call.fgeom, call.spyin0, &na, call.spyin, &nb, call.spyout,
               &nc, &iret);
      // This holds even when no server was reached: com_call then leaves -1 or -2 in iret, so the
      // caller must check iret too.
      return Outcome::kCalled;
    }

    case kKindUasspy: {
      m_last = find(name, true);
      if (m_last == kNoHandle) {
        iret = kIretFailed;
        return Outcome::kNotFound;
      }
      // The routine receives neither SPYOUT nor IRET; it keeps its results,
      // which its results routine hands over. Without that routine the
      // results of this call cannot be read, and old ones must not pass for
      // them.
      iret = 0;
      const int64_t kind = kKindUasspy;
      // Fills the trampoline's a8 position; its value is not read afterwards.
      int32_t scratch = 0;
      call_routine(&m_last, &kind, call.fgeom, call.ispyro, call.spyin0, call.spyin, call.spyout,
                   &scratch);
      // Kept out of m_last, which still names the calculating routine.
      const int64_t results = find(kNameUasspyOut, true);
      if (results == kNoHandle) {
        iret = kIretFailed;
        return Outcome::kResultsMissing;
      }
      reinterpret_cast<fp_uasspyout_fn>(results)(call.spyout, &iret);
      return Outcome::kCalled;
    }

    case kKindUasspy7:
    case kKindUasspy7Wide: {
      m_last = find(name, false);
      if (m_last == kNoHandle) {
        iret = kIretFailed;
        return Outcome::kNotFound;
      }
      iret = 0;
      call_routine(&m_last, &call.kind, call.fgeom, call.spyin, call.spydel, call.spyout,
                   call.spyjac, &iret);
      // Zeroes the stored address, so the next find does a fresh lookup; m_last keeps the address
      // just called.
      if (call.forget_handle_after_call) forget(name);
      return Outcome::kCalled;
    }

    default:
      iret = kIretFailed;
      return Outcome::kUnknownKind;
  }
}

Outcome Dispatch::exchanger(const SectionCall& call, int32_t& iret) {
  switch (call.kind) {
    case kKindUsrrad:
    case kKindPyUsrrad:
      // The coil calls this same routine, so the mark must be in place before the call; it
      // overwrites the caller's first SPYIN entry and is not undone.
      if (call.spyin != nullptr) call.spyin[0] = FP_USRRAD_EXCHANGERS;
      return call_usrrad(routine_name(call.kind, call.section, false), call, iret);

    case kKindCom: {
      m_last = kComHandle;
      const int64_t selector = FP_SELECT_EXCHANGER;
      const int32_t na = kComTleCountA, nb = kComTleCountB, nc = kComTleCountC;
      iret = 0;
      com_call(&selector, call.spypath, call.fgeom, call.tlxin0, &na, call.tlxin, &nb, call.tlxout,
               &nc, &iret);
      return Outcome::kCalled;
    }

    // Kinds 4 to 6 end here as well, with iret and m_last unchanged from before.
    default:
      return Outcome::kNoCall;
  }
}

}  // namespace zub::furnace
