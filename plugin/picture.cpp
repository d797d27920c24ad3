// GetPicture: the whole road from a file or the host's memory to the two DIB
// blocks. File mode reads the data in one call and then takes the same path
// as memory mode. Every buffer and the file belong to this call and are
// released on every path; only the two output blocks outlive it, and only on
// success.
//
// The work buffer is sized from the header: exactly the decoded pixels. The
// colour words of 15-bit pictures are not widened in place: BuildBitmap
// widens each row to blue-green-red as it copies it into the bits block,
// which spares a whole pass over the picture and a third of the buffer. The
// decoder reads every source past what it has decoded as zero, so no margin
// is needed behind it.
#include <cstdint>

#include "format/header.h"
#include "format/stream_decoder.h"
#include "plugin/bitmap_blocks.h"
#include "plugin/workers.h"

namespace {

// Releases whatever the call still holds when it leaves, on any path.
struct CallResources {
    host::FileRef file = host::kNoFile;
    std::uint8_t* input = nullptr; // file mode only; memory mode borrows the host's
    std::uint8_t* work = nullptr;

    CallResources() = default;
    CallResources(const CallResources&) = delete;
    CallResources& operator=(const CallResources&) = delete;
    ~CallResources()
    {
        if (file != host::kNoFile)
            host::CloseFile(file);
        host::FreeScratch(input);
        host::FreeScratch(work);
    }
};

// Bytes the work buffer needs, or 0 when the decoded size does not fit in 32
// bits (the parser marks that -1). Below that, it also fits a 32-bit size_t.
std::size_t WorkBufferSize(const ImageDescriptor& descriptor)
{
    return descriptor.decodedSize > 0 ? static_cast<std::size_t>(descriptor.decodedSize) : 0;
}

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
    // A short read leaves the zero-filled tail as it is.
    std::uint32_t got = 0;
    if (!host::ReadFileOnce(held.file, held.input, size, &got))
        return ResultReadError;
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
    const std::size_t workSize = WorkBufferSize(descriptor);
    if (workSize == 0)
        return ResultNoMemory;
    held.work = static_cast<std::uint8_t*>(host::AllocateScratch(workSize));
    if (held.work == nullptr)
        return ResultNoMemory;

    const StreamOutcome decoded = DecodeImageStream({held.work, workSize}, imageData, descriptor);
    if (outcome != nullptr)
        *outcome = decoded;
    return BuildBitmap(descriptor, held.work, progress, userData, infoHandleOut, bitsHandleOut,
                       SourcePixels::ColourWords);
}
