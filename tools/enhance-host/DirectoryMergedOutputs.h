#pragma once

// Merged results that the reference server handed to a directory: one file
// per output, named by the output id that the done callback carried, in the
// server's stored frame format.

#include <string>

#include "tools/enhance-host/IMergedOutputs.h"

namespace enhancehost {

class DirectoryMergedOutputs : public IMergedOutputs {
public:
    explicit DirectoryMergedOutputs(std::string dir);

    // False for a missing file, anything but a regular file, or a file that
    // is not one whole frame.
    bool Read(uint64_t requestId, uint64_t result, HostImage &merged) override;

private:
    std::string m_dir;
};

}  // namespace enhancehost
