// SPDX-License-Identifier: MIT
// wic_check: yrvwic.dll as Windows programs meet it, run under Wine. Built
// for the codec's architecture; each area is one CTest test, so a failure
// names what broke.
//
//   wic_check register   MODULE FIXTURES          regsvr32 MODULE; every registry entry read back;
//                                                 what WIC itself reports of the codec
//   wic_check decode     MODULE FIXTURES          every fixture through CreateDecoderFromFilename,
//                                                 CreateDecoderFromStream and the class object
//   wic_check convert    MODULE FIXTURES          every fixture through WIC's converter to 32bppBGRA
//   wic_check thumbnail  MODULE FIXTURES          Explorer's thumbnails at 32, 96 and 256 pixels
//   wic_check sweep      MODULE FIXTURES PLUGIN   cut and corrupted pictures, held to the plug-in
//   wic_check threads    MODULE FIXTURES          8 threads at once
//   wic_check unregister MODULE FIXTURES          regsvr32 /u MODULE; everything gone, and another
//                                                 program's .yrv association kept
//
// FIXTURES is a folder of NAME.yrv, each with NAME.bmp beside it: the DIB
// the plug-in hands a Susie host, so its rows are the pixels every WIC
// program must get (top-down, where the DIB's are bottom-up). PLUGIN is
// ifyrv.spi or ifyrv.sph, the oracle for pictures no fixture covers.
//
// The codec's identities and registry entries are written here a second
// time on purpose: this is the outside view, and sharing the codec's
// headers would copy a mistake into both sides where no check could see it.
// The plug-in is met the same way, through the host programs' statement of
// its interface (win32/spi_interface.h).
//
// Every failure prints a FAIL line naming the picture and the check; a fault
// is reported against the case that was running; the exit code is non-zero
// when anything failed.
#include "support/sample_pictures.h"

#include <windows.h>

#include <initguid.h>

#include <propsys.h>
#include <psapi.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <wincodec.h>

#include "win32/spi_interface.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The codec as its registration describes it.

constexpr GUID kContainerFormatYrv = {0xD3CD39E9, 0xCB59, 0x4981, {0x9A, 0x48, 0xED, 0xBF, 0xA3, 0x36, 0x6A, 0x9D}};
// The registry key texts below and in ExpectedEntries spell this same class id in braces, and a
// change has to reach all of them. CheckWicView, CheckDecoderCalls and InitializeDirect use the
// binary form, while the registry checks compare text.
constexpr CLSID kClsidDecoder = {0x08EEDD3D, 0x03B2, 0x4C0A, {0x86, 0x37, 0x85, 0x7E, 0x81, 0xA9, 0x08, 0xB4}};
constexpr CLSID kClsidThumbnails = {0x120B9ADE, 0x7D28, 0x4FFE, {0xA2, 0xD1, 0x75, 0x32, 0xAC, 0x6A, 0xD0, 0x65}};
constexpr GUID kVendor = {0x6B537407, 0xA19B, 0x439E, {0x86, 0xBF, 0x99, 0xAF, 0x0E, 0x5D, 0x10, 0xD9}};
const wchar_t kDecoderKey[] = L"CLSID\\{08EEDD3D-03B2-4C0A-8637-857E81A908B4}";
const wchar_t kThumbnailsKey[] = L"CLSID\\{120B9ADE-7D28-4FFE-A2D1-7532AC6AD065}";
// The last part is the decoder's class id again. CheckEntry reads the CLSID and FriendlyName
// values stored here, and CheckGone wants the whole key removed after unregistering.
const wchar_t kInstanceKey[] =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\{08EEDD3D-03B2-4C0A-8637-857E81A908B4}";
// The default value of this key is the class id of the thumbnail provider. ThumbnailClass reads it
// from here instead of using kClsidThumbnails, so the thumbnail and threads areas depend on the
// module being registered.
const wchar_t kHandlerKey[] = L".yrv\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// ---------------------------------------------------------------------------
// Reporting.

int gFailures = 0;
// Holds the name of the running case, which Check puts in front of each message and ReportFault
// prints after a fault. It is a fixed buffer, so the fault handler can use it without allocating.
// RunThreads sets it before it releases its threads.
char gCase[300] = "starting";

// The name stays in force until the next call, so a check made after it is reported under that
// case. A longer text is cut to 299 characters and a terminator by vsnprintf.
void SetCase(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(gCase, sizeof gCase, format, arguments);
    va_end(arguments);
}

// Records a failure of the running case unless `holds`.
bool Check(bool holds, const char* format, ...)
{
    // Returning here first means the message arguments are not formatted when the check holds.
    // Callers rely on that: CheckFrame passes a null `difference` for its %s exactly when there is
    // no difference to report.
    if (holds)
        return true;
    ++gFailures;
    char what[400];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    // Printing stops after 60 failures so that one broken decoder does not flood the log. The
    // count goes on rising, so the 61st failure is silent but still appears in main's total and in
    // the exit code.
    if (gFailures <= 60)
        std::printf("FAIL %s: %s\n", gCase, what);
    return false;
}

// Compares the exact code rather than success or failure. S_FALSE where S_OK is wanted therefore
// fails, and so does an error that is a failure but the wrong one.
bool CheckResult(HRESULT got, HRESULT wanted, const char* call)
{
    return Check(got == wanted, "%s gave 0x%08lX, not 0x%08lX", call, static_cast<unsigned long>(got),
                 static_cast<unsigned long>(wanted));
}

// main installs this as the unhandled exception filter. It prints the exception code, the address
// and the running case, then ends the process itself, so it has no disposition to return.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* pointers)
{
    std::printf("FAULT: exception 0x%08lX at %p during %s\n",
                static_cast<unsigned long>(pointers->ExceptionRecord->ExceptionCode),
                pointers->ExceptionRecord->ExceptionAddress, gCase);
    std::fflush(stdout);
    // Exit code 3 keeps a fault apart from 1, which means failed checks, and 2, which means wrong
    // arguments.
    ExitProcess(3);
}

// ---------------------------------------------------------------------------
// COM pointers and streams.

template <typename Interface>
class Ptr {
public:
    Ptr() = default;
    // Copying is ruled out because this class does not call AddRef. Two copies would hold one
    // reference between them and release it twice.
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() { Reset(); }
    // The pointer is cleared after the release, so a second Reset, or the destructor after a
    // Reset, does nothing.
    void Reset()
    {
        if (pointer_ != nullptr)
            pointer_->Release();
        pointer_ = nullptr;
    }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Drops the object held so far before handing out the address, so one Ptr can be filled again
    // and again without leaking. If the callee fails without writing, the pointer stays null and a
    // test such as `!decoder` is reliable. Assigning through the result, as in *stream.out() =
    // MemoryStream(...), takes over the reference that the function returned.
    Interface** out()
    {
        Reset();
        return &pointer_;
    }
    // For calls that take void**, such as QueryInterface and CoCreateInstance. It goes through
    // out(), so the old object is released here as well.
    void** outVoid() { return reinterpret_cast<void**>(out()); }

private:
    Interface* pointer_ = nullptr;
};

// A read-only stream over bytes the caller keeps, of our own so that each
// case can be a stream a codec meets in the wild: one that hands out a few
// bytes per Read, fails after some bytes, or never ends (zeros after the
// data). It cannot Stat: a codec must read, not ask for the size.
class ByteStream final : public IStream {
public:
    // Cases fill this in member order: {3, ~0ull, false} trickles three bytes at a time, {0, 40,
    // false} fails at byte 40 and {0, ~0ull, true} goes on for ever. An empty {} is an ordinary
    // stream that simply ends.
    struct Behaviour {
        ULONG chunk = 0;             // at most this many bytes per Read; 0: as many as asked
        ULONGLONG failAt = ~0ull;    // Read fails once the position reaches this
        bool endless = false;        // zeros after the data, for ever
    };

    ByteStream(const std::uint8_t* data, std::size_t size, Behaviour behaviour)
        : data_(data), size_(size), behaviour_(behaviour)
    {
    }

