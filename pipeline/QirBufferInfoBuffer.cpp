/*
 * Reads the address and size from the held record on each call; without a record they are null and
 * 0.
 */
#include "pipeline/QirBufferInfoBuffer.h"

#include "request/BufferInfo.h"

void *QirBufferInfoBuffer::GetAddr()
{
    return m_info != nullptr ? m_info->addr : nullptr;
}

uint32_t QirBufferInfoBuffer::GetSize()
{
    return m_info != nullptr ? static_cast<uint32_t>(m_info->size) : 0;
}
