// The slot tables of the installed headers enhance-host compiles against,
// which are the ones a camera host compiles against.
#include <gtest/gtest.h>
#include <image_enhance/IImageEnhanceDpsCallback.h>
#include <image_enhance/IImageEnhanceIpsListener.h>
#include <image_enhance/ImageEnhanceDps.h>
#include <image_enhance/ImageEnhanceIps.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "tools/enhance-host/LoadedService.h"

namespace {

// The vtable slot of a virtual member function: under the Itanium C++ ABI a
// pointer to a virtual member holds 1 plus the byte offset of its slot.
template <class F>
size_t Slot(F function)
{
    uintptr_t raw = 0;
    static_assert(sizeof(function) >= sizeof(raw), "member pointer layout");
    std::memcpy(&raw, &function, sizeof(raw));
    EXPECT_EQ(raw % sizeof(void *), 1u) << "not a virtual member";
    return (raw - 1) / sizeof(void *);
}

struct SlotCase {
    const char *name;
    size_t slot;
};

// Every interface in its slot order; slots 0 and 1 are the complete and
// deleting destructors, so the first operation sits in slot 2.
void ExpectInOrder(std::initializer_list<SlotCase> cases)
{
    size_t expected = 2;
    for (const SlotCase &c : cases) {
        EXPECT_EQ(c.slot, expected++) << c.name;
    }
}

TEST(HostInterfaceTest, SlotsFollowTheServicesTables)
{
    ExpectInOrder({{"RegisterCallback", Slot(&ImageEnhanceDps::RegisterCallback)},
                   {"SetDpsAlive", Slot(&ImageEnhanceDps::SetDpsAlive)},
                   {"GetPendingImages", Slot(&ImageEnhanceDps::GetPendingImages)},
                   {"ProcessImage", Slot(&ImageEnhanceDps::ProcessImage)},
                   {"RemoveImage", Slot(&ImageEnhanceDps::RemoveImage)},
                   {"Interrupt", Slot(&ImageEnhanceDps::Interrupt)},
                   {"Reset", Slot(&ImageEnhanceDps::Reset)},
                   {"SetExecutionMode", Slot(&ImageEnhanceDps::SetExecutionMode)}});
    ExpectInOrder({{"Init", Slot(&ImageEnhanceIps::Init)},
                   {"RegisterListener", Slot(&ImageEnhanceIps::RegisterListener)},
                   {"NotifyRequestDone", Slot(&ImageEnhanceIps::NotifyRequestDone)},
                   {"RemoveImage", Slot(&ImageEnhanceIps::RemoveImage)},
                   {"SetIpsBusyFlag", Slot(&ImageEnhanceIps::SetIpsBusyFlag)}});
    ExpectInOrder({{"OnProcessDone", Slot(&IImageEnhanceDpsCallback::OnProcessDone)},
                   {"OnStatusChanged", Slot(&IImageEnhanceDpsCallback::OnStatusChanged)},
                   {"OnError", Slot(&IImageEnhanceDpsCallback::OnError)}});
    ExpectInOrder({{"OnFlashStateChanged", Slot(&IImageEnhanceIpsListener::OnFlashStateChanged)},
                   {"OnDeferProcSvrChanged", Slot(&IImageEnhanceIpsListener::OnDeferProcSvrChanged)}});
}

TEST(HostInterfaceTest, ArgumentTypesHaveTheServicesWidths)
{
    static_assert(sizeof(QIRReqType) == 4, "32-bit request type");
    static_assert(sizeof(ImageEnhanceExecutionMode) == 4, "32-bit execution mode");
    EXPECT_EQ(static_cast<uint32_t>(QIRReqType::CAP), 1u);
}

TEST(LoadedServiceTest, MissingLibraryOrEntryPointsAreErrors)
{
    std::string error;
    EXPECT_EQ(enhancehost::LoadedService::Open("/nonexistent/libimage_enhance.so", error), nullptr);
    EXPECT_NE(error.find("cannot load /nonexistent/libimage_enhance.so"), std::string::npos) << error;
    // The C library loads but has none of the entry points.
    EXPECT_EQ(enhancehost::LoadedService::Open("libc.so.6", error), nullptr);
    EXPECT_NE(error.find("missing InitImageEnhanceService"), std::string::npos) << error;
    EXPECT_NE(error.find("missing _ZN15ImageEnhanceIps11GetInstanceEv"), std::string::npos) << error;
}

}  // namespace
