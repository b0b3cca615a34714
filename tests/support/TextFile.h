#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The whole file as text; empty when it cannot be read.
inline std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport
