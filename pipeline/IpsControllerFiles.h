#pragma once

// The two files the IPS controller reads from the device: the session release
// delay of the stage capture configuration, read once when a controller is
// built, and the server's init blob, read by InitServer. Each failure is one
// error line; the controller decides what it falls back to.

#include <cstdint>
#include <memory>

class IpsControllerFiles {
public:
    // The "DelayDeallocateMemoryTime" item of the configuration at
    // `devicePath`; false (with the error line) when there is none to use.
    static bool ReadDelayTime(const char *devicePath, uint64_t &delayTime);
    // The whole regular file at `devicePath`, which must not be empty.
    static bool ReadInitBlob(const char *devicePath, std::unique_ptr<uint8_t[]> &block, uint64_t &size);
};
