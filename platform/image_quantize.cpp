// Palette quantizer for GIF encoding: exact palettes for images with few colours, median cut over 5-bit-per-channel
// cells otherwise, and one transparent entry for pixels that are more transparent than opaque.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/image_codec.h"

namespace imagecodec {

namespace {

// Reduces an image to a palette of at most 256 entries and one index per pixel. QuantizeImage
// first tries to collect the distinct opaque colours; if they exceed the free slots, it counts the
// pixels into a grid of coarse colour cells, lets MedianCut split the grid into boxes whose means
// become the palette, and maps each occupied cell to its nearest entry. The transparent entry is
// added last, so the indices given out before stay valid. CellOf and CellIndex must agree on the
// cell layout, as one fills the grid and the other reads it.
constexpr int CellBits = 5;
constexpr int CellSide = 1 << CellBits;
constexpr int CellCount = CellSide * CellSide * CellSide;

// Keeps the top 5 bits of each channel. Red 255, green 128, blue 7 give cell coordinates 31, 16, 0
// and index 31 * 1024 + 16 * 32 + 0 = 32256.
int CellOf(uint32_t APixel)
{
    return ((PixelRed(APixel) >> 3) << (2 * CellBits)) | ((PixelGreen(APixel) >> 3) << CellBits) |
           (PixelBlue(APixel) >> 3);
}

// The sums use the full 8-bit values, so means are finer than the cell grid.
struct TCell {
    uint64_t Count = 0;
    uint64_t Sum[3] = {0, 0, 0};
};

// A box of cells: inclusive bounds per channel (red, green, blue), in cell coordinates.
struct TBox {
    int Low[3];
    int High[3];
    uint64_t Count;
};

int CellIndex(int AR, int AG, int AB)
{
    return (AR << (2 * CellBits)) | (AG << CellBits) | AB;
}

// Shrinks the box to the occupied cells and counts its pixels.
void ShrinkBox(TBox& ABox, const std::vector<TCell>& ACells)
{
    // Starts with inverted bounds, so the first occupied cell sets both ends.
    int low[3] = {CellSide, CellSide, CellSide}, high[3] = {-1, -1, -1};
    uint64_t count = 0;
    for (int r = ABox.Low[0]; r <= ABox.High[0]; ++r)
        for (int g = ABox.Low[1]; g <= ABox.High[1]; ++g)
            for (int b = ABox.Low[2]; b <= ABox.High[2]; ++b) {
                const uint64_t n = ACells[CellIndex(r, g, b)].Count;
                if (n == 0)
                    continue;
                count += n;
                const int c[3] = {r, g, b};
                for (int i = 0; i < 3; ++i) {
                    low[i] = std::min(low[i], c[i]);
                    high[i] = std::max(high[i], c[i]);
                }
            }
    ABox.Count = count;
    // An empty box keeps its old bounds, as the inverted ones would be no valid range.
    if (count == 0)
        return;
    for (int i = 0; i < 3; ++i) {
        ABox.Low[i] = low[i];
        ABox.High[i] = high[i];
    }
}

// Starts with one box around the occupied cells and splits until there are AColors boxes or none
// can be split. The result may therefore have fewer entries than asked for.
std::vector<uint32_t> MedianCut(const std::vector<TCell>& ACells, int AColors)
{
    std::vector<TBox> boxes;
    TBox all{{0, 0, 0}, {CellSide - 1, CellSide - 1, CellSide - 1}, 0};
    ShrinkBox(all, ACells);
    boxes.push_back(all);
    while (static_cast<int>(boxes.size()) < AColors) {
        // The box with the most pixels times its longest side is split; boxes of one cell cannot be.
        int best = -1;
        // With the strict comparison below, a score of 0 is never chosen, which leaves out empty
        // boxes and single cells.
        uint64_t bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const TBox& box = boxes[i];
            const int side = std::max({box.High[0] - box.Low[0], box.High[1] - box.Low[1], box.High[2] - box.Low[2]});
            const uint64_t score = box.Count * static_cast<uint64_t>(side);
            if (side > 0 && score > bestScore) {
                bestScore = score;
                best = static_cast<int>(i);
            }
        }
        if (best < 0)
            break;
        TBox& box = boxes[static_cast<size_t>(best)];
        int axis = 0;
        // On equal sides the earlier channel wins, red before green before blue.
        for (int i = 1; i < 3; ++i)
            if (box.High[i] - box.Low[i] > box.High[axis] - box.Low[axis])
                axis = i;
        // Pixels per plane along the axis; the cut falls where half of the box's pixels lie below it.
        std::array<uint64_t, CellSide> planes{};
        for (int r = box.Low[0]; r <= box.High[0]; ++r)
            for (int g = box.Low[1]; g <= box.High[1]; ++g)
                for (int b = box.Low[2]; b <= box.High[2]; ++b) {
                    const int c[3] = {r, g, b};
                    planes[static_cast<size_t>(c[axis])] += ACells[CellIndex(r, g, b)].Count;
                }
        uint64_t below = 0;
        int cut = box.Low[axis];
        // Stops before the last plane, so the upper half gets at least one. With planes of 10, 30
        // and 60 pixels, 10 and 40 are below half of 100, and the cut stays at the second plane.
        // The box was shrunk, so its end planes are occupied and both halves receive pixels.
        for (int p = box.Low[axis]; p < box.High[axis]; ++p) {
            below += planes[static_cast<size_t>(p)];
            cut = p;
            if (below * 2 >= box.Count)
                break;
        }
        // Copied before the box is narrowed, since both halves derive from the same bounds.
        TBox upper = box;
        upper.Low[axis] = cut + 1;
        box.High[axis] = cut;
        ShrinkBox(box, ACells);
        ShrinkBox(upper, ACells);
        // Adding may reallocate the vector and invalidate the reference box, so this has to come
        // after its last use.
        boxes.push_back(upper);
    }

