/*
 * Checks the way from raw trace events to the timeline drawn on the page. Events are grouped by id
 * into images with their spans, times are moved to start at the first image and turned from
 * microseconds into milliseconds, and the result is rendered as SVG. Both main tests use the same
 * two hand-written images, so their numbers can be followed from an event to its drawn label.
 * Input without images gives an empty timeline, which renders as a note.
 */
#include "tools/enhance-host/TraceTimeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tools/enhance-host/TimelineSvg.h"

namespace enhancehost {
namespace {

// Leaving out args gives a null json, and the event then has no "args" key at all.
nlohmann::json Async(const char *ph, const char *name, const char *id, double ts, nlohmann::json args = {})
{
    nlohmann::json event = {{"ph", ph}, {"name", name}, {"id", id}, {"ts", ts}, {"cat", "ips"}, {"pid", 1}, {"tid", 2}};
    if (!args.is_null()) {
        event["args"] = args;
    }
    return event;
}

// Two images as the service traces them: 0x10 done, 0x20 failed with
// error 7; the other kinds of events and a stray end are ignored.
nlohmann::json TwoImages()
{
    // Time 0 of the timeline is the first image's begin at 1000, not the thread name's 0. The
    // array is asked for by name, so the nested braces cannot be taken for an object.
    return nlohmann::json::array({
        {{"ph", "M"}, {"name", "thread_name"}, {"pid", 1}, {"tid", 2}, {"ts", 0}, {"args", {{"name", "w"}}}},
        Async("b", "image", "0x10", 1000),
        Async("b", "queued", "0x10", 1000),
        Async("e", "queued", "0x10", 1500),
        Async("b", "image", "0x20", 1200),
        Async("e", "condition checks", "0x20", 1300),  // never begun
        Async("b", "condition checks", "0x10", 1500),
        Async("e", "condition checks", "0x10", 1600),
        Async("b", "frames at server", "0x10", 1600),
        Async("b", "frame read", "0x10", 1600, {{"frame", 0}}),
        Async("e", "frame read", "0x10", 1700),
        Async("b", "frame transform", "0x10", 1700),
        Async("e", "frame transform", "0x10", 1900),
        Async("e", "frames at server", "0x10", 2000),
        {{"ph", "C"}, {"name", "queue"}, {"pid", 1}, {"tid", 2}, {"ts", 2100}, {"args", {{"value", 0}}}},
        Async("b", "final message", "0x10", 3000),
        Async("e", "final message", "0x10", 3000, {{"message", "OnProcessDone"}, {"error", 0}}),
        Async("e", "image", "0x10", 3000),
        Async("b", "final message", "0x20", 4000),
        Async("e", "final message", "0x20", 4000, {{"message", "OnError"}, {"error", 7}}),
        Async("e", "image", "0x20", 5000),
        Async("b", "frame read", "0x30", 6000),  // not an image's track
    });
}

TEST(TraceTimelineTest, EachImageGetsItsPhasesFramesAndFinalMessageFromItsTrack)
{
    const Timeline timeline = TraceTimeline::FromEvents(TwoImages());
    ASSERT_EQ(timeline.images.size(), 2u);
    // From 1000 to the end of image 0x20 at 5000 is 4.0 ms. The stray read at 6000 belongs to no
    // image and must not stretch it.
    EXPECT_DOUBLE_EQ(timeline.endMs, 4.0);
    const TimelineImage &done = timeline.images[0];
    EXPECT_EQ(done.requestId, 0x10u);
    EXPECT_TRUE(done.ended);
    EXPECT_DOUBLE_EQ(done.life.startMs, 0.0);
    EXPECT_DOUBLE_EQ(done.life.endMs, 2.0);
    ASSERT_EQ(done.queued.size(), 1u);
    EXPECT_DOUBLE_EQ(done.queued[0].endMs, 0.5);
    ASSERT_EQ(done.waiting.size(), 1u);
    ASSERT_EQ(done.processing.size(), 1u);
    // Processing comes from the "frames at server" slice, which begins at 1600: (1600 - 1000) /
    // 1000 = 0.6.
    EXPECT_DOUBLE_EQ(done.processing[0].startMs, 0.6);
    // The read and the transform of one frame are two entries, in order of time; the second ends
    // at 1900, so 0.9.
    ASSERT_EQ(done.frames.size(), 2u);
    EXPECT_DOUBLE_EQ(done.frames[1].endMs, 0.9);
    EXPECT_TRUE(done.hasFinal);
    EXPECT_EQ(done.finalMessage, "OnProcessDone");
    EXPECT_EQ(done.error, 0);

    const TimelineImage &failed = timeline.images[1];
    EXPECT_EQ(failed.requestId, 0x20u);
    EXPECT_TRUE(failed.waiting.empty()) << "an end without its begin made a span";
    // The final message at 4000 is placed on its own, apart from the end of the track at 5000.
    EXPECT_DOUBLE_EQ(failed.finalMs, 3.0);
    EXPECT_EQ(failed.error, 7);
    EXPECT_DOUBLE_EQ(failed.life.endMs, 4.0);
}

TEST(TraceTimelineTest, SvgDrawsARowPerImageTheFinalColouredByOutcomeAndTheHistogram)
{
    const std::string svg = TimelineSvg::Render(TraceTimeline::FromEvents(TwoImages()));
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_NE(svg.find("<svg id=\"timeline\""), std::string::npos);
    EXPECT_NE(svg.find("<svg id=\"latency\""), std::string::npos);
    // Rows are labelled in decimal, so 0x10 shows as 16.
    EXPECT_NE(svg.find(">16</text>"), std::string::npos) << "no row label for request 0x10";
    EXPECT_NE(svg.find(">32</text>"), std::string::npos) << "no row label for request 0x20";
    struct Mark {
        std::string colour;
        std::string title;
    };
    // Lengths follow from the events: processing runs from 1600 to 2000 and the 0.2 ms frame is
    // the transform from 1700 to 1900.
    const Mark marks[] = {
        {TimelineSvg::QUEUED_COLOUR, "queued 0.5 ms"},         {TimelineSvg::WAITING_COLOUR, "waiting 0.1 ms"},
        {TimelineSvg::PROCESSING_COLOUR, "processing 0.4 ms"}, {TimelineSvg::FRAME_COLOUR, "frame 0.2 ms"},
        {TimelineSvg::DONE_COLOUR, "OnProcessDone"},           {TimelineSvg::FAILED_COLOUR, "OnError error 7"},
    };
    for (const Mark &mark : marks) {
        // Colour and title are searched for as one string, so the right colour on another shape
        // does not pass.
        EXPECT_NE(svg.find("fill=\"" + mark.colour + "\"><title>" + mark.title + "</title>"), std::string::npos)
            << mark.title << " not drawn in " << mark.colour << "\n"
            << svg;
    }
    // Latencies 2.0 and 3.8 ms: two bins of one image each.
    EXPECT_NE(svg.find("<title>1 images, 2.0 to 2.9 ms</title>"), std::string::npos) << svg;
    // Latency spans the whole track: 5000 - 1200 is 3.8 ms, where the final message would give
    // 2.8. The range of 1.8 splits into bins of 0.9, and the largest value belongs to the last bin
    // although it lies on its upper edge.
    EXPECT_NE(svg.find("<title>1 images, 2.9 to 3.8 ms</title>"), std::string::npos) << svg;
}

TEST(TraceTimelineTest, AnUntracedOrUnreadableRunGetsANoteInsteadOfATimeline)
{
    // A missing file and JSON of the wrong kind both give no images and do not throw, so a page
    // can still be made.
    EXPECT_TRUE(TraceTimeline::FromFile("/nonexistent/trace.json").images.empty());
    EXPECT_TRUE(TraceTimeline::FromEvents(nlohmann::json::object()).images.empty());
    const std::string svg = TimelineSvg::Render(Timeline());
    EXPECT_EQ(svg.find("<svg"), std::string::npos);
    // The note names the option that would have recorded a trace.
    EXPECT_NE(svg.find("--trace"), std::string::npos);
}

}  // namespace
}  // namespace enhancehost
