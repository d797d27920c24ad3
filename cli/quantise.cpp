// SPDX-License-Identifier: MIT
// Wu's colour quantiser with k-means refinement, and nearest-colour mapping
// with optional dithering.
//
// Palette. The pixels go into a histogram of 33 x 33 x 33 cells, cell k of a
// channel holding the values 8k - 4 to 8k + 3: the values nearest the shown
// level 8k, so a cell's pixels all round to one shown colour. Each cell keeps
// its pixel count, the sums of its channels and the sum of their squares,
// and running sums of these over the cube give any box's moments from eight
// corners. Starting from one box over the whole cube, the box with the
// largest squared error is cut in two, at the plane (any channel, any cell
// boundary) that leaves the least squared error in the two halves, until
// there are as many boxes as colours asked for or no box can be cut. A box's
// colour is the mean of its pixels, rounded per channel to the nearest shown
// level (for squared error the best shown colour for a set of pixels, since
// the error splits into the channels). K-means then moves the colours:
// every occupied cell goes to its nearest colour and every colour to the
// rounded mean of its cells, a few rounds, until nothing moves.
//
// Mapping. The nearest colour is exact: for each 8 x 8 x 8 block of the RGB
// cube, made the first time a pixel falls in it, a list of the colours that
// can be nearest to any point in the block (those whose least distance to
// the block is at most the smallest greatest distance of any colour), in
// palette order; a pixel is compared with that list only. The lowest index
// wins a tie, as it would in a scan of the whole palette.
//
// Sizes: the moments are 64-bit integers; for a picture of the format's
// largest size (2^31 pixels) a sum of squares stays below 2^31 x 3 x 255^2
// < 2^49. Products of sums, which do not fit, are taken in double.
#include "quantise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr int kCells = 33;         // histogram cells per channel
constexpr int kSide = kCells + 1;  // with a zero border at 0 for the running sums
constexpr int kMaxShown = 248;     // the brightest shown level (31 << 3)

int CellOf(int value) { return (value + 4) >> 3; }

// The shown level nearest to a channel's mean.
std::uint8_t ShownLevel(double mean)
{
    const long level = std::lround(mean / 8.0);
    return static_cast<std::uint8_t>(std::clamp(level, 0L, long{kMaxShown / 8}) * 8);
}

struct Moments {
    std::int64_t weight = 0;
    std::int64_t red = 0;
    std::int64_t green = 0;
    std::int64_t blue = 0;
    std::int64_t squares = 0;

    Moments& operator+=(const Moments& other)
    {
        weight += other.weight;
        red += other.red;
        green += other.green;
        blue += other.blue;
        squares += other.squares;
        return *this;
    }
    Moments& operator-=(const Moments& other)
    {
        weight -= other.weight;
        red -= other.red;
        green -= other.green;
        blue -= other.blue;
        squares -= other.squares;
        return *this;
    }
    // |sum|^2 / weight: the part of the squared error a mean takes away.
    double Explained() const
    {
        const double r = static_cast<double>(red), g = static_cast<double>(green), b = static_cast<double>(blue);
        return (r * r + g * g + b * b) / static_cast<double>(weight);
    }
    double SquaredError() const { return weight == 0 ? 0.0 : static_cast<double>(squares) - Explained(); }
};

// A box of cells: lower bounds exclusive, upper bounds inclusive, in the
// bordered indices 0 to kCells.
struct Box {
    std::array<int, 3> lower{0, 0, 0};
    std::array<int, 3> upper{kCells, kCells, kCells};
};

