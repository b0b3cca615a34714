#pragma once

namespace yx {

// One lazily built instance of T per process (thread-safe one-time
// construction, destroyed at exit).
template <class T>
class Singleton {
public:
    static T &GetInstance()
    {
        static T instance;
        return instance;
    }

    Singleton() = delete;
};

}  // namespace yx
