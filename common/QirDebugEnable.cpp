/*
 * Sets the two debugging switches from an XML file while the object is being built. The
 * constructor walks every DebugEnable section under the root and matches its items by name;
 * SwitchValue turns an item's text into on or off. Both switches start false, so a file that fails
 * to load, a wrong root or a missing item leaves them off.
 */
#include "common/QirDebugEnable.h"

#include <cstdlib>
#include <cstring>

#include <tinyxml2.h>

#include "common/XmlConfigFile.h"
#include "platform/Log.h"

namespace yx {

namespace {

constexpr const char *ROOT_NAME = "StageVideoConfig";
constexpr const char *DEBUG_ENABLE_NAME = "DebugEnable";
constexpr const char *ITEM_NAME = "Item";
constexpr const char *LOG_SWITCH_NAME = "QirLogEnable";
constexpr const char *TXT_SWITCH_NAME = "QirTxtEnable";

// On only for a value that reads as the base-10 number 1 ("1", "01", "1x");
// a missing value or any other number is off.
bool SwitchValue(const tinyxml2::XMLElement *item)
{
    const char *value = item->Attribute("value");
    if (value == nullptr) {
        return false;
    }
    // Text without leading digits reads as 0, so "true" is off, as is "10", which reads as ten.
    return std::strtol(value, nullptr, 10) == 1;
}

}  // namespace

QirDebugEnable::QirDebugEnable()
{
    XmlConfigFile config;
    if (!config.Load(CONFIG_PATH)) {
        IPS_LOGE("load stage capture config failed");
        return;
    }
    const tinyxml2::XMLElement *root = config.Root(ROOT_NAME);
    if (root == nullptr) {
        IPS_LOGE("root is not StageVideoConfig!");
        return;
    }
    // Repeated sections and items are all visited in document order, so the last item with a given
    // name decides its switch.
    for (const tinyxml2::XMLElement *debug = root->FirstChildElement(DEBUG_ENABLE_NAME); debug != nullptr;
         debug = debug->NextSiblingElement(DEBUG_ENABLE_NAME)) {
        for (const tinyxml2::XMLElement *item = debug->FirstChildElement(ITEM_NAME); item != nullptr;
             item = item->NextSiblingElement(ITEM_NAME)) {
            const char *name = item->Attribute("name");
            if (name == nullptr) {
                // An item without a name is skipped, because strcmp must not be given null.
                continue;
            }
            if (std::strcmp(name, LOG_SWITCH_NAME) == 0) {
                g_qirLogEnable.store(SwitchValue(item));
                IPS_LOGI("g_qirLogEnable is %{public}u", static_cast<unsigned int>(g_qirLogEnable.load()));
            }
            if (std::strcmp(name, TXT_SWITCH_NAME) == 0) {
                g_qirTxtEnable.store(SwitchValue(item));
                IPS_LOGI("g_qirTxtEnable is %{public}u", static_cast<unsigned int>(g_qirTxtEnable.load()));
            }
        }
    }
}

}  // namespace yx
