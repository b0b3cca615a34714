#pragma once

#include <memory>

#include "platform/Env.h"
#include "platform/ScopedDefaultEnv.h"
#include "tests/support/FaultEnv.h"

namespace testsupport {

// While alive, Env::Default() is a FaultEnv over the Env that was the
// default before, so scopes nest: an inner one keeps the faults of the outer.
class ScopedFaultEnv {
public:
    ScopedFaultEnv() : m_env(std::make_shared<FaultEnv>(platform::Env::Default())), m_scope(m_env) {}
    ScopedFaultEnv(const ScopedFaultEnv &) = delete;
    ScopedFaultEnv &operator=(const ScopedFaultEnv &) = delete;

    FaultEnv &operator*() const { return *m_env; }
    FaultEnv *operator->() const { return m_env.get(); }

private:
    const std::shared_ptr<FaultEnv> m_env;
    platform::ScopedDefaultEnv m_scope;
};

}  // namespace testsupport
