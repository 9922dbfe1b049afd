// Failed SUNDIALS calls of the coil integrator: every one names the routine and
// its return flag, and ends the call as an internal error, never ignored.
#include <arkode/arkode.h>
#include <gtest/gtest.h>

#include <string>

#include "coil.h"

namespace {

std::string failure(int flag, const char* routine) {
  try {
    furnace_sim::check_arkode(flag, routine);
  } catch (const furnace_sim::SundialsError& e) {
    return e.what();
  }
  return {};
}

TEST(IntegratorStatus, FailedArkodeCallsNameTheRoutineAndTheFlag) {
  struct Case {
    int flag;
    const char* routine;
    const char* expected;  // empty: no failure
  } cases[] = {
      {ARK_SUCCESS, "ARKStepSetFixedStep", ""},
      {ARK_TSTOP_RETURN, "ARKStepEvolve", ""},  // positive flags are not failures
      {ARK_ILL_INPUT, "ARKStepSetFixedStep",
       "ARKStepSetFixedStep failed with flag -22 (ARK_ILL_INPUT)"},
      {ARK_MEM_NULL, "ARKStepGetNumSteps",
       "ARKStepGetNumSteps failed with flag -21 (ARK_MEM_NULL)"},
      {ARK_RHSFUNC_FAIL, "ARKStepEvolve", "ARKStepEvolve failed with flag -8 (ARK_RHSFUNC_FAIL)"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.flag, c.routine), c.expected) << c.routine;
}

TEST(IntegratorStatus, FailedContextAndAllocationsAreFailures) {
  EXPECT_NO_THROW(furnace_sim::check_sundials(0, "SUNContext_Create"));
  EXPECT_THROW(furnace_sim::check_sundials(-1, "SUNContext_Create"), furnace_sim::SundialsError);
  int x = 0;
  EXPECT_NO_THROW(furnace_sim::check_allocated(&x, "N_VNew_Serial"));
  try {
    furnace_sim::check_allocated(nullptr, "N_VNew_Serial");
    ADD_FAILURE() << "no failure";
  } catch (const furnace_sim::SundialsError& e) {
    EXPECT_EQ(std::string(e.what()), "N_VNew_Serial could not allocate its memory");
  }
}

}  // namespace
