#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"

// Name-keyed registry of creators, one per T. Strategies and command handlers
// register themselves from static initialisers of their own source units, so
// no central list names them.
template <class T>
class GenericFactory {
public:
    static GenericFactory &GetInstance()
    {
        static GenericFactory instance;
        return instance;
    }

    // -1 when the name is taken (the first creator stays), else 0. U is
    // constructed with its registration name.
    template <class U>
    int RegisterCreateFunc(const std::string &name)
    {
        platform::MutexLock lock(m_mutex);
        if (m_creators.count(name) != 0) {
            return -1;
        }
        m_creators.emplace(name, [name]() -> std::shared_ptr<T> { return std::make_shared<U>(name); });
        return 0;
    }

    // Every registered object, in ascending order of name.
    std::vector<std::shared_ptr<T>> CreateAll()
    {
        platform::MutexLock lock(m_mutex);
        std::vector<std::shared_ptr<T>> objects;
        objects.reserve(m_creators.size());
        for (auto &entry : m_creators) {
            objects.push_back(entry.second());
        }
        return objects;
    }

private:
    GenericFactory() = default;

    platform::Mutex m_mutex;
    std::map<std::string, std::function<std::shared_ptr<T>()>> m_creators GUARDED_BY(m_mutex);
};
