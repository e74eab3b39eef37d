/*
 * Encodes an RGB pixel buffer as a PNG file with libpng. libpng reports a fatal error by calling
 * on_error, which keeps the text in the PngError passed as the error pointer and jumps back to the
 * setjmp in write_png_rgb. That branch frees the encoder, closes the file and returns the kept
 * text. Warnings are dropped.
 */
#include "tools/kolvane-shot/png_write.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

struct PngError {
    std::string message;
};

void on_error(png_structp png, png_const_charp message)
{
    static_cast<PngError*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png_rgb(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = path + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    PngError failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        *error = path + ": out of memory for the PNG encoder";
        return false;
    }
    // Reached a second time, with a nonzero value, only through png_longjmp from on_error.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        *error = path + ": PNG encoding failed: " + failure.message;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Each row is width * 3 bytes, so at a width of 1080, row y starts at byte y * 3240.
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail to reach the file only at flush or close, so both are checked before
    // success is reported.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        *error = path + ": write error";
        return false;
    }
    return true;
}
