// Fuzz target: the debug switches' configuration file. The input is written
// as the stage video configuration under a temporary device root and read by
// a fresh QirDebugEnable. Besides memory safety (the sanitizers) it checks
// both switches against a model of the file's rules, in both directions: a
// switch is on exactly when the document's first element is
// <StageVideoConfig>, and the last <Item> of that name in any of its
// <DebugEnable> children has a value that reads as the decimal 1. The model
// walks the same document with a visitor of its own. Its outcome: the two
// switches.

#include <tinyxml2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/QirDebugEnable.h"
#include "fuzz/FuzzOutcome.h"
#include "fuzz/FuzzSupport.h"
#include "platform/DeviceRoot.h"

namespace {

class SwitchModel : public tinyxml2::XMLVisitor {
public:
    bool log = false;
    bool txt = false;

    bool VisitEnter(const tinyxml2::XMLElement &element, const tinyxml2::XMLAttribute *) override
    {
        ++m_depth;
        if (m_depth == 1) {
            m_inRoot = !m_rootSeen && std::strcmp(element.Name(), "StageVideoConfig") == 0;
            m_rootSeen = true;
        } else if (m_depth == 2) {
            m_inSection = m_inRoot && std::strcmp(element.Name(), "DebugEnable") == 0;
        } else if (m_depth == 3 && m_inSection && std::strcmp(element.Name(), "Item") == 0) {
            const char *name = element.Attribute("name");
            if (name != nullptr && std::strcmp(name, "QirLogEnable") == 0) {
                log = On(element);
            }
            if (name != nullptr && std::strcmp(name, "QirTxtEnable") == 0) {
                txt = On(element);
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
    static bool On(const tinyxml2::XMLElement &item)
    {
        const char *value = item.Attribute("value");
        return value != nullptr && std::strtol(value, nullptr, 10) == 1;
    }

    int m_depth = 0;
    bool m_rootSeen = false;
    bool m_inRoot = false;
    bool m_inSection = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::FuzzRoot::Get().WriteFile(yx::QirDebugEnable::CONFIG_PATH, data, size);
    yx::QirDebugEnable config;

    SwitchModel model;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    const std::string path = platform::DeviceRoot::Resolve(yx::QirDebugEnable::CONFIG_PATH);
    if (doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS) {
        doc.Accept(&model);
    }
    if (config.IsQirLogEnable() != model.log || config.IsQirTxtEnable() != model.txt) {
        std::abort();
    }
    fuzzsupport::Outcome() = std::string("log ") + (model.log ? "on" : "off") + ", txt " + (model.txt ? "on" : "off");
    return 0;
}