    std::vector<uint32_t> palette;
    for (const TBox& box : boxes) {
        uint64_t sum[3] = {0, 0, 0};
        uint64_t count = 0;
        for (int r = box.Low[0]; r <= box.High[0]; ++r)
            for (int g = box.Low[1]; g <= box.High[1]; ++g)
                for (int b = box.Low[2]; b <= box.High[2]; ++b) {
                    const TCell& cell = ACells[CellIndex(r, g, b)];
                    count += cell.Count;
                    for (int i = 0; i < 3; ++i)
                        sum[i] += cell.Sum[i];
                }
        if (count == 0)
            continue;
        // Adding half the count rounds to nearest: a sum of 301 over 2 pixels gives 302 / 2 = 151.
        // The result cannot exceed 255.
        palette.push_back(MakeARGB(255, static_cast<uint32_t>((sum[0] + count / 2) / count),
                                   static_cast<uint32_t>((sum[1] + count / 2) / count),
                                   static_cast<uint32_t>((sum[2] + count / 2) / count)));
    }
    return palette;
}

} // namespace

TQuantizedImage QuantizeImage(const TPlatformImage& AImage, int AMaxColors)
{
    // At most 256 keeps indices within a byte; at least 2 leaves room for a colour beside the
    // transparent entry.
    AMaxColors = std::clamp(AMaxColors, 2, 256);
    TQuantizedImage result;
    const size_t count = static_cast<size_t>(AImage.Width()) * static_cast<size_t>(AImage.Height());
    const uint32_t* pixels = AImage.Pixels();
    bool transparent = false;
    for (size_t i = 0; i < count && !transparent; ++i)
        transparent = PixelAlpha(pixels[i]) < 128;
    // One slot is held back for the transparent entry, so 256 colours become 255.
    const int slots = AMaxColors - (transparent ? 1 : 0);
    result.Indices.resize(count);

    // Exact palette while the opaque colours fit.
    std::unordered_map<uint32_t, uint8_t> exact;
    bool fits = true;
    for (size_t i = 0; i < count; ++i) {
        if (PixelAlpha(pixels[i]) < 128)
            continue;
        // Alpha is forced to opaque, so pixels that differ only in partial alpha share one entry.
        const uint32_t color = pixels[i] | 0xFF000000u;
        auto found = exact.find(color);
        if (found != exact.end()) {
            result.Indices[i] = found->second;
            continue;
        }
        // Reached only for a new colour, so exactly as many colours as there are slots still fit.
        if (static_cast<int>(exact.size()) == slots) {
            fits = false;
            break;
        }
        // The size before insertion equals the position the colour takes in the palette.
        const auto index = static_cast<uint8_t>(exact.size());
        exact.emplace(color, index);
        result.Palette.push_back(color);
        result.Indices[i] = index;
    }

    if (!fits) {
        std::vector<TCell> cells(CellCount);
        for (size_t i = 0; i < count; ++i) {
            if (PixelAlpha(pixels[i]) < 128)
                continue;
            TCell& cell = cells[static_cast<size_t>(CellOf(pixels[i]))];
            ++cell.Count;
            cell.Sum[0] += PixelRed(pixels[i]);
            cell.Sum[1] += PixelGreen(pixels[i]);
            cell.Sum[2] += PixelBlue(pixels[i]);
        }
        // Replaces the partly filled exact palette. Indices already stored for it are overwritten
        // by the final loop over the opaque pixels.
        result.Palette = MedianCut(cells, slots);
        // Each occupied cell maps to the palette colour nearest to its mean.
        std::vector<uint8_t> cellIndex(CellCount, 0);
        for (size_t c = 0; c < cells.size(); ++c) {
            const TCell& cell = cells[c];
            if (cell.Count == 0)
                continue;
            const int64_t mean[3] = {static_cast<int64_t>(cell.Sum[0] / cell.Count),
                                     static_cast<int64_t>(cell.Sum[1] / cell.Count),
                                     static_cast<int64_t>(cell.Sum[2] / cell.Count)};
            int64_t bestDistance = INT64_MAX;
            for (size_t p = 0; p < result.Palette.size(); ++p) {
                const int64_t dr = mean[0] - PixelRed(result.Palette[p]);
                const int64_t dg = mean[1] - PixelGreen(result.Palette[p]);
                const int64_t db = mean[2] - PixelBlue(result.Palette[p]);
                // Squared distance with weights 2, 4 and 3, so green counts most: a difference of
                // 10 costs 200 in red, 400 in green and 300 in blue. On a tie the lower index
                // stays.
                const int64_t distance = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    cellIndex[c] = static_cast<uint8_t>(p);
                }
            }
        }
        // Each opaque pixel was counted above, so its cell is occupied and has been given an
        // index.
        for (size_t i = 0; i < count; ++i)
            if (PixelAlpha(pixels[i]) >= 128)
                result.Indices[i] = cellIndex[static_cast<size_t>(CellOf(pixels[i]))];
    }

    if (transparent) {
        // The palette holds at most AMaxColors - 1 entries here, so the new index is at most 255.
        result.TransparentIndex = static_cast<int>(result.Palette.size());
        result.Palette.push_back(0);
        const auto index = static_cast<uint8_t>(result.TransparentIndex);
        for (size_t i = 0; i < count; ++i)
            if (PixelAlpha(pixels[i]) < 128)
                result.Indices[i] = index;
    }
    // Happens only for an image without pixels; callers can rely on at least one entry.
    if (result.Palette.empty())
        result.Palette.push_back(MakeARGB(255, 0, 0, 0));
    return result;
}

} // namespace imagecodec
