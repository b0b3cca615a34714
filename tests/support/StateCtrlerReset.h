#pragma once

// The state controller managers live for the whole process; tests that
// create controllers forget them again with these. Header-only: the request
// library is not linked into the support library.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "request/RequestStateCtrlerMgr.h"

namespace testsupport {

inline void ForgetStateCtrlers(RequestStateCtrlerMgr &manager)
{
    std::vector<uint64_t> ids;
    manager.ForEach([&ids](std::shared_ptr<RequestStateCtrler> ctrler) { ids.push_back(ctrler->GetRequestId()); });
    for (uint64_t id : ids) {
        manager.DestoryCtrler(id);
    }
}

inline size_t StateCtrlerCount(RequestStateCtrlerMgr &manager)
{
    size_t count = 0;
    manager.ForEach([&count](std::shared_ptr<RequestStateCtrler>) { ++count; });
    return count;
}

}  // namespace testsupport