    // Answers for the three interfaces in IStream's own chain and adds a reference for the caller.
    // For anything else it clears the output, as COM requires, so a caller cannot go on with a
    // stale pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (id == __uuidof(IUnknown) || id == __uuidof(ISequentialStream) || id == __uuidof(IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the object may be gone by the time of the return.
        // Reading references_ after the delete would touch freed memory.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Read(void* into, ULONG wanted, ULONG* got) override
    {
        if (got != nullptr)
            *got = 0;
        // Fails before anything is copied, with the count already set to 0. This also ensures that
        // failAt - position_ further down cannot wrap around.
        if (position_ >= behaviour_.failAt)
            return STG_E_READFAULT;
        // The number of bytes given is the smallest of four limits: what was asked, what is left
        // of the data unless the stream is endless, the chunk size, and the distance to failAt.
        // With a chunk of 3, a request for 10 bytes yields 3 and S_FALSE, so a codec has to loop
        // until it has what it needs.
        ULONGLONG n = wanted;
        // Seek allows a position past the end, where size_ - position_ would wrap to a huge
        // number. The comparison makes such a read return 0 bytes instead.
        if (!behaviour_.endless)
            n = position_ < size_ ? std::min<ULONGLONG>(n, size_ - position_) : 0;
        if (behaviour_.chunk != 0)
            n = std::min<ULONGLONG>(n, behaviour_.chunk);
        // A read that would cross the failing position stops just short of it. With failAt 40,
        // position 30 and 32 bytes asked, it gives 10 bytes and S_FALSE, and the next Read returns
        // STG_E_READFAULT.
        n = std::min(n, behaviour_.failAt - position_);
        auto* to = static_cast<std::uint8_t*>(into);
        // Positions beyond the data give zeros. Only an endless stream gets that far, because for
        // the others n was already limited to the bytes that are left.
        for (ULONGLONG k = 0; k < n; ++k)
            to[k] = position_ + k < size_ ? data_[position_ + k] : 0;
        position_ += n;
        if (got != nullptr)
            *got = static_cast<ULONG>(n);
        // A short read is reported as S_FALSE, which SUCCEEDED accepts. A codec that looks at the
        // result alone and ignores the count would take missing bytes for data.
        return n == wanted ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override
    {
        // The end is the end of the real data, even for an endless stream. An origin other than
        // the three known ones also lands on that branch, but the next statement refuses it.
        LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(position_)
                                                    : static_cast<LONGLONG>(size_);
        // A move to before the start is refused and leaves the position as it was. A move past the
        // end is accepted, and Read copes with it.
        if (origin > STREAM_SEEK_END || base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(base + move.QuadPart);
        if (now != nullptr)
            now->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    // Lets a case see where the codec left the stream: that QueryCapability put it back, or that
    // Initialize stopped early. It is the current position and not a total of bytes read, since a
    // Seek changes it as well.
    ULONGLONG Position() const { return position_; }

private:
    // The destructor is private, so the object can end only through Release. It must be made with
    // new, and a ByteStream on the stack would not compile.
    ~ByteStream() = default;
    // Starts at 1 for whoever created the stream. Each case that makes one calls Release when it
    // is done, and the codec's own references keep it alive beyond that.
    volatile LONG references_ = 1;
    const std::uint8_t* data_;
    std::size_t size_;
    Behaviour behaviour_;
    ULONGLONG position_ = 0;
};

// The stream holds its own copy of the bytes, so the vector may change or go away afterwards,
// unlike with ByteStream. It comes back with one reference, which callers store through
// Ptr::out(). This is the well-behaved stream of the tests, and ByteStream supplies the awkward
// ones.
IStream* MemoryStream(const std::vector<std::uint8_t>& bytes)
{
    return SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Paths and files.

// CTest gives Unix paths; Wine's kernel32 translates them. Wide, unlike
// spi_interface.h's ToWindowsPath, since the codec's paths are, and made
// whole when not translated.
std::wstring WindowsPath(const char* path)
{
    using Translate = WCHAR*(CDECL*)(const char*);
    // Wine's kernel32 exports this function and Windows' own does not. Where it is absent the
    // pointer is null and the path takes the ordinary route below.
    const auto translate = FindExport<Translate>(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name");
    std::wstring result;
    if (path[0] == '/' && translate != nullptr) {
        if (WCHAR* wide = translate(path)) {
            result = wide;
            // The translated path was allocated on the process heap by Wine and belongs to the
            // caller, so it is copied into the string before it is freed.
            HeapFree(GetProcessHeap(), 0, wide);
            return result;
        }
    }
    wchar_t wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    wchar_t full[MAX_PATH];
    // A relative path is completed from the current directory. The module's path goes on
    // regsvr32's command line and is also the text wanted in InprocServer32, so a relative one
    // would not match what the checks look for.
    GetFullPathNameW(wide, MAX_PATH, full, nullptr);
    return full;
}

bool ReadWholeFile(const std::wstring& path, std::vector<std::uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const DWORD size = GetFileSize(file, nullptr);
    bytes.resize(size);
    DWORD got = 0;
    // An empty file counts as read and skips ReadFile, leaving an empty vector. Otherwise a short
    // read is a failure, so callers do not compare against half a file.
    const bool read = size == 0 || (ReadFile(file, bytes.data(), size, &got, nullptr) && got == size);
    CloseHandle(file);
    return read;
}

// For messages and fixture names, where plain ASCII is enough. Other characters become '?', so the
// result must not be used to open a file, and Fixture keeps its path as wide text for that reason.
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

// ---------------------------------------------------------------------------
// Pictures: what a frame must give, as tight top-down rows.

struct Pixels {
    UINT width = 0;
    UINT height = 0;
    bool indexed = false;         // 8bppIndexed, else 24bppBGR
    // Entries are 0xAARRGGBB with alpha FF. It stays empty for 24-bit pictures, so that Difference
    // can compare palettes without asking for the format first.
    std::vector<WICColor> palette; // 256 entries when indexed
    std::vector<std::uint8_t> rows;

    UINT PixelBytes() const { return indexed ? 1 : 3; }
    UINT RowBytes() const { return width * PixelBytes(); }
    // Blue, green, red of a pixel.
    void Colour(UINT x, UINT y, std::uint8_t bgr[3]) const
    {
        // The products are computed as size_t, so a large picture does not overflow 32 bits on the
        // way to its offset. The caller must keep x and y inside the picture, since nothing is
        // checked here.
        const std::uint8_t* at = rows.data() + std::size_t(y) * RowBytes() + std::size_t(x) * PixelBytes();
        if (indexed) {
            // A WICColor has blue in its lowest byte. The entry 0xFF102030 gives bgr = 30, 20, 10
            // in hexadecimal, the same order in which a 24-bit pixel lies in memory.
            const WICColor c = palette[*at];
            bgr[0] = static_cast<std::uint8_t>(c);
            bgr[1] = static_cast<std::uint8_t>(c >> 8);
            bgr[2] = static_cast<std::uint8_t>(c >> 16);
        } else {
            std::memcpy(bgr, at, 3);
        }
    }
};

// Reads a little-endian number of up to four bytes from any address, aligned or not, starting with
// the highest byte. The two bytes 30 01 give 0x0130, which is 304.
std::uint32_t Le(const std::uint8_t* at, int bytes)
{
    std::uint32_t value = 0;
    for (int k = bytes - 1; k >= 0; --k)
        value = value << 8 | at[k];
    return value;
}

// A BITMAPINFOHEADER, its colour table and bottom-up padded rows, as the
// plug-in hands them over and as the fixtures' BMP files hold them.
bool PixelsFromDib(const std::uint8_t* info, std::size_t infoSize, const std::uint8_t* bits, std::size_t bitsSize,
                   Pixels& pixels)
{
    // Only the plain 40-byte header is understood. The size check comes first, so the fields below
    // are not read from a block that is too small.
    if (infoSize < 40 || Le(info, 4) != 40)
        return false;
    const auto width = static_cast<std::int32_t>(Le(info + 4, 4));
    const auto height = static_cast<std::int32_t>(Le(info + 8, 4));
    const std::uint32_t depth = Le(info + 14, 2);
    // A negative height would mean top-down rows, which this reader does not turn round, so it is
    // refused along with empty pictures and other depths.
    if (width < 1 || height < 1 || (depth != 8 && depth != 24))
        return false;
    pixels.width = static_cast<UINT>(width);
    pixels.height = static_cast<UINT>(height);
    pixels.indexed = depth == 8;
    pixels.palette.clear();
    if (pixels.indexed) {
        // An 8-bit picture must bring all 256 colours of four bytes each, so header and table need
        // 1064 bytes. A shorter table is refused rather than filled up.
        if (infoSize < 40 + 1024)
            return false;
        for (int k = 0; k < 256; ++k) {
            const std::uint8_t* quad = info + 40 + 4 * k;
            // A table entry is stored as blue, green, red and a reserved byte. Alpha is set to FF
            // whatever the reserved byte holds, because the palette read back from WIC is compared
            // whole. The bytes 10 20 30 00 become 0xFF302010.
            pixels.palette.push_back(0xFF000000u | WICColor{quad[2]} << 16 | WICColor{quad[1]} << 8 | quad[0]);
        }
    }
    const std::size_t rowBytes = pixels.RowBytes();
    // DIB rows are padded to a multiple of four bytes. A row of five 24-bit pixels has 15 bytes
    // and takes 16, and one of five 8-bit pixels takes 8.
    const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
    // More bytes than needed are accepted, because LocalSize may report a block larger than the
    // one requested. Too few are refused before any row is copied.
    if (bitsSize < stride * pixels.height)
        return false;
    pixels.rows.resize(rowBytes * pixels.height);
    // The last stored row is the top of the picture. With a height of 3, row 0 comes from stored
    // row 2, and the padding is dropped on the way.
    for (UINT y = 0; y < pixels.height; ++y)
        std::memcpy(pixels.rows.data() + y * rowBytes, bits + (pixels.height - 1 - y) * stride, rowBytes);
    return true;
}

bool PixelsFromBmp(const std::vector<std::uint8_t>& bmp, Pixels& pixels)
{
    // 54 bytes are the 14 of the file header and the 40 of the info header, the least that can be
    // read below.
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M')
        return false;
    const std::uint32_t bitsAt = Le(bmp.data() + 10, 4);
    if (bitsAt < 54 || bitsAt > bmp.size())
        return false;
    // Everything between the file header and the pixel offset is passed as header and colour
    // table. In an 8-bit file whose pixels start at 1078 that is 1064 bytes, exactly what
    // PixelsFromDib asks for.
    return PixelsFromDib(bmp.data() + 14, bitsAt - 14, bmp.data() + bitsAt, bmp.size() - bitsAt, pixels);
}

// One test picture in the forms the areas need: the name for messages and for the sweep's choice,
// the path for decoding from a file, the bytes for streams, and the pixels that every route must
// produce.
struct Fixture {
    std::string name;
    std::wstring path;
    std::vector<std::uint8_t> bytes;
    Pixels expected;
};

std::vector<Fixture> LoadFixtures(const std::wstring& folder)
{
    std::vector<Fixture> fixtures;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*.yrv").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return fixtures;
    do {
        Fixture fixture;
        const std::wstring name = found.cFileName;
        fixture.name = Narrow(name);
        fixture.path = folder + L"\\" + name;
        std::vector<std::uint8_t> bmp;
        SetCase("%s", fixture.name.c_str());
        // A picture that cannot be read, or whose .bmp is unusable, is reported and left out, and
        // the others are still loaded. The failure stays counted, so the run fails even if all
        // later checks pass. The .bmp name is made by cutting the four characters of \".yrv\".
        if (Check(ReadWholeFile(fixture.path, fixture.bytes), "cannot be read") &&
            Check(ReadWholeFile(folder + L"\\" + name.substr(0, name.size() - 4) + L".bmp", bmp) &&
                      PixelsFromBmp(bmp, fixture.expected),
                  "its .bmp is missing or not an 8-bit or 24-bit DIB"))
            fixtures.push_back(std::move(fixture));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order in which a folder is searched depends on the file system. Sorting by name makes
    // fixtures.front(), the sample for several cases, the same picture on each machine.
    std::sort(fixtures.begin(), fixtures.end(), [](const Fixture& a, const Fixture& b) { return a.name < b.name; });
    SetCase("fixtures");
    // A lower bound on the number of fixtures, so that a folder that was only partly filled fails
    // instead of passing with hardly anything tested.
    Check(fixtures.size() >= 20, "only %zu fixtures found", fixtures.size());
    return fixtures;
}

// ---------------------------------------------------------------------------
// WIC.

bool CreateFactory(Ptr<IWICImagingFactory>& factory)
{
    // COM must already be initialised on the calling thread, which main does before it runs an
    // area.
    return Check(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            __uuidof(IWICImagingFactory), factory.outVoid())),
                 "no WIC imaging factory");
}

// The codec loaded by path, its class objects asked for directly.
struct Module {
    // The module is loaded once and there is no FreeLibrary, so its code is still in place when
    // the last objects are released.
    HMODULE handle = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;

    bool Load(const std::wstring& path)
    {
        handle = LoadLibraryW(path.c_str());
        if (!Check(handle != nullptr, "cannot load the module (error %lu)", GetLastError()))
            return false;
        getClassObject = FindExport<decltype(getClassObject)>(handle, "DllGetClassObject");
        canUnloadNow = FindExport<decltype(canUnloadNow)>(handle, "DllCanUnloadNow");
        return Check(getClassObject != nullptr && canUnloadNow != nullptr, "the module lacks its COM exports");
    }
    // Goes straight to the module's class object and past the registry and WIC's choice of
    // decoder, so the error codes are the codec's own. The class factory is released on return,
    // and only the created object remains. On failure the output may be unwritten, so callers pass
    // Ptr::outVoid(), which has already been set to null.
    HRESULT Create(REFCLSID classId, REFIID interfaceId, void** object) const
    {
        Ptr<IClassFactory> factory;
        const HRESULT result = getClassObject(classId, __uuidof(IClassFactory), factory.outVoid());
        if (FAILED(result))
            return result;
        return factory->CreateInstance(nullptr, interfaceId, object);
    }
};

// Reads the whole frame as Pixels; false with a FAIL line when it cannot.
bool ReadFrame(IWICImagingFactory* factory, IWICBitmapSource* frame, Pixels& pixels)
{
    WICPixelFormatGUID format{};
    if (!Check(SUCCEEDED(frame->GetSize(&pixels.width, &pixels.height)) &&
                   SUCCEEDED(frame->GetPixelFormat(&format)),
               "GetSize or GetPixelFormat failed"))
        return false;
    // The format decides how everything after it is read: the bytes per pixel, the row length and
    // whether a palette is due. It is therefore settled before any buffer is sized.
    pixels.indexed = format == GUID_WICPixelFormat8bppIndexed;
    if (!Check(pixels.indexed || format == GUID_WICPixelFormat24bppBGR, "pixel format is neither 8bppIndexed nor 24bppBGR"))
        return false;
    pixels.palette.clear();
    Ptr<IWICPalette> palette;
    if (!Check(SUCCEEDED(factory->CreatePalette(palette.out())), "CreatePalette failed"))
        return false;
    // Asked for both formats on purpose. An 8-bit frame must fill the palette, and a 24-bit one
    // must answer that it has none, which the branches below tell apart.
    const HRESULT copied = frame->CopyPalette(palette.get());
    if (pixels.indexed) {
        UINT count = 0;
        pixels.palette.resize(256);
        // The number of colours is checked before and after the copy. A codec that gave only the
        // colours in use would fail here, even if the pixels themselves were right.
        if (!Check(SUCCEEDED(copied) && SUCCEEDED(palette->GetColorCount(&count)) && count == 256 &&
                       SUCCEEDED(palette->GetColors(256, pixels.palette.data(), &count)) && count == 256,
                   "an 8-bit picture's palette is not 256 colours (CopyPalette 0x%08lX)",
                   static_cast<unsigned long>(copied)))
            return false;
    } else {
        CheckResult(copied, WINCODEC_ERR_PALETTEUNAVAILABLE, "CopyPalette of a 15-bit picture");
    }
    // The buffer starts as 0xCD throughout rather than zero, so that rows the codec forgets to
    // write show up as differences even in a black picture.
    pixels.rows.assign(std::size_t(pixels.RowBytes()) * pixels.height, 0xCD);
    // A null rectangle asks for the whole picture. The stride is the bare row length without
    // rounding to four bytes, so a codec that assumes padded rows would be caught.
    const HRESULT result = frame->CopyPixels(nullptr, pixels.RowBytes(), static_cast<UINT>(pixels.rows.size()),
                                             pixels.rows.data());
    return CheckResult(result, S_OK, "CopyPixels of the whole picture");
}

// Names the first difference, or null.
const char* Difference(const Pixels& got, const Pixels& wanted)
{
    // Size and format are compared first because the length and meaning of the rows depend on
    // them. The caller thus gets the cause and not a mere difference in pixels.
    if (got.width != wanted.width || got.height != wanted.height)
        return "size differs";
    if (got.indexed != wanted.indexed)
        return "pixel format differs";
    if (got.palette != wanted.palette)
        return "palette differs";
    if (got.rows != wanted.rows)
        return "pixels differ";
    return nullptr;
}

// Every interface a decoder and its frame answer, and every optional call.
void CheckDecoderCalls(IWICBitmapDecoder* decoder)
{
    // Expects an initialised decoder. Both the WIC routes of RunDecode and the awkward stream of
    // CheckStreams pass theirs through here, so every way of creating one has to give the same
    // answers.
    GUID container{};
    Check(SUCCEEDED(decoder->GetContainerFormat(&container)) && container == kContainerFormatYrv,
          "GetContainerFormat is not the YRV container");
    Ptr<IWICBitmapDecoderInfo> info;
    CLSID classId{};
    Check(SUCCEEDED(decoder->GetDecoderInfo(info.out())) && SUCCEEDED(info->GetCLSID(&classId)) &&
              classId == kClsidDecoder,
          "GetDecoderInfo does not describe the YRV decoder");
    UINT frames = 0;
    Check(SUCCEEDED(decoder->GetFrameCount(&frames)) && frames == 1, "GetFrameCount is not 1");
    Ptr<IWICBitmapFrameDecode> frame;
    // Frames count from 0 and there is one, so index 1 is the first that must be refused. The
    // pointer is checked too, because a refusal must not leave a frame behind.
    CheckResult(decoder->GetFrame(1, frame.out()), WINCODEC_ERR_FRAMEMISSING, "GetFrame(1)");
    Check(!frame, "GetFrame(1) handed out a frame");
    Ptr<IWICBitmapSource> source;
    CheckResult(decoder->GetPreview(source.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION, "decoder GetPreview");
    CheckResult(decoder->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL, "decoder GetThumbnail");
    Ptr<IWICMetadataQueryReader> metadata;
    CheckResult(decoder->GetMetadataQueryReader(metadata.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION,
                "decoder GetMetadataQueryReader");
    UINT contexts = 9;
    CheckResult(decoder->GetColorContexts(0, nullptr, &contexts), WINCODEC_ERR_UNSUPPORTEDOPERATION,
                "decoder GetColorContexts");
    // The null palette shows that the answer does not depend on the argument: the decoder has no
    // palette of its own to give, whatever it is handed.
    CheckResult(decoder->CopyPalette(nullptr), WINCODEC_ERR_PALETTEUNAVAILABLE, "decoder CopyPalette");

    if (!Check(SUCCEEDED(decoder->GetFrame(0, frame.out())) && frame, "GetFrame(0) failed"))
        return;
    double dpiX = 0;
    double dpiY = 0;
    // 96 can be held exactly in a double, so comparing with == is right here.
    Check(SUCCEEDED(frame->GetResolution(&dpiX, &dpiY)) && dpiX == 96.0 && dpiY == 96.0,
          "GetResolution is %g x %g, not 96 x 96", dpiX, dpiY);
    CheckResult(frame->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL, "frame GetThumbnail");
    CheckResult(frame->GetMetadataQueryReader(metadata.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION,
                "frame GetMetadataQueryReader");
    CheckResult(frame->GetColorContexts(0, nullptr, &contexts), WINCODEC_ERR_UNSUPPORTEDOPERATION,
                "frame GetColorContexts");
    Check(SUCCEEDED(frame->QueryInterface(__uuidof(IWICBitmapSource), source.outVoid())),
          "the frame is no IWICBitmapSource");
}

// CopyPixels of odd rectangles at padded strides, each checked against the
// expected pixels and against writes outside its rows; then requests the
// frame must refuse without writing.
void CheckRectangles(IWICBitmapSource* frame, const Pixels& wanted)
{
    const auto w = static_cast<INT>(wanted.width);
    const auto h = static_cast<INT>(wanted.height);
    // The inner rectangle of the list starts a third of the way in and covers two thirds of what
    // is left. At width 33 it starts at column 11 and is 14 wide. The max with 1 keeps it from
    // being empty in tiny pictures: at width 1 it starts at 0 and is 1 wide.
    const INT x3 = w / 3;
    const INT y3 = h / 3;
    const WICRect rectangles[] = {
        {0, 0, w, h},
        {w - 1, h - 1, 1, 1},
        {w / 2, 0, 1, h},
        {0, h / 2, w, 1},
        {x3, y3, std::max(1, (w - x3) * 2 / 3), std::max(1, (h - y3) * 2 / 3)},
    };
    const UINT bytes = wanted.PixelBytes();
    constexpr std::uint8_t kCanary = 0xA5;
    for (const WICRect& r : rectangles) {
        const UINT rowBytes = static_cast<UINT>(r.Width) * bytes;
        // Three strides are tried: tight, five bytes longer so that rows fall on odd addresses,
        // and rounded up to four with 12 more. A row of 7 bytes gives 7, 12 and 20.
        for (const UINT stride : {rowBytes, rowBytes + 5, (rowBytes + 3) / 4 * 4 + 12}) {
            std::vector<std::uint8_t> buffer(std::size_t(stride) * static_cast<UINT>(r.Height) + 16, kCanary);
            // The last row needs no padding after it. With rows of 7 bytes, a stride of 12 and
            // three rows, that is 2 * 12 + 7 = 31 bytes and not 36. A codec that insists on stride
            // times height would wrongly refuse this.
            const UINT size = stride * static_cast<UINT>(r.Height - 1) + rowBytes; // the least it needs
            const HRESULT result = frame->CopyPixels(&r, stride, size, buffer.data());
            if (!Check(result == S_OK, "CopyPixels {%d,%d,%d,%d} stride %u gave 0x%08lX", r.X, r.Y, r.Width,
                       r.Height, stride, static_cast<unsigned long>(result)))
                continue;
            bool same = true;
            bool untouched = true;
            for (INT y = 0; y < r.Height; ++y) {
                const std::uint8_t* row = buffer.data() + std::size_t(stride) * static_cast<UINT>(y);
                const std::uint8_t* from = wanted.rows.data() + std::size_t(r.Y + y) * wanted.RowBytes() +
                                           std::size_t(r.X) * bytes;
                same = same && std::memcmp(row, from, rowBytes) == 0;
                // The padding after the last row is looked at too. It lies beyond the size the
                // codec was told but inside the buffer, so writing a whole stride there is
                // noticed.
                for (UINT k = rowBytes; k < stride; ++k)
                    untouched = untouched && row[k] == kCanary;
            }
            Check(same, "CopyPixels {%d,%d,%d,%d} stride %u: pixels differ", r.X, r.Y, r.Width, r.Height, stride);
            Check(untouched, "CopyPixels {%d,%d,%d,%d} stride %u wrote into the padding", r.X, r.Y, r.Width,
                  r.Height, stride);
        }
    }
    struct Refused {
        // Each case breaks one rule. The two changes are added to the tight stride and the exact
        // size for the rectangle, so everything else about the request stays valid and the error
        // code can be pinned to one cause.
        WICRect rectangle;
        int strideChange;
        int sizeChange;
        HRESULT wanted;
        const char* what;
    };
    const Refused refused[] = {
        {{0, 0, w + 1, h}, 0, 0, E_INVALIDARG, "a rectangle wider than the picture"},
        {{0, 1, w, h}, 0, 0, E_INVALIDARG, "a rectangle past the bottom"},
        {{-1, 0, 1, 1}, 0, 0, E_INVALIDARG, "a rectangle left of the picture"},
        {{0, 0, w, h}, -1, 0, E_INVALIDARG, "a stride shorter than a row"},
        {{0, 0, w, h}, 0, -1, WINCODEC_ERR_INSUFFICIENTBUFFER, "a buffer one byte short"},
    };
    for (const Refused& r : refused) {
        const UINT rowBytes = static_cast<UINT>(std::max(r.rectangle.Width, 0)) * bytes;
        const UINT stride = rowBytes + static_cast<UINT>(r.strideChange);
        // Computed in 64-bit signed numbers so that taking one byte off cannot wrap. For 3 x 2
        // pixels of 24 bits the size is 18, and the short buffer is announced as 17. The size does
        // not follow a changed stride, so the short stride is the only thing wrong in its case.
        const UINT size = static_cast<UINT>(std::max<std::int64_t>(
            0, std::int64_t{rowBytes} * std::max(r.rectangle.Height, 1) + r.sizeChange));
        // The real buffer is larger than any size announced to the codec. If it writes in spite of
        // refusing, the bytes land in memory of this test and appear as changed canaries instead
        // of damaging the heap.
        std::vector<std::uint8_t> buffer(std::size_t(rowBytes + 4) * (wanted.height + 1), kCanary);
        const HRESULT result = frame->CopyPixels(&r.rectangle, stride, size, buffer.data());
        Check(result == r.wanted, "CopyPixels with %s gave 0x%08lX, not 0x%08lX", r.what,
              static_cast<unsigned long>(result), static_cast<unsigned long>(r.wanted));
        Check(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == kCanary; }),
              "CopyPixels with %s wrote to the buffer", r.what);
    }
}

void CheckFrame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, const Pixels& wanted)
{
    Ptr<IWICBitmapFrameDecode> frame;
    if (!Check(SUCCEEDED(decoder->GetFrame(0, frame.out())), "GetFrame(0) failed"))
        return;
    Pixels got;
    if (!ReadFrame(factory, frame.get(), got))
        return;
    const char* difference = Difference(got, wanted);
    // The rectangles are tried only when the whole picture is right. Otherwise one wrong picture
    // would be reported again for each rectangle and stride.
    if (!Check(difference == nullptr, "%s from the fixture's DIB", difference))
        return;
    CheckRectangles(frame.get(), wanted);
}

// ---------------------------------------------------------------------------
// The registry, as programs read it (HKEY_CLASSES_ROOT).

struct Entry {
    // One value the registration must have written. The type selects what CheckEntry compares:
    // text for REG_SZ, number for REG_DWORD, bytes for REG_BINARY, and for REG_NONE just the
    // presence of the key.
    std::wstring key;
    const wchar_t* name; // null: the default value
    DWORD type;          // REG_NONE: the key only
    std::wstring text;
    DWORD number = 0;
    std::vector<BYTE> bytes = {};
};

// The module path and the version come from the caller because they vary with the build, and all
// the rest is fixed text. The signature pattern 83 A1 with mask FF FF at position 0 is what
// CheckWicView later asks WIC for, so the two have to be changed together.
std::vector<Entry> ExpectedEntries(const std::wstring& module, const std::wstring& version)
{
    const std::wstring d = kDecoderKey;
    const std::wstring t = kThumbnailsKey;
    const std::wstring decoder = L"{08EEDD3D-03B2-4C0A-8637-857E81A908B4}";
    const std::wstring thumbnails = L"{120B9ADE-7D28-4FFE-A2D1-7532AC6AD065}";
    return {
        {d, nullptr, REG_SZ, L"YRV Decoder"},
        {d, L"FriendlyName", REG_SZ, L"YRV Decoder"},
        {d, L"Author", REG_SZ, L"The ifyrv developers"},
        {d, L"Vendor", REG_SZ, L"{6B537407-A19B-439E-86BF-99AF0E5D10D9}"},
        {d, L"Version", REG_SZ, version},
        {d, L"SpecVersion", REG_SZ, L"1.0.0.0"},
        {d, L"ContainerFormat", REG_SZ, L"{D3CD39E9-CB59-4981-9A48-EDBFA3366A9D}"},
        {d, L"FileExtensions", REG_SZ, L".yrv"},
        {d, L"MimeTypes", REG_SZ, L"image/x-yrv"},
        {d, L"SupportsAnimation", REG_DWORD, L"", 0},
        {d, L"SupportsChromaKey", REG_DWORD, L"", 0},
        {d, L"SupportsLossless", REG_DWORD, L"", 1},
        {d, L"SupportsMultiframe", REG_DWORD, L"", 0},
        {d + L"\\InprocServer32", nullptr, REG_SZ, module},
        {d + L"\\InprocServer32", L"ThreadingModel", REG_SZ, L"Both"},
        {d + L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC904}", nullptr, REG_NONE, L""},
        {d + L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC90C}", nullptr, REG_NONE, L""},
        {d + L"\\Patterns\\0", L"Position", REG_DWORD, L"", 0},
        {d + L"\\Patterns\\0", L"Length", REG_DWORD, L"", 2},
        {d + L"\\Patterns\\0", L"Pattern", REG_BINARY, L"", 0, {0x83, 0xA1}},
        {d + L"\\Patterns\\0", L"Mask", REG_BINARY, L"", 0, {0xFF, 0xFF}},
        {d + L"\\Patterns\\0", L"EndOfStream", REG_DWORD, L"", 0},
        {kInstanceKey, L"CLSID", REG_SZ, decoder},
        {kInstanceKey, L"FriendlyName", REG_SZ, L"YRV Decoder"},
        {t, nullptr, REG_SZ, L"YRV Thumbnail Provider"},
        {t + L"\\InprocServer32", nullptr, REG_SZ, module},
        {t + L"\\InprocServer32", L"ThreadingModel", REG_SZ, L"Both"},
        {L"ifyrv.picture", nullptr, REG_SZ, L"YRV picture"},
        {L".yrv", nullptr, REG_SZ, L"ifyrv.picture"},
        {L".yrv", L"Content Type", REG_SZ, L"image/x-yrv"},
        {L".yrv", L"PerceivedType", REG_SZ, L"image"},
        {kHandlerKey, nullptr, REG_SZ, thumbnails},
    };
}

bool KeyExists(const std::wstring& key)
{
    HKEY opened;
    // Any failure to open the key counts as absent. CheckEntry and CheckGone use this from
    // opposite sides, one wanting the key and the other wanting it gone.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

std::wstring ReadText(const std::wstring& key, const wchar_t* name)
{
    wchar_t text[600];
    DWORD size = sizeof text;
    // Only a plain string is accepted, so a value of another type also reads as <missing>.
    // RunUnregister compares with that marker to prove a value is gone, and ThumbnailClass lets it
    // fail as a class id. The size is in bytes, not characters.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return text;
}

void CheckEntry(const Entry& entry)
{
    std::string where = Narrow(entry.key);
    where.append(entry.name != nullptr ? " " : " (default)");
    if (entry.name != nullptr)
        where.append(Narrow(entry.name));
    // For a key without a wanted value, its existence is the whole check.
    if (entry.type == REG_NONE) {
        Check(KeyExists(entry.key), "key %s is missing", where.c_str());
        return;
    }
    BYTE data[1200];
    // Two bytes are held back so that a terminating wide zero can be added after the longest value
    // the call may return.
    DWORD size = sizeof data - 2;
    DWORD type = 0;
    // RRF_NOEXPAND keeps an expandable string as its own type. Without it the system would expand
    // the text and report it as a plain string, and the type check below would let it pass.
    const LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, entry.key.c_str(), entry.name,
                                        RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size);
    if (!Check(status == ERROR_SUCCESS, "%s is missing", where.c_str()) ||
        !Check(type == entry.type, "%s has type %lu, not %lu", where.c_str(), type, entry.type))
        return;
    data[size] = data[size + 1] = 0;
    if (type == REG_SZ) {
        const auto* text = reinterpret_cast<const wchar_t*>(data);
        // Paths compare as Windows compares them.
        Check(lstrcmpiW(text, entry.text.c_str()) == 0, "%s is \"%s\", not \"%s\"", where.c_str(),
              Narrow(text).c_str(), Narrow(entry.text).c_str());
    } else if (type == REG_DWORD) {
        DWORD value;
        std::memcpy(&value, data, 4);
        // The length is checked along with the number, since a value of another length under this
        // type would leave part of it undefined.
        Check(size == 4 && value == entry.number, "%s is %lu, not %lu", where.c_str(), value, entry.number);
    } else {
        Check(std::vector<BYTE>(data, data + size) == entry.bytes, "%s holds other bytes", where.c_str());
    }
}

// A text of the codec's info. A getter of IWICComponentInfo converts to
// one of IWICBitmapCodecInfo, which derives from it, so this serves both.
std::wstring WicString(HRESULT (STDMETHODCALLTYPE IWICBitmapCodecInfo::*get)(UINT, WCHAR*, UINT*),
                       IWICBitmapCodecInfo* info)
{
    WCHAR text[300] = L"";
    UINT length = 0;
    // The length passed is in characters. On failure the marker <failed> comes back, which equals
    // none of the wanted texts, so the caller's comparison reports it without a separate check.
    if (FAILED((info->*get)(300, text, &length)))
        return L"<failed>";
    return text;
}

// What WIC itself makes of the registration.
void CheckWicView(IWICImagingFactory* factory, const std::wstring& version)
{
    // WIC builds this information from the registry, so these checks show that the entries mean to
    // WIC what ExpectedEntries takes them to mean. They need the registration RunRegister has just
    // made.
    SetCase("WIC's view of the decoder");
    Ptr<IWICComponentInfo> component;
    if (!Check(SUCCEEDED(factory->CreateComponentInfo(kClsidDecoder, component.out())),
               "CreateComponentInfo does not know the decoder"))
        return;
    WICComponentType type{};
    Check(SUCCEEDED(component->GetComponentType(&type)) && type == WICDecoder, "it is not a decoder");
    Ptr<IWICBitmapDecoderInfo> info;
    if (!Check(SUCCEEDED(component->QueryInterface(__uuidof(IWICBitmapDecoderInfo), info.outVoid())),
               "it is no IWICBitmapDecoderInfo"))
        return;
    struct Text {
        std::wstring got;
        const wchar_t* wanted;
        const char* what;
    };
    const Text texts[] = {
        {WicString(&IWICComponentInfo::GetFriendlyName, info.get()), L"YRV Decoder", "friendly name"},
        {WicString(&IWICComponentInfo::GetAuthor, info.get()), L"The ifyrv developers", "author"},
        {WicString(&IWICComponentInfo::GetVersion, info.get()), version.c_str(), "version"},
        {WicString(&IWICComponentInfo::GetSpecVersion, info.get()), L"1.0.0.0", "SpecVersion"},
        {WicString(&IWICBitmapCodecInfo::GetFileExtensions, info.get()), L".yrv", "file extensions"},
        {WicString(&IWICBitmapCodecInfo::GetMimeTypes, info.get()), L"image/x-yrv", "MIME types"},
    };
    for (const Text& text : texts)
        Check(text.got == text.wanted, "%s is \"%s\"", text.what, Narrow(text.got).c_str());
    GUID guid{};
    Check(SUCCEEDED(info->GetContainerFormat(&guid)) && guid == kContainerFormatYrv, "container format differs");
    Check(SUCCEEDED(info->GetVendorGUID(&guid)) && guid == kVendor, "vendor differs");
    // There is room for four formats although two are wanted, so that an extra one shows in the
    // count instead of being cut off.
    GUID formats[4] = {};
    UINT count = 0;
    // Each format must occur exactly once, in whichever order WIC found the keys.
    Check(SUCCEEDED(info->GetPixelFormats(4, formats, &count)) && count == 2 &&
              std::count(formats, formats + 2, GUID_WICPixelFormat8bppIndexed) == 1 &&
              std::count(formats, formats + 2, GUID_WICPixelFormat24bppBGR) == 1,
          "pixel formats are not 8bppIndexed and 24bppBGR (%u of them)", count);
    struct Flag {
        HRESULT (STDMETHODCALLTYPE IWICBitmapCodecInfo::*get)(BOOL*);
        BOOL wanted;
        const char* what;
    };
    const Flag flags[] = {
        {&IWICBitmapCodecInfo::DoesSupportMultiframe, FALSE, "several frames"},
        {&IWICBitmapCodecInfo::DoesSupportAnimation, FALSE, "animation"},
        {&IWICBitmapCodecInfo::DoesSupportChromaKey, FALSE, "chroma keys"},
        {&IWICBitmapCodecInfo::DoesSupportLossless, TRUE, "lossless"},
    };
    // Wine 8 answers these E_NOTIMPL whatever the registry holds; the
    // values themselves were read back above.
    for (const Flag& flag : flags) {
        // Starts as the opposite of the wanted answer, so a getter that returns S_OK without
        // writing fails the check.
        BOOL value = !flag.wanted;
        const HRESULT result = (info.get()->*flag.get)(&value);
        Check(result == E_NOTIMPL || (result == S_OK && value == flag.wanted), "support for %s is not %s",
              flag.what, flag.wanted ? "claimed" : "denied");
    }
    UINT patterns = 0;
    UINT bytes = 0;
    // WIC puts the pattern records and the bytes they point to into this one block. A record holds
    // 64-bit position fields, hence the alignment, and the pointers read below are valid only as
    // long as the block is.
    alignas(8) BYTE space[512];
    auto* pattern = reinterpret_cast<WICBitmapPattern*>(space);
    if (Check(SUCCEEDED(info->GetPatterns(sizeof space, pattern, &patterns, &bytes)) && patterns == 1,
              "not exactly one signature pattern (%u)", patterns)) {
        Check(pattern->Position.QuadPart == 0 && pattern->Length == 2 && !pattern->EndOfStream &&
                  pattern->Pattern[0] == 0x83 && pattern->Pattern[1] == 0xA1 && pattern->Mask[0] == 0xFF &&
                  pattern->Mask[1] == 0xFF,
              "the pattern is not 83 A1 at 0 with mask FF FF");
    }

    // The decoders WIC lists include it.
    Ptr<IEnumUnknown> decoders;
    bool listed = false;
    if (Check(SUCCEEDED(factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault, decoders.out())),
              "no decoder list")) {
        IUnknown* item = nullptr;
        ULONG fetched = 0;
        // The enumeration ends with a result other than S_OK. The loop does not stop at a match,
        // so each item fetched is released in its own round.
        while (decoders->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            Ptr<IWICComponentInfo> listedInfo;
            CLSID classId{};
            if (SUCCEEDED(item->QueryInterface(__uuidof(IWICComponentInfo), listedInfo.outVoid())) &&
                SUCCEEDED(listedInfo->GetCLSID(&classId)) && classId == kClsidDecoder)
                listed = true;
            item->Release();
        }
    }
    Check(listed, "the decoder list lacks it");
}

// Runs regsvr32 ARGUMENTS, the system's own, and returns its exit code.
DWORD RunRegsvr32(const std::wstring& arguments)
{
    // CreateProcessW may write to its command line, so it gets the string's own buffer and not a
    // literal. The registration runs in another process and tests what a user's regsvr32 would do,
    // without involving this process's COM state.
    std::wstring command = L"regsvr32.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Two codes stand for a run that gave none: 0xFFFFFFFF when regsvr32 did not start and
    // 0xFFFFFFFE when it had not ended after 60 seconds. Both are non-zero, so callers treat them
    // as failures, and the number in the message tells them apart.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFE;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

// A path with spaces would otherwise reach regsvr32 as several arguments.
std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// The version the module's resource names, as WIC's registry wants it.
std::wstring ModuleVersion(const std::wstring& module)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(module.c_str(), &ignored);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The tests run from left to right and stop at the first failure, so VerQueryValueW sees only
    // a filled block. The pointer it gives lies inside the block, which has to live until the text
    // is made.
    if (size == 0 || !GetFileVersionInfoW(module.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))
        return L"<no version>";
    wchar_t text[64];
    // Each 32-bit half holds two numbers, the more significant one on top. 0x00010002 and
    // 0x00030004 give 1.2.3.4.
    swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
             HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    return text;
}

int RunRegister(const std::wstring& module)
{
    SetCase("regsvr32");
    // Leaves the module registered. The decode, convert, thumbnail and threads areas find the
    // codec through the registry, so they have to run after this one and before unregister.
    const DWORD code = RunRegsvr32(L"/s " + Quoted(module));
    if (!Check(code == 0, "regsvr32 gave %lu", code))
        return 1;
    SetCase("registry");
    const std::wstring version = ModuleVersion(module);
    for (const Entry& entry : ExpectedEntries(module, version))
        CheckEntry(entry);
    Ptr<IWICImagingFactory> factory;
    if (CreateFactory(factory))
        CheckWicView(factory.get(), version);
    return gFailures == 0 ? 0 : 1;
}

// Gone: every key of the codec's own, .yrv too (it did not exist before);
// and WIC knows nothing of the decoder.
void CheckGone(IWICImagingFactory* factory, const std::vector<Fixture>& fixtures, bool extensionGone)
{
    // The handler key must go even when .yrv itself belongs to another program and stays, so it is
    // listed apart from the extension.
    for (const wchar_t* key : {kDecoderKey, kThumbnailsKey, kInstanceKey, L"ifyrv.picture", kHandlerKey})
        Check(!KeyExists(key), "%s is still there", Narrow(key).c_str());
    if (extensionGone)
        Check(!KeyExists(L".yrv"), ".yrv is still there");
    Ptr<IWICComponentInfo> component;
    Check(FAILED(factory->CreateComponentInfo(kClsidDecoder, component.out())), "WIC still knows the decoder");
    // Trying to decode is the practical proof that WIC has lost the codec. The second call from
    // RunUnregister passes no fixtures and so leaves this step out.
    if (!fixtures.empty()) {
        Ptr<IStream> stream;
        *stream.out() = MemoryStream(fixtures.front().bytes);
        Ptr<IWICBitmapDecoder> decoder;
        Check(FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                      decoder.out())),
              "WIC still decodes YRV");
    }
}

int RunUnregister(const std::wstring& module, const std::vector<Fixture>& fixtures)
{
    Ptr<IWICImagingFactory> factory;
    if (!CreateFactory(factory))
        return 1;
    SetCase("regsvr32 /u");
    // Relies on an earlier run of the register area, because this first part removes that
    // registration. The second part starts from the clean state that CheckGone has confirmed.
    DWORD code = RunRegsvr32(L"/u /s " + Quoted(module));
    if (!Check(code == 0, "regsvr32 /u gave %lu", code))
        return 1;
    CheckGone(factory.get(), fixtures, true);

    // Another program's association with .yrv survives both directions, and
    // the codec still adds its thumbnails to it.
    SetCase("another program's .yrv");
    HKEY extension;
    const wchar_t other[] = L"other.viewer";
    // Made while the codec is absent, as if the other program had been installed first. The
    // registration that follows then meets a default value that is not its own.
    if (!Check(RegCreateKeyExW(HKEY_CLASSES_ROOT, L".yrv", 0, nullptr, 0, KEY_WRITE, nullptr, &extension, nullptr) ==
                   ERROR_SUCCESS,
               "cannot make .yrv"))
        return 1;
    // The size counts bytes with the terminator: 13 wide characters of two bytes make 26.
    RegSetValueExW(extension, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
    RegCloseKey(extension);
    code = RunRegsvr32(L"/s " + Quoted(module));
    Check(code == 0, "regsvr32 gave %lu", code);
    Check(ReadText(L".yrv", nullptr) == other, ".yrv was taken over");
    Check(KeyExists(kHandlerKey), "no thumbnail handler for .yrv");
    code = RunRegsvr32(L"/u /s " + Quoted(module));
    Check(code == 0, "regsvr32 /u gave %lu", code);
    Check(ReadText(L".yrv", nullptr) == other, ".yrv lost its program");
    // Only the codec's own additions may go. The default value that was there before it has just
    // been checked to survive, and the MIME type the codec writes under the same key must be gone.
    Check(ReadText(L".yrv", L"Content Type") == L"<missing>", ".yrv keeps the codec's MIME type");
    CheckGone(factory.get(), {}, false);
    // Removes the association this case made. If it stayed, a later register run would find .yrv
    // taken and its default value would not be ifyrv.picture.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L".yrv");
    return gFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// decode

// A bare header (no colour table), zero-filled or cut to `size` bytes, for
// the cases no fixture is about.
std::vector<std::uint8_t> Header(std::uint8_t format, std::uint16_t width, std::uint16_t height, std::size_t size)
{
    // Built with at least 0x20 bytes so that the fixed offsets below are in range, and cut to the
    // wanted size at the end. A size of 0x1F thus loses the high byte of the height, which makes a
    // header cut short.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 0x20), 0);
    bytes[0] = 0x83;
    bytes[1] = 0xA1;
    bytes[0x10] = format;
    // Width and height are stored with the low byte first. A height of 32768 becomes 00 80 and a
    // width of 65535 becomes FF FF.
    bytes[0x1C] = static_cast<std::uint8_t>(width);
    bytes[0x1D] = static_cast<std::uint8_t>(width >> 8);
    bytes[0x1E] = static_cast<std::uint8_t>(height);
    bytes[0x1F] = static_cast<std::uint8_t>(height >> 8);
    bytes.resize(size);
    return bytes;
}

// The most memory the process has ever had in use (0 if it cannot say).
SIZE_T PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // The peak does not fall again, so memory that was taken and given back between two readings
    // still shows in their difference. When it cannot be read both values are 0 and so is the
    // difference.
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

// Splits failure in two: a null decoder means it could not be created, and a decoder with a failed
// result means Initialize refused the stream. The refused decoder is kept so that CheckStreams can
// go on questioning it.
HRESULT InitializeDirect(const Module& module, IStream* stream, Ptr<IWICBitmapDecoder>& decoder)
{
    HRESULT result = module.Create(kClsidDecoder, __uuidof(IWICBitmapDecoder), decoder.outVoid());
    if (SUCCEEDED(result))
        result = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
    return result;
}

// How the decoder meets streams other than a clean file: the codec's own
// error codes, its rules about position, and streams that misbehave.
void CheckStreams(const Module& module, IWICImagingFactory* factory, const Fixture& sample)
{
    Ptr<IWICBitmapDecoder> decoder;
    IStream* stream;

    SetCase("errors, straight from the decoder");
    struct Refusal {
        std::vector<std::uint8_t> bytes;
        HRESULT wanted;
        const char* what;
    };
    std::vector<std::uint8_t> noSignature = sample.bytes;
    // Inverting the second byte turns A1 into 5E and leaves the first one right, so a codec that
    // looks only at the first byte would accept it.
    noSignature[1] ^= 0xFF;
    std::vector<std::uint8_t> tableCut = Header(1, 4, 4, 0x30);
    tableCut[0x11] = 1;
    tableCut[0x20] = 100; // 100 entries: 200 bytes, more than the file
    tableCut[0x22] = 1;
    const Refusal refusals[] = {
        {{}, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "an empty stream"},
        {{0x83}, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "one byte"},
        {noSignature, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "a wrong signature"},
        {Header(1, 4, 4, 0x1F), WINCODEC_ERR_BADHEADER, "a header cut short"},
        {Header(3, 4, 4, 0x40), WINCODEC_ERR_BADHEADER, "pixel format 3"},
        {Header(1, 0, 4, 0x40), WINCODEC_ERR_BADHEADER, "width 0"},
        {Header(2, 4, 0, 0x40), WINCODEC_ERR_BADHEADER, "height 0"},
        {tableCut, WINCODEC_ERR_BADHEADER, "a colour table cut short"},
        {Header(1, 65535, 65535, 0x28), WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "65535 x 65535, 8-bit"},
        {Header(2, 65535, 65535, 0x28), WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "65535 x 65535, 15-bit"},
    };
    for (const Refusal& refusal : refusals) {
        // The stream starts with one reference, owned by this loop and given back at its end. The
        // bytes stay in the refusals array, which the stream merely points to.
        stream = new ByteStream(refusal.bytes.data(), refusal.bytes.size(), {});
        const HRESULT result = InitializeDirect(module, stream, decoder);
        if (!decoder) {
            stream->Release();
            continue;
        }
        Check(result == refusal.wanted, "%s gave 0x%08lX, not 0x%08lX", refusal.what,
              static_cast<unsigned long>(result), static_cast<unsigned long>(refusal.wanted));
        UINT frames = 7;
        // A refused decoder must behave as if it had not been initialised at all, with no
        // half-read picture behind it.
        CheckResult(decoder->GetFrameCount(&frames), WINCODEC_ERR_NOTINITIALIZED, "GetFrameCount after a refusal");
        DWORD capability = 7;
        // The value starts at 7 so that a call that succeeds without writing does not pass for 0.
        // The stream is wherever the failed Initialize left it, and the answer must not depend on
        // that.
        Check(SUCCEEDED(decoder->QueryCapability(stream, &capability)) && capability == 0,
              "QueryCapability of %s is not 0", refusal.what);
        stream->Release();
    }

    // The largest pictures the format allows, claimed by 48 bytes: past the
    // library's default limits, which the codec keeps, so refused from the
    // header, having read little of a stream that never ends and allocated
    // nothing for the picture (the working set's peak says what was ever
    // touched), and QueryCapability says so too.
    const struct {
        std::uint8_t format;
        std::uint16_t height;
        const char* what;
    } bombs[] = {{1, 32768, "8-bit, 65535 x 32768"}, {2, 16384, "15-bit, 65535 x 16384"}};
    // Read after the small refusals, so that their memory is not charged to the bombs. One 8-bit
    // bomb stands for 65535 * 32768 = 2,147,450,880 pixels, so a decoder that filled even part of
    // that would soon exceed the 64 MiB allowed below.
    const SIZE_T peakBefore = PeakWorkingSet();
    for (const auto& bomb : bombs) {
        SetCase("a bomb: %s", bomb.what);
        const std::vector<std::uint8_t> bytes = Header(bomb.format, 65535, bomb.height, 0x30);
        // After its 48 bytes this stream supplies zeros without end. A decoder that started to
        // read the picture would meet no end of file to stop it, and only the size check in the
        // header can.
        auto* endless = new ByteStream(bytes.data(), bytes.size(), {0, ~0ull, true});
        CheckResult(InitializeDirect(module, endless, decoder), WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "Initialize");
        // One MiB leaves room for buffered reading and is far less than the picture claims.
        Check(endless->Position() <= (1u << 20), "Initialize read %llu bytes", endless->Position());
        DWORD capability = 7;
        Check(decoder && SUCCEEDED(decoder->QueryCapability(endless, &capability)) && capability == 0,
              "QueryCapability is not 0");
        endless->Release();
        // WIC, which asks the codec, finds no decoder for it.
        Ptr<IStream> memory;
        *memory.out() = MemoryStream(bytes);
        Ptr<IWICBitmapDecoder> picked;
        const HRESULT result =
            factory->CreateDecoderFromStream(memory.get(), nullptr, WICDecodeMetadataCacheOnDemand, picked.out());
        Check(FAILED(result), "CreateDecoderFromStream gave 0x%08lX", static_cast<unsigned long>(result));
    }
    const SIZE_T peakAfter = PeakWorkingSet();
    Check(peakAfter - peakBefore < (SIZE_T{64} << 20), "the bombs took the working set's peak from %zu to %zu bytes",
          static_cast<std::size_t>(peakBefore), static_cast<std::size_t>(peakAfter));

    SetCase("%s through awkward streams", sample.name.c_str());
    // A few bytes per Read and no Stat; left at its end by the caller; and
    // QueryCapability leaves the position alone.
    auto* trickle = new ByteStream(sample.bytes.data(), sample.bytes.size(), {3, ~0ull, false});
    LARGE_INTEGER to;
    // Position 5 is neither the start nor the end, so a QueryCapability that rewinds to 0 or stays
    // where it stopped reading is noticed afterwards.
    to.QuadPart = 5;
    trickle->Seek(to, STREAM_SEEK_SET, nullptr);
    DWORD capability = 0;
    if (!Check(SUCCEEDED(module.Create(kClsidDecoder, __uuidof(IWICBitmapDecoder), decoder.outVoid())), "no decoder")) {
        trickle->Release();
        return;
    }
    Check(SUCCEEDED(decoder->QueryCapability(trickle, &capability)) &&
              capability == WICBitmapDecoderCapabilityCanDecodeAllImages,
          "QueryCapability is 0x%lX, not CanDecodeAllImages", capability);
    Check(trickle->Position() == 5, "QueryCapability moved the stream to %llu", trickle->Position());
    to.QuadPart = 0;
    // Initialize has to go back to the start by itself. Read from here, the stream would look
    // empty.
    trickle->Seek(to, STREAM_SEEK_END, nullptr);
    // Called before Initialize, this shows that the null argument is reported ahead of the missing
    // initialisation, which would be WINCODEC_ERR_NOTINITIALIZED.
    CheckResult(decoder->GetFrameCount(nullptr), E_INVALIDARG, "GetFrameCount(null)");
    CheckResult(decoder->Initialize(trickle, WICDecodeMetadataCacheOnDemand), S_OK, "Initialize at the stream's end");
    // The second call must be refused and must not harm the first. The checks after the release go
    // on using the picture that the first call opened.
    CheckResult(decoder->Initialize(trickle, WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE,
                "a second Initialize");
    // The test's reference goes before the frame is read, so the decoder must hold one of its own
    // or have finished with the stream.
    trickle->Release();
    CheckDecoderCalls(decoder.get());
    CheckFrame(factory, decoder.get(), sample.expected);

    // A stream that fails after 40 bytes gives its own error; one that never
    // ends is read no further than the picture can use.
    stream = new ByteStream(sample.bytes.data(), sample.bytes.size(), {0, 40, false});
    // The stream's own error must come through unchanged and not be turned into a bad header. Byte
    // 40 lies behind the 0x20 bytes of the fixed header, so reading fails after that part was
    // delivered whole.
    CheckResult(InitializeDirect(module, stream, decoder), STG_E_READFAULT, "a stream failing after 40 bytes");
    stream->Release();
    // Header only, with no stream data. The endless stream supplies zeros for everything that
    // follows, and the codec must decode them to zero pixels and then stop.
    std::vector<std::uint8_t> tiny = Header(1, 3, 2, 0x20);
    stream = new ByteStream(tiny.data(), tiny.size(), {0, ~0ull, true});
    Pixels zeros;
    if (CheckResult(InitializeDirect(module, stream, decoder), S_OK, "a 3 x 2 picture in an endless stream")) {
        Ptr<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(decoder->GetFrame(0, frame.out())) && ReadFrame(factory, frame.get(), zeros))
            Check(zeros.width == 3 && zeros.height == 2 &&
                      std::all_of(zeros.rows.begin(), zeros.rows.end(), [](std::uint8_t b) { return b == 0; }),
                  "the endless stream's picture is not 3 x 2 zeros");
    }
    stream->Release();
}

void CheckClassObjects(const Module& module)
{
    SetCase("class objects");
    Ptr<IClassFactory> classFactory;
    // The container format is a genuine GUID of this codec but not a class, so it makes a good
    // unknown class id.
    CheckResult(module.getClassObject(kContainerFormatYrv, __uuidof(IClassFactory), classFactory.outVoid()),
                CLASS_E_CLASSNOTAVAILABLE, "DllGetClassObject of an unknown class");
    if (!Check(SUCCEEDED(module.getClassObject(kClsidDecoder, __uuidof(IClassFactory), classFactory.outVoid())),
               "no class object for the decoder"))
        return;
    Ptr<IUnknown> object;
    // Asks for IUnknown, the one interface COM allows when aggregating, so the refusal can only be
    // about the outer object.
    CheckResult(classFactory->CreateInstance(reinterpret_cast<IUnknown*>(classFactory.get()), __uuidof(IUnknown),
                                             object.outVoid()),
                CLASS_E_NOAGGREGATION, "CreateInstance with an outer object");
    CheckResult(classFactory->CreateInstance(nullptr, __uuidof(IWICBitmapFrameDecode), object.outVoid()),
                E_NOINTERFACE, "a decoder asked for a frame's interface");
    // The steps separate the two things that keep a module loaded. First a class object is alive
    // without a lock, then the lock alone holds once the object has been released.
    Check(module.canUnloadNow() == S_FALSE, "DllCanUnloadNow says yes while a class object lives");
    classFactory->LockServer(TRUE);
    classFactory.Reset();
    Check(module.canUnloadNow() == S_FALSE, "DllCanUnloadNow says yes while the server is locked");
    // Undoes the lock through a new class object, since the count belongs to the module and not to
    // one object. If it stayed, the last check of RunDecode, that the module can be unloaded,
    // would fail.
    if (SUCCEEDED(module.getClassObject(kClsidDecoder, __uuidof(IClassFactory), classFactory.outVoid())))
        classFactory->LockServer(FALSE);
    classFactory.Reset();
}

int RunDecode(const std::wstring& modulePath, const std::vector<Fixture>& fixtures)
{
    Ptr<IWICImagingFactory> factory;
    Module module;
    if (!CreateFactory(factory) || !module.Load(modulePath))
        return 1;
    {
        for (const Fixture& fixture : fixtures) {
            // WIC picks the decoder by its registration and the signature,
            // from a file and from memory; the class object is asked
            // directly.
            for (int route = 0; route < 3; ++route) {
                static const char* const kRoutes[] = {"CreateDecoderFromFilename", "CreateDecoderFromStream",
                                                      "the class object"};
                SetCase("%s via %s", fixture.name.c_str(), kRoutes[route]);
                Ptr<IWICBitmapDecoder> decoder;
                Ptr<IStream> stream;
                HRESULT result;
                if (route == 0) {
                    result = factory->CreateDecoderFromFilename(fixture.path.c_str(), nullptr, GENERIC_READ,
                                                                WICDecodeMetadataCacheOnDemand, decoder.out());
                } else {
                    *stream.out() = MemoryStream(fixture.bytes);
                    // The in-memory route asks for metadata to be cached on load and the others on
                    // demand, so both options reach the decoder's Initialize.
                    result = route == 1 ? factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                                           WICDecodeMetadataCacheOnLoad, decoder.out())
                                        : InitializeDirect(module, stream.get(), decoder);
                }
                // A failure here leaves no decoder to question, so the other routes and pictures
                // go on without it.
                if (!CheckResult(result, S_OK, kRoutes[route]))
                    continue;
                CheckDecoderCalls(decoder.get());
                CheckFrame(factory.get(), decoder.get(), fixture.expected);
            }
        }

        // Asked for by vendor and by container format, WIC gives this codec.
        if (!fixtures.empty()) {
            const Fixture& sample = fixtures.front();
            SetCase("%s by vendor and container", sample.name.c_str());
            Ptr<IStream> stream;
            *stream.out() = MemoryStream(sample.bytes);
            Ptr<IWICBitmapDecoder> decoder;
            // Also shows that the vendor GUID in the registration is the one WIC matches against.
            if (CheckResult(factory->CreateDecoderFromStream(stream.get(), &kVendor, WICDecodeMetadataCacheOnDemand,
                                                             decoder.out()),
                            S_OK, "CreateDecoderFromStream with the vendor"))
                CheckFrame(factory.get(), decoder.get(), sample.expected);
            // This creates a decoder without a stream, so only the choice by container format is
            // tested and nothing is decoded.
            Check(SUCCEEDED(factory->CreateDecoder(kContainerFormatYrv, nullptr, decoder.out())),
                  "CreateDecoder of the YRV container failed");
            CheckStreams(module, factory.get(), sample);

            // Another format's file goes to its own decoder, not this one.
            SetCase("a BMP file");
            std::vector<std::uint8_t> bmp;
            const std::wstring bmpPath = sample.path.substr(0, sample.path.size() - 4) + L".bmp";
            GUID container{};
            if (ReadWholeFile(bmpPath, bmp)) {
                *stream.out() = MemoryStream(bmp);
                // The codec's registration must not attract other formats. A pattern or mask that
                // is too loose could show here as the wrong container.
                Check(SUCCEEDED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                                 decoder.out())) &&
                          SUCCEEDED(decoder->GetContainerFormat(&container)) && container == GUID_ContainerFormatBmp,
                      "WIC does not give a BMP file to its BMP decoder");
            }
        }
        CheckClassObjects(module);
    }
    SetCase("unloading");
    // The inner block has released every other object by now. The factory goes as well, so that
    // nothing WIC holds through it can still count as a user of the module.
    factory.Reset();
    Check(module.canUnloadNow() == S_OK, "DllCanUnloadNow says no after every object was released");
    return gFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// convert

int RunConvert(const std::vector<Fixture>& fixtures)
{
    Ptr<IWICImagingFactory> factory;
    if (!CreateFactory(factory))
        return 1;
    for (const Fixture& fixture : fixtures) {
        SetCase("%s to 32bppBGRA", fixture.name.c_str());
        const Pixels& wanted = fixture.expected;
        Ptr<IStream> stream;
        *stream.out() = MemoryStream(fixture.bytes);
        Ptr<IWICBitmapDecoder> decoder;
        Ptr<IWICBitmapFrameDecode> frame;
        Ptr<IWICFormatConverter> converter;
        // The calls are joined with || so that each one runs only if the one before gave its
        // object. GetFrame is not called on a null decoder.
        if (!CheckResult(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                          decoder.out()),
                         S_OK, "CreateDecoderFromStream") ||
            !Check(SUCCEEDED(decoder->GetFrame(0, frame.out())), "GetFrame failed") ||
            !Check(SUCCEEDED(factory->CreateFormatConverter(converter.out())), "no format converter"))
            continue;
        WICPixelFormatGUID from{};
        BOOL can = FALSE;
        frame->GetPixelFormat(&from);
        Check(SUCCEEDED(converter->CanConvert(from, GUID_WICPixelFormat32bppBGRA, &can)) && can,
              "the converter cannot convert the frame's format");
        // The target has no palette, hence the null palette and the custom type. Colours of an
        // 8-bit picture have to come from the frame's own CopyPalette, which this tests in
        // passing.
        if (!CheckResult(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                               nullptr, 0.0, WICBitmapPaletteTypeCustom),
                         S_OK, "converter Initialize"))
            continue;
        // The whole picture, then its lower right quarter: WIC asks the
        // frame for rows of the rectangle only.
        const WICRect whole{0, 0, static_cast<INT>(wanted.width), static_cast<INT>(wanted.height)};
        // The larger half is taken when a side is odd: width 5 starts at column 2 and is 3 wide. A
        // 1 x 1 picture keeps its one pixel, so the rectangle is not empty.
        const WICRect quarter{whole.Width / 2, whole.Height / 2, whole.Width - whole.Width / 2,
                              whole.Height - whole.Height / 2};
        for (const WICRect& r : {whole, quarter}) {
            const UINT stride = static_cast<UINT>(r.Width) * 4;
            std::vector<std::uint8_t> got(std::size_t(stride) * static_cast<UINT>(r.Height));
            if (!CheckResult(converter->CopyPixels(&r, stride, static_cast<UINT>(got.size()), got.data()), S_OK,
                             "converter CopyPixels"))
                continue;
            bool same = true;
            // Both loops stop at the first wrong pixel, so a rectangle adds one message at most
            // and not one for each pixel.
            for (INT y = 0; y < r.Height && same; ++y) {
                for (INT x = 0; x < r.Width && same; ++x) {
                    std::uint8_t bgr[3];
                    wanted.Colour(static_cast<UINT>(r.X + x), static_cast<UINT>(r.Y + y), bgr);
                    const std::uint8_t* at = got.data() + std::size_t(stride) * static_cast<UINT>(y) + 4 * x;
                    // Neither source format carries alpha, so the converter must give full opacity
                    // everywhere.
                    same = at[0] == bgr[0] && at[1] == bgr[1] && at[2] == bgr[2] && at[3] == 0xFF;
                    Check(same, "{%d,%d,%d,%d}: pixel %d,%d is %02X%02X%02X%02X, not %02X%02X%02XFF", r.X, r.Y,
                          r.Width, r.Height, r.X + x, r.Y + y, at[0], at[1], at[2], at[3], bgr[0], bgr[1], bgr[2]);
                }
            }
        }
    }
    return gFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// thumbnail

