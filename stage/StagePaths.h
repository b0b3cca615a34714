#pragma once

// The stage directories on the data partition, the per-type directory and
// limit tables, and the debug override of the stage size limit. Shared by
// the request store, the file manager, the cloud store, the frame parser and
// the tools.
// The directories are device paths: they are resolved under the device root
// only where the operating system is called.

#include <cstdint>
#include <map>
#include <string>

#include "common/QIRDefines.h"

// Inline so that every translation unit that includes this header sees them
// built before its own globals (partially ordered initialisation). Never
// destroyed: the service's threads use them until the process ends.
inline const std::string &PP_REQUEST_PATH = *new const std::string("/data/vendor/camera/ppdatas/request/");
inline const std::string &PP_EXTRA_PATH = *new const std::string("/data/vendor/camera/ppdatas/extra/");
inline const std::string &IPP_REQUEST_PATH = *new const std::string("/data/vendor/camera/ippdatas/request/");
inline const std::string &IPP_EXTRA_PATH = *new const std::string("/data/vendor/camera/ippdatas/extra/");
inline const std::string &IPP_OUTPUT_PATH = *new const std::string("/data/vendor/camera/ippdatas/output/");
// Debug directory of video requests; nothing in the service reads or writes it.
inline const std::string &IPP_VID_DEBUG_PATH = *new const std::string("/data/vendor/camera/qirDebug/video/");

// The directories of one request type.
struct QirPaths {
    std::string requestPath;
    std::string extraPath;
};

inline const std::map<QIRReqType, QirPaths> &QIR_PATH_MAP = *new const std::map<QIRReqType, QirPaths>{
    {QIRReqType::CAP, {PP_REQUEST_PATH, PP_EXTRA_PATH}},
    {QIRReqType::VID, {IPP_REQUEST_PATH, IPP_EXTRA_PATH}},
};

// The storage limits of one request type.
struct FileThresh {
    // Bytes of stored requests at which the type counts as full.
    uint64_t maxSize;
    // Fraction of the data partition below which its free space is low.
    float freeRatio;
};

inline const std::map<QIRReqType, FileThresh> &QIR_FILE_THRESH_MAP = *new const std::map<QIRReqType, FileThresh>{
    {QIRReqType::CAP, {10737418240ULL, 0.1f}},
    {QIRReqType::VID, {5368709120ULL, 0.1f}},
};

constexpr const char *DEBUG_MAX_SIZE_KEY = "vendor.camera.debug.stage.maxsize";

// Stage size limit in bytes from "vendor.camera.debug.stage.maxsize" (in
// GiB); 0 means no override. Read from the parameter once, on first use.
uint64_t DEBUG_MAX_SIZE();

// Reads the parameter again (for tests that set it after first use).
void ReloadDebugMaxSize();

// The parameter's text as a byte count: an integer with the base taken from
// its prefix, times 2^30; 0 when the text is empty, does not start with a
// number, is out of range or the byte count would not fit 64 bits.
uint64_t ParseDebugMaxSize(const char *text);
