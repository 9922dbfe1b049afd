// The COM and automation calls of the bridge: the Windows API on Windows, the
// compatibility layer with the same names and semantics elsewhere.
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
// clang-format on
// winuser.h's name for MessageBoxA would rename the message box of our records.
#undef MessageBox
#define ZUB_COM_METHOD __stdcall
#else
#include "com_compat.h"
#define ZUB_COM_METHOD
#endif

namespace zub::furnace {

// Method slot of a COM object as a plain function taking the object first.
template <class Fn>
inline Fn com_method(void* object, int slot) {
  return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot]);
}

}  // namespace zub::furnace
