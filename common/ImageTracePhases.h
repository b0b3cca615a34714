#pragma once

#include <cstdint>

// The names of the slices on an image's trace track, keyed by its request
// id, shared by the trace points and by the tools that read a trace.
namespace yx {

struct ImageTracePhases {
    // From ProcessImage to the final callback; the phases nest inside it.
    static constexpr const char *IMAGE = "image";
    // In a job queue, until a worker takes the command.
    static constexpr const char *QUEUED = "queued";
    // The worker's run of the command.
    static constexpr const char *RUN = "run";
    // The thermal re-check and the busy wait before processing.
    static constexpr const char *CONDITIONS = "condition checks";
    // The request loaded, the production started, the first frame produced.
    static constexpr const char *GENERATION = "generation";
    // Every frame handed to the server.
    static constexpr const char *FRAMES = "frames at server";
    // The server's merge, until it hands the result back.
    static constexpr const char *RESULT = "result";
    // One frame read from its stage file, and its transform at the server.
    static constexpr const char *FRAME_READ = "frame read";
    static constexpr const char *FRAME_TRANSFORM = "frame transform";
    // The client's final callback; arguments "message" and "error".
    static constexpr const char *FINAL = "final message";
    // The arrow from the client's call through the worker to the callback.
    static constexpr const char *FLOW = "image flow";

    // Counters of the service's state.
    static constexpr const char *CONTROLLERS_ALIVE = "state controllers alive";
    static constexpr const char *FRAMES_AHEAD = "frames read ahead";
    static constexpr const char *STORED_BYTES = "stored bytes";
    static constexpr const char *STORAGE_STATUS = "storage status";
    static constexpr const char *THERMAL_STATUS = "thermal status";
    static constexpr const char *SESSION_HELD = "session held";
    // The depth of the job queue of one priority class, highest first.
    static constexpr const char *QueueDepth(uint32_t queue)
    {
        constexpr const char *NAMES[] = {"job queue highest", "job queue high", "job queue norm", "job queue low",
                                         "job queue lowest"};
        return queue < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[queue] : "job queue other";
    }

    static constexpr const char *ARG_REQUEST = "request";
    static constexpr const char *ARG_FRAME = "frame";
    static constexpr const char *ARG_BYTES = "bytes";
    static constexpr const char *ARG_MESSAGE = "message";
    static constexpr const char *ARG_ERROR = "error";
};

}  // namespace yx
