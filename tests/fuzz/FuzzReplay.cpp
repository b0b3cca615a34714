// Feeds every file of the given corpus directories once to a fuzz target
// compiled without libFuzzer, so the normal test run replays the seeds, and
// compares what the target made of each seed (fuzzsupport::Outcome()) with
// the line the expectations file gives for it:
//   fuzz_replay_X --expect FILE DIRECTORY...
// Each line of FILE is a seed's file name, one blank, and its outcome; '#'
// starts a comment line. With --print instead of --expect the outcomes are
// printed in that form, to be checked by hand before they are committed.
// Exit status 0 when every input ran and gave its outcome (a failing input
// aborts), 1 when an outcome differs, a seed has no expectation, an
// expectation has no seed, or no input was found.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/FuzzOutcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool LoadExpectations(const char *path, std::map<std::string, std::string> &expected)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t blank = line.find(' ');
        expected[line.substr(0, blank)] = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    }
    return true;
}

bool ListInputs(const char *arg, std::vector<std::filesystem::path> &inputs)
{
    std::error_code ec;
    if (std::filesystem::is_regular_file(arg, ec)) {
        inputs.emplace_back(arg);
        return true;
    }
    for (const auto &entry : std::filesystem::directory_iterator(arg, ec)) {
        if (entry.is_regular_file(ec)) {
            inputs.push_back(entry.path());
        }
    }
    if (ec) {
        std::fprintf(stderr, "cannot list %s: %s\n", arg, ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    const bool print = argc > 1 && std::strcmp(argv[1], "--print") == 0;
    if (argc < 3 || (!print && std::strcmp(argv[1], "--expect") != 0)) {
        std::fprintf(stderr, "usage: %s --expect FILE | --print DIRECTORY...\n", argv[0]);
        return 1;
    }
    std::map<std::string, std::string> expected;
    const int firstInput = print ? 2 : 3;
    if (!print && (argc < 4 || !LoadExpectations(argv[2], expected))) {
        return 1;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = firstInput; i < argc; ++i) {
        if (!ListInputs(argv[i], inputs)) {
            return 1;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    size_t failures = 0;
    for (const auto &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = path.filename().string();
        std::fprintf(stderr, "%s (%zu bytes)\n", name.c_str(), bytes.size());
        fuzzsupport::Outcome().clear();
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        const std::string &outcome = fuzzsupport::Outcome();
        if (print) {
            std::printf("%s %s\n", name.c_str(), outcome.c_str());
            continue;
        }
        auto it = expected.find(name);
        if (it == expected.end()) {
            std::fprintf(stderr, "FAILED %s: no expectation; it gave: %s\n", name.c_str(), outcome.c_str());
            ++failures;
            continue;
        }
        if (it->second != outcome) {
            std::fprintf(stderr, "FAILED %s:\n  expected: %s\n  got:      %s\n", name.c_str(), it->second.c_str(),
                         outcome.c_str());
            ++failures;
        }
        expected.erase(it);
    }
    for (const auto &entry : expected) {
        std::fprintf(stderr, "FAILED %s: expected, but no such seed\n", entry.first.c_str());
        ++failures;
    }
    std::fprintf(stderr, "replayed %zu inputs, %zu failed\n", inputs.size(), failures);
    return inputs.empty() || failures != 0 ? 1 : 0;
}
