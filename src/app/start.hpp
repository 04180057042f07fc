// Process start-up: state objects, the context, the window and the setup step.
#pragma once

namespace qv {

// Runs the whole program; returns the process exit code.
int run_app();

} // namespace qv
