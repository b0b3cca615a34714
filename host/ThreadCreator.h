#pragma once

#include <pthread.h>

#include <functional>
#include <string>

namespace Ips {

// Seam over pthread_create for Ips::Thread, so that a test can see what a
// thread that fails to start does to its owner.
class ThreadCreator {
public:
    // Returns 0 with `thread` set, or the error of the creation.
    static int Create(const std::string &name, pthread_t &thread, void *(*entry)(void *), void *arg);

    // Test hook: while set, a thread for whose name `refuse` returns a
    // non-zero error is not created and Create returns that error; an empty
    // function restores plain creation.
    using RefuseFunc = std::function<int(const std::string &name)>;
    static void SetOverride(RefuseFunc refuse);
    static void ClearOverride() { SetOverride(nullptr); }
};

}  // namespace Ips
