// Shrinking BGRx pictures for the views: each output pixel is the average
// of the source area it covers (what cairo's good filter gives when it
// shrinks), done in two integer passes. cairo does the same in a generic
// per-pixel path that cost a call's UI thread the better part of a core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/devices/screen_geometry.h"

namespace media::devices {

// Scales the `crop` area of a BGRx picture (`stride` bytes a row) down to
// width x height into `out` (resized; rows of width x 4 bytes; the fourth
// byte 255). Only shrinks: false, leaving `out` alone, when the output is
// larger than the crop in either direction, a size is not positive or the
// crop lies outside the picture.
class PictureShrinker {
public:
    bool Shrink(const uint8_t* bgrx, int32_t pictureWidth, int32_t pictureHeight, size_t stride, const Rect& crop,
                int32_t width, int32_t height, std::vector<uint8_t>& out);

    // The taps of one direction: for each output pixel, its first source
    // pixel and how many follow, with weights (in 1/256) that sum to 256.
    struct Taps {
        int32_t from = 0, to = 0;  // source length, output length the table is for
        std::vector<int32_t> first, count;
        std::vector<uint16_t> weights;  // count[i] entries for output i, one after the other
        std::vector<size_t> offset;     // where output i's weights begin
    };
    static void MakeTaps(int32_t from, int32_t to, Taps& taps);

private:
    Taps m_x, m_y;
    std::vector<uint16_t> m_rows;  // one row of the downward pass: crop width x 4 sums
};

}  // namespace media::devices
