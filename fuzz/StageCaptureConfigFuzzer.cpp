// Fuzz target: the stage capture configuration (the session release delay).
// The input is written as the configuration file under a temporary device
// root and read by a fresh IpsController. Besides memory safety (the
// sanitizers) it checks the delay against a model of the file's rules, in
// both directions: the document's first element is <StageCaptureConfig>;
// in its first <DelayTime> child the first <Item> named
// "DelayDeallocateMemoryTime" that has a value decides: a plain decimal that
// fits 64 bits, without a leading zero, is the delay, anything else leaves
// the default. The model walks the same document with a visitor of its own.
// Its outcome: the delay.

#include <tinyxml2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzOutcome.h"
#include "fuzz/FuzzSupport.h"
#include "pipeline/IpsController.h"
#include "platform/DeviceRoot.h"

namespace {

// A non-empty run of decimal digits that fits 64 bits, "0" or not starting
// with a zero.
bool Decimal(const char *text, uint64_t &out)
{
    uint64_t value = 0;
    if (*text == '\0' || (text[0] == '0' && text[1] != '\0')) {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

class DelayModel : public tinyxml2::XMLVisitor {
public:
    uint64_t delay = IpsController::DEFAULT_DELAY_TIME_NS;

    bool VisitEnter(const tinyxml2::XMLElement &element, const tinyxml2::XMLAttribute *) override
    {
        ++m_depth;
        if (m_depth == 1) {
            m_inRoot = !m_rootSeen && std::strcmp(element.Name(), "StageCaptureConfig") == 0;
            m_rootSeen = true;
        } else if (m_depth == 2) {
            m_inSection = m_inRoot && !m_sectionSeen && std::strcmp(element.Name(), "DelayTime") == 0;
            m_sectionSeen = m_sectionSeen || m_inSection;
        } else if (m_depth == 3 && m_inSection && !m_decided && std::strcmp(element.Name(), "Item") == 0) {
            const char *name = element.Attribute("name");
            const char *value = element.Attribute("value");
            if (name != nullptr && value != nullptr && std::strcmp(name, "DelayDeallocateMemoryTime") == 0) {
                m_decided = true;
                (void)Decimal(value, delay);
            }
        }
        return m_depth < 3;
    }
    bool VisitExit(const tinyxml2::XMLElement &) override
    {
        --m_depth;
        return true;
    }

private:
    int m_depth = 0;
    bool m_rootSeen = false;
    bool m_inRoot = false;
    bool m_sectionSeen = false;
    bool m_inSection = false;
    bool m_decided = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::FuzzRoot::Get().WriteFile(IpsController::CONFIG_PATH, data, size);
    IpsController controller;

    DelayModel model;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    const std::string path = platform::DeviceRoot::Resolve(IpsController::CONFIG_PATH);
    if (doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS) {
        doc.Accept(&model);
    }
    if (controller.GetDelayTimeNs() != model.delay) {
        std::abort();
    }
    fuzzsupport::Outcome() = "delay " + std::to_string(model.delay);
    return 0;
}
