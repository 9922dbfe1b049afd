/*
 * Holds the state that callers share by reference.
 */
#include "config/reader_state.h"

namespace zub::config {

// Built on first call; changes persist across calls.
ReaderState& reader_state() {
  static ReaderState state;
  return state;
}

}  // namespace zub::config
