/*
 * Turns argv into HostOptions in two stages. CLI11 first fills the simple fields directly and
 * leaves text that needs its own parser in RawOptions; Finish then parses that text and checks
 * options against each other. Parse runs the stages in that order and sets the command in between,
 * because one check in Finish depends on it. Failures of either stage become a usage error text
 * through UsageError.
 */
#include "tools/enhance-host/HostCommandLine.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <sstream>

#include "common/DecimalNumber.h"
#include "tools/capture-writer/DeviceRootArgument.h"

namespace enhancehost {

namespace {

constexpr uint32_t MAX_SIDE = 16384;
constexpr uint32_t HOT_LEVEL = 8;
constexpr uint32_t MAX_THERMAL_LEVEL = 15;
// The stage size parameter counts whole GiB.
constexpr uint64_t GIB = 1ull << 30;

// Text given on the command line, kept raw until CLI11 has parsed it all.
struct RawOptions {
    // The defaults are text too, so they pass through the same parsers in Finish as typed values.
    std::string size = "640x480";
    std::string format = "grey8";
    std::string thermal;
    std::string storageLimit;
    std::string seed = "1";
    uint32_t interruptAfter = 0;
    bool rootGiven = false;
};

void AddRootOption(CLI::App &command, HostOptions &options, RawOptions &raw, bool required)
{
    // The callback runs only when a value is given, which lets Finish tell a chosen root from an
    // absent one. It holds a reference to raw, so raw must outlive the parse.
    CLI::Option *root = command.add_option("--root", options.root, "device root directory")
                            ->each([&raw](const std::string &) { raw.rootGiven = true; });
    if (required) {
        root->required();
    } else {
        root->description("device root directory, missing or empty (default: a fresh one in the build folder)");
    }
}

// Numeric options are range-checked by CLI11 and written straight into options. Size, format and
// seed go to raw and mean nothing to the caller until Finish has converted them.
void AddSceneOptions(CLI::App &command, HostOptions &options, RawOptions &raw)
{
    command.add_option("--size", raw.size, "frame size WxH");
    command.add_option("--frames", options.frames, "frames per capture")->check(CLI::Range(1u, 64u));
    command.add_option("--count", options.count, "captures to store")->check(CLI::Range(1u, 10000u));
    command.add_option("--format", raw.format, "pixel format")->check(CLI::IsMember({"grey8", "nv21"}));
    command.add_option("--noise", options.noise, "noise standard deviation in grey levels")
        ->check(CLI::Range(0.1, 100.0));
    command.add_option("--seed", raw.seed, "seed of the synthetic scene and its noise, 0.." + std::to_string(UINT64_MAX));
}

// Shared by demo and process. The callbacks set a flag when an option appears, so an explicit 0
// for --thermal-after or --interrupt-after stays distinct from leaving it out.
void AddServiceOptions(CLI::App &command, HostOptions &options, RawOptions &raw)
{
    command.add_option("--thermal", raw.thermal, "guard thermal level: normal, high or 0..15 (default normal)");
    // 0 stands for "not given" in these three: no default to show.
    command.add_option("--thermal-after", options.thermalAfter, "write the --thermal level after N results")
        ->default_str("")
        ->each([&options](const std::string &) { options.thermalAfterSet = true; });
    command.add_option("--interrupt-after", raw.interruptAfter, "the client interrupts after N results (default: never)")
        ->default_str("")
        ->each([&options](const std::string &) { options.interruptSet = true; });
    command.add_option("--storage-limit", raw.storageLimit,
                       "stage storage limit in whole GiB, given in bytes with an optional K, M or G suffix (default: "
                       "the service's own)");
    command.add_option("--remove", options.remove, "remove N images instead of processing them");
    command.add_option("--trace", options.trace,
                       "write the processing timeline as Chrome trace-event JSON to this new file (default: none)");
    command.add_option("--library", options.library, "libimage_enhance.so to load (default: the build's own)");
    command.add_option("--deadline", options.deadlineSeconds,
                       "seconds to wait for the final callbacks (default 30 + 12 per image)")
        ->default_str("")
        ->check(CLI::Range(1u, 3600u));
}

void AddJsonOption(CLI::App &command, HostOptions &options)
{
    command.add_flag("--json", options.json, "print the summary as JSON");
}

// An empty filter makes get_subcommands return the declared subcommands; without an argument it
// would return only those already parsed, which is none at this point.
bool IsSubcommand(CLI::App &app, const std::string &name)
{
    for (const CLI::App *command : app.get_subcommands({})) {
        if (command->get_name() == name) {
            return true;
        }
    }
    return false;
}

// Returns the result code as well as filling text, so a failed check can leave in one statement.
HostCommandLine::Result UsageError(std::string &text, const std::string &message)
{
    text = "enhance-host: " + message + "\nRun with --help for more information.\n";
    return HostCommandLine::Result::USAGE_ERROR;
}

// The checks that need more than one option or a format of our own.
HostCommandLine::Result Finish(HostOptions &options, const RawOptions &raw, std::string &text)
{
    // Only a root named by the user is checked; demo may run without one, and options.root then
    // stays as the caller set it.
    if (raw.rootGiven) {
        std::string error;
        if (!capturewriter::DeviceRootArgument::Check(options.root, error)) {
            return UsageError(text, "--root '" + options.root + "': " + error);
        }
    }
    if (!HostCommandLine::ParseSize(raw.size, options.width, options.height)) {
        return UsageError(text,
                          "--size '" + raw.size + "': expected WxH with both sides in 1.." + std::to_string(MAX_SIDE));
    }
    uint64_t seed = 0;
    if (!yx::DecimalNumber::Parse(raw.seed, seed)) {
        return UsageError(text, "--seed '" + raw.seed + "': expected a whole number 0.." + std::to_string(UINT64_MAX));
    }
    options.seed = seed;
    // A range check lets NaN through: it compares false with everything.
    if (!std::isfinite(options.noise)) {
        return UsageError(text, "--noise: expected a number 0.1..100");
    }
    // CLI11's IsMember check has already limited the text to grey8 or nv21, so whatever is not
    // nv21 is grey8.
    options.format = raw.format == "nv21" ? SceneFormat::NV21 : SceneFormat::GREY8;
    // NV21 has one V/U pair for each 2x2 block of luma, so 641x480 is refused while grey8 accepts
    // it.
    if (options.format == SceneFormat::NV21 && (options.width % 2 != 0 || options.height % 2 != 0)) {
        return UsageError(text, "--size " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                                    ": nv21 needs an even width and height");
    }
    // Empty text stands for an option that was not given, and thermalSet then stays as it was.
    if (!raw.thermal.empty()) {
        if (!HostCommandLine::ParseThermal(raw.thermal, options.thermalLevel)) {
            return UsageError(text, "--thermal '" + raw.thermal + "': expected normal, high or a level 0..15");
        }
        options.thermalSet = true;
    }
    if (!raw.storageLimit.empty()) {
        // ParseBytes accepts 0 as a number, so zero is refused here.
        if (!HostCommandLine::ParseBytes(raw.storageLimit, options.storageLimit) || options.storageLimit == 0) {
            return UsageError(text, "--storage-limit '" + raw.storageLimit +
                                        "': expected a positive byte count, optionally with K, M or G");
        }
        // 1G and 1024M both pass, while 1536M leaves a remainder of half a GiB and is refused
        // rather than rounded.
        if (options.storageLimit % GIB != 0) {
            return UsageError(text, "--storage-limit '" + raw.storageLimit +
                                        "': the stage size parameter counts whole GiB (e.g. 1G)");
        }
        options.storageLimitSet = true;
    }
    options.interruptAfter = raw.interruptAfter;
    // Has to follow the --thermal block above, which is where thermalSet gets its value.
    if (options.thermalAfterSet && !options.thermalSet) {
        return UsageError(text, "--thermal-after needs --thermal LEVEL");
    }
    // Only demo both stores and removes, so only there is the count of stored images known from
    // the command line. With --count 3, --remove 3 passes and --remove 4 is an error.
    if (options.command == HostCommand::DEMO && options.remove > options.count) {
        return UsageError(text, "--remove " + std::to_string(options.remove) + ": only " +
                                    std::to_string(options.count) + " captures are stored");
    }
    return HostCommandLine::Result::RUN;
}

}  // namespace

bool HostCommandLine::ParseSize(const std::string &text, uint32_t &width, uint32_t &height)
{
    // Splits at the first x: "640x480" gives cross = 3, then "640" and "480". A further x stays in
    // the height text.
    size_t cross = text.find('x');
    if (cross == std::string::npos) {
        return false;
    }
    uint64_t w = 0;
    uint64_t h = 0;
    if (!yx::DecimalNumber::Parse(text.substr(0, cross), w) || !yx::DecimalNumber::Parse(text.substr(cross + 1), h)) {
        return false;
    }
    // The range is checked on the 64-bit values, before narrowing: 4294967936 cast to 32 bits
    // would pass as 640. The outputs are written only once both sides are valid.
    if (w == 0 || h == 0 || w > MAX_SIDE || h > MAX_SIDE) {
        return false;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
}

// Tries the two names first, then a plain number up to MAX_THERMAL_LEVEL; level is untouched on
// failure.
bool HostCommandLine::ParseThermal(const std::string &text, uint32_t &level)
{
    if (text == "normal") {
        level = 0;
        return true;
    }
    if (text == "high") {
        level = HOT_LEVEL;
        return true;
    }
    uint64_t value = 0;
    if (!yx::DecimalNumber::Parse(text, value) || value > MAX_THERMAL_LEVEL) {
        return false;
    }
    level = static_cast<uint32_t>(value);
    return true;
}

bool HostCommandLine::ParseBytes(const std::string &text, uint64_t &bytes)
{
    if (text.empty()) {
        return false;
    }
    // A shift of 0 doubles as the sign that there is no suffix, in which case the whole text is
    // parsed as digits.
    unsigned shift = 0;
    std::string digits = text;
    switch (text.back()) {
        case 'K':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        default:
            break;
    }
    if (shift != 0) {
        digits.pop_back();
    }
    uint64_t value = 0;
    // Comparing with the maximum shifted right catches overflow before the shift left can drop
    // bits. For G the largest accepted value is 2^34 - 1; "2K" becomes 2 << 10 = 2048.
    if (!yx::DecimalNumber::Parse(digits, value) || value > (UINT64_MAX >> shift)) {
        return false;
    }
    bytes = value << shift;
    return true;
}

HostCommandLine::Result HostCommandLine::Parse(int argc, const char *const *argv, HostOptions &options,
                                               std::string &text)
{
    CLI::App app{"Plays the camera host and the deferred-processing client of libimage_enhance.so.", "enhance-host"};
    // Exactly one subcommand is required, so the subcommands can bind their options to the same
    // HostOptions fields without overwriting each other's values.
    app.require_subcommand(1);
    app.footer("The service's own log is off; set IPS_LOG_LEVEL=info (or debug) to see it on stderr.");
    RawOptions raw;
    // Every option's help shows its default.
    app.option_defaults()->always_capture_default();

    // A subcommand copies the parent's option defaults when it is created, so the default capture
    // has to be switched on before this.
    CLI::App *demo = app.add_subcommand("demo", "store captures in a fresh root, then process and remove them");
    AddRootOption(*demo, options, raw, false);
    AddSceneOptions(*demo, options, raw);
    AddServiceOptions(*demo, options, raw);
    AddJsonOption(*demo, options);

    CLI::App *capture = app.add_subcommand("capture", "store captures into an existing root");
    AddRootOption(*capture, options, raw, true);
    AddSceneOptions(*capture, options, raw);
    AddJsonOption(*capture, options);

    CLI::App *process = app.add_subcommand("process", "bring the service up on a root and process what is pending");
    AddRootOption(*process, options, raw, true);
    AddServiceOptions(*process, options, raw);
    AddJsonOption(*process, options);

    CLI::App *inspect = app.add_subcommand("inspect", "list what a root holds");
    AddRootOption(*inspect, options, raw, true);
    AddJsonOption(*inspect, options);

    // CLI11 would only say that a subcommand is required.
    if (argc > 1 && argv[1][0] != '-' && !IsSubcommand(app, argv[1])) {
        return UsageError(
            text, std::string("unknown subcommand '") + argv[1] + "' (expected demo, capture, process or inspect)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // CallForHelp derives from ParseError, so its handler must come first or help would be
        // reported as a usage error. The streams catch what exit would otherwise print, leaving
        // the output to the caller.
        std::ostringstream out;
        std::ostringstream err;
        app.exit(e, out, err);
        text = out.str();
        return Result::HELP;
    } catch (const CLI::ParseError &e) {
        return UsageError(text, e.what());
    }

    // A successful parse means one subcommand was given, so the last branch can only be inspect.
    if (demo->parsed()) {
        options.command = HostCommand::DEMO;
    } else if (capture->parsed()) {
        options.command = HostCommand::CAPTURE;
    } else if (process->parsed()) {
        options.command = HostCommand::PROCESS;
    } else {
        options.command = HostCommand::INSPECT;
    }
    // Called last because it needs options.command as well as the raw text.
    return Finish(options, raw, text);
}

}  // namespace enhancehost
