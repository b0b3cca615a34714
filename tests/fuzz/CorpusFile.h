#pragma once

// What every seed corpus maker does around its inputs: take the output
// directory from the command line and write one file per input.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzcorpus {

// The output directory, the only argument; false after a usage line.
inline bool OutputDir(int argc, char **argv, std::string &dir)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return false;
    }
    dir = argv[1];
    return true;
}

// Replaces dir/name with bytes; false when it is not written whole.
inline bool WriteFile(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The maker's last line and exit status.
inline int Finish(bool ok)
{
    std::printf("%s\n", ok ? "corpus written" : "writing the corpus failed");
    return ok ? 0 : 1;
}

}  // namespace fuzzcorpus
