/*
 * Builds the section by joining strings of SVG markup, from a Timeline whose times are in
 * milliseconds. Render works out one scale in pixels per millisecond and passes it to the rows and
 * the axis, so that a span lines up with the ticks below it. The histogram is a second SVG with
 * its own horizontal scale, and it counts only images whose life has ended. The final message is
 * text from the trace and goes through IndexPage::Escape; the other texts are numbers or fixed
 * words.
 */
#include "tools/enhance-host/TimelineSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/enhance-host/IndexPage.h"

namespace enhancehost {

namespace {

constexpr double LABEL_WIDTH = 150;
constexpr double PLOT_WIDTH = 720;
constexpr double ROW_HEIGHT = 22;
constexpr double AXIS_HEIGHT = 30;
constexpr double HISTOGRAM_HEIGHT = 160;
constexpr double HISTOGRAM_TOP = 16;  // room for the count over the highest bar
constexpr size_t MAX_BINS = 12;

// One decimal is enough for both pixels and milliseconds. A text too long for the buffer is cut,
// not written past its end.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

// A width below one pixel is raised to 1, so that a very short span can still be seen and hovered
// over. The title becomes the tooltip and goes in as it is, so a caller must escape text that may
// hold markup.
std::string Rect(double x, double y, double width, double height, const char *colour, const std::string &title)
{
    return "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(std::max(width, 1.0)) +
           "\" height=\"" + Number(height) + "\" fill=\"" + colour + "\"><title>" + title + "</title></rect>\n";
}

// y is the baseline of the text, not its top. Like the title of Rect, the text is not escaped
// here.
std::string Text(double x, double y, const std::string &text, const char *anchor = "start")
{
    return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" font-size=\"11\" text-anchor=\"" + anchor + "\">" +
           text + "</text>\n";
}

// A round step for about five ticks over span.
double TickStep(double span)
{
    // The lower bound keeps log10 away from zero when the span is empty. A span of 1000 gives raw
    // 200 and magnitude 100, so the factor 2 fits and the step is 200. A span of 3000 gives raw
    // 600, which is over 5 * 100, so the step becomes 1000.
    const double raw = std::max(span, 1e-3) / 5;
    const double magnitude = std::pow(10, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0}) {
        if (raw <= factor * magnitude) {
            return factor * magnitude;
        }
    }
    return 10 * magnitude;
}

std::string Axis(double y, double endMs, double scale)
{
    std::string svg = "<line x1=\"" + Number(LABEL_WIDTH) + "\" y1=\"" + Number(y) + "\" x2=\"" +
                      Number(LABEL_WIDTH + PLOT_WIDTH) + "\" y2=\"" + Number(y) + "\" stroke=\"#444\"/>\n";
    const double step = TickStep(endMs);
    // The half step of slack keeps the last tick when the repeated additions land slightly above
    // endMs.
    for (double ms = 0; ms <= endMs + step / 2; ms += step) {
        const double x = LABEL_WIDTH + ms * scale;
        svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(y) + "\" x2=\"" + Number(x) + "\" y2=\"" +
               Number(y + 4) + "\" stroke=\"#444\"/>\n" + Text(x, y + 16, Number(ms) + " ms", "middle");
    }
    return svg;
}

std::string Spans(const std::vector<TimelineSpan> &spans, double y, double height, double scale, const char *colour,
                  const char *what)
{
    std::string svg;
    for (const TimelineSpan &span : spans) {
        // The tooltip gives the measured length, which can be shorter than the bar looks because
        // Rect widens thin ones.
        svg += Rect(LABEL_WIDTH + span.startMs * scale, y, (span.endMs - span.startMs) * scale, height, colour,
                    std::string(what) + " " + Number(span.endMs - span.startMs) + " ms");
    }
    return svg;
}

std::string Row(const TimelineImage &image, size_t row, double scale)
{
    const double y = row * ROW_HEIGHT;
    std::string svg = Text(LABEL_WIDTH - 6, y + 15, std::to_string(image.requestId), "end");
    svg += Spans(image.queued, y + 3, 14, scale, TimelineSvg::QUEUED_COLOUR, "queued");
    svg += Spans(image.waiting, y + 3, 14, scale, TimelineSvg::WAITING_COLOUR, "waiting");
    svg += Spans(image.processing, y + 3, 14, scale, TimelineSvg::PROCESSING_COLOUR, "processing");
    // SVG paints in document order, so the frames must come after the wide bars: they cover only
    // the lowest 5 of those 14 pixels, and the processing bar stays visible above them. The circle
    // for the final message comes last and lies on top of both.
    svg += Spans(image.frames, y + 12, 5, scale, TimelineSvg::FRAME_COLOUR, "frame");
    if (image.hasFinal) {
        const bool done = image.error == 0;
        const char *colour = done ? TimelineSvg::DONE_COLOUR : TimelineSvg::FAILED_COLOUR;
        const double x = LABEL_WIDTH + image.finalMs * scale;
        svg += "<circle cx=\"" + Number(x) + "\" cy=\"" + Number(y + 10) + "\" r=\"5\" fill=\"" + colour +
               "\"><title>" +
               (image.finalMessage.empty() ? std::string("final message") : IndexPage::Escape(image.finalMessage)) +
               (done ? std::string() : " error " + std::to_string(image.error)) + "</title></circle>\n";
    }
    return svg;
}

std::string Legend(double y)
{
    struct Item {
        const char *colour;
        const char *name;
    };
    const Item items[] = {{TimelineSvg::QUEUED_COLOUR, "queued"},
                          {TimelineSvg::WAITING_COLOUR, "waiting"},
                          {TimelineSvg::PROCESSING_COLOUR, "processing"},
                          {TimelineSvg::FRAME_COLOUR, "frames"},
                          {TimelineSvg::DONE_COLOUR, "done"},
                          {TimelineSvg::FAILED_COLOUR, "failed"}};
    std::string svg;
    double x = LABEL_WIDTH;
    for (const Item &item : items) {
        svg += Rect(x, y, 12, 12, item.colour, item.name) + Text(x + 16, y + 10, item.name);
        // Six items at 110 pixels take 660, which fits in the 720 of the plot; a seventh would run
        // past it.
        x += 110;
    }
    return svg;
}

std::string Histogram(const Timeline &timeline)
{
    std::vector<double> latencies;
    for (const TimelineImage &image : timeline.images) {
        // An image still open has a life of zeros and would count as a latency of 0 ms.
        if (image.ended) {
            latencies.push_back(image.life.endMs - image.life.startMs);
        }
    }
    if (latencies.empty()) {
        return "<p>No image reached its final callback.</p>\n";
    }
    const double low = *std::min_element(latencies.begin(), latencies.end());
    const double high = *std::max_element(latencies.begin(), latencies.end());
    // The number of bins is the square root of the number of images, rounded up: 1 image gives 1
    // bin, 10 give 4, and from 122 on the limit of 12 holds.
    const size_t bins =
        std::min(MAX_BINS, std::max<size_t>(1, static_cast<size_t>(std::ceil(std::sqrt(latencies.size())))));
    // When all latencies are equal, high - low is 0; the lower bound prevents a division by zero
    // below and puts them all in the first bin.
    const double width = std::max((high - low) / bins, 1e-3);
    std::vector<size_t> counts(bins, 0);
    for (double latency : latencies) {
        // The highest latency falls on the upper edge of the last bin. With latencies from 10 to
        // 50 in 4 bins of 10, 50 gives index 4, which min brings back to 3.
        ++counts[std::min(bins - 1, static_cast<size_t>((latency - low) / width))];
    }
    const size_t most = *std::max_element(counts.begin(), counts.end());
    const double barWidth = PLOT_WIDTH / bins;
    std::string svg = "<svg id=\"latency\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Number(LABEL_WIDTH + PLOT_WIDTH + 20) + "\" height=\"" +
                      Number(HISTOGRAM_TOP + HISTOGRAM_HEIGHT + 40) + "\">\n<g transform=\"translate(0," +
                      Number(HISTOGRAM_TOP) + ")\">\n";
    for (size_t bin = 0; bin < bins; ++bin) {
        // most is at least 1 because latencies is not empty here. A bin with 3 images where the
        // fullest has 4 gets 120 of the 160 pixels; since y grows downwards, its bar starts at 40.
        const double height = HISTOGRAM_HEIGHT * counts[bin] / most;
        const double from = low + bin * width;
        const std::string range = Number(from) + " to " + Number(from + width) + " ms";
        svg += Rect(LABEL_WIDTH + bin * barWidth + 1, HISTOGRAM_HEIGHT - height, barWidth - 2, height,
                    TimelineSvg::HISTOGRAM_COLOUR, std::to_string(counts[bin]) + " images, " + range);
        // Over the fullest bin this baseline is at -3, outside the drawing but for the group's
        // shift down by HISTOGRAM_TOP.
        svg += Text(LABEL_WIDTH + bin * barWidth + barWidth / 2, HISTOGRAM_HEIGHT - height - 3,
                    std::to_string(counts[bin]), "middle");
        svg += Text(LABEL_WIDTH + bin * barWidth + barWidth / 2, HISTOGRAM_HEIGHT + 16, Number(from), "middle");
    }
    svg += Text(LABEL_WIDTH - 6, HISTOGRAM_HEIGHT, "images", "end");
    svg += Text(LABEL_WIDTH + PLOT_WIDTH / 2, HISTOGRAM_HEIGHT + 34,
                "latency from ProcessImage to the final callback (ms)", "middle");
    return svg + "</g></svg>\n";
}

}  // namespace

std::string TimelineSvg::Render(const Timeline &timeline)
{
    if (timeline.images.empty()) {
        return "<p>No timeline: run with --trace FILE to record one.</p>\n";
    }
    // The lower bound avoids a division by zero when every event has the same time. A run of 1440
    // ms gives 0.5 pixels per millisecond.
    const double scale = PLOT_WIDTH / std::max(timeline.endMs, 1e-3);
    const double rows = timeline.images.size() * ROW_HEIGHT;
    std::string svg = "<h2>Timeline</h2>\n<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      Number(LABEL_WIDTH + PLOT_WIDTH + 40) + "\" height=\"" + Number(rows + AXIS_HEIGHT + 24) +
                      "\">\n";
    for (size_t row = 0; row < timeline.images.size(); ++row) {
        svg += Row(timeline.images[row], row, scale);
    }
    svg += Axis(rows + 2, timeline.endMs, scale);
    svg += Legend(rows + AXIS_HEIGHT);
    svg += "</svg>\n<h2>Latency</h2>\n";
    return svg + Histogram(timeline);
}

}  // namespace enhancehost
