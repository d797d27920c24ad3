// SPDX-License-Identifier: MIT
// The calls of the Windows host checks and what a host does with their
// results; see host_calls.h.
#include "host_calls.h"

#include <cstring>

// Makes single calls into the plug-in and judges the outcome, adding each mismatch to the caller's
// Findings instead of stopping. GetPictureInfo is checked on its own by CheckInfoCall, against a
// whole buffer of canary bytes. GetPicture goes down a chain: the two ExpectPictureFrom functions
// call ExpectPicture, which calls CallGetPicture, which on success passes both handles to
// TakeBlocks. There the blocks are copied into a Dib and freed, so everything later, CompareDib
// included, works on the copies and must not touch the handles.
int CheckInfoCall(Check& check, const Plugin& plugin, const void* source,
                  PluginLong lengthOrOffset, UINT modeFlags, int expected,
                  const ExpectedInfo& info, Twin twin, std::vector<BYTE>* written)
{
    // The tail behind the record takes the bytes of a slightly too long write, which then shows as
    // a mismatch instead of damaging the stack.
    BYTE space[kRecordSize + kCanaryTail];
    std::memset(space, kCanary, sizeof space);
    auto* record = reinterpret_cast<PictureInfo*>(space);
    const int got =
        twin == Twin::Wide
            ? plugin.getPictureInfoW(static_cast<const wchar_t*>(source), lengthOrOffset,
                                     modeFlags, record)
            : plugin.getPictureInfo(static_cast<const char*>(source), lengthOrOffset, modeFlags,
                                    record);
    const char* call = InfoCallName(twin);
    // kEitherResult is a marker and not a result code, so it must be handled before ExpectResult,
    // which would compare it literally.
    if (expected == kEitherResult) {
        check.Expect(got == ResultSuccess || got == ResultUnsupported,
                     std::string(call) + " returned " + std::to_string(got) + " (" +
                         DescribeResult(got) + "), expected 0 or 2");
    } else {
        check.ExpectResult(call, expected, got);
    }
    // The verdict follows the result actually returned, not the expected one: a call that fails
    // unexpectedly must still have left the record alone. On success only the front is overlaid,
    // so the tail is still wanted as canary.
    std::vector<BYTE> wanted(sizeof space, kCanary);
    if (got == ResultSuccess) {
        const std::vector<BYTE> bytes = RecordBytes(info);
        std::memcpy(wanted.data(), bytes.data(), bytes.size());
        check.ExpectBytes((std::string(call) + " record bytes").c_str(), wanted, space);
    } else {
        check.ExpectBytes(
            (std::string(call) + " record bytes (to be left alone on failure)").c_str(), wanted,
            space);
    }
    // The copy includes the tail, so callers can compare the output of two calls byte for byte.
    if (written != nullptr) {
        written->assign(space, space + sizeof space);
    }
    return got;
}

