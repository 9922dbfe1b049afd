// The plug-in's internal units under test, compiled into this program: the
// report of exceptions caught at the entry points and the text helpers it
// writes through.
#include "block/failure.cpp"
#include "text/fields.cpp"
#include "text/records.cpp"
