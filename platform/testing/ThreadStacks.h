#pragma once

namespace platform::testing {

// Writes the stack of every thread of this process to standard error, through gdb when it is
// installed (a hang's watchdog calls it before it aborts, so that the report shows who waits
// for whom). Returns false when no stacks could be written; it never waits longer than
// a couple of minutes.
bool printAllThreadStacks();

}  // namespace platform::testing