namespace {

// What every host does with a block it was given, checking what it relies
// on meanwhile: a valid, unlocked, movable block (Dharl reads a movable
// handle as a pointer to the data pointer), then LocalFree returning NULL.
// Returns the block's LocalSize bytes.
std::vector<BYTE> TakeBlock(Findings& findings, const std::string& which, HLOCAL handle)
{
    std::vector<BYTE> bytes;
    // The handle is tested first because nothing below may be done with an invalid one; the caller
    // then gets an empty vector.
    const UINT flags = LocalFlags(handle);
    if (flags == LMEM_INVALID_HANDLE) {
        findings.Expect(false, which + " handle is not a local-memory block");
        return bytes;
    }
    findings.ExpectEqual((which + " block lock count when handed over").c_str(), 0,
                         flags & LMEM_LOCKCOUNT);
    findings.Expect((flags & LMEM_DISCARDED) == 0, which + " block is discarded");
    const SIZE_T size = LocalSize(handle);
    const void* data = LocalLock(handle);
    if (data == nullptr) {
        findings.Expect(false, which + " block cannot be locked");
    } else {
        // For a fixed block LocalLock returns the handle itself, so that comparison comes first
        // and keeps the handle from being read as a pointer to a pointer.
        findings.Expect(data != handle && *static_cast<void* const*>(handle) == data,
                        which + " block is not movable (LMEM_MOVEABLE)");
        // The copy has to be made here, since the data pointer is good only while the block is
        // locked.
        bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
        LocalUnlock(handle);
        // LocalUnlock returns 0 both on failure and when the count reaches zero, so the count is
        // read back from the flags instead.
        findings.ExpectEqual((which + " block lock count after LocalUnlock").c_str(), 0,
                             LocalFlags(handle) & LMEM_LOCKCOUNT);
    }
    // Also reached when locking failed, so that the block is still given back.
    findings.Expect(LocalFree(handle) == nullptr, which + " block: LocalFree failed");
    return bytes;
}

// What particular hosts need of any DIB, whatever the picture.
void ExpectHostsAccept(Findings& findings, const Dib& dib)
{
    // The field reads below go up to byte 36, so a shorter block must not get past this point.
    if (dib.info.size() < 40) {
        findings.Expect(false, "info block of " + std::to_string(dib.info.size()) +
                                   " bytes: runspi flags anything under 40");
        return;
    }
    const std::span<const BYTE> header(dib.info);
    const std::uint32_t width = ReadLittleEndian(header, 4, 4);
    const std::uint32_t height = ReadLittleEndian(header, 8, 4);
    const std::uint32_t bitCount = ReadLittleEndian(header, 14, 2);
    const std::uint32_t sizeImage = ReadLittleEndian(header, 20, 4);
    const std::uint32_t colourUsed = ReadLittleEndian(header, 32, 4);
    findings.ExpectEqual("biSize (Kirikiri takes 12 or 40, nxlib finds the colours after it)", 40,
                         ReadLittleEndian(header, 0, 4));
    findings.ExpectEqual("biPlanes", 1, ReadLittleEndian(header, 12, 2));
    findings.ExpectEqual("biCompression (BI_RGB)", 0, ReadLittleEndian(header, 16, 4));
    findings.Expect(bitCount == 8 || bitCount == 24,
                    "biBitCount " + std::to_string(bitCount) + " is neither 8 nor 24");
    // Hosts read biClrUsed entries, or 2^biBitCount when it is 0 at 8 bits or less.
    const std::uint64_t entries =
        bitCount <= 8 && colourUsed == 0 ? std::uint64_t{1} << bitCount : colourUsed;
    findings.Expect(entries <= 256, "biClrUsed " + std::to_string(colourUsed) +
                                        ": Kirikiri takes at most 256 colour entries");
    // With 8 bits and biClrUsed 0, entries is 256 and the block needs 40 + 1,024 = 1,064 bytes;
    // with 24 bits and 0 it needs just the 40. The sum is done in 64 bits, so a huge biClrUsed
    // cannot wrap round to a small one.
    findings.Expect(dib.info.size() >= 40 + 4 * entries,
                    "the info block of " + std::to_string(dib.info.size()) +
                        " bytes is too short for its " + std::to_string(entries) + " colours");
    findings.Expect(sizeImage == 0 || sizeImage == dib.bits.size(),
                    "biSizeImage " + std::to_string(sizeImage) +
                        " is neither 0 nor the bits block's LocalSize (PPx compares them)");
    // The casts make a negative width or height count as negative; read as unsigned it would ask
    // for an enormous block.
    if ((bitCount == 8 || bitCount == 24) && static_cast<LONG>(width) > 0 &&
        static_cast<LONG>(height) > 0) {
        // A 5 x 3 picture at 24 bits has 15 bytes a row, padded to 16, so it needs 48. A larger
        // block passes here; the exact size is left to CompareDib.
        const std::uint64_t needed = std::uint64_t{StrideOf(width, bitCount)} * height;
        findings.Expect(dib.bits.size() >= needed,
                        "bits block of " + std::to_string(dib.bits.size()) +
                            " bytes, under the stride x height of " + std::to_string(needed) +
                            " (runspi)");
    }
}

}  // namespace

Dib TakeBlocks(Findings& findings, HLOCAL info, HLOCAL bits)
{
    Dib dib;
    // Taking the same block twice would free it twice. It is taken once as the info block, and
    // bits stays empty.
    if (info == bits) {
        findings.Expect(false, "both handles name the same block");
        dib.info = TakeBlock(findings, "info", info);
        return dib;
    }
    dib.info = TakeBlock(findings, "info", info);
    dib.bits = TakeBlock(findings, "bits", bits);
    ExpectHostsAccept(findings, dib);
    return dib;
}

