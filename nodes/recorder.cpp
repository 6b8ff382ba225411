/*
 * Records the stereo input into one of two tracks as a loop and plays that loop back on top of the
 * input, keeping only a few five-second blocks in memory. process() works on those blocks, and
 * exchangeBlocks() queues their file reads and writes as Transfer records. flushFileTransfers()
 * carries the transfers out through the sound device and clears each pending flag. The start,
 * close and stop methods change the state that process() follows frame by frame, and finishClose()
 * turns a recording into a playing loop. Audio does not wait for files: a late transfer is only
 * counted, except after a reinitialisation, when input passes through until nothing is pending.
 */
#include "nodes/recorder.h"

#include "engine/graph.h"
#include "engine/sound_device.h"
#include "engine/sugar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmora
{
namespace
{
constexpr float kGainTimeSeconds = 0.01f;  // playback and record gain glide
} // namespace

RecorderNode::RecorderNode(Graph* g, const std::string& nodeName, int first) : Node(g, nodeName, -1), firstPort(first)
{
    initPorts(firstPort, portTable);
    // Sized once for the highest accepted host rate, so a later rate change reuses the storage and
    // the pointers below stay valid. The factor 2 throughout is for interleaved left and right
    // samples.
    capacityBlock = int(maxHostRate * 5.0f);
    capacitySegment = int(maxHostRate * 0.01f);
    storage.assign(size_t(3 * 2 * capacityBlock + 4 * 2 * capacitySegment), 0.0f);
    // Layout: two alternating blocks, the copy block, then four short segments. Segments 0 and 1
    // belong to the tracks and hold the input that followed the loop end, 2 is a ring of the
    // newest recorded frames, and 3 is that ring unrolled for writing.
    blocks[0] = storage.data();
    blocks[1] = blocks[0] + 2 * capacityBlock;
    copyBlock = blocks[1] + 2 * capacityBlock;
    for (int s = 0; s < 4; ++s)
        segments[s] = copyBlock + 2 * capacityBlock + s * 2 * capacitySegment;
}

// The node's own device wins over the host's. The result can be null, so callers check it.
SoundDevice* RecorderNode::deviceOrHost()
{
    if (device != nullptr)
        return device;
    Sugar* host = graph->getSugar();
    return host != nullptr ? host->getDevice() : nullptr;
}

// Kind 0 reports playing on or off, 1 the state and track, 2 the full loop; only kind 1 uses b.
// Other kinds are ignored.
void RecorderNode::notifyDevice(int kind, int a, int b)
{
    SoundDevice* d = deviceOrHost();
    if (d == nullptr)
        return;
    switch (kind)
    {
    case 0: d->recorderPlaying(a); break;
    case 1: d->recorderStateChanged(a, b); break;
    case 2: d->recorderLoopFull(a); break;
    default: break;
    }
}

// Offset and length count stereo frames, and a length of zero or less queues nothing. There is one
// slot per kind of transfer, so a request made while the last is still pending replaces it and is
// counted as dropped.
void RecorderNode::schedule(Transfer& t, int file, int offset, int length, float* buffer)
{
    if (length <= 0)
        return;
    if (t.pending.load(std::memory_order_acquire) != 0)
        ++droppedTransfers;  // the device has not flushed since the last one of this kind
    t.file = file;
    t.offset = offset;
    t.length = length;
    t.buffer = buffer;
    // The flag is stored last, with release order, so whoever sees it set with an acquire load
    // also sees the fields and the audio written before it.
    t.pending.store(1, std::memory_order_release);
}

// Does not wait: it only counts that a buffer about to be used still had a transfer outstanding,
// and the caller goes on.
void RecorderNode::settle(const Transfer& t)
{
    if (t.pending.load(std::memory_order_acquire) != 0)
        ++underruns;
}

bool RecorderNode::anyTransferPending() const
{
    const Transfer* all[] = { &readFirst, &writeBlock[0], &writeBlock[1], &writeCopy, &writeCrossfade, &writeSegment, &readNext };
    for (const Transfer* t : all)
        if (t->pending.load(std::memory_order_acquire) != 0)
            return true;
    return hookPending.load(std::memory_order_acquire) != 0;
}

// Relaxed is enough because the state publishes no buffer contents; the pending flags do that.
void RecorderNode::setState(int s) { state.store(s, std::memory_order_relaxed); }

// Block 0 has a buffer of its own, so the loop can wrap without a file read. Later blocks
// alternate by parity: 1 and 3 use blocks[1], 2 and 4 use blocks[0].
float* RecorderNode::blockFor(int loopBlock) { return loopBlock == 0 ? copyBlock : blocks[loopBlock & 1]; }

void RecorderNode::scheduleFirstRead()
{
    // Block 0 of the track into the copy block and its segments; block 1 follows by readNext.
    firstReadSegments[0] = segmentReady[0] ? segmentLength : 0;
    firstReadSegments[1] = segmentReady[1] ? segmentLength : 0;
    readFirst.file = track;
    readFirst.offset = 0;
    readFirst.length = std::min(blockLength, loopLength[track]);
    readFirst.buffer = copyBlock;
    // Marked pending even when the loop is empty and the length is 0, because the flush also reads
    // the segments under this flag.
    readFirst.pending.store(1, std::memory_order_release);
    if (loopLength[track] > blockLength)
        schedule(readNext, track, blockLength, std::min(blockLength, loopLength[track] - blockLength), blocks[1]);
    // Makes process() pass the input through until every transfer is done, so it does not play
    // half-loaded blocks.
    reinitialising = true;
}

bool RecorderNode::resize()
{
    const int maxFrames = timing->samples300s;
    const int segmentFrames = timing->samples10ms;
    // An unchanged rate returns the earlier verdict, so a rejected rate prints its message once
    // and not on each block.
    if (maxFrames == maxLength && segmentFrames == segmentLength && (blockLength > 0 || tooFast))
        return !tooFast;

    reset();
    maxLength = maxFrames;
    segmentLength = segmentFrames;
    const float blockSize = timing->sampleRate * 5.0f;  // checked before it becomes an int
    // Written as a negated range so that a NaN size is rejected too, and the conversion to int
    // below sees only values that fit. At 48000 Hz the block is 240000 frames.
    tooFast = !(blockSize >= 1.0f && blockSize <= float(capacityBlock)) || segmentLength > capacitySegment
              || segmentLength < 1 || maxLength < 1;
    blockLength = tooFast ? 0 : int(blockSize);
    if (tooFast)
    {
        std::printf("RecorderNode: host rate %.0f Hz is outside 0..%.0f Hz, passing audio through\n",
                    double(timing->sampleRate), double(maxHostRate));
        return false;
    }
    std::fill(storage.begin(), storage.end(), 0.0f);
    dirty[0] = dirty[1] = copyDirty = false;
    scheduleFirstRead();
    return true;
}

void RecorderNode::process()
{
    const int n = timing->hostFrames;
    const Float4* in = getPort(firstPort + portIn)->readHostBlock();
    Float4* out = getPort(firstPort + portOut)->buffer;

    if (!resize() || (reinitialising && anyTransferPending()))
    {
        std::memcpy(static_cast<void*>(out), in, sizeof(Float4) * size_t(n));
        return;
    }
    reinitialising = false;

    Float4 muteFrame;
    const bool muteNow = (*getPort(firstPort + portMute)->readFrame(muteFrame))[0] != 0.0f;
    // Only the targets change, and only when the mute input flips, so the gains glide instead of
    // jumping. Unmuting raises just the gain that the current state uses.
    if (muteNow != muted)
    {
        muted = muteNow;
        if (muted)
            playGain.target = recordGain.target = 0.0f;
        else if (getState() == statePlaying)
            playGain.target = 1.0f;
        else if (isRecordingState(getState()))
            recordGain.target = 1.0f;
    }
    if (timing->sampleRate != gainRate)
    {
        gainRate = timing->sampleRate;
        // Per-frame glide coefficient, about 0.00208 at 48000 Hz; the exponential is evaluated
        // only when the rate changes.
        gainCoefficient = 1.0f - std::exp(-1.0f / (kGainTimeSeconds * gainRate));
    }

    // Beat position from the host's at the start of each host block; counted on in between.
    const double beatFrames = double(timing->sampleRate) * 60.0 / double(graph->getTempo());
    const double halfBeat = beatFrames * 0.5;
    const double ppq = graph->getPpqStart();
    // The host position is taken only while it advances, and the bound keeps the conversion to int
    // in range. At 120 BPM and 48000 Hz a beat is 24000 frames, so position 5.25 gives beat 5 and
    // frame 6000. floor also suits positions before zero: -0.25 gives beat -1, three quarters
    // through.
    if (graph->isFirstSubBlock() && graph->getPpqEnd() > ppq && std::fabs(ppq) < 1e9)
    {
        const double whole = std::floor(ppq);
        beatCounter = int(whole);
        beatPosition = (ppq - whole) * beatFrames;
    }

    if (getState() == stateOff)
    {
        std::memcpy(static_cast<void*>(out), in, sizeof(Float4) * size_t(n));
        return;
    }

    const int segLen = segmentLength;
    for (int i = 0; i < n; ++i)
    {
        const Float4 x = in[i];
        float left = x[0], right = x[1];
        playGain.step(gainCoefficient);
        recordGain.step(gainCoefficient);
        // Read once per frame: a state change made below takes effect on the next frame, apart
        // from the tests that use this copy.
        const int s = getState();

        if (isRecordingState(s))
        {
            if (position == 0)
            {
                recordGain.value = 0.0f;  // every recording fades in
                recordGain.target = muted ? 0.0f : 1.0f;
                tailFill = 0;
            }
            // With blocks of 240000 frames, position 500000 is block 2, frame 20000, held in
            // blocks[0].
            const int k = position / blockLength, j = position - k * blockLength;
            float* buf = blockFor(k);
            buf[2 * j] = left * recordGain.value;
            buf[2 * j + 1] = right * recordGain.value;
            (k == 0 ? copyDirty : dirty[k & 1]) = true;
            // The slot is the position modulo the segment length, so the ring keeps the newest
            // frames whatever the block boundaries; finishClose() relies on the same indexing.
            float* tail = segments[2] + 2 * (position % segLen);
            tail[0] = buf[2 * j];
            tail[1] = buf[2 * j + 1];
            tailFill = std::min(tailFill + 1, segLen);
            ++position;
            if (position % blockLength == 0)
                exchangeBlocks(k, k + 1, position);
            clickLevel.store(beatPosition < halfBeat ? 1.0f : 0.5f, std::memory_order_relaxed);

            // A close asked for in mid-beat waits here until the beat counter moves on, so
            // recording runs slightly past the beat before it is cut back.
            if ((s == stateClosing || s == stateStoppingAtBeat) && beatCounter != closeRequestBeat)
            {
                // Back to a whole number of beats; what was recorded past it starts the segment.
                const int cut = std::max(0, position - int(std::fmod(double(position), beatFrames)));
                segmentFill = 0;
                for (int p = cut; p < position && segmentFill < segLen; ++p, ++segmentFill)
                {
                    const float* from = blockFor(p / blockLength) + 2 * (p % blockLength);
                    segments[track][2 * segmentFill] = from[0];
                    segments[track][2 * segmentFill + 1] = from[1];
                }
                tailFill = std::min(tailFill, cut);
                position = cut;
                finishClose(s == stateStoppingAtBeat);
            }
            else if (position >= maxLength)
            {
                // Reaching the maximum length also switches on overdubbing for the playback that
                // follows; startRecording() clears it.
                loopFull = true;
                notifyDevice(2, 1, 0);
                segmentFill = 0;
                finishClose(false);
            }
        }
        else if (s == stateCountingIn)
        {
            clickLevel.store(beatPosition < halfBeat ? 1.0f : 0.5f, std::memory_order_relaxed);
            // Counting from beat 7 over 4 beats starts at beat 11. The half-beat test stops a
            // count of zero, requested late in a beat, from starting before the next one. The
            // first frame is recorded on the next pass of this loop.
            if (beatCounter - countInStart >= countInBeats && beatPosition < halfBeat)
            {
                setState(stateRecording);
                beatCounter = 0;
                countInStart = 0;
                position = 0;
            }
        }
        else if ((s == statePlaying || s == stateStopping) && loopLength[track] > 0)
        {
            const int len = loopLength[track];
            const int k = position / blockLength, j = position - k * blockLength;
            float* buf = blockFor(k);
            float loopL = buf[2 * j], loopR = buf[2 * j + 1];
            // Every recording fades in from silence, so this fading segment, laid over the loop's
            // start, crossfades the end of the loop into its beginning.
            if (position < segLen && segmentReady[track])  // the input that followed the loop end
            {
                loopL += segments[track][2 * position];
                loopR += segments[track][2 * position + 1];
            }
            if (capturing)
                captureSegmentFrame(left, right);
            left += loopL * playGain.value;
            right += loopR * playGain.value;
            if (loopFull)  // overdub
            {
                // The new input is added to the stored loop after this frame was read, so an
                // overdub is heard from the loop on the next pass, not doubled on this one.
                buf[2 * j] += x[0] * recordGain.value;
                buf[2 * j + 1] += x[1] * recordGain.value;
                (k == 0 ? copyDirty : dirty[k & 1]) = true;
            }
            ++position;
            if (position >= len)
            {
                // Passing the full loop length limits the save of a short last block: a loop of
                // 500000 frames saves 20000 of block 2.
                exchangeBlocks(k, 0, len);
                position = 0;
                passCounter.fetch_add(1, std::memory_order_relaxed);
            }
            else if (position % blockLength == 0)
                exchangeBlocks(k, k + 1, len);
        }

        // Stopping keeps playing while the gain falls; the state turns off only when the gain is
        // exactly zero.
        if (s == stateStopping && playGain.value == 0.0f)
        {
            setState(stateOff);
            notifyDevice(0, 0, 0);
        }

        // Only the first two lanes carry the loop; the other two pass through unchanged.
        out[i] = Float4(left, right, x[2], x[3]);
        beatPosition += 1.0;
        if (beatPosition >= beatFrames)
        {
            beatPosition -= beatFrames;
            ++beatCounter;
        }
    }

    // Read again because the frames above may have changed it. The division by maxLength is sound
    // because resize() refuses lengths below 1.
    const int s = getState();
    if (isRecordingState(s))
        recordProgress.store(float(position) / float(maxLength), std::memory_order_relaxed);
    else if (s == statePlaying && loopLength[track] > 0)
        playProgress.store(float(position) / float(loopLength[track]), std::memory_order_relaxed);
}

// Called when the position crosses from one block to another. The length given is that of the
// loop, or of the recording so far, and bounds the save of the finished block.
void RecorderNode::exchangeBlocks(int finished, int next, int length)
{
    // Save the block just finished if it holds unsaved audio.
    if (finished == 0)
    {
        if (copyDirty)
            schedule(writeCopy, track, 0, std::min(blockLength, length), copyBlock);
        copyDirty = false;
    }
    else if (dirty[finished & 1])
    {
        schedule(writeBlock[finished & 1], track, finished * blockLength,
                 std::min(blockLength, length - finished * blockLength), blocks[finished & 1]);
        dirty[finished & 1] = false;
    }
    // The block starting now must have been saved from its previous use and loaded.
    if (next == 0)
        settle(writeCopy);
    else
    {
        settle(writeBlock[next & 1]);
        settle(readNext);
    }
    // While playing, the block after the one starting now is read into the buffer just left.
    const int s = getState();
    // Reading ahead is limited to playback, since while recording these buffers hold new audio.
    // Entering block 2 loads block 3 into blocks[1], which block 1 has just left, and wrapping to
    // block 0 loads block 1 again.
    if (s == statePlaying || s == stateStopping)
    {
        const int ahead = next + 1;
        const int len = loopLength[track];
        if (ahead * blockLength < len)
            schedule(readNext, track, ahead * blockLength, std::min(blockLength, len - ahead * blockLength),
                     blocks[ahead & 1]);
    }
}

// Runs during the first frames of playback after a close, collecting the input that carried on
// past the loop end. When full, the segment is faded, queued for writing and marked ready for
// mixing.
void RecorderNode::captureSegmentFrame(float left, float right)
{
    const int segLen = segmentLength;
    if (segmentFill < segLen)
    {
        segments[track][2 * segmentFill] = left;
        segments[track][2 * segmentFill + 1] = right;
        ++segmentFill;
    }
    if (segmentFill >= segLen)
    {
        // Linear fade-out: 1 at the first frame, falling by 1/n per frame.
        for (int f = 0; f < segLen; ++f)
        {
            const float g = 1.0f - float(f) / float(segLen);
            segments[track][2 * f] *= g;
            segments[track][2 * f + 1] *= g;
        }
        // Files 0 and 1 hold the two loops; files 2 and 3 hold their segments.
        schedule(writeSegment, track + 2, 0, segLen, segments[track]);
        capturing = false;
        segmentReady[track] = true;
    }
}

// Ends the recording at the current position and begins playback, or playback that fades straight
// out when thenStop is set. Callers set segmentFill first, because capturing continues from it.
void RecorderNode::finishClose(bool thenStop)
{
    const int len = position;
    loopLength[track] = len;
    if (len > 0)
    {
        // Subtracting one keeps a loop that ends on a boundary in its real last block: 480000
        // frames in blocks of 240000 end in block 1, not 2.
        const int last = (len - 1) / blockLength;
        exchangeBlocks(last, last + 1, len);
        if (last > 0 && copyDirty)
            exchangeBlocks(0, 1, len);
    }

    // The last 10 ms of the loop, in order, after the faded segment in the segment file.
    settle(writeCrossfade);
    settle(writeSegment);
    const int segLen = segmentLength;
    // Limited to what was recorded, so a loop shorter than a segment writes a shorter tail and an
    // empty one queues nothing.
    const int tailFrames = std::min(tailFill, std::min(len, segLen));
    for (int f = 0; f < tailFrames; ++f)
    {
        const int p = len - tailFrames + f;
        const float* from = segments[2] + 2 * (p % segLen);
        segments[3][2 * f] = from[0];
        segments[3][2 * f + 1] = from[1];
    }
    schedule(writeCrossfade, track + 2, segLen, tailFrames, segments[3]);

    position = 0;
    capturing = len > 0;
    segmentReady[track] = false;
    passCounter.fetch_add(1, std::memory_order_relaxed);
    if (thenStop)
    {
        setState(stateStopping);
        playGain.target = 0.0f;
    }
    else
    {
        setState(statePlaying);
        playGain.target = muted ? 0.0f : 1.0f;
        notifyDevice(0, 1, 0);
    }
    notifyDevice(1, getState(), track);
    // The exchange above ran while the state was still a recording one and read nothing ahead, so
    // block 1 is requested here.
    if (len > blockLength)
        schedule(readNext, track, blockLength, std::min(blockLength, len - blockLength), blocks[1]);
}

void RecorderNode::startRecording(int t)
{
    if (tooFast)
        return;
    track = t & 1;
    position = 0;
    // A zero length keeps startPlayback() from accepting this track until finishClose() sets the
    // new one.
    loopLength[track] = 0;
    loopFull = false;
    capturing = false;
    segmentFill = 0;
    segmentReady[track] = false;
    setState(stateRecording);
}

void RecorderNode::startCountIn(int t, int beats)
{
    if (tooFast)
        return;
    track = t & 1;
    countInBeats = std::max(0, beats);
    countInStart = beatCounter;
    setState(stateCountingIn);
}

void RecorderNode::closeRecording()
{
    const int s = getState();
    if (s == stateRecording)
    {
        // With the arpeggiator on, a close between beats is put off to the next beat, where
        // process() completes it. Otherwise the loop ends at the current frame.
        if (graph->isArpeggiatorOn() && beatPosition != 0.0)
        {
            closeRequestBeat = beatCounter;
            setState(stateClosing);
        }
        else
        {
            segmentFill = 0;
            finishClose(false);
        }
    }
    else if (s == stateCountingIn)
        setState(stateOff);
}

void RecorderNode::stop()
{
    const int s = getState();
    // A close already waiting for its beat can still be turned into a stop here; the loop is kept
    // either way.
    if (s == stateRecording || s == stateClosing)
    {
        if (graph->isArpeggiatorOn() && beatPosition != 0.0)
        {
            closeRequestBeat = beatCounter;
            setState(stateStoppingAtBeat);
        }
        else
        {
            segmentFill = 0;
            finishClose(true);
        }
    }
    else if (s == statePlaying)
    {
        // The fade needs process() to keep running; it moves the state to off once the gain is
        // gone.
        setState(stateStopping);
        playGain.target = 0.0f;
    }
    else if (s == stateCountingIn)
        setState(stateOff);
}

void RecorderNode::startPlayback(int t)
{
    if (tooFast || loopLength[t & 1] <= 0)
        return;
    // The copy block holds block 0 of the current track only. Replaying that track therefore needs
    // just block 1, while switching tracks needs a full first read.
    const bool sameTrack = (t & 1) == track;
    track = t & 1;
    position = 0;
    setState(statePlaying);
    playGain.target = muted ? 0.0f : 1.0f;
    notifyDevice(0, 1, 0);
    if (!sameTrack)
        scheduleFirstRead();  // block 0 of the other track replaces the copy block first
    else if (loopLength[track] > blockLength)
        schedule(readNext, track, blockLength, std::min(blockLength, loopLength[track] - blockLength), blocks[1]);
}

void RecorderNode::reset()
{
    setState(stateStopping);
    playProgress.store(0.0f, std::memory_order_relaxed);
    recordProgress.store(0.0f, std::memory_order_relaxed);
    clickLevel.store(0.0f, std::memory_order_relaxed);
    playGain.target = 0.0f;
    notifyDevice(0, 0, 0);
    notifyDevice(1, 0, 0);
    notifyDevice(2, 0, 0);
    if (blockLength > 0)
    {
        const int k = position / blockLength;
        exchangeBlocks(k, k + 1, isRecordingState(getState()) ? position : loopLength[track]);
    }
}

void RecorderNode::flushFileTransfers()
{
    // Without a device the transfers are still marked done, so process() does not pass input
    // through forever waiting for them.
    SoundDevice* d = deviceOrHost();
    auto take = [](Transfer& t) { return t.pending.load(std::memory_order_acquire) != 0; };
    // Release order hands the buffer back: a thread that sees the flag cleared also sees the data
    // read into it.
    auto done = [](Transfer& t) { t.pending.store(0, std::memory_order_release); };
    bool any = false;

    if (take(readFirst))
    {
        if (d != nullptr)
        {
            if (readFirst.length > 0)
                d->readRecorderData(readFirst.file, 0, readFirst.buffer, readFirst.length);
            for (int t = 0; t < 2; ++t)
                if (firstReadSegments[t] > 0)
                    d->readRecorderData(2 + t, 0, segments[t], firstReadSegments[t]);
        }
        done(readFirst);
        any = true;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (Transfer* t : { &writeBlock[0], &writeBlock[1], &writeCopy, &writeCrossfade, &writeSegment })
    {
        if (!take(*t))
            continue;
        if (d != nullptr)
            d->writeRecorderData(t->file, t->offset, t->buffer, t->length);
        done(*t);
        any = true;
    }
    if (hookPending.load(std::memory_order_acquire) != 0)
    {
        if (d != nullptr)
            d->recorderHook(hookValue);
        hookPending.store(0, std::memory_order_release);
        any = true;
    }
    // Reads ahead come after the writes because both may use the same buffer: in a two-block loop,
    // wrapping queues a save of blocks[1], if overdubbed, and a read into blocks[1]. Reversing
    // them would overwrite the audio before it was saved.
    if (take(readNext))
    {
        if (d != nullptr)
            d->readRecorderData(readNext.file, readNext.offset, readNext.buffer, readNext.length);
        done(readNext);
        any = true;
    }
    if (any)
        std::atomic_thread_fence(std::memory_order_seq_cst);
}
} // namespace velmora
