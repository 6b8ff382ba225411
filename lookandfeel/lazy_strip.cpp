/*
 * Puts off drawing an image until something touches its pixels, by standing in for JUCE's pixel
 * storage. LazyStripPixelData keeps a memory mapping and fills in the frames that a requested
 * range of rows covers. DeferredPixelData runs its callback once, keeps the image it gets and
 * forwards every pixel request to it. Both run the callback while holding their own non-recursive
 * mutex, so a callback that reads the image it is drawing would deadlock. If the mapping can't be
 * made, drawWhole paints the whole strip at once instead.
 */
#include "lookandfeel/lazy_strip.h"

#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace velmora::art
{
namespace
{
// Owns the mapping passed to its constructor and unmaps it on destruction. The frame height is
// rounded down: 1000 rows in 128 frames give 7 rows each, and the 104 rows left over are never
// painted by a frame.
class LazyStripPixelData : public juce::ImagePixelData
{
public:
    LazyStripPixelData(int w, int h, int frameCount, FramePainter painter, juce::uint8* memory, size_t bytes)
        : juce::ImagePixelData(juce::Image::ARGB, w, h), frames(frameCount), frameHeight(h / frameCount),
          lineStride(w * 4), drawFrame(std::move(painter)), pixels(memory), mappedBytes(bytes),
          drawn((size_t) frameCount, false)
    {
    }

    ~LazyStripPixelData() override { munmap(pixels, mappedBytes); }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        // A context may paint anywhere, so all frames are drawn first; a frame drawn later would
        // overwrite what was painted through the context.
        drawRows(0, height);
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
    }

    void initialiseBitmapData(juce::Image::BitmapData& bitmap, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // The reader's height is set before this is called: draw just the frames it covers.
        drawRows(y, juce::jmax(1, bitmap.height));
        // Byte position of pixel (x, y). In a strip 200 wide, (10, 300) lies at 40 + 300 * 800 =
        // 240040. Frames are drawn for write access too, or a later first read would replace the
        // written pixels.
        const auto offset = (size_t) x * 4 + (size_t) y * (size_t) lineStride;
        bitmap.data = pixels + offset;
        bitmap.size = (size_t) height * (size_t) lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = 4;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // The copy is an ordinary software image with no link to the painter, so it needs every
        // frame now. It starts uncleared because the loop writes each row.
        drawRows(0, height);
        juce::Image copy(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        juce::Image::BitmapData dest(copy, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < height; ++row)
            std::memcpy(dest.getLinePointer(row), pixels + (size_t) row * (size_t) lineStride, (size_t) lineStride);
        return juce::ImagePixelData::Ptr(copy.getPixelData());
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    int framesDrawn() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (bool d : drawn)
            n += d ? 1 : 0;
        return n;
    }

private:
    void drawRows(int firstRow, int rows)
    {
        if (frameHeight <= 0)
            return;
        // Turns rows into frame numbers, both ends included. With frames 200 high, 250 rows from
        // row 300 cover frames 1 to (300 + 249) / 200 = 2. Rows below the last full frame are
        // clamped to that frame.
        const int first = juce::jlimit(0, frames - 1, firstRow / frameHeight);
        const int last = juce::jlimit(0, frames - 1, (firstRow + rows - 1) / frameHeight);
        const std::lock_guard<std::mutex> lock(mutex);
        for (int k = first; k <= last; ++k)
            if (!drawn[(size_t) k])
            {
                drawOne(k);
                // Set only after drawOne returns, so a painter that throws leaves the frame marked
                // as undrawn.
                drawn[(size_t) k] = true;
            }
    }

    // Call with the mutex held. The painter works in a separate buffer, whose bounds keep it from
    // spilling into neighbouring frames. The rows are then copied straight into the mapping, since
    // opening a BitmapData on the strip would try to lock the mutex again.
    void drawOne(int k)
    {
        if (!frame.isValid())
            frame = juce::Image(juce::Image::ARGB, width, frameHeight, true, juce::SoftwareImageType());
        else
            frame.clear(frame.getBounds());
        {
            // The inner scope ends the context before the buffer is read.
            juce::Graphics g(frame);
            drawFrame(g, k);
        }
        const juce::Image::BitmapData src(frame, juce::Image::BitmapData::readOnly);
        for (int row = 0; row < frameHeight; ++row)
            std::memcpy(pixels + (size_t) (k * frameHeight + row) * (size_t) lineStride, src.getLinePointer(row),
                        (size_t) width * (size_t) src.pixelStride);
    }

    const int frames, frameHeight, lineStride;
    FramePainter drawFrame;
    juce::uint8* pixels;
    size_t mappedBytes;
    // Guarded by the mutex: vector<bool> packs its flags into shared words, so even different
    // frames can't be marked from two threads without it.
    std::vector<bool> drawn;
    juce::Image frame; // reused between frames
    mutable std::mutex mutex;
};

class DeferredPixelData : public juce::ImagePixelData
{
public:
    DeferredPixelData(int w, int h, ImageDrawer drawer)
        : juce::ImagePixelData(juce::Image::ARGB, w, h), draw(std::move(drawer))
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        return drawn()->createLowLevelContext();
    }

    void initialiseBitmapData(juce::Image::BitmapData& bitmap, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // The pointer handed out belongs to the inner image, which this object keeps alive.
        drawn()->initialiseBitmapData(bitmap, x, y, mode);
    }

    juce::ImagePixelData::Ptr clone() override { return drawn()->clone(); }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    bool isDrawn() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return image.isValid();
    }

    juce::Image drawnImage()
    {
        // Once valid, image is never assigned again, so it can be read after drawn() has released
        // the lock.
        drawn();
        return image;
    }

private:
    juce::ImagePixelData* drawn()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!image.isValid())
        {
            image = draw ? draw() : juce::Image();
            draw = nullptr; // whatever it captured goes now
            const bool fits = image.isValid() && image.getFormat() == juce::Image::ARGB && image.getWidth() == width
                              && image.getHeight() == height;
            jassert(fits); // a drawer that breaks its promise
            // A null image or one of the wrong size or format is replaced by a transparent one.
            // The callers dereference the result without a test, so this must end with a valid
            // image.
            if (!fits)
                image = juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        }
        return image.getPixelData();
    }

    ImageDrawer draw;
    juce::Image image;
    mutable std::mutex mutex;
};