class Histogram {
public:
    explicit Histogram(std::span<const std::uint8_t> rgb) : cube_(std::size_t{kSide} * kSide * kSide)
    {
        for (std::size_t k = 0; k + 2 < rgb.size(); k += 3) {
            const int r = rgb[k], g = rgb[k + 1], b = rgb[k + 2];
            Moments& cell = cube_[Index(CellOf(r) + 1, CellOf(g) + 1, CellOf(b) + 1)];
            ++cell.weight;
            cell.red += r;
            cell.green += g;
            cell.blue += b;
            cell.squares += r * r + g * g + b * b;
        }
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    if (cube_[Index(r, g, b)].weight != 0)
                        occupied_.push_back(cube_[Index(r, g, b)]);
        // Running sums along each axis in turn make cube_[r][g][b] the sum
        // of all cells at or below (r, g, b).
        for (int axis = 0; axis < 3; ++axis) {
            const std::size_t step = axis == 0 ? std::size_t{kSide} * kSide : axis == 1 ? kSide : 1;
            for (int r = 1; r < kSide; ++r)
                for (int g = 1; g < kSide; ++g)
                    for (int b = 1; b < kSide; ++b) {
                        const std::size_t at = Index(r, g, b);
                        cube_[at] += cube_[at - step];
                    }
        }
    }

    // The moments of the cells inside the box, from its eight corners.
    Moments Sum(const Box& box) const
    {
        Moments sum;
        for (int corner = 0; corner < 8; ++corner) {
            const int r = (corner & 4) != 0 ? box.upper[0] : box.lower[0];
            const int g = (corner & 2) != 0 ? box.upper[1] : box.lower[1];
            const int b = (corner & 1) != 0 ? box.upper[2] : box.lower[2];
            const int lowerCount = ((corner & 4) == 0) + ((corner & 2) == 0) + ((corner & 1) == 0);
            if (lowerCount % 2 == 0)
                sum += cube_[Index(r, g, b)];
            else
                sum -= cube_[Index(r, g, b)];
        }
        return sum;
    }

    // The occupied cells' own moments, in cube order.
    const std::vector<Moments>& Occupied() const { return occupied_; }

private:
    static std::size_t Index(int r, int g, int b) { return (std::size_t(r) * kSide + g) * kSide + b; }

    std::vector<Moments> cube_;
    std::vector<Moments> occupied_;
};

// Cuts the box in two where the halves keep the least squared error (the
// most explained); false when no plane leaves pixels on both sides.
bool CutBox(const Histogram& histogram, Box& box, Box& other)
{
    const Moments whole = histogram.Sum(box);
    double best = -1.0;
    int bestAxis = -1;
    int bestAt = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int at = box.lower[axis] + 1; at < box.upper[axis]; ++at) {
            Box low = box;
            low.upper[axis] = at;
            const Moments lower = histogram.Sum(low);
            if (lower.weight == 0)
                continue;
            Moments upper = whole;
            upper -= lower;
            if (upper.weight == 0)
                break; // and so for every plane above
            const double explained = lower.Explained() + upper.Explained();
            if (explained > best) {
                best = explained;
                bestAxis = axis;
                bestAt = at;
            }
        }
    }
    if (bestAxis < 0)
        return false;
    other = box;
    box.upper[bestAxis] = bestAt;
    other.lower[bestAxis] = bestAt;
    return true;
}

Colour ShownMean(const Moments& moments)
{
    const double weight = static_cast<double>(moments.weight);
    return {ShownLevel(static_cast<double>(moments.red) / weight), ShownLevel(static_cast<double>(moments.green) / weight),
            ShownLevel(static_cast<double>(moments.blue) / weight)};
}

int Distance(const Colour& colour, int r, int g, int b)
{
    const int dr = colour.red - r, dg = colour.green - g, db = colour.blue - b;
    return dr * dr + dg * dg + db * db;
}

