/*
 * Looks up one number in an XML configuration and loads one binary file whole into memory. Both
 * functions return false after logging the reason, and their output arguments count only when the
 * result is true. They keep no state, so the calls do not depend on each other.
 */
#include "pipeline/IpsControllerFiles.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "common/DecimalNumber.h"
#include "common/XmlConfigFile.h"
#include "host/FileOperate.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/RegularFile.h"

namespace {

constexpr const char *CONFIG_ROOT = "StageCaptureConfig";
constexpr const char *CONFIG_DELAY = "DelayTime";
constexpr const char *CONFIG_ITEM = "Item";
constexpr const char *CONFIG_DELAY_ITEM = "DelayDeallocateMemoryTime";

}  // namespace

// Goes down from the root element to the first delay element and through its items until the name
// matches. The number is passed on without conversion; the controller takes it as nanoseconds, so
// 5000000000 means 5 s.
bool IpsControllerFiles::ReadDelayTime(const char *devicePath, uint64_t &delayTime)
{
    yx::XmlConfigFile config;
    if (!config.Load(devicePath)) {
        IPS_LOGE("load stage capture config failed");
        return false;
    }
    const tinyxml2::XMLElement *root = config.Root(CONFIG_ROOT);
    if (root == nullptr) {
        IPS_LOGE("root is not StageCaptureConfig!");
        return false;
    }
    const tinyxml2::XMLElement *delay = root->FirstChildElement(CONFIG_DELAY);
    if (delay == nullptr) {
        IPS_LOGE("first child element failed");
        return false;
    }
    for (const tinyxml2::XMLElement *item = delay->FirstChildElement(CONFIG_ITEM); item != nullptr;
         item = item->NextSiblingElement(CONFIG_ITEM)) {
        const char *name = item->Attribute("name");
        const char *value = item->Attribute("value");
        // The null checks must come first, as strcmp may not be given a null pointer. An item
        // without either attribute is passed over and the search goes on.
        if (name == nullptr || value == nullptr || std::strcmp(name, CONFIG_DELAY_ITEM) != 0) {
            continue;
        }
        // The first matching item decides, even when its value is unusable.
        if (!yx::DecimalNumber::Parse(value, delayTime)) {
            break;
        }
        return true;
    }
    IPS_LOGE("Failed to read valid m_delayTime");
    return false;
}

bool IpsControllerFiles::ReadInitBlob(const char *devicePath, std::unique_ptr<uint8_t[]> &block, uint64_t &size)
{
    if (!FileOperate::GetInstance().FileExists(devicePath)) {
        IPS_LOGE("filePath[%{public}s] is not Existing.", devicePath);
        return false;
    }
    platform::RegularFile file = platform::RegularFile::Open(platform::DeviceRoot::Resolve(devicePath));
    if (!file.IsOpen()) {
        IPS_LOGE("%{public}s open failed, fopen error", devicePath);
        return false;
    }
    // The size of the file that was opened, not of whatever the path names now.
    size = file.Size();
    if (size == 0) {
        IPS_LOGE("%{public}s FileSize error", devicePath);
        return false;
    }
    // The non-throwing form gives null when memory is short, so a huge file ends in an error line
    // instead of an exception.
    block.reset(new (std::nothrow) uint8_t[size]);
    if (block == nullptr) {
        IPS_LOGE("malloc size %{public}zu failed", static_cast<size_t>(size));
        return false;
    }
    // Cleared so that an old error is not blamed on this read. If it is still 0 after a failure,
    // the data ran out early and the log says "end of file".
    errno = 0;
    size_t actual = 0;
    if (!file.ReadAt(0, block.get(), size, &actual)) {
        const std::string reason =
            errno != 0 ? std::error_code(errno, std::generic_category()).message() : std::string("end of file");
        IPS_LOGE("err:%{public}s fread %{public}s expect size=%{public}zu, actual size=%{public}zu", reason.c_str(),
                 devicePath, static_cast<size_t>(size), actual);
        // Drops the partly filled block; `size` keeps the expected length.
        block.reset();
        return false;
    }
    return true;
}