// The thumbnail provider's class, found the way Explorer finds it.
bool ThumbnailClass(CLSID* classId)
{
    // A missing key needs no case of its own. ReadText returns <missing>, which is no class id, so
    // CLSIDFromString fails and the message shows the text.
    const std::wstring text = ReadText(kHandlerKey, nullptr);
    return Check(SUCCEEDED(CLSIDFromString(text.c_str(), classId)), ".yrv has no thumbnail handler (%s)",
                 Narrow(text).c_str());
}

// A thumbnail is the picture fitted into a cx square, every pixel made of
// the picture's pixels around its place: each channel within the least and
// the greatest of the source pixels under it and their neighbours, which
// holds for any resampler (nearest, box, Fant, bilinear) and fails for a
// flipped, shifted, recoloured or blank one.
void CheckThumbnail(HBITMAP bitmap, WTS_ALPHATYPE alpha, UINT cx, const Pixels& picture)
{
    DIBSECTION dib{};
    // GetObjectW fills the whole DIBSECTION only for a DIB section. For an ordinary bitmap it
    // returns the smaller BITMAP size, and the fields read below would be meaningless.
    if (!Check(GetObjectW(bitmap, sizeof dib, &dib) == sizeof dib && dib.dsBm.bmBits != nullptr,
               "the thumbnail is no DIB section"))
        return;
    const auto tw = static_cast<UINT>(dib.dsBmih.biWidth);
    const UINT th = static_cast<UINT>(dib.dsBmih.biHeight < 0 ? -dib.dsBmih.biHeight : dib.dsBmih.biHeight);
    const UINT longer = std::max(picture.width, picture.height);
    // The longer side becomes cx exactly and the other one is rounded to nearest. 300 x 100 at 96
    // gives 96 x 32, and 10 x 5 is enlarged to 96 x 48. The least is 1, so a picture of 640 x 1 at
    // 32 still has one row.
    const auto fit = [&](UINT side) { return std::max<UINT>(1, static_cast<UINT>((UINT64{side} * cx + longer / 2) / longer)); };
    Check(dib.dsBmih.biBitCount == 32, "the thumbnail has %u bits a pixel", dib.dsBmih.biBitCount);
    if (!Check(tw == fit(picture.width) && th == fit(picture.height), "the thumbnail is %u x %u, not %u x %u", tw, th,
               fit(picture.width), fit(picture.height)))
        return;
    Check(alpha == WTSAT_RGB || alpha == WTSAT_ARGB, "alpha type %d", static_cast<int>(alpha));
    // Read the way a consumer reads an HBITMAP: GDI hands the rows over
    // top-down, whichever way the section stores them.
    std::vector<std::uint8_t> bits(std::size_t(tw) * th * 4);
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = static_cast<LONG>(tw);
    // The negative height asks GDI for top-down rows, so row 0 of `bits` is the top whatever the
    // sign in the thumbnail's own header. At 32 bits a pixel the rows need no padding.
    request.bmiHeader.biHeight = -static_cast<LONG>(th);
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    const int copied = GetDIBits(screen, bitmap, 0, th, bits.data(), &request, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (!Check(copied == static_cast<int>(th), "GetDIBits of the thumbnail gave %d rows", copied))
        return;
    // Counts bad pixels so that just the first one of a thumbnail is printed. A flipped picture
    // would otherwise use up the whole message limit.
    int wrong = 0;
    for (UINT ty = 0; ty < th; ++ty) {
        const std::uint8_t* row = bits.data() + std::size_t(ty) * tw * 4;
        // y0 is rounded down and y1 up, so the range covers each source row the thumbnail row
        // touches. With 100 rows fitted into 32, row 1 covers rows 3 to 6, and the loop below
        // widens that by a neighbour on each side to 2 to 7.
        const UINT y0 = static_cast<UINT>(UINT64{ty} * picture.height / th);
        const UINT y1 = static_cast<UINT>((UINT64{ty + 1} * picture.height + th - 1) / th);
        for (UINT tx = 0; tx < tw; ++tx) {
            const UINT x0 = static_cast<UINT>(UINT64{tx} * picture.width / tw);
            const UINT x1 = static_cast<UINT>((UINT64{tx + 1} * picture.width + tw - 1) / tw);
            // The bounds start the wrong way round, so the first source pixel sets both of them.
            // The range is not empty, because at least one source row and column lies under each
            // thumbnail pixel.
            std::uint8_t least[3] = {255, 255, 255};
            std::uint8_t most[3] = {0, 0, 0};
            // The test for y0 > 0 keeps the unsigned subtraction from wrapping at the top edge,
            // and the min stops at the bottom one. The columns are treated the same way.
            for (UINT y = y0 > 0 ? y0 - 1 : 0; y < std::min(y1 + 1, picture.height); ++y) {
                for (UINT x = x0 > 0 ? x0 - 1 : 0; x < std::min(x1 + 1, picture.width); ++x) {
                    std::uint8_t bgr[3];
                    picture.Colour(x, y, bgr);
                    for (int c = 0; c < 3; ++c) {
                        least[c] = std::min(least[c], bgr[c]);
                        most[c] = std::max(most[c], bgr[c]);
                    }
                }
            }
            const std::uint8_t* at = row + 4 * tx;
            // The comparison adds 1 to either side instead of subtracting, and it is done in int,
            // so neither 0 nor 255 can wrap round.
            for (int c = 0; c < 3; ++c) {
                // One step either way for the resampler's rounding.
                if (at[c] + 1 < least[c] || at[c] > most[c] + 1) {
                    if (wrong++ == 0)
                        Check(false, "%u px: thumbnail pixel %u,%u channel %d is %u, outside %u..%u", cx, tx, ty, c,
                              at[c], least[c], most[c]);
                }
            }
            // Opacity matters only when the provider says the alpha channel is in use. With
            // WTSAT_RGB the fourth byte is ignored.
            if (alpha == WTSAT_ARGB && at[3] != 0xFF && wrong++ == 0)
                Check(false, "%u px: thumbnail pixel %u,%u is not opaque", cx, tx, ty);
        }
    }
}

int RunThumbnail(const std::vector<Fixture>& fixtures)
{
    CLSID classId;
    if (!ThumbnailClass(&classId))
        return 1;
    // Goes through COM and the registry as a host would and does not load the module by path. A
    // wrong InprocServer32 entry for the provider therefore shows here.
    const auto create = [&](Ptr<IInitializeWithStream>& provider) {
        return Check(SUCCEEDED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER,
                                                __uuidof(IInitializeWithStream), provider.outVoid())),
                     "CoCreateInstance of the thumbnail provider failed");
    };
    for (const Fixture& fixture : fixtures) {
        SetCase("%s thumbnails", fixture.name.c_str());
        Ptr<IInitializeWithStream> provider;
        Ptr<IThumbnailProvider> thumbnails;
        Ptr<IStream> stream;
        *stream.out() = MemoryStream(fixture.bytes);
        if (!create(provider) ||
            !CheckResult(provider->Initialize(stream.get(), STGM_READ), S_OK, "IInitializeWithStream::Initialize") ||
            !Check(SUCCEEDED(provider->QueryInterface(__uuidof(IThumbnailProvider), thumbnails.outVoid())),
                   "no IThumbnailProvider"))
            continue;
        // All three sizes come from a single Initialize, so the provider must be able to answer
        // again after it has read its stream.
        for (const UINT cx : {32u, 96u, 256u}) {
            HBITMAP bitmap = nullptr;
            WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
            if (!CheckResult(thumbnails->GetThumbnail(cx, &bitmap, &alpha), S_OK, "GetThumbnail"))
                continue;
            CheckThumbnail(bitmap, alpha, cx, fixture.expected);
            // The bitmap belongs to the caller once GetThumbnail succeeds, and over all fixtures
            // these would pile up as GDI handles.
            DeleteObject(bitmap);
        }
    }

    SetCase("thumbnail provider misuse");
    Ptr<IInitializeWithStream> provider;
    Ptr<IThumbnailProvider> thumbnails;
    if (!create(provider) ||
        !Check(SUCCEEDED(provider->QueryInterface(__uuidof(IThumbnailProvider), thumbnails.outVoid())),
               "no IThumbnailProvider"))
        return 1;
    // Starts as a value that is not null, so finding null afterwards proves the provider cleared
    // it. The same is done again before the bad header below.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(1);
    WTS_ALPHATYPE alpha;
    CheckResult(thumbnails->GetThumbnail(96, &bitmap, &alpha), E_UNEXPECTED, "GetThumbnail before Initialize");
    Check(bitmap == nullptr, "a bitmap handed out on failure");
    std::vector<std::uint8_t> broken = Header(3, 4, 4, 0x40);
    Ptr<IStream> stream;
    *stream.out() = MemoryStream(broken);
    // Initialize accepts the stream although its header is bad, since the provider is expected to
    // look at it only when a thumbnail is wanted. The error comes from GetThumbnail.
    CheckResult(provider->Initialize(stream.get(), STGM_READ), S_OK, "Initialize");
    CheckResult(provider->Initialize(stream.get(), STGM_READ), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED),
                "a second Initialize");
    bitmap = reinterpret_cast<HBITMAP>(1);
    CheckResult(thumbnails->GetThumbnail(96, &bitmap, &alpha), WINCODEC_ERR_BADHEADER, "GetThumbnail of a bad header");
    Check(bitmap == nullptr, "a bitmap handed out on failure");
    // The size is checked before the picture: a zero gives E_INVALIDARG here and not the bad
    // header reported one call earlier.
    CheckResult(thumbnails->GetThumbnail(0, &bitmap, &alpha), E_INVALIDARG, "GetThumbnail(0)");
    return gFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// sweep

