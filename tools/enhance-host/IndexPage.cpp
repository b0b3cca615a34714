/*
 * Builds the whole page as one string and then writes it in one go. Write calls Render, which
 * passes image ids and picture names through Escape and scores through Decibels. The timeline is
 * already markup and goes in as it stands, so its supplier must have escaped any text within it.
 * Nothing is kept between calls.
 */
#include "tools/enhance-host/IndexPage.h"

#include <cstdio>
#include <fstream>

namespace enhancehost {

namespace {

std::string Decibels(double db)
{
    char text[32];
    // snprintf stops at 31 characters, so a huge value loses its end instead of overrunning the
    // buffer.
    std::snprintf(text, sizeof(text), "%.2f dB", db);
    return text;
}

}  // namespace

std::string IndexPage::Escape(const std::string &text)
{
    std::string out;
    // One pass over the input: an ampersand written as part of a replacement is never read again,
    // so nothing is escaped twice. Escaping text that is already escaped would change it, though.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string IndexPage::Render(const std::vector<IndexEntry> &entries, const std::string &timeline)
{
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>enhance-host pictures</title>\n"
        "<style>body{font-family:sans-serif}td{padding:4px 12px;vertical-align:top}img{image-rendering:pixelated;"
        "max-width:100%}</style></head><body>\n<h1>enhance-host pictures</h1>\n" +
        timeline +
        "<h2>Pictures</h2>\n<p>Left: the first noisy frame of the capture. Right: the server's merged result.</p>\n"
        "<table>\n<tr><th>image</th><th>single frame</th><th>merged</th><th>picture</th></tr>\n";
    double single = 0;
    double merged = 0;
    for (const IndexEntry &entry : entries) {
        page += "<tr><td>" + Escape(entry.imageId) + "</td><td>" + Decibels(entry.singleDb) + "</td><td>" +
                Decibels(entry.mergedDb) + "</td><td><img src=\"" + Escape(entry.picture) + "\" alt=\"" +
                Escape(entry.imageId) + "\"></td></tr>\n";
        single += entry.singleDb;
        merged += entry.mergedDb;
    }
    page += "</table>\n";
    // With no entries the means would divide by zero, so the line is left out. Singles of 30 and
    // 32 dB with merged 35 and 37 dB give means 31.00 and 36.00 and a gain of 5.00.
    if (!entries.empty()) {
        double n = static_cast<double>(entries.size());
        page += "<p>Mean PSNR: single frame " + Decibels(single / n) + ", merged " + Decibels(merged / n) + ", gain " +
                Decibels((merged - single) / n) + ".</p>\n";
    }
    page += "</body></html>\n";
    return page;
}

int32_t IndexPage::Write(const std::string &path, const std::vector<IndexEntry> &entries, const std::string &timeline,
                         std::string &error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Render(entries, timeline);
    // Flushed before the test so that an error in the buffered tail is seen; a failed open also
    // leaves the stream failed, so one test covers both.
    out.flush();
    if (!out) {
        error = "cannot write " + path;
        return -1;
    }
    return 0;
}

}  // namespace enhancehost