// Moves the colours to the means of the cells nearest them, for a few
// rounds or until no cell changes colour. Cells are taken at their means,
// rounded; the palette is padded to 256 entries with copies of its first
// colour, which never win a tie against it, so the scan has a fixed length.
void Refine(const std::vector<Moments>& cells, std::vector<Colour>& palette)
{
    constexpr int kRounds = 3; // later rounds move the PSNR by less than 0.01 dB
    std::vector<int> nearest(cells.size(), -1);
    std::vector<Moments> gathered(palette.size());
    std::vector<std::array<int, 3>> means(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const std::int64_t weight = cells[k].weight;
        means[k] = {static_cast<int>((2 * cells[k].red + weight) / (2 * weight)),
                    static_cast<int>((2 * cells[k].green + weight) / (2 * weight)),
                    static_cast<int>((2 * cells[k].blue + weight) / (2 * weight))};
    }
    alignas(32) std::int32_t red[256], green[256], blue[256], distance[256];
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t p = 0; p < 256; ++p) {
            const Colour& colour = palette[p < palette.size() ? p : 0];
            red[p] = colour.red;
            green[p] = colour.green;
            blue[p] = colour.blue;
        }
        bool moved = false;
        std::fill(gathered.begin(), gathered.end(), Moments{});
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const int r = means[k][0], g = means[k][1], b = means[k][2];
            for (int p = 0; p < 256; ++p) {
                const int dr = red[p] - r, dg = green[p] - g, db = blue[p] - b;
                distance[p] = dr * dr + dg * dg + db * db;
            }
            int best = 0;
            for (int p = 1; p < 256; ++p) {
                if (distance[p] < distance[best])
                    best = p;
            }
            moved |= nearest[k] != best;
            nearest[k] = best;
            gathered[static_cast<std::size_t>(best)] += cells[k];
        }
        if (!moved)
            break;
        for (std::size_t p = 0; p < palette.size(); ++p) {
            if (gathered[p].weight != 0)
                palette[p] = ShownMean(gathered[p]);
        }
    }
}

// Exact nearest-colour search through per-block candidate lists (see the
// head of the file). A block's list is drawn from the list of the 32 x 32 x
// 32 block around it, itself drawn from the whole palette: a colour that can
// be nearest to a point of the small block can be nearest to a point of the
// large one, so no candidate is lost, and the small lists cost a fraction
// of a scan of the palette each.
class NearestColour {
public:
    explicit NearestColour(std::span<const Colour> palette)
        : count_(palette.size()), outer_(kOuterBlocks * kOuterBlocks * kOuterBlocks),
          inner_(kInnerBlocks * kInnerBlocks * kInnerBlocks)
    {
        for (std::size_t p = 0; p < count_; ++p) {
            red_[p] = palette[p].red;
            green_[p] = palette[p].green;
            blue_[p] = palette[p].blue;
            all_[p] = static_cast<std::uint8_t>(p);
        }
    }

    // r, g, b in 0..255.
    int Find(int r, int g, int b)
    {
        List& list = inner_[(std::size_t(r >> kInnerShift) * kInnerBlocks + (g >> kInnerShift)) * kInnerBlocks +
                            (b >> kInnerShift)];
        if (list.count == 0) {
            List& outer = outer_[(std::size_t(r >> kOuterShift) * kOuterBlocks + (g >> kOuterShift)) * kOuterBlocks +
                                 (b >> kOuterShift)];
            if (outer.count == 0)
                outer = Gather(r >> kOuterShift << kOuterShift, g >> kOuterShift << kOuterShift,
                               b >> kOuterShift << kOuterShift, kOuterShift, all_, count_);
            list = Gather(r >> kInnerShift << kInnerShift, g >> kInnerShift << kInnerShift,
                          b >> kInnerShift << kInnerShift, kInnerShift, &candidates_[outer.start], outer.count);
        }
        const std::uint8_t* candidate = &candidates_[list.start];
        int best = candidate[0];
        int bestDistance = Distance(best, r, g, b);
        for (std::uint32_t k = 1; k < list.count; ++k) {
            const int distance = Distance(candidate[k], r, g, b);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate[k];
            }
        }
        return best;
    }

