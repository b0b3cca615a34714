#pragma once

// The frame parser as the library's own code and tools use it: the exported
// class of <image_enhance/QireSerializeParser.h> with the complete types its
// entries and operations name.

#include "host/CameraBuffer.h"
#include "image_enhance/QireSerializeParser.h"
#include "serialize/QirNormalBuffer.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeTypes.h"
