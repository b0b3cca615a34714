#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/QIRDefines.h"
#include "platform/Log.h"

namespace yx {

// The per-request-type manager registry: one shared instance of T for every
// registered type. Filled once at start-up, then only read, without locking.
template <class K, class T>
class Type2InstMap {
public:
    static void Register(const std::vector<K> &types)
    {
        for (K type : types) {
            Dump("Register", type);
            auto instance = std::make_shared<T>(type);
            if (!Map().emplace(type, instance).second) {
                Dump("map insert error", type);
            }
        }
    }

    // A type that was never registered is a programming error: after the log
    // line, debug builds stop here and release builds return null.
    static T *GetMgr(K type)
    {
        auto it = Map().find(type);
        if (it == Map().end()) {
            Dump("GetMgr error", type);
            assert(false && "manager of this request type was never registered");
            return nullptr;
        }
        return it->second.get();
    }

    // For callers that may meet a type nobody registered (a time-out of any
    // command): null, without the programming-error stop of GetMgr.
    static T *Find(K type)
    {
        auto it = Map().find(type);
        return it == Map().end() ? nullptr : it->second.get();
    }

    static void Dump(const std::string &message, const K type)
    {
        IPS_LOGI("%{public}s at idx %{public}s", message.c_str(), std::to_string(static_cast<uint64_t>(type)).c_str());
    }

    static void ForEach(const std::function<void(T &)> &fn)
    {
        for (auto &entry : Map()) {
            fn(*entry.second);
        }
    }

private:
    static std::unordered_map<K, std::shared_ptr<T>> &Map()
    {
        // Never destroyed, nor are the managers: every thread of the service
        // reaches them until the process ends.
        static std::unordered_map<K, std::shared_ptr<T>> *m_mgrMap = [] {
            auto *map = new std::unordered_map<K, std::shared_ptr<T>>();
            map->max_load_factor(1.0f);
            return map;
        }();
        return *m_mgrMap;
    }
};

}  // namespace yx
