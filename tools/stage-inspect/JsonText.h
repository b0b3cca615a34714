#pragma once

// Text of a stage file as stage-inspect hands it to nlohmann/json, which
// takes valid UTF-8 only.

#include <string>

#include <nlohmann/json.hpp>

namespace inspect {

// The JSON value stage-inspect prints: members in the order they are set.
using Json = nlohmann::ordered_json;

// Valid UTF-8 passes through; each byte that is not part of a valid UTF-8
// sequence becomes the code point of its value (a stray byte 0xff becomes
// U+00FF), so a damaged record prints as JSON and every byte stays visible.
std::string JsonText(const std::string &text);

// The printed form: compact, non-ASCII text raw.
std::string Dump(const Json &value);

}  // namespace inspect
