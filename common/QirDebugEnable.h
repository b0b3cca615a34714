#pragma once

// The two debugging switches of the capture-serialization side, read once
// from the stage video configuration file. The process reaches them through
// yx::Singleton<yx::QirDebugEnable>::GetInstance(); any thread may read them
// at any time.

#include <atomic>

namespace yx {

class QirDebugEnable {
public:
    static constexpr const char *CONFIG_PATH = "/chip_prod/etc/camera/stage_video/config.xml";

    // Reads the configuration file now. Public so that a test can build a
    // fresh instance after writing its own file; the process uses the
    // singleton, which reads the file only once.
    QirDebugEnable();
    QirDebugEnable(const QirDebugEnable &) = delete;
    QirDebugEnable &operator=(const QirDebugEnable &) = delete;

    bool IsQirLogEnable() const { return g_qirLogEnable.load(); }
    bool IsQirTxtEnable() const { return g_qirTxtEnable.load(); }

    // Extra informational logging of capture records and parsed frames.
    std::atomic<bool> g_qirLogEnable{false};
    // The parser's text dump of what it reads.
    std::atomic<bool> g_qirTxtEnable{false};
};

}  // namespace yx
