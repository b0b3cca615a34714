/*
 * Repairs text so that the JSON library accepts it: valid sequences are copied whole and each
 * stray byte is rewritten as a two-byte character. Quotes and control characters pass unchanged,
 * because Dump does the escaping; escaping them here too would double it.
 */
#include "tools/stage-inspect/JsonText.h"

namespace inspect {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t Utf8Length(const std::string &text, size_t i)
{
    auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = 0;
    unsigned int min = 0;
    unsigned int value = 0;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // The minimum catches overlong forms, such as E0 80 80, which decodes to 0.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string JsonText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (size_t length = Utf8Length(text, i); length != 0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // U+0080..U+00FF in UTF-8.
        auto c = static_cast<unsigned char>(text[i]);
        // The top two bits go into the first byte and the low six into the second: 0xFF becomes C3
        // BF, and 0x80 becomes C2 80.
        out += static_cast<char>(0xC0u | (c >> 6));
        out += static_cast<char>(0x80u | (c & 0x3Fu));
        ++i;
    }
    return out;
}

std::string Dump(const Json &value)
{
    // Every text went through JsonText; replace only keeps a forgotten one
    // from throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace inspect
