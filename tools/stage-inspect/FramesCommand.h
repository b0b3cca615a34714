#pragma once

// stage-inspect frames ROOT REQUEST_ID [--timestamps T1,T2,...]: runs the
// serialized frame parser over a stored request as a consumer would and
// prints, as JSON, the entry handed out for each requested timestamp (by
// default the kind-4 timestamp of every frame in turn). Read only.

#include <string>
#include <vector>

namespace inspect {

class FramesCommand {
public:
    // Exit status: 0 when every block read cleanly, 1 when the request
    // cannot be parsed or a stage file is damaged (reasons on stderr; the
    // entries that could be read are still printed), 2 on a usage error.
    static int Run(const std::vector<std::string> &args);
};

}  // namespace inspect