struct Totals {
    // Counts all variants tried, and `pictures` those the plug-in could decode. The closing line
    // prints both, which shows whether the sweep still reaches enough decodable pictures to mean
    // something.
    int cases = 0;
    int pictures = 0;
};

// One case: the plug-in's answer decides the codec's. A picture the plug-in
// decodes, the codec decodes to the same pixels; a header it refuses, the
// codec refuses as not YRV or as a bad header, and QueryCapability says it
// cannot decode it; a picture too large, the codec refuses as too large or
// out of memory.
void SweepCase(const Module& module, IWICImagingFactory* factory, GetPictureFunction getPicture,
               const std::vector<std::uint8_t>& bytes, Totals& totals)
{
    ++totals.cases;
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    const int plugin = getPicture(reinterpret_cast<const char*>(bytes.data()), static_cast<PluginLong>(bytes.size()),
                                  1, &info, &bits, nullptr, 0);
    Pixels wanted;
    // The plug-in's memory handles are used only after it reports success. PixelsFromDib copies
    // what it needs, so the blocks can be unlocked and freed at once, which is the caller's duty.
    if (plugin == 0) {
        const auto* infoBytes = static_cast<const std::uint8_t*>(LocalLock(info));
        const auto* bitsBytes = static_cast<const std::uint8_t*>(LocalLock(bits));
        Check(PixelsFromDib(infoBytes, LocalSize(info), bitsBytes, LocalSize(bits), wanted),
              "the plug-in's DIB cannot be read");
        LocalUnlock(info);
        LocalUnlock(bits);
        LocalFree(info);
        LocalFree(bits);
    }

    auto* stream = new ByteStream(bytes.data(), bytes.size(), {});
    Ptr<IWICBitmapDecoder> decoder;
    DWORD capability = 9;
    HRESULT result = module.Create(kClsidDecoder, __uuidof(IWICBitmapDecoder), decoder.outVoid());
    // Asked before Initialize and on the same stream, the order in which a program would probe a
    // file. `result` keeps the first failure, so the switch below judges the whole chain.
    if (SUCCEEDED(result))
        result = decoder->QueryCapability(stream, &capability);
    if (SUCCEEDED(result))
        result = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
    // Gives back the test's own reference. The bytes are the caller's and outlive the decoder,
    // which is released when this function returns.
    stream->Release();

    // The plug-in has one code for both kinds of refusal, while the codec has two. Looking at the
    // signature here decides which of them is due.
    const bool notYrv = bytes.size() < 2 || bytes[0] != 0x83 || bytes[1] != 0xA1;
    switch (plugin) {
    case 0: {
        ++totals.pictures;
        // The oracle decoded it, so any refusal by the codec is a failure, even for a cut or
        // altered file. The reverse holds in the cases below.
        if (!CheckResult(result, S_OK, "Initialize of a picture the plug-in decodes"))
            return;
        Check(capability == WICBitmapDecoderCapabilityCanDecodeAllImages, "QueryCapability is 0x%lX", capability);
        Ptr<IWICBitmapFrameDecode> frame;
        Pixels got;
        if (Check(SUCCEEDED(decoder->GetFrame(0, frame.out())), "GetFrame failed") &&
            ReadFrame(factory, frame.get(), got)) {
            const char* difference = Difference(got, wanted);
            Check(difference == nullptr, "%s from the plug-in's", difference);
        }
        return;
    }
    case 2:
        CheckResult(result, notYrv ? WINCODEC_ERR_UNKNOWNIMAGEFORMAT : WINCODEC_ERR_BADHEADER,
                    "Initialize of a header the plug-in refuses");
        Check(capability == 0, "QueryCapability of a refused header is 0x%lX", capability);
        return;
    case 4:
        // Two results are allowed because the limit on the size and a failed allocation can each
        // be what stops a large picture.
        Check(result == WINCODEC_ERR_IMAGESIZEOUTOFRANGE || result == E_OUTOFMEMORY,
              "Initialize of a picture too large for the plug-in gave 0x%08lX", static_cast<unsigned long>(result));
        return;
    default:
        // Any other code means the oracle gave no usable verdict, and that must not pass as
        // agreement.
        Check(false, "the plug-in gave %d", plugin);
    }
}

