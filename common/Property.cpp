/*
 * Forwards to the platform parameter reader; any nonzero default counts as true.
 */
#include "common/Property.h"

#include "platform/ParameterReader.h"

namespace yx {
namespace os {

bool Property::GetParameterBool(std::string key, uint8_t def)
{
    return platform::ParameterReader::GetBool(key.c_str(), def != 0);
}

}  // namespace os
}  // namespace yx
