#pragma once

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
    // The server's merge and the result handed back.
    static constexpr const char *RESULT = "result";
    // One frame read from its stage file, and its transform at the server.
    static constexpr const char *FRAME_READ = "frame read";
    static constexpr const char *FRAME_TRANSFORM = "frame transform";
    // The client's final callback; arguments "message" and "error".
    static constexpr const char *FINAL = "final message";
    // The arrow from the client's call through the worker to the callback.
    static constexpr const char *FLOW = "image flow";

    static constexpr const char *ARG_REQUEST = "request";
    static constexpr const char *ARG_FRAME = "frame";
    static constexpr const char *ARG_BYTES = "bytes";
    static constexpr const char *ARG_MESSAGE = "message";
    static constexpr const char *ARG_ERROR = "error";
};

}  // namespace yx
