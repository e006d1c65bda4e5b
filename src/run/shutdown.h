// The last phase of every run: the statistics after a normal run, then every
// stream closed and every block released, once.
#pragma once

#include "state/run_state.h"

namespace brisko {

/// Prints the statistics when with_statistics is set, then closes and
/// releases everything the run still holds.
void shut_down(RunState& state, bool with_statistics);

} // namespace brisko
