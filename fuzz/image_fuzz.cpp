// Pictures from outside (a pack's thumbnail, a file named for one): any bytes give an image of at
// most the asked size or a reason.

#include "fuzz_support.h"

#include "common/image_decoding.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr int kMaxSide = 512;
    juce::String problem;
    const juce::Image image = decodeImageSafely(data, size, kMaxSide, problem);
    if (!image.isValid())
    {
        fuzz::check(problem.isNotEmpty(), "a refused picture has a reason");
        return 0;
    }
    fuzz::check(problem.isEmpty(), "a decoded picture has no complaint", problem.toStdString());
    fuzz::check(image.getWidth() > 0 && image.getHeight() > 0 && image.getWidth() <= kMaxSide
                    && image.getHeight() <= kMaxSide,
                "a decoded picture is within the size asked");
    // Every pixel is there to read.
    juce::uint32 sum = 0;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            sum += pixels.getPixelColour(x, y).getARGB();
    (void) sum;
    return 0;
}
