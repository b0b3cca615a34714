#include "serialize/SerializeParserEngine.h"

#include "platform/Log.h"
#include "serialize/QireSerializeParserImpl.h"

namespace yx {

int SerializeParserEngine::Select(QireSerializeParser &parser, FrameInflater::Engine engine)
{
    // The producer reads the engine without a lock: it must not change under it.
    IPS_CHECK_RETURN_RET(parser.m_impl->m_msgQueue.IsStarted(), -1);
    parser.m_impl->m_engine = engine;
    return 0;
}

}  // namespace yx
