/*
 * Reads the names and scheduler states of this process's threads from /proc/self/task, which has
 * one directory per thread. Each call reads afresh, so a result may be outdated once it is
 * returned.
 */
#include "tests/support/ProcessThreads.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace testsupport {

namespace {

std::string NameOf(const std::string &task)
{
    // For a thread that is gone the open fails, getline reads nothing and the name stays empty.
    std::ifstream comm("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

}  // namespace

std::string ThreadName(pid_t tid)
{
    return NameOf(std::to_string(tid));
}

std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/task"));
    if (dir == nullptr) {
        return names;
    }
    while (dirent *entry = readdir(dir.get())) {
        // Skips "." and ".."; the other entries are thread ids.
        if (entry->d_name[0] != '.') {
            names.push_back(NameOf(entry->d_name));
        }
    }
    return names;
}

char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the name may hold blanks and parentheses.
    const size_t close = text.rfind(')');
    // The state stands two places after the last ')': in "7 (a) b) S 1" that is index 7 + 2 = 9,
    // the S.
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

}  // namespace testsupport