int RunSweep(const std::wstring& modulePath, const std::vector<Fixture>& fixtures, const std::wstring& pluginPath)
{
    Ptr<IWICImagingFactory> factory;
    Module module;
    if (!CreateFactory(factory) || !module.Load(modulePath))
        return 1;
    SetCase("loading the plug-in");
    const HMODULE plugin = LoadLibraryW(pluginPath.c_str());
    // Without a loaded plug-in there is nothing to look up, so one check covers both a missing
    // file and a missing export.
    const auto getPicture = plugin != nullptr ? FindExport<GetPictureFunction>(plugin, "GetPicture") : nullptr;
    if (!Check(getPicture != nullptr, "cannot load the plug-in's GetPicture"))
        return 1;

    // The made pictures hold every token kind; a few fixtures add the edge
    // cases of the header and stream.
    std::vector<SamplePicture> pictures = MadePictures();
    for (const Fixture& fixture : fixtures) {
        for (const char* chosen : {"edge-c15-with-table.yrv", "edge-final-copy-overrun.yrv",
                                   "edge-table-303-entries.yrv", "edge-window-ahead.yrv", "c15-w05-period3.yrv",
                                   "t8-w17-rings.yrv", "n8-w33-edges.yrv"}) {
            if (fixture.name == chosen)
                pictures.push_back({fixture.name, fixture.bytes});
        }
    }
    // All seven names must have been found. A renamed fixture would otherwise drop out of the
    // sweep without a word.
    Check(pictures.size() == MadePictures().size() + 7, "some chosen fixtures are missing");
    Totals totals;
    for (const SamplePicture& picture : pictures) {
        // A working copy that is altered and restored in place. Applying the same XOR twice gives
        // the old byte back, so each case differs from the original in one byte only.
        std::vector<std::uint8_t> bytes = picture.bytes;
        const std::size_t size = bytes.size();
        // Every cut through the header and the first stream bytes, then 16
        // more spread to the end.
        const std::size_t dense = std::min<std::size_t>(size, 0x40);
        // For 1064 bytes this tries 0 to 64 one by one and then steps of (1064 - 64) / 16 = 62:
        // 126, 188 and so on up to 1056. The max with n + 1 keeps the loop moving when fewer than
        // 16 bytes remain and the step would be 0.
        for (std::size_t n = 0; n <= size; n = n < dense ? n + 1 : std::max(n + 1, n + (size - dense) / 16)) {
            SetCase("%s cut to %zu", picture.name.c_str(), n);
            SweepCase(module, factory.get(), getPicture, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n),
                      totals);
        }
        // Every header byte inverted, then 24 stream positions with a low
        // and a high bit.
        for (std::size_t at = 0; at < std::min<std::size_t>(size, 0x24); ++at) {
            SetCase("%s byte %zu inverted", picture.name.c_str(), at);
            bytes[at] ^= 0xFF;
            SweepCase(module, factory.get(), getPicture, bytes, totals);
            bytes[at] ^= 0xFF;
        }
        for (std::size_t k = 0; k < 24 && size > 0x24; ++k) {
            // Multiplying before dividing spreads the positions evenly over the rest of the file.
            // For 1236 bytes they are 36, 86, 136 and so on up to 1186. As k stays below 24, the
            // position is inside the file.
            const std::size_t at = 0x24 + k * (size - 0x24) / 24;
            for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
                SetCase("%s byte %zu ^ 0x%02X", picture.name.c_str(), at, mask);
                bytes[at] ^= mask;
                SweepCase(module, factory.get(), getPicture, bytes, totals);
                bytes[at] ^= mask;
            }
        }
    }
    std::printf("sweep: %d cases over %zu pictures, %d decoded, %d failed\n", totals.cases, pictures.size(),
                totals.pictures, gFailures);
    return gFailures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// threads