private:
    static constexpr int kOuterShift = 5; // 32 values a side
    static constexpr int kInnerShift = 3; // 8 values a side
    static constexpr std::size_t kOuterBlocks = 256 >> kOuterShift;
    static constexpr std::size_t kInnerBlocks = 256 >> kInnerShift;

    // 8 bytes, so the inner lists of a photograph's colours stay in cache.
    struct List {
        std::uint32_t start = 0; // below 2^23: 32^3 lists of at most 256
        std::uint32_t count = 0; // 0: not made yet; a made list holds at least one colour
    };

    int Distance(int p, int r, int g, int b) const
    {
        const int dr = red_[p] - r, dg = green_[p] - g, db = blue_[p] - b;
        return dr * dr + dg * dg + db * db;
    }

    // The colours of `from` (palette indices, ascending) that can be nearest
    // to some point of the block of 2^shift values a side at (r, g, b).
    List Gather(int r, int g, int b, int shift, const std::uint8_t* from, std::size_t fromCount)
    {
        const int last = (1 << shift) - 1;
        const int low[3] = {r, g, b};
        const std::uint8_t* value[3] = {red_, green_, blue_};
        std::array<int, 256> least{};
        int bound = std::numeric_limits<int>::max();
        for (std::size_t k = 0; k < fromCount; ++k) {
            int nearest = 0;
            int farthest = 0;
            for (int c = 0; c < 3; ++c) {
                const int offset = value[c][from[k]] - low[c]; // the colour's place relative to the block
                const int gap = offset < 0 ? -offset : offset > last ? offset - last : 0;
                const int far = std::max(std::abs(offset), std::abs(offset - last));
                nearest += gap * gap;
                farthest += far * far;
            }
            least[k] = nearest;
            bound = std::min(bound, farthest);
        }
        List list{static_cast<std::uint32_t>(candidates_.size()), 0};
        // Read from's entries before growing candidates_, which from may point into.
        std::array<std::uint8_t, 256> kept;
        for (std::size_t k = 0; k < fromCount; ++k) {
            if (least[k] <= bound)
                kept[list.count++] = from[k];
        }
        candidates_.insert(candidates_.end(), kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(list.count));
        return list;
    }

    std::size_t count_;
    std::uint8_t red_[256] = {};
    std::uint8_t green_[256] = {};
    std::uint8_t blue_[256] = {};
    std::uint8_t all_[256] = {};
    std::vector<List> outer_;
    std::vector<List> inner_;
    std::vector<std::uint8_t> candidates_;
};

int ClampByte(int value) { return std::clamp(value, 0, 255); }

void MapPlain(std::span<const std::uint8_t> rgb, NearestColour& nearest, std::vector<std::uint8_t>& indices)
{
    for (std::size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<std::uint8_t>(nearest.Find(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]));
}

// Floyd-Steinberg, left to right on even rows and right to left on odd
// ones. Errors are kept in sixteenths; each row's pending error has a
// guard cell at both ends, so the spill past the edges needs no test.
void MapFloydSteinberg(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                       std::span<const Colour> palette, NearestColour& nearest, std::vector<std::uint8_t>& indices)
{
    const std::size_t w = width;
    std::vector<int> current(3 * (w + 2), 0);
    std::vector<int> next(3 * (w + 2), 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const bool forward = y % 2 == 0;
        const int step = forward ? 1 : -1;
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t n = 0; n < w; ++n) {
            const std::size_t x = forward ? n : w - 1 - n;
            const std::size_t k = std::size_t{y} * w + x;
            int* here = &current[3 * (x + 1)];
            int value[3];
            for (int c = 0; c < 3; ++c) {
                // Rounded to nearest (the shift floors, so +8 rounds).
                value[c] = ClampByte(rgb[3 * k + c] + ((here[c] + 8) >> 4));
            }
            const int index = nearest.Find(value[0], value[1], value[2]);
            indices[k] = static_cast<std::uint8_t>(index);
            const int shown[3] = {palette[index].red, palette[index].green, palette[index].blue};
            int* ahead = &current[3 * (x + 1 + step)];
            int* belowBehind = &next[3 * (x + 1 - step)];
            int* below = &next[3 * (x + 1)];
            int* belowAhead = &next[3 * (x + 1 + step)];
            for (int c = 0; c < 3; ++c) {
                const int error = value[c] - shown[c];
                ahead[c] += 7 * error;
                belowBehind[c] += 3 * error;
                below[c] += 5 * error;
                belowAhead[c] += error;
            }
        }
        current.swap(next);
    }
}

