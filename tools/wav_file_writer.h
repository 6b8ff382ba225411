#pragma once
// The engine-only renderer's WAV writer, for the build without JUCE: it streams to disk through
// the checked output file. The processor's renderer writes through the framework's WAV writer
// (RF64 past 4 GiB) into the same kind of file; both give the same checks and messages.

#include "platform/output_file.h"
#include "tools/render_common.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::render
{
// ---------------------------------------------------------------- WAV writer

// A stereo WAV file written block by block, through the checked output file: a regular file is
// replaced only once the render has finished, a device or pipe is written in place. A plain WAV
// holds at most 4 GiB of samples; longer renders are refused before they start (the processor's
// renderer writes RF64).
class WavFileWriter : public AudioSink
{
public:
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

    static std::unique_ptr<AudioSink> open(const std::string& path, double rate, bool asFloat, int64_t frames,
                                           std::string& error)
    {
        const uint64_t bytes = uint64_t(frames) * 2u * (asFloat ? 4u : 2u);
        if (bytes > kMaxDataBytes)
        {
            error = "a WAV file holds at most 4 GiB; " + std::to_string(frames) + " frames would need "
                    + std::to_string(bytes / 1048576u) + " MiB (render less, in 16 bits, or with velmora-render)";
            return nullptr;
        }
        auto writer = std::unique_ptr<WavFileWriter>(new WavFileWriter(rate, asFloat));
        if (!writer->file.open(path) || !writer->writeHeader())
        {
            error = writer->file.error();
            return nullptr;
        }
        return writer;
    }

    void write(const float* left, const float* right, int frames) override
    {
        if (asFloat)
        {
            std::vector<float>& frame = floatBlock;
            frame.resize(size_t(frames) * 2);
            for (int i = 0; i < frames; ++i)
            {
                frame[2 * size_t(i)] = left[i];
                frame[2 * size_t(i) + 1] = right[i];
            }
            put(frame.data(), frame.size() * sizeof(float));
        }
        else
        {
            std::vector<int16_t>& pcm = pcmBlock;
            pcm.resize(size_t(frames) * 2);
            for (int i = 0; i < frames; ++i)
            {
                pcm[2 * size_t(i)] = toPcm(left[i]);
                pcm[2 * size_t(i) + 1] = toPcm(right[i]);
            }
            put(pcm.data(), pcm.size() * sizeof(int16_t));
        }
    }

    void finish() override
    {
        if (dataBytes > kMaxDataBytes)
            throw std::runtime_error("the WAV data outgrew 4 GiB");
        // A pipe cannot go back to the header: its sizes stay those of an empty file.
        if (file.seek(0))
            writeHeader();
        if (!file.commit())
            throw std::runtime_error(file.error());
    }

private:
    WavFileWriter(double rate, bool useFloat) : sampleRate(uint32_t(rate)), asFloat(useFloat) {}

    static int16_t toPcm(float x)
    {
        const float clamped = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
        return static_cast<int16_t>(std::lrint(clamped * 32767.0f));
    }

    void put(const void* bytes, size_t count)
    {
        if (!file.write(bytes, count))
            throw std::runtime_error(file.error());
        dataBytes += count;
    }

    bool writeHeader()
    {
        const uint16_t channels = 2;
        const uint16_t bits = asFloat ? 32 : 16;
        const uint16_t blockAlign = channels * bits / 8;
        const uint32_t size = uint32_t(std::min<uint64_t>(dataBytes, kMaxDataBytes));
        uint8_t header[44];
        size_t at = 0;
        const auto bytes = [&](const char* text) {
            std::memcpy(header + at, text, 4);
            at += 4;
        };
        const auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                header[at++] = uint8_t(v >> (8 * i));
        };
        const auto u16 = [&](uint16_t v) {
            header[at++] = uint8_t(v);
            header[at++] = uint8_t(v >> 8);
        };
        bytes("RIFF");
        u32(36 + size);
        bytes("WAVE");
        bytes("fmt ");
        u32(16);
        u16(asFloat ? 3 : 1);
        u16(channels);
        u32(sampleRate);
        u32(sampleRate * blockAlign);
        u16(blockAlign);
        u16(bits);
        bytes("data");
        u32(size);
        return file.write(header, sizeof header);
    }

    platform::OutputFile file;
    uint32_t sampleRate;
    bool asFloat;
    uint64_t dataBytes = 0;
    std::vector<float> floatBlock;
    std::vector<int16_t> pcmBlock;
};
} // namespace velmora::render
