#pragma once

// Payload layouts of the shared CV segment. Offsets are from the start of an entry's payload or
// of the record named; all fields little-endian, most of them unaligned, so they are read and
// written with memcpy on private copies (shared::read / shared::write).

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora
{
// A window of stream values that a reader in another process follows without a lock: the
// writer fills the half readers are not on and publishes it with a higher sequence number.
struct CVStreamHalf
{
    static constexpr int capacity = 128;

    float values[capacity];
    uint32_t sequence;
    int32_t base;  // absolute position of values[0]
    int32_t count; // valid values
};
static_assert(sizeof(CVStreamHalf) == 524);

namespace cvwire
{
// ---- this product's outputs: eight CVOutputRecords, one per CV output ----
inline constexpr size_t recordSize = 2023;
inline constexpr int recordCount = 8;
inline constexpr size_t type9PayloadSize = recordSize * recordCount; // 16,184
inline constexpr size_t recordNameOffset = 2000;
inline constexpr size_t recordNameBytes = 20; // at most 19 characters and the NUL
inline constexpr size_t recordLfoFlag = 2020;
inline constexpr size_t recordEnvelopeFlag = 2021;
inline constexpr size_t recordRandomFlag = 2022;
inline constexpr int recordSnapshots = 50;
inline constexpr size_t snapshotSize = 40;
inline constexpr size_t streamHalfBytes = sizeof(CVStreamHalf);
inline constexpr size_t streamHalf1Offset = streamHalfBytes; // 524

// LfoSnapshot (40 bytes)
inline constexpr size_t lfoShape = 0;  // float, wire numbering: shapes 2 and 4 exchanged
inline constexpr size_t lfoRate = 4;   // float, the mapped rate parameter
inline constexpr size_t lfoPhase = 8;  // float, 0..1
inline constexpr size_t lfoHold0 = 16; // three uint32 sample-and-hold words (shape 5)
inline constexpr size_t lfoHold1 = 20;
inline constexpr size_t lfoHold2 = 24;

// RandomSnapshot (40 bytes)
inline constexpr size_t randomRate = 0;   // float
inline constexpr size_t randomSlew = 4;   // int32
inline constexpr size_t randomType = 8;   // int32
inline constexpr size_t randomState = 16; // uint64
inline constexpr size_t randomWord0 = 24; // three uint32
inline constexpr size_t randomWord1 = 28;
inline constexpr size_t randomWord2 = 32;
inline constexpr size_t randomSync = 36; // uint8

// ---- the effect units' payloads ----
// PeerStreamHalf (2,060 bytes): float A[256], float B[256], uint32 sequence, int32 base, int32 count.
inline constexpr int peerHalfCapacity = 256;
inline constexpr size_t peerHalfA = 0;
inline constexpr size_t peerHalfB = 1024;
inline constexpr size_t peerHalfSequence = 2048;
inline constexpr size_t peerHalfBase = 2052;
inline constexpr size_t peerHalfCount = 2056;

// FollowerBlock (4,144 bytes)
inline constexpr size_t followerBlockSize = 4144;
inline constexpr size_t followerHalf0 = 4;
inline constexpr size_t followerHalf1 = 2064;
inline constexpr size_t followerCoefficient = 4124;
inline constexpr size_t followerFrequency = 4128;

// DualStreamBlock (4,128 bytes)
inline constexpr size_t dualStreamBlockSize = 4128;
inline constexpr size_t dualValue = 0;
inline constexpr size_t dualHalf0 = 4;
inline constexpr size_t dualHalf1 = 2064;

// NoiseSnapshot (24 bytes)
inline constexpr size_t noiseSnapshotSize = 24;
inline constexpr size_t noiseSeed = 0;   // uint32
inline constexpr size_t noiseTone = 4;   // float
inline constexpr size_t noiseColor = 8;  // int32
inline constexpr size_t noiseFilter = 12; // int32

inline constexpr int peerSnapshots = 64;
inline constexpr size_t lfoSnapshotArrayBytes = peerSnapshots * snapshotSize; // 2,560

// Bytes a reader copies per peer type (type 9: one record).
inline constexpr size_t payloadBytesOfType(int type)
{
    switch (type)
    {
    case 1: return followerBlockSize;                                      // 4,144
    case 2: return dualStreamBlockSize + lfoSnapshotArrayBytes;            // 6,688
    case 3:
    case 4:
    case 7: return lfoSnapshotArrayBytes;                                  // 2,560
    case 5: return 2 * lfoSnapshotArrayBytes;                              // 5,120
    case 6: return followerBlockSize + dualStreamBlockSize;                // 8,272
    case 8: return followerBlockSize + peerSnapshots * noiseSnapshotSize;  // 5,680
    case 9: return recordSize;                                             // 2,023
    default: return 0;
    }
}
inline constexpr size_t largestPeerPayload = 8272;

// Peer values are outside input: anything that is not a finite number in [lo, hi] is made one.
inline float finiteClamp(float x, float lo, float hi, float fallback = 0.0f)
{
    if (!std::isfinite(x))
        return fallback;
    return x < lo ? lo : (x > hi ? hi : x);
}
} // namespace cvwire
} // namespace velmora
