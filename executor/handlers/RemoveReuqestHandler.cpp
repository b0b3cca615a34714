/*
 * Removes the request a command names, then thins out expired requests of the same type. An id
 * cut-off is worked out from the local clock, the stored ids up to it are walked from newest to
 * oldest, and those past the size budget are deleted and reported through the callback. Ids
 * compare as times because they are decimal local timestamps, so one binary search finds the
 * expired range. The storage check runs last, after both kinds of removal.
 */
#include "executor/handlers/RemoveReuqestHandler.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "common/GenericFactory.h"
#include "common/IQIRCommand.h"
#include "common/ScopedTimer.h"
#include "common/TraceScope.h"
#include "common/Type2InstMap.h"
#include "executor/handlers/HandlerCommand.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "request/FileManager.h"
#include "request/RequestData.h"
#include "request/RequestManager.h"

namespace {
[[maybe_unused]] const int g_registered =
    GenericFactory<ICmdHandler>::GetInstance().RegisterCreateFunc<RemoveRequestHandler>("RemoveRequestHandler");

constexpr const char *TIME_FORMAT = "%Y%m%d%H%M%S";
// Fits the 14 digits of the format and the terminating null, with one byte to spare.
constexpr size_t TIME_TEXT_LEN = 16;
constexpr uint64_t MS_PER_SECOND = 1000;

// The formatted local time as a number; 0 when the text holds anything but digits.
uint64_t DigitsToNumber(const char *text)
{
    uint64_t value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        // Each digit moves the earlier ones up a decimal place: "207" gives 2, 20, 207. Fourteen
        // digits stay far below the uint64_t limit, and so do the seventeen after scaling to
        // milliseconds.
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    return value;
}

}  // namespace

int32_t RemoveRequestHandler::Execute(std::shared_ptr<QIRCommand> command, QIRMsgCallback &callback)
{
    YX_TRACE_SCOPE("RemoveRequestHandler", "Execute");
    YX_SCOPED_TIMER();
    IPS_HANDLER_NARROW(RemoveRequestCommand, removeRequestCommand, command);
    const QIRReqType reqType = removeRequestCommand->m_reqType;
    IPS_CHECK_RETURN_RET(!(reqType == QIRReqType::VID || reqType == QIRReqType::CAP), -1);
    IPS_LOGI("reqType %{public}d, requestId=%{public}lu, ", static_cast<int32_t>(reqType),
             removeRequestCommand->m_uuid);

    RequestManager *requestManager = yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(reqType);
    IPS_CHECK_RETURN_RET(requestManager == nullptr, QIRCResultFail);
    // Kept and returned at the end: a failed removal still lets the expired pass and the storage
    // check run, and neither of them changes the result.
    const int32_t ret = requestManager->RemoveRequest(removeRequestCommand->m_uuid);
    RemoveExpiredRequest(callback, reqType);
    FileManager *fileManager = yx::Type2InstMap<QIRReqType, FileManager>::GetMgr(reqType);
    if (fileManager != nullptr) {
        fileManager->CheckUsedFlashStatus();
    }
    return ret;
}

uint64_t RemoveRequestHandler::CalcExpiredRequestId() const
{
    const int64_t now = platform::Env::Default()->NowSeconds();
    // Keeps the subtraction below from going negative: with a shelf life of 432000 seconds, a
    // clock that reads 1000 gives no cut-off.
    if (now < static_cast<int64_t>(SHELF_LIFE_TIME)) {
        IPS_LOGE("curTimeInS(%{public}lu) < SHELF_LIFE_TIME(%{public}lu)", static_cast<uint64_t>(now), SHELF_LIFE_TIME);
        return 0;
    }
    const time_t expiredTime = static_cast<time_t>(now - static_cast<int64_t>(SHELF_LIFE_TIME));
    struct tm local {};
    errno = 0;
    // The reentrant form fills the caller's own struct, so two removals running at once do not
    // share a buffer.
    if (localtime_r(&expiredTime, &local) == nullptr) {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        IPS_LOGE("localtime_r error:%{public}s", reason.c_str());
        return 0;
    }
    char text[TIME_TEXT_LEN] = {0};
    const size_t length = std::strftime(text, sizeof(text), TIME_FORMAT, &local);
    IPS_CHECK_RETURN_RET(length == 0, 0);
    // The three zeros this appends put the cut-off at the first millisecond of its second, so an
    // id later within that second is not expired yet.
    const uint64_t expiredRequestId = DigitsToNumber(text) * MS_PER_SECOND;
    IPS_LOGI("expiredRequestId=%{public}lu", expiredRequestId);
    return expiredRequestId;
}

