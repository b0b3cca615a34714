// A host program built against the installed headers only.
#include <image_enhance/ImageEnhanceDps.h>
#include <image_enhance/ImageEnhanceIps.h>
#include <image_enhance/ImageEnhanceServer.h>

#include <string>
#include <vector>

int main()
{
    ImageEnhanceDps *dps = GetImageEnhanceDps();
    ImageEnhanceIps &ips = ImageEnhanceIps::GetInstance();
    // Before start-up the front ends exist and refuse quietly.
    std::vector<std::string> images;
    dps->GetPendingImages(images);
    ips.SetIpsBusyFlag(true);
    return dps == &ImageEnhanceDps::GetInstance() && images.empty() ? 0 : 1;
}
