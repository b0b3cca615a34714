#pragma once

// The state of one QireSerializeParser, behind its pointer so that the
// exported header carries no lock or queue.
//
// Lock order: m_fileMutex is released before the frame list's lock is taken.

#include <cstdio>
#include <map>

#include "host/MsgQueue.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "serialize/FrameInflater.h"
#include "serialize/QireSerializeParser.h"
#include "serialize/SerializeFrameList.h"
#include "serialize/SerializeTypes.h"

struct QireSerializeParser::Impl {
    // Runs the producer task.
    Ips::MsgQueue m_msgQueue;
    yx::SerializeFrameList m_frameList;
    platform::Mutex m_fileMutex;
    std::map<yx::SerializeBufferType, FILE *> m_fileMap GUARDED_BY(m_fileMutex);
    // Set before Start only; the producer reads it.
    yx::FrameInflater::Engine m_engine = yx::FrameInflater::DefaultEngine();
};
