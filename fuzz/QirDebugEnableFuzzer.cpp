// Fuzz target: the debug switches' configuration file. The input is written
// as the stage video configuration under a temporary device root and read by
// a fresh QirDebugEnable. Besides memory safety (the sanitizers) it checks
// that a switch is on only when the file has the elements that can turn it
// on (element names cannot be spelled with entities; the parser lets blanks
// stand between '<' and a name, so only the names are looked for).

#include <cstdint>
#include <cstdlib>

#include "common/QirDebugEnable.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::FuzzRoot::Get().WriteFile(yx::QirDebugEnable::CONFIG_PATH, data, size);
    yx::QirDebugEnable config;
    const bool on = config.IsQirLogEnable() || config.IsQirTxtEnable();
    if (on && !fuzzsupport::HasAll(data, size, {"StageVideoConfig", "DebugEnable", "Item"})) {
        std::abort();
    }
    return 0;
}