constexpr int kThreads = 8;
// With N fixtures each thread makes N + 2 counted calls in a round, one for each picture, one on
// the shared frame and one for a thumbnail. Twenty fixtures give 8 * 6 * 22 = 1056 calls.
constexpr int kRounds = 6;

// Each thread gets its own copy, but the pointers in it lead to locals of RunThreads, which must
// stay alive until the threads have ended.
struct ThreadWork {
    IWICImagingFactory* factory;        // free-threaded, shared
    const std::vector<Fixture>* fixtures;
    IWICBitmapSource* sharedFrame;      // one frame all threads read at once
    const Pixels* sharedPixels;
    CLSID thumbnails;
    // From 0 to 7. It shifts the order of pictures, the band of the shared frame and the choice of
    // thumbnail, so the threads do different work at the same moment.
    int index;
    HANDLE start;
    // Counted with InterlockedIncrement, because all threads write to the same two numbers.
    volatile LONG* wrong;
    volatile LONG* calls;
};

DWORD WINAPI ThreadMain(void* parameter)
{
    auto& work = *static_cast<ThreadWork*>(parameter);
    // Each thread joins the multithreaded apartment, while main lives in a single-threaded one.
    // The factory and the shared frame cross over as plain pointers without marshalling, so the
    // test leans on them being usable from any thread.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // All threads wait here until RunThreads sets the event, so that they start together and their
    // calls really overlap.
    WaitForSingleObject(work.start, INFINITE);
    const std::vector<Fixture>& fixtures = *work.fixtures;
    const auto fail = [&] { InterlockedIncrement(work.wrong); };
    for (int round = 0; round < kRounds; ++round) {
        // Each thread its own order over the fixtures, so different pictures
        // and the same pictures meet.
        for (std::size_t k = 0; k < fixtures.size(); ++k) {
            // Even threads step forward by 1. Odd ones step by size - 1, which modulo the size is
            // one step back. With five fixtures in round 0, thread 1 visits 1, 0, 4, 3, 2 and
            // thread 2 visits 2, 3, 4, 0, 1.
            const Fixture& fixture = fixtures[(k * (work.index % 2 == 0 ? 1 : fixtures.size() - 1) +
                                               static_cast<std::size_t>(work.index + round)) %
                                              fixtures.size()];
            InterlockedIncrement(work.calls);
            Ptr<IStream> stream;
            *stream.out() = MemoryStream(fixture.bytes);
            Ptr<IWICBitmapDecoder> decoder;
            Ptr<IWICBitmapFrameDecode> frame;
            Pixels got;
            if (FAILED(work.factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                             decoder.out())) ||
                FAILED(decoder->GetFrame(0, frame.out())) || !ReadFrame(work.factory, frame.get(), got) ||
                Difference(got, fixture.expected) != nullptr)
                fail();
        }
        // Rows of the shared frame, a different band for each thread.
        const Pixels& shared = *work.sharedPixels;
        // In a picture of 100 rows a band has 12, and slot 7 starts at row 84. In one of 5 rows a
        // band is 1 row, and slots beyond the last row are moved back to it, so the rectangle
        // stays inside the picture and is not empty.
        const UINT band = std::max<UINT>(1, shared.height / kThreads);
        const UINT top = std::min(shared.height - 1, static_cast<UINT>((work.index + round) % kThreads) * band);
        const UINT rows = std::min(band, shared.height - top);
        const WICRect r{0, static_cast<INT>(top), static_cast<INT>(shared.width), static_cast<INT>(rows)};
        std::vector<std::uint8_t> buffer(std::size_t(shared.RowBytes()) * rows);
        InterlockedIncrement(work.calls);
        // Each thread has its own buffer and shares only the frame, so a wrong byte points to
        // state inside the frame that concurrent calls disturb.
        if (FAILED(work.sharedFrame->CopyPixels(&r, shared.RowBytes(), static_cast<UINT>(buffer.size()),
                                                buffer.data())) ||
            std::memcmp(buffer.data(), shared.rows.data() + std::size_t(top) * shared.RowBytes(), buffer.size()) != 0)
            fail();
        // And a thumbnail.
        Ptr<IInitializeWithStream> provider;
        Ptr<IThumbnailProvider> thumbnails;
        Ptr<IStream> stream;
        *stream.out() = MemoryStream(fixtures[static_cast<std::size_t>(work.index * kRounds + round) % fixtures.size()].bytes);
        // Null until a thumbnail exists, so the clean-up below can tell whether there is a bitmap
        // to delete when a step of the chain fails.
        HBITMAP bitmap = nullptr;
        WTS_ALPHATYPE alpha;
        InterlockedIncrement(work.calls);
        if (FAILED(CoCreateInstance(work.thumbnails, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IInitializeWithStream),
                                    provider.outVoid())) ||
            FAILED(provider->Initialize(stream.get(), STGM_READ)) ||
            FAILED(provider->QueryInterface(__uuidof(IThumbnailProvider), thumbnails.outVoid())) ||
            FAILED(thumbnails->GetThumbnail(96, &bitmap, &alpha)))
            fail();
        if (bitmap != nullptr)
            DeleteObject(bitmap);
    }
    // Every Ptr of a round has been released by the end of that round, so no COM object of this
    // thread is still held when its apartment closes.
    CoUninitialize();
    return 0;
}

