#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// The kernel name of one thread of this process ("" when it does not exist).
std::string ThreadName(pid_t tid);
// The kernel names of every thread of this process.
std::vector<std::string> ThreadNames();
// The scheduler state letter of one thread of this process ('S' while it
// sleeps, e.g. in a condition wait; '\0' when it does not exist).
char ThreadState(pid_t tid);

}  // namespace testsupport
