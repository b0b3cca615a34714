// The layering of the product's folders, checked on every project-local
// include:
//   service > scheduler > executor (with handlers) > pipeline > request, device
//   > serialize > stage > host/ips-server > host > common > platform
// A folder includes only its own layer's folder and the layers below it;
// request and device, side by side, do not include each other. The reference
// server (host/ips-server) is a layer of its own above the host's
// infrastructure, which never includes it. No folder includes upwards: the
// one tie the design has, the request store counting shared frames in frame
// reuse, goes through the public header of frame reuse. The public headers
// (include/image_enhance/) stand outside the layers: any folder may include
// them, and they include only each other.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> LAYERS = {
    {"platform", 1}, {"common", 2},   {"host", 3},     {"host/ips-server", 4}, {"stage", 5},    {"serialize", 6},
    {"device", 7},   {"request", 7},  {"pipeline", 8}, {"executor", 9},        {"scheduler", 10}, {"service", 11},
};

// The layer folder a path lies in: the longest one that holds it (a nested
// layer folder such as host/ips-server before host), or its top folder when
// none does.
std::string LayerFolder(const std::string &path)
{
    std::string found;
    for (const auto &layer : LAYERS) {
        if (path.compare(0, layer.first.size() + 1, layer.first + "/") == 0 && layer.first.size() > found.size()) {
            found = layer.first;
        }
    }
    return found.empty() ? path.substr(0, path.find('/')) : found;
}

// Why file (relative to the root) may not include header; empty when it may.
std::string Refusal(const std::string &file, const std::string &header)
{
    const std::string from = LayerFolder(file);
    const std::string to = LayerFolder(header);
    auto fromLayer = LAYERS.find(from);
    if (fromLayer == LAYERS.end() || from == to) {
        return "";
    }
    auto toLayer = LAYERS.find(to);
    if (toLayer == LAYERS.end()) {
        return from + " includes " + to + ", which is not part of the product";
    }
    if (toLayer->second > fromLayer->second) {
        return from + " is below " + to;
    }
    if (toLayer->second == fromLayer->second) {
        return from + " and " + to + " stand side by side";
    }
    return "";
}

// What a check of a tree found: "file:line: ..." for every include that
// breaks the layering, and how many sources of each layer folder it read.
struct Scan {
    std::vector<std::string> violations;
    std::map<std::string, size_t> filesPerFolder;
};

Scan ScanTree(const fs::path &root)
{
    static const std::regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re");
    Scan scan;
    for (const auto &layer : LAYERS) {
        // A nested layer folder is read with the folder that holds it.
        const fs::path folder = root / layer.first;
        if (layer.first.find('/') != std::string::npos || !fs::is_directory(folder)) {
            continue;
        }
        for (const auto &entry : fs::recursive_directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) {
                continue;
            }
            const std::string file = fs::relative(entry.path(), root).generic_string();
            ++scan.filesPerFolder[LayerFolder(file)];
            std::ifstream in(entry.path());
            std::string line;
            for (size_t number = 1; std::getline(in, line); ++number) {
                std::smatch match;
                if (!std::regex_search(line, match, INCLUDE) || !fs::exists(root / match[1].str())) {
                    continue;
                }
                const std::string why = Refusal(file, match[1].str());
                if (!why.empty()) {
                    scan.violations.push_back(file + ":" + std::to_string(number) + ": includes \"" + match[1].str() +
                                              "\": " + why);
                }
            }
        }
    }
    std::sort(scan.violations.begin(), scan.violations.end());
    return scan;
}

TEST(LayeringTest, EveryProjectIncludeFollowsTheLayers)
{
    const Scan scan = ScanTree(IPS_SOURCE_DIR);
    // A wrong source directory would find nothing to refuse.
    for (const auto &layer : LAYERS) {
        EXPECT_GT(scan.filesPerFolder.count(layer.first) != 0 ? scan.filesPerFolder.at(layer.first) : 0, 0u)
            << "no sources read under " << IPS_SOURCE_DIR << "/" << layer.first;
    }
    for (const std::string &violation : scan.violations) {
        ADD_FAILURE() << violation;
    }
}

// The check itself, on a small tree of its own.
class LayeringCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("ips-layering-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    void Write(const std::string &file, const std::string &text)
    {
        fs::create_directories((m_root / file).parent_path());
        std::ofstream(m_root / file) << text;
    }

    fs::path m_root;
};

TEST_F(LayeringCheckTest, NamesFileAndLineOfEachIncludeThatBreaksTheLayers)
{
    for (const char *header :
         {"platform/Log.h", "host/Thread.h", "serialize/Parser.h", "stage/StagePaths.h", "request/Other.h",
          "include/image_enhance/FrameReuseModule.h", "pipeline/IpsController.h", "device/PerfCtrl.h",
          "executor/ICmdHandler.h", "tests/support/LogCapture.h"}) {
        Write(header, "#pragma once\n");
    }
    Write("host/Ok.cpp", "#include \"host/Thread.h\"\n#include \"platform/Log.h\"\n#include <vector>\n");
    Write("host/Server.cpp", "#include \"host/ips-server/IpsServer.h\"\n");
    Write("host/ips-server/IpsServer.h", "#pragma once\n#include \"host/Thread.h\"\n#include \"serialize/Parser.h\"\n");
    Write("host/threadmanager/Up.h", "#pragma once\n\n  #  include \"executor/ICmdHandler.h\"\n");
    Write("serialize/Parser.cpp", "#include \"stage/StagePaths.h\"\n#include \"request/Other.h\"\n");
    Write("request/Store.cpp",
          "#include \"image_enhance/FrameReuseModule.h\"\n// x\n#include \"pipeline/IpsController.h\"\n"
          "#include \"device/PerfCtrl.h\"\n#include \"tests/support/LogCapture.h\"\n");
    Write("request/Missing.cpp", "#include \"pipeline/NotThere.h\"\n");

    const std::vector<std::string> expected = {
        "host/Server.cpp:1: includes \"host/ips-server/IpsServer.h\": host is below host/ips-server",
        "host/ips-server/IpsServer.h:3: includes \"serialize/Parser.h\": host/ips-server is below serialize",
        "host/threadmanager/Up.h:3: includes \"executor/ICmdHandler.h\": host is below executor",
        "request/Store.cpp:3: includes \"pipeline/IpsController.h\": request is below pipeline",
        "request/Store.cpp:4: includes \"device/PerfCtrl.h\": request and device stand side by side",
        "request/Store.cpp:5: includes \"tests/support/LogCapture.h\": request includes tests, which is not part of "
        "the product",
        "serialize/Parser.cpp:2: includes \"request/Other.h\": serialize is below request",
    };
    const Scan scan = ScanTree(m_root);
    EXPECT_EQ(scan.violations, expected);
    EXPECT_EQ(scan.filesPerFolder, (std::map<std::string, size_t>{{"device", 1},
                                                                  {"executor", 1},
                                                                  {"host", 4},
                                                                  {"host/ips-server", 1},
                                                                  {"pipeline", 1},
                                                                  {"platform", 1},
                                                                  {"request", 3},
                                                                  {"serialize", 2},
                                                                  {"stage", 1}}));
}

}  // namespace
