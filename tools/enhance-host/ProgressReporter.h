#pragma once

// Progress of one phase (storing captures, processing images). On a terminal
// a bar redrawn in place with the count, the rate and the time left; without
// one, a plain line per item so that logs stay readable.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace enhancehost {

class ProgressReporter {
public:
    using Clock = std::function<double()>;  // seconds, monotonic

    ProgressReporter(std::ostream &out, bool terminal, std::string phase, uint32_t total, Clock clock = SteadySeconds);

    // One more item finished; detail says what became of it ("done 123 ms").
    void Step(const std::string &item, const std::string &detail);
    // Ends the bar's line on a terminal.
    void Finish();

    uint32_t Done() const { return m_done; }

    // The bar's text for done of total after elapsed seconds (no line ending).
    static std::string Bar(const std::string &phase, uint32_t done, uint32_t total, double elapsed);
    static double SteadySeconds();

private:
    std::ostream &m_out;
    bool m_terminal;
    std::string m_phase;
    uint32_t m_total;
    Clock m_clock;
    double m_start;
    uint32_t m_done = 0;
    bool m_finished = false;
};

}  // namespace enhancehost
