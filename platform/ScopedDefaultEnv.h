#pragma once

#include <memory>

#include "platform/Env.h"

namespace platform {

// While alive, Env::Default() is the Env it was given; the one before comes
// back when it goes. Scopes nest; they end in the reverse order.
class ScopedDefaultEnv {
public:
    explicit ScopedDefaultEnv(std::shared_ptr<Env> env) : m_previous(Env::Exchange(std::move(env))) {}
    ~ScopedDefaultEnv() { (void)Env::Exchange(std::move(m_previous)); }
    ScopedDefaultEnv(const ScopedDefaultEnv &) = delete;
    ScopedDefaultEnv &operator=(const ScopedDefaultEnv &) = delete;

private:
    std::shared_ptr<Env> m_previous;
};

}  // namespace platform