// The 8 x 8 Bayer matrix: each threshold 0 to 63 once, neighbours far apart.
constexpr std::uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// The threshold's amplitude: the mean distance from each palette colour to
// its nearest neighbour, the step a pixel between two colours must cover.
// A uniform grid of step s gives s, the classic ordered dither's amplitude.
double OrderedSpread(std::span<const Colour> palette)
{
    if (palette.size() < 2)
        return 0.0;
    double total = 0.0;
    for (std::size_t p = 0; p < palette.size(); ++p) {
        int closest = std::numeric_limits<int>::max();
        for (std::size_t q = 0; q < palette.size(); ++q) {
            if (q != p)
                closest = std::min(closest, Distance(palette[q], palette[p].red, palette[p].green, palette[p].blue));
        }
        total += std::sqrt(static_cast<double>(closest));
    }
    return total / static_cast<double>(palette.size());
}

void MapOrdered(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                std::span<const Colour> palette, NearestColour& nearest, std::vector<std::uint8_t>& indices)
{
    const double spread = OrderedSpread(palette);
    int offset[8][8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            offset[y][x] = static_cast<int>(std::lround(((kBayer[y][x] + 0.5) / 64.0 - 0.5) * spread));
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t k = std::size_t{y} * width + x;
            const int add = offset[y & 7][x & 7];
            indices[k] = static_cast<std::uint8_t>(nearest.Find(
                ClampByte(rgb[3 * k] + add), ClampByte(rgb[3 * k + 1] + add), ClampByte(rgb[3 * k + 2] + add)));
        }
    }
}

} // namespace

std::vector<Colour> ChoosePalette(std::span<const std::uint8_t> rgb, int colours)
{
    colours = std::clamp(colours, 1, 256);
    if (rgb.size() < 3)
        return {};
    const Histogram histogram(rgb);
    std::vector<Box> boxes{Box{}};
    std::vector<double> error{histogram.Sum(boxes[0]).SquaredError()};
    while (static_cast<int>(boxes.size()) < colours) {
        // The box with the largest error that may still be cut; the first
        // such on a tie.
        std::size_t worst = 0;
        for (std::size_t k = 1; k < boxes.size(); ++k) {
            if (error[k] > error[worst])
                worst = k;
        }
        if (error[worst] <= 0.0)
            break;
        Box other;
        if (!CutBox(histogram, boxes[worst], other)) {
            error[worst] = 0.0; // all its pixels in one cell
            continue;
        }
        boxes.push_back(other);
        error[worst] = histogram.Sum(boxes[worst]).SquaredError();
        error.push_back(histogram.Sum(other).SquaredError());
    }
    std::vector<Colour> palette;
    palette.reserve(boxes.size());
    for (const Box& box : boxes)
        palette.push_back(ShownMean(histogram.Sum(box)));
    Refine(histogram.Occupied(), palette);
    return palette;
}

std::vector<std::uint8_t> MapToPalette(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                       std::span<const Colour> palette, Dither dither)
{
    std::vector<std::uint8_t> indices(std::size_t{width} * height, 0);
    if (palette.empty() || rgb.size() < 3 * indices.size())
        return indices;
    NearestColour nearest(palette.first(std::min<std::size_t>(palette.size(), 256)));
    switch (dither) {
    case Dither::None: MapPlain(rgb, nearest, indices); break;
    case Dither::FloydSteinberg: MapFloydSteinberg(rgb, width, height, palette, nearest, indices); break;
    case Dither::Ordered: MapOrdered(rgb, width, height, palette, nearest, indices); break;
    }
    return indices;
}
