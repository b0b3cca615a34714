#pragma once

// Picks the inflate engine of a frame parser that has not started; a parser
// inflates with FrameInflater::DefaultEngine() otherwise. For the tests,
// benchmarks and fuzz targets that compare the engines: the exported class
// has no constructor for it, as its header does not carry the inflater.

#include "serialize/FrameInflater.h"
#include "serialize/QireSerializeParser.h"

namespace yx {

class SerializeParserEngine {
public:
    // 0, or -1 (and the engine unchanged) once the parser has started.
    static int Select(QireSerializeParser &parser, FrameInflater::Engine engine);
};

}  // namespace yx
