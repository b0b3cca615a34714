#include "serialize/QirNormalBuffer.h"

#include <cstdlib>

QirNormalBuffer::QirNormalBuffer(uint64_t size) : m_size(static_cast<uint32_t>(size))
{
    if (size != 0 && size <= SIZE_MAX) {
        m_addr = std::malloc(static_cast<size_t>(size));
    }
}

QirNormalBuffer::~QirNormalBuffer()
{
    std::free(m_addr);
}
