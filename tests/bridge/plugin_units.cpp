// The plug-in's internal units under test, compiled into this program: the
// dispatch, the trampoline and COM bridge, the composition packing, the
// severity calculation and the text helpers they write through.
#include "eval/severity.cpp"
#include "furnace/bridge.cpp"
#include "furnace/dispatch.cpp"
#include "furnace/packing.cpp"
#include "text/fields.cpp"
#include "text/records.cpp"
