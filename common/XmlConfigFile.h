#pragma once

// A configuration file of the device, read as an XML document (entities
// processed, white space preserved). The debug switches and the IPS
// controller's release delay read theirs through it, so every configuration
// is opened the same way: through a non-blocking open that refuses anything
// but a regular file, since a pipe at the path must not stall the reader.

#include <tinyxml2.h>

namespace yx {

class XmlConfigFile {
public:
    XmlConfigFile() = default;
    XmlConfigFile(const XmlConfigFile &) = delete;
    XmlConfigFile &operator=(const XmlConfigFile &) = delete;

    // `devicePath` is resolved under the device root. False when the file is
    // missing, is not a regular file or is not well-formed; a missing file
    // logs nothing here (the caller says what it falls back to).
    bool Load(const char *devicePath);
    // The document's first element when it is named `name`; null otherwise.
    const tinyxml2::XMLElement *Root(const char *name) const;

private:
    tinyxml2::XMLDocument m_doc{true, tinyxml2::PRESERVE_WHITESPACE};
};

}  // namespace yx