// Clears one frame buffer for each frame and copies it over, as drawOne does, so that both routes
// give the same pixels.
juce::Image drawWhole(int width, int height, int frames, const FramePainter& drawFrame)
{
    juce::Image strip(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    const int fh = height / frames;
    juce::Image frame(juce::Image::ARGB, width, fh, true, juce::SoftwareImageType());
    juce::Image::BitmapData dest(strip, juce::Image::BitmapData::writeOnly);
    for (int k = 0; k < frames; ++k)
    {
        frame.clear(frame.getBounds());
        {
            juce::Graphics g(frame);
            drawFrame(g, k);
        }
        const juce::Image::BitmapData src(frame, juce::Image::BitmapData::readOnly);
        for (int row = 0; row < fh; ++row)
            std::memcpy(dest.getLinePointer(k * fh + row), src.getLinePointer(row), (size_t) width * 4);
    }
    return strip;
}
} // namespace

juce::Image makeLazyStrip(int width, int height, int frames, FramePainter drawFrame)
{
    // The last test rejects strips with less than one row per frame, such as 100 rows for 128
    // frames, which would otherwise lead to a division by zero.
    if (width <= 0 || height <= 0 || frames <= 0 || height / frames <= 0)
        return {};
    // Untouched pages of an anonymous mapping cost no memory and read as zero (transparent).
    const size_t bytes = (size_t) width * 4 * (size_t) height;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return drawWhole(width, height, frames, drawFrame);
    return juce::Image(juce::ImagePixelData::Ptr(
        new LazyStripPixelData(width, height, frames, std::move(drawFrame), static_cast<juce::uint8*>(memory), bytes)));
}

int lazyStripFramesDrawn(const juce::Image& image)
{
    // Looks inside a deferred image only once it is drawn, so that asking never sets off the
    // drawing. A null image has no pixel data, fails both casts and gives -1.
    if (auto* deferred = dynamic_cast<DeferredPixelData*>(image.getPixelData()))
        return deferred->isDrawn() ? lazyStripFramesDrawn(deferred->drawnImage()) : -1;
    auto* data = dynamic_cast<LazyStripPixelData*>(image.getPixelData());
    return data != nullptr ? data->framesDrawn() : -1;
}

juce::Image makeDeferredImage(int width, int height, ImageDrawer draw)
{
    if (width <= 0 || height <= 0)
        return {};
    return juce::Image(juce::ImagePixelData::Ptr(new DeferredPixelData(width, height, std::move(draw))));
}

bool isImageDrawn(const juce::Image& image)
{
    // A deferred image holding a lazy strip counts as drawn once its callback has run, even if
    // none of the strip's frames has been painted.
    if (auto* deferred = dynamic_cast<DeferredPixelData*>(image.getPixelData()))
        return deferred->isDrawn();
    return image.isValid();
}
} // namespace velmora::art
