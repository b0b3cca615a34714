#pragma once

// The two forms of a run's summary: a table for people and JSON for scripts.

#include <nlohmann/json.hpp>

#include <string>

#include "tools/enhance-host/RunSummary.h"

namespace enhancehost {

class SummaryReport {
public:
    static std::string Table(const RunSummary &summary);
    static nlohmann::json Json(const RunSummary &summary);
    // What a service status value means to the client.
    static std::string StatusName(uint32_t status);
};

}  // namespace enhancehost
