/*
 * Ties one C heap block to the lifetime of its buffer object.
 */
#include "serialize/QirNormalBuffer.h"

#include <cstdlib>

QirNormalBuffer::QirNormalBuffer(uint32_t size) : m_size(size)
{
    if (size != 0) {
        m_addr = std::malloc(size);
    }
}

QirNormalBuffer::~QirNormalBuffer()
{
    std::free(m_addr);
}
