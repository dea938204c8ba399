#include "media/devices/view/picture_scale.h"

#include <algorithm>

namespace media::devices {

namespace {

// row += w x in, in blocks of 16 that the compiler turns into vector code.
void AddWeightedRow(uint16_t* __restrict row, const uint8_t* __restrict in, uint16_t w, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (size_t j = 0; j < 16; ++j) row[i + j] = static_cast<uint16_t>(row[i + j] + w * in[i + j]);
    for (; i < n; ++i) row[i] = static_cast<uint16_t>(row[i] + w * in[i]);
}

}  // namespace

void PictureShrinker::MakeTaps(int32_t from, int32_t to, Taps& taps) {
    if (taps.from == from && taps.to == to) return;
    taps = Taps {};
    taps.from = from;
    taps.to = to;
    // In units of 1/to of a source pixel: output i covers
    // [i * from, (i + 1) * from), source pixel j covers [j * to, (j + 1) * to).
    const int64_t f = from, t = to;
    for (int64_t i = 0; i < t; ++i) {
        const int64_t a = i * f, b = a + f;
        const int64_t j0 = a / t, j1 = (b + t - 1) / t;
        taps.first.push_back(static_cast<int32_t>(j0));
        taps.count.push_back(static_cast<int32_t>(j1 - j0));
        taps.offset.push_back(taps.weights.size());
        const size_t start = taps.weights.size();
        int sum = 0;
        for (int64_t j = j0; j < j1; ++j) {
            const int64_t overlap = std::min(b, (j + 1) * t) - std::max(a, j * t);
            const auto w = static_cast<uint16_t>((overlap * 256 + f / 2) / f);
            taps.weights.push_back(w);
            sum += w;
        }
        // Rounding leftovers go to the largest share: the weights sum to one.
        const size_t largest = static_cast<size_t>(
            std::max_element(taps.weights.begin() + static_cast<std::ptrdiff_t>(start), taps.weights.end()) -
            taps.weights.begin());
        taps.weights[largest] = static_cast<uint16_t>(taps.weights[largest] + 256 - sum);
    }
}

bool PictureShrinker::Shrink(const uint8_t* bgrx, int32_t pictureWidth, int32_t pictureHeight, size_t stride,
                             const Rect& crop, int32_t width, int32_t height, std::vector<uint8_t>& out) {
    if (!bgrx || width <= 0 || height <= 0 || crop.width < width || crop.height < height || crop.x < 0 ||
        crop.y < 0 || crop.Right() > pictureWidth || crop.Bottom() > pictureHeight ||
        stride < static_cast<size_t>(pictureWidth) * 4)
        return false;
    MakeTaps(crop.width, width, m_x);
    MakeTaps(crop.height, height, m_y);
    const size_t rowValues = static_cast<size_t>(crop.width) * 4;
    m_rows.resize(rowValues);
    out.resize(static_cast<size_t>(width) * height * 4);
    const uint8_t* origin = bgrx + static_cast<size_t>(crop.y) * stride + static_cast<size_t>(crop.x) * 4;
    uint16_t* row = m_rows.data();
    for (int32_t y = 0; y < height; ++y) {
        // Down first, over whole rows: the weights of one direction sum to
        // 256, so a sum of bytes fits in 16 bits.
        std::fill(m_rows.begin(), m_rows.end(), uint16_t {0});
        const size_t wy = m_y.offset[y];
        for (int32_t k = 0; k < m_y.count[y]; ++k)
            AddWeightedRow(row, origin + static_cast<size_t>(m_y.first[y] + k) * stride, m_y.weights[wy + k], rowValues);
        // Then across.
        uint8_t* o = out.data() + static_cast<size_t>(y) * width * 4;
        for (int32_t x = 0; x < width; ++x, o += 4) {
            const size_t wx = m_x.offset[x];
            const uint16_t* in = row + static_cast<size_t>(m_x.first[x]) * 4;
            uint32_t b = 0, g = 0, r = 0;
            for (int32_t k = 0; k < m_x.count[x]; ++k, in += 4) {
                const uint32_t w = m_x.weights[wx + k];
                b += w * in[0];
                g += w * in[1];
                r += w * in[2];
            }
            o[0] = static_cast<uint8_t>((b + 32768) >> 16);
            o[1] = static_cast<uint8_t>((g + 32768) >> 16);
            o[2] = static_cast<uint8_t>((r + 32768) >> 16);
            o[3] = 255;
        }
    }
    return true;
}

}  // namespace media::devices