void RemoveRequestHandler::RemoveExpiredRequest(QIRMsgCallback &callback, QIRReqType reqType) const
{
    YX_SCOPED_TIMER();
    const uint64_t expiredRequestId = CalcExpiredRequestId();
    if (expiredRequestId == 0) {
        IPS_GUARD_LOG("expiredRequestId == 0");
        return;
    }
    RequestManager *requestManager = yx::Type2InstMap<QIRReqType, RequestManager>::GetMgr(reqType);
    IPS_CHECK_RETURN(requestManager == nullptr);
    // One snapshot of the entries, so that the requests that stay cost no
    // lookup. An entry is looked up again at its visit only once a removal
    // has come in since the snapshot: one that vanished before its visit
    // ends the pass, as in a walk that fetches every entry when it gets there.
    const RequestManager::Entries snapshot = requestManager->GetRequestEntries();
    const auto &requests = snapshot.entries;
    // Finds the first entry with an id above the cut-off, so an id equal to it still counts as
    // expired: for ids 10, 20, 30 and a cut-off of 20 the range holds 10 and 20. The entries have
    // to be in ascending id order.
    const auto expiredEnd =
        std::upper_bound(requests.begin(), requests.end(), expiredRequestId,
                         [](uint64_t id, const std::pair<uint64_t, std::shared_ptr<RequestData>> &entry) {
                             return id < entry.first;
                         });
    uint64_t expiredTotalSize = 0;
    for (auto it = std::make_reverse_iterator(expiredEnd); it != requests.rend(); ++it) {
        const uint64_t requestId = it->first;
        // The total is tested before an entry's own size is added, so the entry that crosses the
        // budget still stays. With entries of 600 MiB and the budget of 1024 MiB, the totals seen
        // are 0, 600 and 1200: the first two stay, the third and all older ones go.
        if (expiredTotalSize <= EXPIRED_SIZE_BUDGET) {
            std::shared_ptr<RequestData> requestData = it->second;
            if (requestManager->GetRemovalCount() != snapshot.removals) {
                requestData = requestManager->GetRequestData(requestId);
            }
            if (requestData == nullptr) {
                IPS_GUARD_LOG("requestData == nullptr");
                return;
            }
            const uint64_t size = requestData->m_totalSize.load(std::memory_order_relaxed);
            expiredTotalSize += size;
            IPS_LOGI("expired requestId=%{public}lu, size=%{public}lu, expiredTotalSize=%{public}lu", requestId, size,
                     expiredTotalSize);
            continue;
        }
        IPS_LOGI("remove expired requestId=%{public}lu, expiredTotalSize=%{public}lu", requestId, expiredTotalSize);
        // A failed removal is not reported and does not stop the walk.
        if (requestManager->RemoveRequest(requestId) == QIRCResultSuccess) {
            CallbackRemoved(callback, reqType, requestId);
        }
    }
}

void RemoveRequestHandler::CallbackRemoved(QIRMsgCallback callback, QIRReqType reqType, uint64_t requestId) const
{
    // An empty callback would throw from the call, which nothing here may do.
    IPS_CHECK_RETURN(!callback);
    callback(QIRMsgDescriptor::MakeRemovedFor(reqType, requestId));
}
