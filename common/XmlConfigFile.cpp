#include "common/XmlConfigFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/DeviceRoot.h"
#include "platform/RegularFile.h"

namespace yx {

bool XmlConfigFile::Load(const char *devicePath)
{
    const std::string path = platform::DeviceRoot::Resolve(devicePath);
    // Most devices ship without some of these files; their absence is the
    // caller's default, not an error of the open.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return false;
    }
    // The product partition is trusted, so a link there is followed.
    platform::RegularFile file = platform::RegularFile::Open(path, platform::RegularFile::Links::FOLLOW);
    std::FILE *stream = file.IsOpen() ? file.ReleaseToStream() : nullptr;
    if (stream == nullptr) {
        return false;
    }
    const bool loaded = m_doc.LoadFile(stream) == tinyxml2::XML_SUCCESS;
    (void)std::fclose(stream);
    return loaded;
}

const tinyxml2::XMLElement *XmlConfigFile::Root(const char *name) const
{
    const tinyxml2::XMLElement *root = m_doc.FirstChildElement();
    return root != nullptr && std::strcmp(root->Value(), name) == 0 ? root : nullptr;
}

}  // namespace yx
