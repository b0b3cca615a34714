// Fuzz target: the parameter file. The input is written as the key=value
// file under a temporary device root and the parameter table is read again.
// Besides memory safety (the sanitizers) it checks every key the file sets
// against a plain model of the format (one entry a line, blanks around key
// and value dropped, '#' lines and lines without '=' skipped, the last entry
// of a key winning), and that the typed readers stay within their bounds.
// Its outcome: the keys the file sets, each with its value's length.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/FuzzOutcome.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Parameter.h"
#include "platform/ParameterReader.h"

namespace {

constexpr std::string_view BLANKS = " \t\r";

std::string_view Strip(std::string_view text)
{
    const size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::map<std::string, std::string> Model(std::string_view file)
{
    std::map<std::string, std::string> entries;
    while (!file.empty()) {
        const size_t end = file.find('\n');
        const std::string_view line = Strip(file.substr(0, end));
        file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string_view::npos) {
            continue;
        }
        entries[std::string(Strip(line.substr(0, eq)))] = std::string(Strip(line.substr(eq + 1)));
    }
    return entries;
}

void CheckReaders(const std::string &key, const std::string &value)
{
    std::string text;
    const bool fits = !value.empty() && value.size() < platform::ParameterReader::VALUE_LEN;
    if (platform::ParameterReader::GetText(key.c_str(), text) != fits || (fits && text != value)) {
        std::abort();
    }
    constexpr int64_t MIN = -1000;
    constexpr int64_t MAX = 1000;
    constexpr int64_t DEF = 7777;
    const int64_t number = platform::ParameterReader::GetInt(key.c_str(), DEF, MIN, MAX);
    if (number != DEF && (number < MIN || number > MAX)) {
        std::abort();
    }
    const bool flag = platform::ParameterReader::GetBool(key.c_str(), true);
    bool parsed = true;
    if (!flag && !(platform::ParameterReader::ParseBool(text.c_str(), parsed) && !parsed)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::FuzzRoot::Get().WriteFile(platform::Parameters::FILE_PATH, data, size);
    platform::Parameters::Reload();
    const std::map<std::string, std::string> expected =
        Model(std::string_view(reinterpret_cast<const char *>(data), size));
    std::string outcome = std::to_string(expected.size()) + " keys";
    for (const auto &[key, value] : expected) {
        outcome += " " + fuzzsupport::Printable(key) + "(" + std::to_string(value.size()) + ")";
        // A key with a NUL cannot be asked for by name.
        if (key.find('\0') != std::string::npos) {
            continue;
        }
        std::string read(value.size() + 1, 'x');
        const int len = GetParameter(key.c_str(), "unset", read.data(), static_cast<uint32_t>(read.size()));
        if (len != static_cast<int>(value.size()) || std::memcmp(read.data(), value.data(), value.size()) != 0) {
            std::abort();
        }
        CheckReaders(key, value);
    }
    fuzzsupport::Outcome() = outcome;
    return 0;
}
