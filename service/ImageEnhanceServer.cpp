#include "image_enhance/ImageEnhanceServer.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/QIRMessage.h"
#include "common/ScopedLogger.h"
#include "common/Type2InstMap.h"
#include "image_enhance/ImageEnhanceDps.h"
#include "image_enhance/ImageEnhanceIps.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "request/RequestManager.h"
#include "request/RequestStateCtrlerMgr.h"
#include "scheduler/IScheduleCtrler.h"
#include "stage/StagePaths.h"

namespace {

// Only capture requests are handled; video has no managers.
const std::vector<QIRReqType> REGISTERED_TYPES = {QIRReqType::CAP};

void CreateStageDirs()
{
    for (const std::string &path : {PP_REQUEST_PATH, PP_EXTRA_PATH}) {
        std::error_code ec;
        std::filesystem::create_directories(platform::DeviceRoot::Resolve(path), ec);
        if (ec) {
            IPS_LOGE("create %{public}s directories fail %{public}s", path.c_str(), ec.message().c_str());
        }
    }
}

void RegisterMgrs()
{
    yx::Type2InstMap<QIRReqType, FileManager>::Register(REGISTERED_TYPES);
    yx::Type2InstMap<QIRReqType, RequestManager>::Register(REGISTERED_TYPES);
    yx::Type2InstMap<QIRReqType, RequestStateCtrlerMgr>::Register(REGISTERED_TYPES);
}

// Set once start-up has wired the front ends.
std::atomic<bool> g_started{false};

}  // namespace

void InitImageEnhanceService()
{
    YX_SCOPED_LOGGER();
    CreateStageDirs();
    RegisterMgrs();
    bool reportsHooked = false;
    if (g_started.load()) {
        reportsHooked = ImageEnhanceIps::GetInstance().ReportsHooked();
        // The running controller goes first, so that two executors never
        // run commands at the same time.
        ImageEnhanceIps::GetInstance().Initialize(nullptr);
        ImageEnhanceDps::GetInstance().Initialize(nullptr);
    }
    std::shared_ptr<IScheduleCtrler> scheduler = IScheduleCtrler::Create();
    if (scheduler == nullptr) {
        // Both front ends hold no controller now: every call is refused with
        // the guard line until a later start-up succeeds.
        IPS_LOGE("schedule controller create failed, the front ends refuse every call");
        return;
    }

    ImageEnhanceIps &ips = ImageEnhanceIps::GetInstance();
    ImageEnhanceDps &dps = ImageEnhanceDps::GetInstance();
    SchedulerCtrlerCallback callback;
    ips.FillSchedCbFunc(callback);
    dps.FillSchedCbFunc(callback);
    scheduler->SetCallback(callback);
    ips.Initialize(scheduler);
    dps.Initialize(scheduler);
    if (reportsHooked) {
        ips.HookReports();
    }
    g_started.store(true);
}

ImageEnhanceDps *GetImageEnhanceDps()
{
    return &ImageEnhanceDps::GetInstance();
}
