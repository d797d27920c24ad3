// SPDX-License-Identifier: MIT
// DllRegisterServer and DllUnregisterServer: what regsvr32 writes and
// removes so that WIC finds the decoder and Explorer the thumbnail provider.
//
// WIC enumerates decoders from the decoder category's Instance key, then
// reads each one's class key: its names and version, the container format,
// the file extensions and MIME types, the pixel formats it gives, and the
// signature patterns it matches against the first bytes of a stream. COM
// then loads the module named by InprocServer32. Explorer finds thumbnail
// providers through the file type's ShellEx key.
//
// Everything goes below HKEY_LOCAL_MACHINE\Software\Classes: WIC's own
// codecs live there, and a machine-wide codec is what every program and
// account sees. (On Windows that takes an administrator; regsvr32 then
// reports the refusal. On 64-bit Windows the 32-bit module's class keys
// land in the 32-bit view, the .yrv keys are shared.)
//
// Registering overwrites what an earlier registration wrote, and a failure
// halfway removes what it had written. Unregistering removes the class keys
// whole, and of the .yrv type only what still holds this codec's values:
// another program's association with .yrv is left alone, as is one made
// before this codec was installed.
#include <windows.h>
#include <wincodec.h>
#include <shlobj.h>

#include <cwchar>
#include <initializer_list>

#include "wic/decoded_frame.h"
#include "wic/guids.h"
#include "wic/module.h"

#ifndef YRV_WIC_VERSION
#error "the build gives the codec's version"
#endif

namespace {

constexpr wchar_t kDecoderName[] = L"YRV Decoder";
constexpr wchar_t kThumbnailName[] = L"YRV Thumbnail Provider";
constexpr wchar_t kAuthor[] = L"The ifyrv developers";
constexpr wchar_t kVersion[] = L"" YRV_WIC_VERSION;
constexpr wchar_t kExtension[] = L".yrv";
constexpr wchar_t kMimeType[] = L"image/x-yrv";
constexpr wchar_t kProgId[] = L"ifyrv.picture";
constexpr wchar_t kTypeName[] = L"YRV picture";
// IThumbnailProvider's interface id, as Explorer looks for it below ShellEx.
constexpr wchar_t kThumbnailHandlerKey[] = L".yrv\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// A key path below the classes root, built from pieces; long enough for
// every path here (the longest is about 130 characters).
class KeyPath {
public:
    KeyPath& operator<<(const wchar_t* piece)
    {
        const std::size_t length = std::wcslen(piece);
        if (length_ + length < kCapacity) {
            std::wmemcpy(text_ + length_, piece, length + 1);
            length_ += length;
        }
        return *this;
    }
    KeyPath& operator<<(const GUID& guid)
    {
        wchar_t braced[40];
        StringFromGUID2(guid, braced, 40);
        return *this << braced;
    }
    const wchar_t* c_str() const { return text_; }

private:
    static constexpr std::size_t kCapacity = 256;
    wchar_t text_[kCapacity] = L"";
    std::size_t length_ = 0;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// Writes keys and values below one root; the first failure sticks and
// every later write is skipped.
class RegistryWriter {
public:
    explicit RegistryWriter(HKEY root) : root_(root) {}
    HRESULT Result() const { return result_; }

    void Key(const KeyPath& key) { Write(key, nullptr, REG_NONE, nullptr, 0); }
    // name null: the key's default value.
    void Text(const KeyPath& key, const wchar_t* name, const wchar_t* value)
    {
        Write(key, name, REG_SZ, value, static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
    }
    void Text(const KeyPath& key, const wchar_t* name, const GUID& value)
    {
        wchar_t braced[40];
        StringFromGUID2(value, braced, 40);
        Text(key, name, braced);
    }
    void Number(const KeyPath& key, const wchar_t* name, DWORD value)
    {
        Write(key, name, REG_DWORD, &value, sizeof value);
    }
    void Bytes(const KeyPath& key, const wchar_t* name, const BYTE* value, DWORD size)
    {
        Write(key, name, REG_BINARY, value, size);
    }

private:
    void Write(const KeyPath& key, const wchar_t* name, DWORD type, const void* value, DWORD size)
    {
        if (FAILED(result_))
            return;
        HKEY opened;
        result_ = FromStatus(RegCreateKeyExW(root_, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened,
                                             nullptr));
        if (FAILED(result_))
            return;
        if (type != REG_NONE)
            result_ = FromStatus(RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(value), size));
        RegCloseKey(opened);
    }

