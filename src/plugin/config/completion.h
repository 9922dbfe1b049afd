// End-of-file processing of one reader pass: completes the component lists,
// checks the routine against the files, builds and verifies the component
// maps, checks phase, thermodynamics and water, completes the feeds and the
// configuration file names, and computes the unit data.
#pragma once

#include "config/config_record.h"
#include "config/reader_state.h"

namespace zub::config {

void end_of_file(CfgRecord& rec, ReaderState& st);

}  // namespace zub::config
