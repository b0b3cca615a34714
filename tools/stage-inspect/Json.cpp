/*
 * Builds a JSON string literal in one pass, copying each whole UTF-8 sequence that Utf8Length
 * accepts and escaping single bytes otherwise. Every branch moves the index on, so the loop ends
 * on any input.
 */
#include "tools/stage-inspect/Json.h"

#include <cstdio>

namespace inspect {

namespace {

void AppendEscape(std::string &out, unsigned int value)
{
    char code[8];
    std::snprintf(code, sizeof(code), "\\u%04x", value & 0xFFFFu);
    out += code;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
size_t Utf8Length(const std::string &text, size_t i)
{
    auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length = 0;
    unsigned int min = 0;
    unsigned int value = 0;
    // C0 and C1 could only start overlong forms, and leads above F4 only values past U+10FFFF.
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
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, below the 0x800 minimum, and
    // ED A0 80 to 0xD800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (size_t length = Utf8Length(text, i); length != 0) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only one byte is consumed, so a valid character right after a broken lead is still
            // recognised.
            AppendEscape(out, c);
            ++i;
        }
    }
    out += '"';
    return out;
}

}  // namespace inspect
