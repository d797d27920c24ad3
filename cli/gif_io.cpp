// SPDX-License-Identifier: MIT
// GIF reading in memory through giflib's record-level interface.
//
// Only the records up to the first frame are read (DGifSlurp would decode
// every frame of an animation to keep one), and that frame's rows go
// straight into the picture. giflib reports errors by return value, with
// no longjmp, so ordinary C++ is safe around it; every call's result is
// checked, and the file is closed on every path. Reads are bounded by the
// span, and the picture's size is checked against the limits before any row
// is read. The frame's rows are stored as they decode (GrowRaster), so a
// file that claims a large frame and ends early has held about what it gave;
// a frame that covers the picture, not interlaced, is the picture itself,
// and any other is put in place on the picture once all its rows have come.
#include "gif_io.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct GifSource {
    std::span<const std::uint8_t> input;
    std::size_t at = 0;
    bool ranOut = false; // a read asked for more than was left
};

int ReadFromSpan(GifFileType* gif, GifByteType* out, int count)
{
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t available = source->input.size() - source->at;
    const std::size_t wanted = static_cast<std::size_t>(std::max(count, 0));
    const std::size_t taken = std::min(available, wanted);
    source->ranOut |= taken < wanted;
    if (taken > 0)
        std::memcpy(out, source->input.data() + source->at, taken);
    source->at += taken;
    return static_cast<int>(taken);
}

// giflib's words for the error, except that a file cut short says so (giflib
// names the record it was reading, e.g. "No screen descriptor detected" for
// a file that ends inside its palette).
std::string GifError(const GifFileType* gif, int code)
{
    if (gif != nullptr && static_cast<const GifSource*>(gif->UserData)->ranOut)
        return "bad GIF: the file ends early";
    const char* text = GifErrorString(code);
    return std::string("bad GIF: ") + (text != nullptr ? text : "error " + std::to_string(code));
}

// The frame's transparent index from a graphic control extension, or -1.
// giflib hands each block with its length byte first.
int TransparentIndex(const GifByteType* block)
{
    if (block == nullptr || block[0] < 4 || (block[1] & 1) == 0)
        return -1;
    return block[4];
}

// Reads up to the first frame's descriptor; false with error set when the
// file ends, holds no frame, or is damaged.
bool FindFirstFrame(GifFileType* gif, int& transparent, std::string& error)
{
    transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            error = GifError(gif, gif->Error);
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            error = "the GIF holds no picture";
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                error = GifError(gif, gif->Error);
                return false;
            }
            return true;
        }
        if (type != EXTENSION_RECORD_TYPE) {
            error = GifError(gif, D_GIF_ERR_WRONG_RECORD);
            return false;
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
            error = GifError(gif, gif->Error);
            return false;
        }
        if (code == GRAPHICS_EXT_FUNC_CODE)
            transparent = TransparentIndex(block); // the last one before the frame counts
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                error = GifError(gif, gif->Error);
                return false;
            }
        }
    }
}

