/*
 * Does the actual writing for the inline trace points, which test whether tracing is on before
 * they call in here. Write puts the request id in front of the caller's arguments and emits one
 * end of an asynchronous slice; WriteFinal and WriteRefused build on it to close an image's track
 * and then flush.
 */
#include "common/ImageTrace.h"

namespace yx {

namespace {
// The request id and room for the arguments of any trace point.
constexpr size_t MAX_ARGS = 6;
}  // namespace

void ImageTrace::Write(bool begin, uint64_t requestId, const char *phase, platform::TraceArgs args)
{
    platform::TraceArg all[MAX_ARGS + 1];
    all[0] = {ImageTracePhases::ARG_REQUEST, static_cast<int64_t>(requestId)};
    size_t count = 1;
    for (const platform::TraceArg &arg : args) {
        // Slot 0 holds the id, leaving slots 1 to 6. A seventh caller argument finds count at 7
        // and is dropped.
        if (count <= MAX_ARGS) {
            all[count++] = arg;
        }
    }
    const platform::TraceArgs withRequest(all, count);
    if (begin) {
        platform::Trace::AsyncBegin(phase, requestId, withRequest);
    } else {
        platform::Trace::AsyncEnd(phase, requestId, withRequest);
    }
}

void ImageTrace::WriteFinal(uint64_t requestId, const char *message, int64_t error)
{
    const platform::TraceArg args[] = {{ImageTracePhases::ARG_MESSAGE, message}, {ImageTracePhases::ARG_ERROR, error}};
    Write(true, requestId, ImageTracePhases::FINAL, platform::TraceArgs(args, 2));
    Write(false, requestId, ImageTracePhases::FINAL, platform::TraceArgs(args, 2));
    // The arrow ends before the image slice does, while the track is still open.
    Flow(platform::TraceFlow::END, requestId);
    Write(false, requestId, ImageTracePhases::IMAGE, {});
    // The client may read the trace once it has its final callback.
    platform::Trace::Flush();
}

void ImageTrace::WriteRefused(uint64_t requestId)
{
    const platform::TraceArg args[] = {{ImageTracePhases::ARG_MESSAGE, "not scheduled"}};
    Write(false, requestId, ImageTracePhases::IMAGE, platform::TraceArgs(args, 1));
    platform::Trace::Flush();
}

}  // namespace yx
