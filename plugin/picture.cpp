// SPDX-License-Identifier: MIT
// GetPicture: the whole road from a file or the host's memory to the two DIB
// blocks. File mode reads the data in one call and then takes the same path
// as memory mode. Every buffer and the file belong to this call and are
// released on every path; only the two output blocks outlive it, and only on
// success.
//
// There is no buffer of the whole decoded picture: the stream is decoded in
// strips through a small window (DecodeWindowBytes: the 17 rows and 32
// pixels a copy can reach, and a strip), and each finished row goes straight
// into its place in the bits block, widened from colour words to
// blue-green-red on the way. So the call holds the input, the two blocks and
// the window, and the window, written by the decoder before it is read,
// needs no zero fill; nor does the input buffer, which the read fills (a
// short read's tail is zeroed, as missing data must read as zero).
#include <cstdint>
#include <cstring>

#include "format/header.h"
#include "format/stream_decoder.h"
#include "plugin/bitmap_blocks.h"
#include "plugin/workers.h"

namespace {

// Releases whatever the call still holds when it leaves, on any path.
struct CallResources {
    host::FileRef file = host::kNoFile;
    std::uint8_t* input = nullptr; // file mode only; memory mode borrows the host's
    std::uint8_t* window = nullptr;

    CallResources() = default;
    CallResources(const CallResources&) = delete;
    CallResources& operator=(const CallResources&) = delete;
    ~CallResources()
    {
        if (file != host::kNoFile)
            host::CloseFile(file);
        host::FreeScratch(input);
        host::FreeScratch(window);
    }
};

ResultCode ReadWholeFile(const PictureSource& source, CallResources& held, std::size_t* inputSize)
{
    held.file = OpenSourceFile(source);
    if (held.file == host::kNoFile)
        return ResultReadError;
    std::uint32_t fileSize = 0;
    if (!host::QueryFileSize(held.file, &fileSize))
        return ResultInternalError;
    const std::int64_t offset = source.lengthOrOffset;
    if (offset != 0)
        host::SeekFile(held.file, offset);
    if (offset > std::int64_t{fileSize})
        return ResultNoMemory;
    // A negative offset is refused by the seek, so the data is the whole file.
    const auto size = static_cast<std::uint32_t>(offset > 0 ? fileSize - offset : fileSize);
    held.input = static_cast<std::uint8_t*>(host::AllocateScratch(size));
    if (held.input == nullptr)
        return ResultNoMemory;
    std::uint32_t got = 0;
    if (!host::ReadFileOnce(held.file, held.input, size, &got))
        return ResultReadError;
    // A short read (a negative offset asks for more than the file holds, or
    // the file shrank) leaves a tail that must read as zero.
    if (got < size)
        std::memset(held.input + got, 0, size - got);
    *inputSize = size;
    return ResultSuccess;
}

} // namespace

ResultCode DecodePicture(const PictureSource& source, host::BlockRef* infoHandleOut,
                         host::BlockRef* bitsHandleOut, ProgressCallback progress, IfyrvLong userData,
                         StreamOutcome* outcome)
{
    CallResources held;
    const std::uint8_t* input;
    std::size_t inputSize;
    if (source.mode == InputMode::File) {
        if (IsReservedName(source))
            return ResultUnsupported;
        const ResultCode read = ReadWholeFile(source, held, &inputSize);
        if (read != ResultSuccess)
            return read;
        input = held.input;
    } else {
        input = static_cast<const std::uint8_t*>(source.source);
        inputSize = source.lengthOrOffset > 0 ? static_cast<std::size_t>(source.lengthOrOffset) : 0;
    }

    ImageDescriptor descriptor;
    const std::span<const std::uint8_t> imageData{input, inputSize};
    if (ParseImageHeader(imageData, descriptor) != ResultSuccess)
        return ResultUnsupported;
    // 0 when the decoded size does not fit in 32 bits (the parser marks that
    // -1): such a picture is refused before anything is allocated.
    const std::size_t windowSize = DecodeWindowBytes(descriptor);
    if (windowSize == 0)
        return ResultNoMemory;
    held.window = static_cast<std::uint8_t*>(host::AllocateScratch(windowSize));
    if (held.window == nullptr)
        return ResultNoMemory;
    return BuildBitmapFromStream(descriptor, imageData, {held.window, windowSize}, progress, userData, infoHandleOut,
                                 bitsHandleOut, outcome);
}
