// Process-wide state of the furnace program bridge: the furnace COM server's
// interface, shared by every block, and the routine handles that
// initialisation and residual evaluation each keep. The host calls on one
// thread, so nothing here is locked.
#pragma once

#include "furnace/dispatch.h"

namespace zub::furnace {

struct BridgeState {
  // The furnace server interface: created on first use, kept until the
  // process ends, empty while no connection has succeeded.
  void* server = nullptr;
  Dispatch initialisation{CallService::kDoCall};
  Dispatch residuals{CallService::kDoCall10};
};

BridgeState& bridge_state();

}  // namespace zub::furnace
