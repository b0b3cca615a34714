// A host program built against the installed headers only.
#include <image_enhance/ImageEnhanceDps.h>
#include <image_enhance/ImageEnhanceIps.h>
#include <image_enhance/ImageEnhanceServer.h>
#include <image_enhance/QireSerializeParser.h>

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
    // The frame parser is built by camera components: without a request it
    // refuses to start.
    QireSerializeParser parser;
    const bool parserRefuses = parser.Start(nullptr) == -1 && !parser.GetFindMatchedFrameFlag();
    parser.Stop();
    return dps == &ImageEnhanceDps::GetInstance() && images.empty() && parserRefuses ? 0 : 1;
}
