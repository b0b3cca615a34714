#pragma once

// Minimal JSON output for stage-inspect.

#include <cstdint>
#include <string>

namespace inspect {

// A JSON string literal (quotes included). Valid UTF-8 passes through;
// quotes, backslashes, control characters and bytes that are not part of a
// valid UTF-8 sequence are escaped (a stray byte b becomes \u00bb), so the
// output is always valid JSON whatever a damaged record holds.
std::string JsonString(const std::string &text);

}  // namespace inspect
