// A furnace COM server for the tests: served by this test program to every
// COM layer in the process (on Windows registered with the system's COM for
// the process, CoRegisterClassObject), it records each call it receives and
// answers as the test asks.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <ole2.h>
// clang-format on
#else
#include "com_compat.h"
#endif

namespace bridge_test {

#if defined(_WIN32)
// The comparison of the COM layer of platforms without COM, by pointers.
inline bool IsEqualGUID(const GUID* a, const GUID* b) { return ::IsEqualGUID(*a, *b) != 0; }
#endif

// One array variant as the server received it.
struct ArrayArg {
  VARTYPE vt = VT_EMPTY;
  UINT dims = 0;
  LONG lower = 0;
  std::vector<double> values;
};

struct ServerCall {
  int slot = 0;
  std::string text;  // slots 7 and 8: the string, back in ANSI
  std::string name;  // slots 9 and 11: the name, back in ANSI
  int32_t name_len = 0;
  ArrayArg a, b, c;
};

// How the server answers; reset() restores these defaults.
struct ServerBehaviour {
  HRESULT create = S_OK;         // the class factory's CreateInstance
  HRESULT run = S_OK;            // IRunnableObject::Run
  bool offer_interface = true;   // QueryInterface for the furnace interface
  HRESULT path_result = S_OK;    // slot 7
  HRESULT method_result = S_OK;  // slots 9 and 11
  bool write_status = true;
  int32_t status = 0;           // written by slots 9 and 11
  double output_base = 1000.0;  // C(i) becomes output_base + i
};

ServerBehaviour& behaviour();
const std::vector<ServerCall>& calls();
// Calls of one slot.
std::vector<ServerCall> calls_of(int slot);
int objects_created();
int objects_alive();  // created and not yet released to a count of 0
void reset();

// ANSI text of a COM string.
std::string ansi(const OLECHAR* s, UINT n);

}  // namespace bridge_test
