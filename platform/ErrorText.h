#pragma once

#include <string>

namespace platform {

// The text of an errno value, safe to call from any thread (strerror is not).
std::string ErrorText(int err);

}  // namespace platform
