/*
 * Keeps string parameters in one process-wide map and answers lookups from it. Set, Erase and
 * GetParameter take the table's mutex and then call SeedLocked, so the file's entries are in place
 * before the map is used; Clear and Reload steer that step through the seeded flag.
 */
#include "platform/Parameter.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/DeviceRoot.h"

namespace platform {

namespace {

struct Table {
    std::mutex mutex;
    bool seeded = false;
    std::map<std::string, std::string> values;
};

Table &GetTable()
{
    static Table *table = new Table();  // never destroyed: read by threads that outlive main
    return *table;
}

std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The caller must hold table.mutex.
void SeedLocked(Table &table)
{
    if (table.seeded) {
        return;
    }
    // Set before the file is opened, so a missing file is tried once and not again on each lookup.
    table.seeded = true;
    std::ifstream in(DeviceRoot::Resolve(Parameters::FILE_PATH));
    std::string line;
    while (std::getline(in, line)) {
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#') {
            continue;
        }
        // The first '=' splits the line: "a = b=c" stores "b=c" under "a". If a key is repeated,
        // the last line wins.
        size_t eq = text.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        table.values[Trim(text.substr(0, eq))] = Trim(text.substr(eq + 1));
    }
}

}  // namespace

void Parameters::Set(const std::string &key, const std::string &value)
{
    Table &table = GetTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Seeding has to come first, or a later seed could overwrite this value with the one from the
    // file.
    SeedLocked(table);
    table.values[key] = value;
}

void Parameters::Erase(const std::string &key)
{
    Table &table = GetTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Without seeding first, a later seed could bring the erased key back.
    SeedLocked(table);
    table.values.erase(key);
}

void Parameters::Clear()
{
    Table &table = GetTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.seeded = true;
    table.values.clear();
}

void Parameters::Reload()
{
    Table &table = GetTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.seeded = false;
    table.values.clear();
    SeedLocked(table);
}

}  // namespace platform

int GetParameter(const char *key, const char *def, char *value, uint32_t len)
{
    if (key == nullptr || value == nullptr || len == 0) {
        return -1;
    }
    platform::Table &table = platform::GetTable();
    std::string text;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        platform::SeedLocked(table);
        auto it = table.values.find(key);
        if (it != table.values.end()) {
            text = it->second;
        } else if (def != nullptr) {
            text = def;
        }
    }
    // The terminator needs a byte too: 91 characters fit into a len of 92, but 92 do not, and then
    // value is left untouched.
    if (text.size() + 1 > len) {
        return -1;
    }
    std::memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}
