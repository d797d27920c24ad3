// SPDX-License-Identifier: MIT
// The plug-in's identity, and the signature test behind IsSupported. Neither
// needs more than the first two bytes of a picture, nor any state.
#include <cstring>

#include "format/layout.h"
#include "plugin/workers.h"

namespace {

constexpr const char* kInfoStrings[] = {
    "00IN",
    "YRV to DIB filter Ver 0.01 by nelbo",
    "*.YRV",
    "YRV ImageFile",
};
constexpr std::uint32_t kInfoCount = sizeof kInfoStrings / sizeof kInfoStrings[0];

// Hosts read a whole buffer of this size from the start of the file.
constexpr std::uint32_t kProbeSize = 2048;

} // namespace

// The strings are ASCII, so the wide form is the same characters widened;
// sizes count characters of the buffer's own kind.
template <typename Char>
std::int32_t CopyPluginInfo(std::int32_t infoIndex, Char* textOut, std::int32_t textOutSize)
{
    // A negative index, taken as unsigned, is as out of range as a large one.
    if (static_cast<std::uint32_t>(infoIndex) >= kInfoCount || textOutSize <= 0)
        return 0;
    const char* text = kInfoStrings[infoIndex];
    std::int32_t n = static_cast<std::int32_t>(std::strlen(text)) + 1;
    if (n > textOutSize)
        n = textOutSize; // the host gets a prefix, unterminated, as it asked
    for (std::int32_t i = 0; i < n; ++i)
        textOut[i] = static_cast<Char>(text[i]);
    return n;
}

template std::int32_t CopyPluginInfo<char>(std::int32_t, char*, std::int32_t);
template std::int32_t CopyPluginInfo<wchar_t>(std::int32_t, wchar_t*, std::int32_t);

std::int32_t CheckSignature(std::uintptr_t probe)
{
    const std::uint8_t* bytes;
    std::uint8_t probeBuffer[kProbeSize] = {};
    if ((probe & ~std::uintptr_t{0xFFFF}) != 0) {
        bytes = reinterpret_cast<const std::uint8_t*>(probe);
    } else {
        // The read count is not examined: the zero fill makes a file shorter
        // than the signature fail the test. The position is left where the
        // read moved it, as hosts expect.
        std::uint32_t got = 0;
        if (!host::ReadFileOnce(static_cast<host::FileRef>(probe), probeBuffer, kProbeSize, &got))
            return 0;
        bytes = probeBuffer;
    }
    return bytes[0] == layout::kSignature0 && bytes[1] == layout::kSignature1 ? 1 : 0;
}

namespace {

// Only the ASCII letters match their other case; every other character,
// wide or not, must be equal.
template <typename Char>
bool MatchesReservedName(const Char* path)
{
    static constexpr char kReserved[] = "dummy.dat";
    for (std::size_t i = 0;; ++i) {
        Char c = path[i];
        if (c >= Char('A') && c <= Char('Z'))
            c = static_cast<Char>(c - Char('A') + Char('a'));
        if (c != static_cast<Char>(kReserved[i]))
            return false;
        if (c == Char(0))
            return true;
    }
}

} // namespace

bool IsReservedName(const PictureSource& source)
{
    return source.widePath ? MatchesReservedName(static_cast<const wchar_t*>(source.source))
                           : MatchesReservedName(static_cast<const char*>(source.source));
}

host::FileRef OpenSourceFile(const PictureSource& source)
{
    return source.widePath ? host::OpenFileForReadingWide(static_cast<const wchar_t*>(source.source))
                           : host::OpenFileForReading(static_cast<const char*>(source.source));
}