void CompareDib(Findings& findings, const Dib& wanted, const Dib& got)
{
    findings.ExpectEqual("info block size (LocalSize)", static_cast<long long>(wanted.info.size()),
                         static_cast<long long>(got.info.size()));
    findings.ExpectBytes("info block bytes", wanted.info, got.info);
    findings.ExpectEqual("bits block size (LocalSize)", static_cast<long long>(wanted.bits.size()),
                         static_cast<long long>(got.bits.size()));
    const std::size_t first = findings.ExpectBytes("bits block bytes", wanted.bits, got.bits);
    // When the block received is longer but otherwise equal, the first difference lies just past
    // the wanted bits, where there is no row to name.
    if (first != Findings::kNoDifference && first < wanted.bits.size()) {
        // The geometry comes from the wanted header, as the received one may itself be wrong.
        const std::span<const BYTE> header(wanted.info);
        const std::uint32_t height = ReadLittleEndian(header, 8, 4);
        const std::size_t stride =
            StrideOf(ReadLittleEndian(header, 4, 4), ReadLittleEndian(header, 14, 2));
        // Rows are stored bottom-up. In a 5 x 3 picture at 24 bits, with a stride of 16, a
        // difference at 35 is byte 3 of stored row 2, which is picture row 3 - 1 - 2 = 0, the top
        // one.
        const std::size_t slot = first / stride;
        findings.Expect(false, "(that is byte " + std::to_string(first % stride) +
                                   " of stored row " + std::to_string(slot) +
                                   ", picture row " + std::to_string(height - 1 - slot) +
                                   " from the top)");
    }
}

int CallGetPicture(Findings& findings, const Plugin& plugin, const PictureCall& call, Dib* got)
{
    HLOCAL info = call.preset.info;
    HLOCAL bits = call.preset.bits;
    const int result =
        call.twin == Twin::Wide
            ? plugin.getPictureW(static_cast<const wchar_t*>(call.source), call.lengthOrOffset,
                                 call.modeFlags, &info, &bits, call.progress, call.userData)
            : plugin.getPicture(static_cast<const char*>(call.source), call.lengthOrOffset,
                                call.modeFlags, &info, &bits, call.progress, call.userData);
    if (result != ResultSuccess) {
        // The variables are only compared, never freed, because on failure they should hold the
        // preset patterns and not blocks.
        findings.Expect(info == call.preset.info && bits == call.preset.bits,
                        "a handle variable was written although the call failed");
        return result;
    }
    // Done even when got is null, since a successful call leaves the host owning both blocks.
    Dib dib = TakeBlocks(findings, info, bits);
    if (got != nullptr) {
        *got = std::move(dib);
    }
    return result;
}

void ExpectPicture(Findings& findings, const Plugin& plugin, const PictureCall& call,
                   Accepted accepted, const Dib* wanted)
{
    Dib got;
    const int result = CallGetPicture(findings, plugin, call, &got);
    findings.ExpectResultIn(PictureCallName(call.twin), accepted.result, accepted.alternative,
                            result);
    // Pixels are compared whenever the call succeeds, even if another result was expected, so a
    // wrong success can report both.
    if (result == ResultSuccess && wanted != nullptr) {
        CompareDib(findings, *wanted, got);
    }
}

void ExpectPictureFromFile(Check& check, const Plugin& plugin, const std::string& path,
                           PluginLong offset, UINT modeFlags, Accepted accepted,
                           const Dib* wanted)
{
    ExpectPicture(check, plugin, {path.c_str(), offset, modeFlags}, accepted, wanted);
    // Only the main result decides: success with unsupported as the alternative is called once, no
    // memory with unsupported as the alternative twice.
    if (accepted.result != ResultSuccess) {
        ExpectPicture(check, plugin,
                      {path.c_str(), offset, modeFlags, nullptr, 0, kInvalidHandles}, accepted,
                      wanted);
    }
    // Asked after the last call, so a handle left open by either one is noticed.
    check.Expect(IsFileClosed(path), "the file is still open after the call");
}

void ExpectPictureFromMemory(Check& check, const Plugin& plugin, Twin twin,
                             std::span<const BYTE> bytes, PluginLong length, UINT modeFlags,
                             Accepted accepted, const Dib* wanted)
{
    const GuardedInput memory(bytes);
    // The length is passed separately from the bytes, so a case can claim one that does not match
    // them, such as 0 or -1.
    ExpectPicture(check, plugin,
                  {memory.Source(), length, modeFlags, nullptr, 0, kCanaryHandles, twin},
                  accepted, wanted);
    if (accepted.result != ResultSuccess) {
        ExpectPicture(check, plugin,
                      {memory.Source(), length, modeFlags, nullptr, 0, kInvalidHandles, twin},
                      accepted, wanted);
    }
    // Compared with the caller's own bytes, once for all the calls made above.
    check.ExpectBytes("the host's buffer after the call", bytes, memory.Held());
}