    HKEY root_;
    HRESULT result_ = S_OK;
};

KeyPath ClassKey(const CLSID& classId) { return KeyPath() << L"CLSID\\" << classId; }
KeyPath DecoderInstanceKey()
{
    return KeyPath() << L"CLSID\\" << CATID_WICBitmapDecoders << L"\\Instance\\" << kClsidYrvDecoder;
}

void WriteServer(RegistryWriter& writer, const CLSID& classId, const wchar_t* modulePath)
{
    const KeyPath server = ClassKey(classId) << L"\\InprocServer32";
    writer.Text(server, nullptr, modulePath);
    // The objects are free-threaded: shared state is counted with
    // interlocked calls, and a picture is only read once decoded.
    writer.Text(server, L"ThreadingModel", L"Both");
}

void WriteDecoder(RegistryWriter& writer, const wchar_t* modulePath)
{
    const KeyPath decoder = ClassKey(kClsidYrvDecoder);
    writer.Text(decoder, nullptr, kDecoderName);
    writer.Text(decoder, L"FriendlyName", kDecoderName);
    writer.Text(decoder, L"Author", kAuthor);
    writer.Text(decoder, L"Vendor", kVendorIfyrv);
    writer.Text(decoder, L"Version", kVersion);
    writer.Text(decoder, L"SpecVersion", L"1.0.0.0");
    writer.Text(decoder, L"ContainerFormat", kContainerFormatYrv);
    writer.Text(decoder, L"FileExtensions", kExtension);
    writer.Text(decoder, L"MimeTypes", kMimeType);
    writer.Number(decoder, L"SupportsAnimation", 0);
    writer.Number(decoder, L"SupportsChromaKey", 0);
    writer.Number(decoder, L"SupportsLossless", 1);
    writer.Number(decoder, L"SupportsMultiframe", 0);
    WriteServer(writer, kClsidYrvDecoder, modulePath);
    writer.Key(KeyPath(decoder) << L"\\Formats\\" << GUID_WICPixelFormat8bppIndexed);
    writer.Key(KeyPath(decoder) << L"\\Formats\\" << GUID_WICPixelFormat24bppBGR);

    // The two signature bytes at the start of the stream, both bits all
    // significant.
    const KeyPath pattern = KeyPath(decoder) << L"\\Patterns\\0";
    static constexpr BYTE kSignature[] = {wic::kSignature[0], wic::kSignature[1]};
    static constexpr BYTE kMask[] = {0xFF, 0xFF};
    writer.Number(pattern, L"Position", 0);
    writer.Number(pattern, L"Length", sizeof kSignature);
    writer.Bytes(pattern, L"Pattern", kSignature, sizeof kSignature);
    writer.Bytes(pattern, L"Mask", kMask, sizeof kMask);
    writer.Number(pattern, L"EndOfStream", 0);

    const KeyPath instance = DecoderInstanceKey();
    writer.Text(instance, L"CLSID", kClsidYrvDecoder);
    writer.Text(instance, L"FriendlyName", kDecoderName);
}

enum class Value { Missing, Same, Other };

// Whether a text value (name null: the key's default) holds `expected`.
Value Compare(HKEY root, const KeyPath& key, const wchar_t* name, const wchar_t* expected)
{
    wchar_t text[64];
    DWORD bytes = sizeof text;
    const LSTATUS status = RegGetValueW(root, key.c_str(), name, RRF_RT_ANY, nullptr, text, &bytes);
    if (status == ERROR_FILE_NOT_FOUND)
        return Value::Missing;
    // Longer than anything written here, or not text: someone else's.
    if (status != ERROR_SUCCESS || bytes < sizeof(wchar_t) || text[bytes / sizeof(wchar_t) - 1] != L'\0')
        return Value::Other;
    return std::wcscmp(text, expected) == 0 ? Value::Same : Value::Other;
}

void WriteFileType(RegistryWriter& writer, HKEY root, const wchar_t* modulePath)
{
    const KeyPath provider = ClassKey(kClsidYrvThumbnailProvider);
    writer.Text(provider, nullptr, kThumbnailName);
    WriteServer(writer, kClsidYrvThumbnailProvider, modulePath);

    writer.Text(KeyPath() << kProgId, nullptr, kTypeName);
    const KeyPath extension = KeyPath() << kExtension;
    // The type takes this codec's name only when no program has named it.
    if (Compare(root, extension, nullptr, kProgId) != Value::Other)
        writer.Text(extension, nullptr, kProgId);
    writer.Text(extension, L"Content Type", kMimeType);
    writer.Text(extension, L"PerceivedType", L"image");
    writer.Text(KeyPath() << kThumbnailHandlerKey, nullptr, kClsidYrvThumbnailProvider);
}

HRESULT DeleteTree(HKEY root, const KeyPath& key)
{
    const LSTATUS status = RegDeleteTreeW(root, key.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

// Removes a key that has neither values nor subkeys left.
void DeleteIfEmpty(HKEY root, const KeyPath& key)
{
    HKEY opened;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1;
    DWORD values = 1;
    RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(opened);
    if (subkeys == 0 && values == 0)
        RegDeleteKeyW(root, key.c_str());
}

// Deletes a value if it still holds what this codec wrote.
void DeleteOwnValue(HKEY root, const KeyPath& key, const wchar_t* name, const wchar_t* ours)
{
    if (Compare(root, key, name, ours) != Value::Same)
        return;
    HKEY opened;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(opened, name);
    RegCloseKey(opened);
}

HRESULT Unregister(HKEY root)
{
    // Each step runs whatever the one before gave; the first failure is the
    // result.
    HRESULT result = DeleteTree(root, DecoderInstanceKey());
    const HRESULT decoder = DeleteTree(root, ClassKey(kClsidYrvDecoder));
    const HRESULT provider = DeleteTree(root, ClassKey(kClsidYrvThumbnailProvider));
    const HRESULT type = DeleteTree(root, KeyPath() << kProgId);
    for (const HRESULT step : {decoder, provider, type}) {
        if (SUCCEEDED(result))
            result = step;
    }
    wchar_t providerId[40];
    StringFromGUID2(kClsidYrvThumbnailProvider, providerId, 40);
    const KeyPath handler = KeyPath() << kThumbnailHandlerKey;
    if (Compare(root, handler, nullptr, providerId) == Value::Same)
        DeleteTree(root, handler);
    const KeyPath extension = KeyPath() << kExtension;
    DeleteIfEmpty(root, KeyPath(extension) << L"\\ShellEx");
    DeleteOwnValue(root, extension, nullptr, kProgId);
    DeleteOwnValue(root, extension, L"Content Type", kMimeType);
    DeleteOwnValue(root, extension, L"PerceivedType", L"image");
    DeleteIfEmpty(root, extension);
    return result;
}

// Machine-wide classes, opened for both writing and deleting.
HRESULT OpenClassesRoot(HKEY* root)
{
    return FromStatus(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes", 0, nullptr, 0,
                                      KEY_READ | KEY_WRITE | DELETE, nullptr, root, nullptr));
}

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    wchar_t modulePath[MAX_PATH];
    const DWORD length = GetModuleFileNameW(ModuleInstance(), modulePath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return HRESULT_FROM_WIN32(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    HKEY root;
    HRESULT result = OpenClassesRoot(&root);
    if (FAILED(result))
        return result;
    RegistryWriter writer(root);
    WriteDecoder(writer, modulePath);
    WriteFileType(writer, root, modulePath);
    result = writer.Result();
    if (FAILED(result))
        Unregister(root);
    RegCloseKey(root);
    // Explorer reads file types once; this tells it to read them again.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    HKEY root;
    HRESULT result = OpenClassesRoot(&root);
    if (FAILED(result))
        return result;
    result = Unregister(root);
    RegCloseKey(root);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}
