/*
 * Turns PNG or JPEG bytes in memory into a premultiplied ARGB image, or into an invalid image and
 * a reason. decodeImageSafely picks the decoder from the leading bytes. Each decoder reads the
 * header, checks the size, decodes into a plain byte buffer and only then copies the pixels into
 * the image. libpng reports failure by return value, while libjpeg calls back and is brought home
 * by a long jump.
 */
#include "common/image_decoding.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace velmora
{
namespace
{
juce::String sizeProblem(juce::uint64 width, juce::uint64 height, int maxSide)
{
    return "its picture (" + juce::String(static_cast<juce::int64>(width)) + " x "
           + juce::String(static_cast<juce::int64>(height)) + ") is larger than " + juce::String(maxSide) + " x "
           + juce::String(maxSide) + " pixels";
}

juce::Image decodePng(const void* data, size_t size, int maxSide, juce::String& problem)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, data, size) == 0)
    {
        problem = juce::String("it cannot be read as an image (") + juce::String(png.message) + ")";
        png_image_free(&png);
        return {};
    }
    // Only the header has been read so far, so an oversized picture is refused before its pixel
    // buffer is allocated.
    if (png.width == 0 || png.height == 0 || png.width > static_cast<png_uint_32>(maxSide)
        || png.height > static_cast<png_uint_32>(maxSide))
    {
        problem = sizeProblem(png.width, png.height, maxSide);
        png_image_free(&png);
        return {};
    }
    png.format = PNG_FORMAT_BGRA; // the framework's ARGB byte order, but not premultiplied
    // PNG_IMAGE_SIZE depends on the format, so the format has to be set first. At four bytes a
    // pixel, 640 x 480 needs 1,228,800 bytes.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        problem = juce::String("it cannot be read as an image (") + juce::String(png.message) + ")";
        png_image_free(&png);
        return {};
    }
    const int width = static_cast<int>(png.width);
    const int height = static_cast<int>(png.height);
    png_image_free(&png);

    juce::Image image(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* source = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int x = 0; x < width; ++x, source += 4)
        {
            const uint32_t alpha = source[3];
            // Adding 127 rounds to the nearest value instead of down: c = 100 at alpha 129 gives
            // (12900 + 127) / 255 = 51, where plain division gives 50.
            const auto premultiplied = [alpha](uint8_t c) {
                return static_cast<uint8_t>((c * alpha + 127) / 255);
            };
            reinterpret_cast<juce::PixelARGB*>(bits.getPixelPointer(x, y))
                ->setARGB(static_cast<uint8_t>(alpha), premultiplied(source[2]), premultiplied(source[1]),
                          premultiplied(source[0]));
        }
    }
    return image;
}

// The manager must stay the first member: libjpeg hands back a pointer to it, which jpegFatal
// casts to the whole struct.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, and its default ends the process. The text is
// saved first, because the jump abandons the library's frames.
void jpegFatal(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Replaces the default, which prints to stderr.
void jpegQuiet(j_common_ptr) {}

// Only C objects live between the jump and its target; the pixel buffer belongs to the caller.
bool decodeJpegPixels(const void* data, size_t size, int maxSide, std::vector<uint8_t>& pixels, int& width,
                      int& height, char (&message)[JMSG_LENGTH_MAX], bool& tooLarge)
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFatal;
    errors.manager.output_message = jpegQuiet;
    // Set before jpeg_create_decompress, since that call can fail too. Destroying is still valid
    // then, because info starts zeroed.
    if (setjmp(errors.jump) != 0)
    {
        std::memcpy(message, errors.message, sizeof(message));
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // Stored before the check so that decodeJpeg can name the size when tooLarge is set.
    width = static_cast<int>(info.image_width);
    height = static_cast<int>(info.image_height);
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
    {
        tooLarge = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    // jpeg_read_header fills in a default colour space, so this has to come after it and before
    // jpeg_start_decompress.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_components != 3)
    {
        std::snprintf(message, sizeof(message), "%d colour components", info.output_components);
        jpeg_destroy_decompress(&info);
        return false;
    }
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
    // row: at 640 pixels wide, row 2 starts at byte 3840.
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = pixels.data() + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(width) * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

juce::Image decodeJpeg(const void* data, size_t size, int maxSide, juce::String& problem)
{
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    char message[JMSG_LENGTH_MAX] {};
    bool tooLarge = false;
    if (!decodeJpegPixels(data, size, maxSide, pixels, width, height, message, tooLarge))
    {
        problem = tooLarge ? sizeProblem(static_cast<juce::uint64>(width), static_cast<juce::uint64>(height), maxSide)
                           : juce::String("it cannot be read as an image (") + juce::String(message) + ")";
        return {};
    }
    juce::Image image(juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const uint8_t* source = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        for (int x = 0; x < width; ++x, source += 3)
            reinterpret_cast<juce::PixelARGB*>(bits.getPixelPointer(x, y))->setARGB(255, source[0], source[1], source[2]);
    }
    return image;
}
} // namespace

// Goes by content, not by any file name. The size tests come before the bytes are read, so null or
// very short data falls through to the last message.
juce::Image decodeImageSafely(const void* data, size_t size, int maxSide, juce::String& problem)
{
    const auto* b = static_cast<const uint8_t*>(data);
    static const uint8_t pngSignature[8] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    if (data != nullptr && size >= 8 && std::memcmp(b, pngSignature, 8) == 0)
        return decodePng(data, size, maxSide, problem);
    if (data != nullptr && size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return decodeJpeg(data, size, maxSide, problem);
    problem = "it is not a PNG or JPEG image";
    return {};
}
} // namespace velmora
