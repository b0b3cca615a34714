/*
 * Counts finished items and prints each step either as a redrawn bar or as a line of its own. Step
 * reads the clock only for the bar, measuring from construction, and Finish ends the bar's line.
 */
#include "tools/enhance-host/ProgressReporter.h"

#include <chrono>
#include <cstdio>

namespace enhancehost {

namespace {

constexpr uint32_t BAR_WIDTH = 30;

}  // namespace

ProgressReporter::ProgressReporter(std::ostream &out, bool terminal, std::string phase, uint32_t total, Clock clock)
    : m_out(out),
      m_terminal(terminal),
      m_phase(std::move(phase)),
      m_total(total),
      m_clock(std::move(clock)),
      m_start(m_clock())
{
}

double ProgressReporter::SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ProgressReporter::Bar(const std::string &phase, uint32_t done, uint32_t total, double elapsed)
{
    // The product is taken in 64 bits because done * 30 passes 32 bits above 143165576. 7 of 20
    // fills 10 cells; a total of zero shows a full bar.
    uint32_t filled = total == 0 ? BAR_WIDTH : static_cast<uint32_t>(static_cast<uint64_t>(done) * BAR_WIDTH / total);
    std::string bar = phase + " [" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') + "] ";
    bar += std::to_string(done) + "/" + std::to_string(total);
    char figures[64];
    // No rate can be worked out yet, and dividing by it would fail.
    if (done == 0 || elapsed <= 0) {
        std::snprintf(figures, sizeof(figures), "  -.-/s  --.- s left");
    } else {
        double rate = done / elapsed;
        // 5 of 20 after 10 s is 0.5/s, so 30.0 s are left. The comparison keeps the unsigned
        // difference from wrapping.
        double left = total > done ? (total - done) / rate : 0.0;
        std::snprintf(figures, sizeof(figures), "  %.1f/s  %.1f s left", rate, left);
    }
    return bar + figures;
}

void ProgressReporter::Step(const std::string &item, const std::string &detail)
{
    ++m_done;
    if (m_terminal) {
        // \33[K clears what a longer previous line left behind.
        m_out << '\r' << Bar(m_phase, m_done, m_total, m_clock() - m_start) << "\33[K" << std::flush;
        return;
    }
    m_out << m_phase << ' ' << m_done << '/' << m_total << ' ' << item << ' ' << detail << '\n' << std::flush;
}

void ProgressReporter::Finish()
{
    // Only the first call ends the line, so calling again adds no blank one.
    if (m_terminal && !m_finished) {
        m_out << '\n' << std::flush;
    }
    m_finished = true;
}

}  // namespace enhancehost
