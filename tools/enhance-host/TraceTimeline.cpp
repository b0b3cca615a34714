/*
 * Rebuilds the life of each image from the begin and end events that share its track id. FromFile
 * closes and parses the trace text and passes the array to FromEvents, which goes over it twice:
 * first to find the earliest time, then to pair each end with an open begin and file the span by
 * its name. The pairing follows the order of the array, so a begin has to come before its end.
 */
#include "tools/enhance-host/TraceTimeline.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/ImageTracePhases.h"
#include "tools/enhance-host/TraceFile.h"

namespace enhancehost {

namespace {

using Phases = yx::ImageTracePhases;

// A begin whose end has not been seen yet; startUs is already relative to the origin.
struct OpenSlice {
    std::string name;
    double startUs;
};

// The list a slice is drawn from, or null for a name that belongs to none. The pointer refers into
// image, so it must not be kept while the images vector grows.
std::vector<TimelineSpan> *ListOf(TimelineImage &image, const std::string &name)
{
    if (name == Phases::QUEUED) {
        return &image.queued;
    }
    if (name == Phases::CONDITIONS) {
        return &image.waiting;
    }
    if (name == Phases::GENERATION || name == Phases::FRAMES || name == Phases::RESULT) {
        return &image.processing;
    }
    if (name == Phases::FRAME_READ || name == Phases::FRAME_TRANSFORM) {
        return &image.frames;
    }
    return nullptr;
}

// The track of an async event; false for any other event.
bool TrackOf(const nlohmann::json &event, uint64_t &id)
{
    const auto found = event.find("id");
    if (found == event.end() || !found->is_string()) {
        return false;
    }
    const std::string text = found->get<std::string>();
    char *end = nullptr;
    // Base 16 takes the id with or without a 0x prefix: "0x1f" and "1f" both give 31. The check on
    // end refuses an empty text and one with anything after the digits.
    id = std::strtoull(text.c_str(), &end, 16);
    return end != text.c_str() && *end == '\0';
}

}  // namespace

Timeline TraceTimeline::FromEvents(const nlohmann::json &events)
{
    Timeline timeline;
    if (!events.is_array()) {
        return timeline;
    }
    // Negative means no time found yet, which works because the loop accepts only times from 0 up.
    double originUs = -1;
    for (const nlohmann::json &event : events) {
        uint64_t id = 0;
        const std::string phase = event.value("ph", "");
        if ((phase == "b" || phase == "e") && TrackOf(event, id) && event.value("ts", -1.0) >= 0) {
            const double ts = event.value("ts", 0.0);
            originUs = originUs < 0 ? ts : std::min(originUs, ts);
        }
    }
    // Positions rather than pointers, since emplace_back may move the images.
    std::map<uint64_t, size_t> index;
    std::map<uint64_t, std::vector<OpenSlice>> open;
    for (const nlohmann::json &event : events) {
        uint64_t id = 0;
        const std::string phase = event.value("ph", "");
        if ((phase != "b" && phase != "e") || !TrackOf(event, id)) {
            continue;
        }
        const std::string name = event.value("name", "");
        const double us = event.value("ts", 0.0) - originUs;
        auto found = index.find(id);
        if (found == index.end()) {
            // Only the begin of an image slice opens a row; earlier events on its track are
            // dropped.
            if (phase != "b" || name != Phases::IMAGE) {
                continue;
            }
            found = index.emplace(id, timeline.images.size()).first;
            timeline.images.emplace_back();
            timeline.images.back().requestId = id;
        }
        TimelineImage &image = timeline.images[found->second];
        // Begins count too, so an unfinished slice can still extend the axis.
        timeline.endMs = std::max(timeline.endMs, us / 1000.0);
        if (phase == "b") {
            open[id].push_back({name, us});
            continue;
        }
        // The latest open slice of the same name on the track ends here.
        std::vector<OpenSlice> &slices = open[id];
        auto slice =
            std::find_if(slices.rbegin(), slices.rend(), [&name](const OpenSlice &s) { return s.name == name; });
        if (slice == slices.rend()) {
            continue;
        }
        const TimelineSpan span{slice->startUs / 1000.0, us / 1000.0};
        // The base of a reverse iterator is one element further on, so it takes a step before
        // base() to erase the slice itself. The span is made first because erasing invalidates the
        // iterator.
        slices.erase(std::next(slice).base());
        if (name == Phases::IMAGE) {
            image.life = span;
            image.ended = true;
        } else if (name == Phases::FINAL) {
            // The message and error are read from the end event, while the mark is placed at the
            // start of the slice.
            const nlohmann::json args = event.value("args", nlohmann::json::object());
            image.hasFinal = true;
            image.finalMs = span.startMs;
            image.finalMessage = args.value(Phases::ARG_MESSAGE, "");
            image.error = args.value(Phases::ARG_ERROR, int64_t{0});
        } else if (std::vector<TimelineSpan> *list = ListOf(image, name)) {
            list->push_back(span);
        }
    }
    return timeline;
}

Timeline TraceTimeline::FromFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An unreadable file gives an empty text, which Closed turns into an empty array. With
    // exceptions off, a failed parse yields a value that is not an array, and FromEvents returns
    // an empty timeline for it.
    return FromEvents(nlohmann::json::parse(TraceFile::Closed(text.str()), nullptr, false));
}

}  // namespace enhancehost