bool ReadFrame(GifFileType* gif, const ReadOptions& options, Raster& picture, std::string& error)
{
    int transparent = -1;
    if (!FindFirstFrame(gif, transparent, error))
        return false;
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->ColorCount <= 0 || map->Colors == nullptr) {
        error = "bad GIF: the first frame has no colour table";
        return false;
    }
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) {
        error = "bad GIF: the first frame is empty";
        return false;
    }
    const std::uint64_t right = std::uint64_t(frame.Left) + std::uint64_t(frame.Width);
    const std::uint64_t bottom = std::uint64_t(frame.Top) + std::uint64_t(frame.Height);
    const std::uint64_t width = std::max<std::uint64_t>(std::uint64_t(std::max(gif->SWidth, 0)), right);
    const std::uint64_t height = std::max<std::uint64_t>(std::uint64_t(std::max(gif->SHeight, 0)), bottom);
    error = CheckRasterSize(width, height, options);
    if (!error.empty())
        return false;

    const int entries = std::min(map->ColorCount, 256);
    if (transparent >= entries)
        transparent = -1; // names no entry, so nothing shows through
    const bool covered = frame.Left == 0 && frame.Top == 0 && right == width && bottom == height;
    int fill = 0; // the index of the uncovered area
    bool spare = false;
    if (!covered) {
        spare = transparent < 0 && entries < 256;
        fill = transparent >= 0 ? transparent : spare ? entries : std::clamp(gif->SBackGroundColor, 0, entries - 1);
    }
    Raster result;
    result.width = static_cast<std::uint32_t>(width);
    result.height = static_cast<std::uint32_t>(height);
    result.indexed = true;
    result.alpha = transparent >= 0 || spare;
    const std::size_t entry = result.alpha ? 4 : 3;
    try {
        result.palette.assign(entry * static_cast<std::size_t>(entries + (spare ? 1 : 0)), 255);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    for (int k = 0; k < entries; ++k) {
        result.palette[entry * k] = map->Colors[k].Red;
        result.palette[entry * k + 1] = map->Colors[k].Green;
        result.palette[entry * k + 2] = map->Colors[k].Blue;
    }
    if (transparent >= 0)
        result.palette[entry * static_cast<std::size_t>(transparent) + 3] = 0;
    if (spare)
        result.palette[entry * static_cast<std::size_t>(entries) + 3] = 0;

    // The frame's rows in the order they come.
    const std::size_t frameWidth = static_cast<std::size_t>(frame.Width);
    const std::size_t frameRows = static_cast<std::size_t>(frame.Height);
    std::vector<GifPixelType> rows;
    try {
        for (std::size_t k = 0; k < frameRows; ++k) {
            GrowRaster(rows, frameWidth * (k + 1), frameWidth * frameRows);
            if (DGifGetLine(gif, rows.data() + frameWidth * k, frame.Width) == GIF_ERROR) {
                error = GifError(gif, gif->Error);
                return false;
            }
        }
        if (covered && !frame.Interlace) {
            result.pixels = std::move(rows);
        } else {
            result.pixels.assign(std::size_t{result.width} * result.height, static_cast<std::uint8_t>(fill));
            // Interlaced frames send rows 0, 8, 16, ..., then 4, 12, ...,
            // then 2, 6, ..., then 1, 3, ...
            static const std::size_t kStart[4] = {0, 4, 2, 1};
            static const std::size_t kStep[4] = {8, 8, 4, 2};
            const int passes = frame.Interlace ? 4 : 1;
            const GifPixelType* from = rows.data();
            for (int pass = 0; pass < passes; ++pass) {
                const std::size_t start = frame.Interlace ? kStart[pass] : 0;
                const std::size_t step = frame.Interlace ? kStep[pass] : 1;
                for (std::size_t y = start; y < frameRows; y += step, from += frameWidth)
                    std::copy_n(from, frameWidth,
                                result.pixels.data() + (std::size_t(frame.Top) + y) * result.width +
                                    static_cast<std::size_t>(frame.Left));
            }
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    PadPalette(result);
    picture = std::move(result);
    return true;
}

} // namespace

bool ReadGif(std::span<const std::uint8_t> file, const ReadOptions& options, Raster& picture, std::string& error)
{
    if (file.size() < 6 || (std::memcmp(file.data(), "GIF87a", 6) != 0 && std::memcmp(file.data(), "GIF89a", 6) != 0)) {
        error = "not a GIF file";
        return false;
    }
    GifSource source{file, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&source, ReadFromSpan, &code);
    if (gif == nullptr) {
        error = source.ranOut ? "bad GIF: the file ends early" : GifError(nullptr, code);
        return false;
    }
    bool ok = false;
    try {
        ok = ReadFrame(gif, options, picture, error);
    } catch (...) {
        DGifCloseFile(gif, &code);
        throw;
    }
    DGifCloseFile(gif, &code);
    return ok;
}
