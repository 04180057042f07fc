// Must not build: a dropped Result. The test beside it passes only when the compiler refuses this file.
#include "base/error.hpp"

qv::Result<void> remove_something();

void drops_the_failure() { remove_something(); }
