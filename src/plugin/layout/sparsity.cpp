/*
 * Fills the block's row and column index arrays by passing the layout's entries to the host one at
 * a time, then checks the result. The generated sizes are compared with the expected ones first;
 * after that the stored indices are checked against their ranges. Findings add up in a local
 * counter, which goes into the caller's status at the end, with a closing box and a pause.
 */
#include "layout/sparsity.h"

#include <string>

#include "block/record.h"
#include "host_api.h"
#include "layout/constants.h"
#include "text/records.h"

namespace zub::layout {

namespace {

using text::int_field;
using text::MessageBox;

std::string i7(int64_t v) { return int_field(v, static_cast<int>(kIntWidth)); }

MessageBox error_box() {
  MessageBox box;
  box.empty().line(text::kErrorHeader).empty();
  return box;
}

void range_box(std::string_view what, std::string_view label, int64_t i, int64_t index,
               int64_t upper, int64_t err_unit) {
  MessageBox box = error_box();
  box.line(what)
      .empty()
      .line("        Sparsity Element =" + i7(i))
      .line(std::string(label) + i7(index))
      .line("        Should be between 1 and " + i7(upper))
      .empty()
      .line(text::kBottomFrame);
  box.write_twice(TEQ_DEFOUT(), err_unit);
}

}  // namespace

void zub_spyro_sparsity(const Layout& layout, int64_t icn, int64_t irn, int64_t nvar, int64_t neq,
                        int64_t nnz, int64_t idebug, int64_t err_unit, int64_t& status) {
  const auto icn_v = block::ints(icn, nnz);
  const auto irn_v = block::ints(irn, nnz);
  // Without both arrays the host is not called and the range check is skipped, but the entries are
  // still counted, so the size check works either way.
  const bool arrays = !icn_v.empty() && !irn_v.empty();
  const int64_t c0 = 0, c1 = 1, cm1 = -1;
  int64_t e = 0;       // equation counter
  int64_t count = 0;   // nonzero counter, stepped by the host
  int64_t beyond = 0;  // nonzeros the arrays have no room for
  for (const Equation& eq : layout.eqs) {
    ++e;
    for (int64_t j = 0; j < eq.count; ++j) {
      const int64_t v = layout.columns[static_cast<std::size_t>(eq.first + j)];
      // The bound keeps the host from storing past the nnz elements of the arrays. With nnz = 10
      // and 12 entries in the layout, count stops at 10, beyond reaches 2 and the box reports 12
      // against 10.
      if (arrays && count < nnz) {
        TEQ_NEXT_NZ(&eq.kind, &c0, &c1, &cm1, &e, &count, irn_v.data(), icn_v.data(), &v);
      } else {
        ++beyond;
      }
    }
  }
  const int64_t z = count + beyond;
  // The variables the layout generated; equal to NVAR whenever the sizes and
  // the lists agree, so the box then shows NVAR twice.
  const auto v = static_cast<int64_t>(layout.vars.size());
  int64_t errors = 0;
  if (e != neq || z != nnz || v != nvar) {
    ++errors;
    MessageBox box = error_box();
    box.line("  Sparsity generated does not match the calculated  ")
        .line("  sizes:                                   ")
        .empty()
        .line("        Variables = " + i7(v) + " should be " + i7(nvar))
        .line("        Equations = " + i7(e) + " should be " + i7(neq))
        .line("        Nonzeros  = " + i7(z) + " should be " + i7(nnz))
        .empty()
        .line(text::kBottomFrame);
    box.write_twice(TEQ_DEFOUT(), err_unit);
  }
  const bool listing = idebug == kDebugSparsity;
  if (listing) text::write_line(TEQ_DEFOUT(), text::free_format({std::string_view("Nonzeros")}));
  for (int64_t i = 1; arrays && i <= nnz; ++i) {
    // Positions and the stored indices count from 1, the views from 0.
    const int64_t col = icn_v[static_cast<std::size_t>(i - 1)];
    const int64_t row = irn_v[static_cast<std::size_t>(i - 1)];
    if (listing) {
      text::write_line(TEQ_DEFOUT(), "   IZ=" + i7(i) + "   ICN=" + i7(col) + "   IRN=" + i7(row));
    }
    if (col < 1 || col > nvar) {
      ++errors;
      range_box("  Variable index out of range in Sparsity Array", "        Variable Index   =", i,
                col, nvar, err_unit);
    }
    if (row < 1 || row > neq) {
      ++errors;
      range_box("  Equation index out of range in Sparsity Array ", "        Equation Index   =", i,
                row, neq, err_unit);
    }
  }
  if (errors > 0) {
    // Added to status, not assigned, so errors counted earlier by the caller survive. A size
    // mismatch counts once however many sizes differ, and a nonzero with both indices out of range
    // counts twice: together they add 3.
    status += errors;
    MessageBox box = error_box();
    box.line("  Error Generating Sparsity")
        .empty()
        .line("  Action : Contact Korvelane for assistance. ")
        .empty()
        .line(text::kBottomFrame);
    box.write_twice(TEQ_DEFOUT(), err_unit);
    TEQ_PAUSE();
  }
}

}  // namespace zub::layout
