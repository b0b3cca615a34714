/*
 * Writes and reads single-channel 8-bit PNG pictures, turning libpng's longjmp errors into -1 plus
 * a message in the caller's string. Write and Read own the file, the libpng structs and the row
 * table, while the helpers that call setjmp do the libpng work. The structs are destroyed after
 * the helpers return, on success and failure alike.
 */
#include "tools/enhance-host/GreyPng.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace enhancehost {

namespace {

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A header may claim any size; nothing is allocated past this.
constexpr uint64_t MAX_LEVELS = 1ull << 28;

// libpng reports errors by longjmp; the message is kept here first.
void OnPngError(png_structp png, png_const_charp message)
{
    // This is the error string whose address was given to png_create_write_struct or
    // png_create_read_struct.
    auto *error = static_cast<std::string *>(png_get_error_ptr(png));
    if (error != nullptr) {
        *error = message;
    }
    // libpng requires that an error handler does not return; the jump lands in the helper that
    // called setjmp last.
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// The setjmp frames hold no object with a destructor: a longjmp out of
// libpng skips destructors between here and the failing call.
int32_t WriteRows(png_structp png, png_infop info, FILE *file, uint32_t width, uint32_t height, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return 0;
}

int32_t ReadHeader(png_structp png, png_infop info, FILE *file, png_uint_32 &width, png_uint_32 &height, int &depth,
                   int &colour, int &interlace)
{
    // Each helper sets its own jump target, since the one set by a helper that has already
    // returned is no longer valid.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return -1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    return 0;
}

int32_t ReadRows(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)) != 0) {
        return -1;
    }
    png_read_image(png, rows);
    png_read_end(png, info);
    return 0;
}

}  // namespace

int32_t GreyPng::Write(const std::string &path, uint32_t width, uint32_t height, const std::vector<uint8_t> &levels,
                       std::string &error)
{
    // Widening before the multiplication keeps the product from wrapping at 32 bits. A 4x3 picture
    // needs exactly 12 levels.
    if (width == 0 || height == 0 || levels.size() != static_cast<size_t>(width) * height) {
        error = "picture of " + std::to_string(levels.size()) + " levels is not " + std::to_string(width) + "x" +
                std::to_string(height);
        return -1;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (file == nullptr) {
        error = "cannot create " + path;
        return -1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        // Also covers a png struct that was made without its info struct; a null png is accepted.
        png_destroy_write_struct(&png, nullptr);
        error = "libpng cannot start";
        return -1;
    }
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) {
        // Row y starts at y * width, as rows are packed without padding. libpng's row type is not
        // const, hence the cast.
        rows[y] = const_cast<png_bytep>(&levels[static_cast<size_t>(y) * width]);
    }
    int32_t result = WriteRows(png, info, file.get(), width, height, rows.data());
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail to reach the disk only now, and FileCloser ignores what fclose
    // returns.
    if (result == 0 && std::fflush(file.get()) != 0) {
        error = "cannot write " + path;
        result = -1;
    }
    return result;
}

int32_t GreyPng::Read(const std::string &path, uint32_t &width, uint32_t &height, std::vector<uint8_t> &levels,
                      std::string &error)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        error = "cannot open " + path;
        return -1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "libpng cannot start";
        return -1;
    }
    png_uint_32 w = 0;
    png_uint_32 h = 0;
    int depth = 0;
    int colour = 0;
    int interlace = 0;
    int32_t result = ReadHeader(png, info, file.get(), w, h, depth, colour, interlace);
    // The buffer below has one byte per pixel; deeper or coloured rows would overrun it.
    if (result == 0 && (depth != 8 || colour != PNG_COLOR_TYPE_GRAY || interlace != PNG_INTERLACE_NONE)) {
        error = path + " is not an 8-bit grey picture";
        result = -1;
    }
    // Compared in 64 bits before allocating: 16384x16384 is exactly 2^28 and passes, one more row
    // does not.
    if (result == 0 && static_cast<uint64_t>(w) * h > MAX_LEVELS) {
        error = path + " is too large";
        result = -1;
    }
    if (result == 0) {
        levels.assign(static_cast<size_t>(w) * h, 0);
        std::vector<png_bytep> rows(h);
        for (png_uint_32 y = 0; y < h; ++y) {
            rows[y] = &levels[static_cast<size_t>(y) * w];
        }
        // The row table lives here rather than in ReadRows, so a longjmp cannot skip its
        // destructor.
        result = ReadRows(png, info, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    // Width and height change only on success, but levels may already be resized and partly filled
    // when ReadRows fails.
    if (result == 0) {
        width = w;
        height = h;
    }
    return result;
}

}  // namespace enhancehost