int RunThreads(const std::vector<Fixture>& fixtures)
{
    Ptr<IWICImagingFactory> factory;
    CLSID thumbnails;
    // The fixtures must not be empty: front() is used next, and ThreadMain divides by their
    // number.
    if (!CreateFactory(factory) || !ThumbnailClass(&thumbnails) || fixtures.empty())
        return 1;
    // The largest fixture is the one all threads read at once.
    const Fixture* largest = &fixtures.front();
    for (const Fixture& fixture : fixtures) {
        // Size is measured in bytes of pixels, so a 24-bit picture counts three times as much as
        // an 8-bit one of the same dimensions.
        if (fixture.expected.rows.size() > largest->expected.rows.size())
            largest = &fixture;
    }
    SetCase("%s shared by all threads", largest->name.c_str());
    Ptr<IStream> stream;
    *stream.out() = MemoryStream(largest->bytes);
    Ptr<IWICBitmapDecoder> decoder;
    Ptr<IWICBitmapFrameDecode> frame;
    if (!CheckResult(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                      decoder.out()),
                     S_OK, "CreateDecoderFromStream") ||
        !Check(SUCCEEDED(decoder->GetFrame(0, frame.out())), "GetFrame failed"))
        return 1;

    volatile LONG wrong = 0;
    volatile LONG calls = 0;
    // A manual-reset event, not yet signalled. One SetEvent lets all the waiting threads through,
    // where an auto-reset event would release a single one.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ThreadWork work[kThreads];
    HANDLE threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        work[t] = {factory.get(), &fixtures, frame.get(), &largest->expected, thumbnails, t, start, &wrong, &calls};
        threads[t] = CreateThread(nullptr, 0, ThreadMain, &work[t], 0, nullptr);
        if (!Check(threads[t] != nullptr, "CreateThread failed"))
            return 1;
    }
    SetCase("%d threads", kThreads);
    SetEvent(start);
    // Waits for all threads, for two minutes at most, so that a deadlock in the codec becomes a
    // failure and not a test that hangs. The counters are read only after this.
    Check(WaitForMultipleObjects(kThreads, threads, TRUE, 120000) == WAIT_OBJECT_0, "the threads did not finish");
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(start);
    Check(wrong == 0, "%ld of %ld calls failed or gave other pixels", wrong, calls);
    std::printf("threads: %ld calls on %d threads, %ld wrong\n", calls, kThreads, wrong);
    return gFailures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Output goes out unbuffered, so the lines printed before a crash are not lost with the
    // process.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    SetUnhandledExceptionFilter(ReportFault);
    // Stops the system from opening an error box, for instance when a DLL cannot be loaded,
    // because nobody is there to close it. Child processes inherit the mode, so it covers regsvr32
    // too.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::string area = argc >= 3 ? argv[1] : "";
    // The sweep is recognised only with its fourth argument, the plug-in. The other areas need
    // three and ignore more.
    const bool known = area == "register" || area == "decode" || area == "convert" || area == "thumbnail" ||
                       area == "threads" || area == "unregister" || (area == "sweep" && argc == 5);
    if (!known || argc < 4) {
        std::fprintf(stderr, "usage: wic_check register|decode|convert|thumbnail|threads|unregister MODULE FIXTURES\n"
                             "       wic_check sweep MODULE FIXTURES PLUGIN\n");
        return 2;
    }
    // Explorer makes thumbnails in a single-threaded apartment; WIC programs
    // use either.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring module = WindowsPath(argv[2]);
    // Loaded for every area, register included, and after the case reporting is in place. Failures
    // found here count towards the area's result.
    const std::vector<Fixture> fixtures = LoadFixtures(WindowsPath(argv[3]));
    int result;
    if (area == "register")
        result = RunRegister(module);
    else if (area == "decode")
        result = RunDecode(module, fixtures);
    else if (area == "convert")
        result = RunConvert(fixtures);
    else if (area == "thumbnail")
        result = RunThumbnail(fixtures);
    else if (area == "sweep")
        result = RunSweep(module, fixtures, WindowsPath(argv[4]));
    else if (area == "threads")
        result = RunThreads(fixtures);
    else
        result = RunUnregister(module, fixtures);
    // Printed once at the end because the number may be higher than the FAIL lines shown, which
    // stop at 60.
    if (gFailures > 0)
        std::printf("%s: %d failed\n", area.c_str(), gFailures);
    // Failed checks decide the exit code whatever the area returned. An area that gave up with 1
    // without a failed check keeps its 1.
    result = gFailures > 0 ? 1 : result;
    CoUninitialize();
    return result;
}
