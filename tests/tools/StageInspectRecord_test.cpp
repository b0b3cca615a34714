// Runs `stage-inspect record` on stored request record files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "serialize/QireCaptureRequest.h"
#include "serialize/SerializeAuxInfo.h"
#include "stage/StoredFileWriter.h"
#include "tests/support/NonRegularFile.h"
#include "tests/tools/ToolTest.h"

namespace {

using tooltest::Result;

using Bytes = std::vector<uint8_t>;

class StageInspectRecordTest : public tooltest::ToolTest {
protected:
    std::string Write(const std::string &name, const Bytes &bytes) const
    {
        std::string path = m_root + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    tooltest::Result Run(const std::string &args) const { return RunInspect(args); }
};

Bytes Stored(const Bytes &payload, uint64_t length)
{
    const std::string file =
        yx::StoredFileWriter::EncodeWithLength(length, std::string(payload.begin(), payload.end()));
    return Bytes(file.begin(), file.end());
}

Bytes Record()
{
    ImageEnhance::QireCaptureRequest request;
    request.m_version = "5.0 \"beta\"\\\n\x01";
    request.SetFeatureId("nacht\xC3\xA4\xFF");
    request.m_deviceId = -1;
    request.m_reqType = 1;
    request.AddBuffer(1, 501);
    request.AddBuffer(3, 18446744073709551615ull);
    ImageEnhance::SerializeAuxInfo aux;
    aux.m_serializeType = yx::SerializeBufferType::SERIALIZE_FRAME;
    aux.m_compressType = yx::BufferCompressType::COMPRESS_ZLIB;
    aux.m_bufferId = 9001;
    for (unsigned int i = 0; i < 2; ++i) {
        aux.AddFrameIndex(i);
        aux.AddTimeStamp(1000 + i);
        aux.AddAddrOffSet(4096 * i);
        aux.AddAddrSize(4000 + i);
    }
    request.SetSerializeInfos({aux});
    uint64_t size = 0;
    request.GetSerializeSize(size);
    Bytes bytes(static_cast<size_t>(size));
    yx::SerializeInfo info{bytes.data(), bytes.size(), 0};
    EXPECT_EQ(request.Serialize(info), 0);
    return bytes;
}

TEST_F(StageInspectRecordTest, PrintsAGoodRecordAsOneJsonObject)
{
    Bytes record = Record();
    Bytes file = Stored(record, record.size());
    file.push_back(0xAB);  // bytes after the payload are ignored
    std::string path = Write("7", file);

    Result result = Run("record '" + path + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string expected =
        "{\"header\":{\"type\":0,\"length\":" + std::to_string(record.size()) +
        ",\"crc\":0,\"refCount\":1},"
        "\"m_version\":\"5.0 \\\"beta\\\"\\\\\\n\\u0001\","
        // Valid UTF-8 stays as it is; the stray byte 0xff prints as U+00FF.
        "\"m_featureId\":\"nacht\xC3\xA4\xC3\xBF\","
        "\"m_deviceId\":-1,\"m_reqType\":1,"
        "\"m_buffers\":[{\"type\":1,\"bufferId\":501},{\"type\":3,\"bufferId\":18446744073709551615}],"
        "\"m_serializeInfos\":[{\"m_serializeType\":4,\"m_compressType\":1,\"m_bufferId\":9001,"
        "\"m_frameIndex\":[0,1],\"m_timeStamp\":[1000,1001],\"m_addrOffset\":[0,4096],\"m_addrSize\":[4000,4001]}]}\n";
    EXPECT_EQ(result.out, expected);
}

TEST_F(StageInspectRecordTest, DamagedFilesAreRefusedWithAReasonAndLeftAlone)
{
    Bytes record = Record();
    Bytes cut(record.begin(), record.end() - 3);
    struct Case {
        const char *what;
        Bytes file;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "empty file"},
        {"length 0", Stored(record, 0), "stored length is 0"},
        {"8 bytes with N = 8", Stored({}, 8), "is not smaller than the file length"},
        {"short length", Bytes{1, 0, 0}, "shorter than its 8-byte length"},
        {"payload beyond the file", Stored(Bytes(4, 0), 10), "exceeds"},
        {"record cut inside a value", Stored(cut, cut.size()),
         "damaged record: name=m_serializeAuxInfo.m_addrSize out of range!"},
        {"20 bytes with N = 12", Stored(Bytes(12, 0), 12), "damaged record: name=header out of range!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Write("damaged", c.file);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        Result result = Run("record '" + path + "'");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;

        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(Slurp(path), std::string(c.file.begin(), c.file.end()));
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_root), std::filesystem::directory_iterator()), 1);

    Result missing = Run("record '" + m_root + "/absent'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
    EXPECT_EQ(Run("record").status, 2);
    EXPECT_EQ(Run("nosuch").status, 2);
}

// A pipe once blocked the tool in open() for ever; a directory or socket
// was refused for its length or as unopenable rather than for what it is.
TEST_F(StageInspectRecordTest, StageFileThatIsNotARegularFileIsRefusedWithoutBlocking)
{
    for (testsupport::NonRegularFile::Kind kind : testsupport::NonRegularKinds()) {
        SCOPED_TRACE(testsupport::NonRegularFile::Name(kind));
        const std::string path = m_root + "/5";
        testsupport::NonRegularFile special(kind, path);
        Result result = Run("record '" + path + "'");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "stage-inspect: " + path + ": not a regular file\n");
        std::filesystem::remove_all(path);
    }
}

// A link in place of a record could make the tool read any file; it is
// refused as the service refuses it, even when it names a good record.
TEST_F(StageInspectRecordTest, SymbolicLinkIsRefusedAndItsTargetNotRead)
{
    const Bytes record = Record();
    const std::string target = Write("good", Stored(record, record.size()));
    ASSERT_EQ(Run("record '" + target + "'").status, 0);
    const std::string path = m_root + "/5";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    Result result = Run("record '" + path + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "stage-inspect: " + path + ": a symbolic link, refused\n");
}

}  // namespace
