// Counts the wake-ups of an idle service: brings the service up over a
// fresh device root with nothing stored and the guard's thermal node cool,
// then prints the context switches each thread made over the given number
// of seconds (default 60), from /proc/self/task/*/status before and after.
// Logging stays at its default level, as on a device. Only the thermal
// monitor's one poll a minute should show up.
//
//   ips_idle_wakeups [seconds]
//
// Exit status 0 when it measured, 1 when it could not.

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench/TempDeviceRoot.h"
#include "device/ThermalMonitor.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "image_enhance/ImageEnhanceServer.h"
#include "platform/DeviceRoot.h"

namespace {

struct TaskSwitches {
    std::string name;
    unsigned long long voluntary = 0;
    unsigned long long involuntary = 0;
};

// Switches of every thread of this process, by thread id.
std::map<std::string, TaskSwitches> ReadSwitches()
{
    std::map<std::string, TaskSwitches> tasks;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return tasks;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == "..") {
            continue;
        }
        TaskSwitches switches;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                switches.name = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                switches.voluntary = std::strtoull(line.c_str() + 24, nullptr, 10);
            } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                switches.involuntary = std::strtoull(line.c_str() + 27, nullptr, 10);
            }
        }
        tasks[tid] = switches;
    }
    closedir(dir);
    return tasks;
}

bool WriteCoolThermalNode()
{
    const std::string path = platform::DeviceRoot::Resolve(ThermalMonitor::THERMAL_NODE_PATH);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream node(path);
    node << "guard thermal:[0]";
    return static_cast<bool>(node);
}

}  // namespace

int main(int argc, char **argv)
{
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds > 0]\n", argv[0]);
        return 1;
    }
    bench::TempDeviceRoot root("ips-idle-wakeups");
    if (!WriteCoolThermalNode()) {
        std::fprintf(stderr, "thermal node not written under %s\n", root.Path().c_str());
        return 1;
    }
    InitImageEnhanceService();
    ImageEnhanceIps::GetInstance().Init();
    // Start-up work (the first thermal poll, the first scans) settles first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::map<std::string, TaskSwitches> before = ReadSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::map<std::string, TaskSwitches> after = ReadSwitches();
    if (before.empty() || after.empty()) {
        std::fprintf(stderr, "/proc/self/task not readable\n");
        return 1;
    }
    unsigned long long total = 0;
    std::printf("context switches over %ld s, idle service (this thread's own two sleeps included):\n", seconds);
    for (const auto &[tid, end] : after) {
        const auto begin = before.find(tid);
        const unsigned long long startV = begin == before.end() ? 0 : begin->second.voluntary;
        const unsigned long long startI = begin == before.end() ? 0 : begin->second.involuntary;
        const unsigned long long diff = (end.voluntary - startV) + (end.involuntary - startI);
        total += diff;
        std::printf("  %-8s %-18s %llu\n", tid.c_str(), end.name.c_str(), diff);
    }
    std::printf("total %llu\n", total);
    return 0;
}
