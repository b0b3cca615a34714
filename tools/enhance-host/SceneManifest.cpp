/*
 * Stores the scene settings as JSON and reads them back only after checking them. Write and Read
 * must agree on the keys and on the two format names. Read checks in stages, first the types, then
 * the format, then the ranges, and each stage relies on the one before.
 */
#include "tools/enhance-host/SceneManifest.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace enhancehost {

namespace {

// The command line's limits; a manifest beyond them was not written by us.
constexpr uint32_t MAX_SIDE = 16384;
constexpr uint32_t MAX_FRAMES = 64;

}  // namespace

int32_t SceneManifest::Write(const std::string &root, const SceneManifestData &data, std::string &error)
{
    nlohmann::json json = {{"width", data.scene.width},
                           {"height", data.scene.height},
                           {"format", data.scene.format == SceneFormat::NV21 ? "nv21" : "grey8"},
                           {"noise", data.scene.noise},
                           {"seed", data.scene.seed},
                           {"frames", data.frames}};
    std::string path = root + PATH;
    std::error_code ec;
    // A failure here is not reported by itself; opening the file below then fails and is.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << json.dump(2) << "\n";
    out.flush();
    if (!out) {
        error = "cannot write " + path;
        return -1;
    }
    return 0;
}

int32_t SceneManifest::Read(const std::string &root, SceneManifestData &data, std::string &error)
{
    std::string path = root + PATH;
    std::ifstream in(path);
    if (!in) {
        error = "no " + path;
        return -1;
    }
    // The false turns exceptions off, so malformed text comes back as a discarded value and is
    // caught below.
    nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    // Negative and fractional numbers are refused. The contains test comes first because indexing
    // a missing key would insert it.
    auto isCount = [&json](const char *key) { return json.contains(key) && json[key].is_number_unsigned(); };
    // The object test must precede the key lookups, which need an object.
    if (json.is_discarded() || !json.is_object() || !isCount("width") || !isCount("height") || !isCount("frames") ||
        !isCount("seed") || !json.contains("noise") || !json["noise"].is_number() || !json.contains("format") ||
        !json["format"].is_string()) {
        error = path + " is not a scene manifest";
        return -1;
    }
    std::string format = json["format"];
    if (format != "grey8" && format != "nv21") {
        error = path + ": unknown format " + format;
        return -1;
    }
    // Compared as JSON numbers, before any conversion: a frame count of 4294967297 would become 1
    // in 32 bits and pass.
    if (json["width"] == 0 || json["width"] > MAX_SIDE || json["height"] == 0 || json["height"] > MAX_SIDE ||
        json["frames"] == 0 || json["frames"] > MAX_FRAMES) {
        error = path + ": size or frame count out of range";
        return -1;
    }
    // The caller's data is touched only from here on, so a failed read leaves it unchanged.
    data.scene.width = json["width"];
    data.scene.height = json["height"];
    data.scene.format = format == "nv21" ? SceneFormat::NV21 : SceneFormat::GREY8;
    data.scene.noise = json["noise"];
    data.scene.seed = json["seed"];
    data.frames = json["frames"];
    return 0;
}

}  // namespace enhancehost
