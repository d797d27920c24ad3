// SPDX-License-Identifier: MIT
// spi_show: what the ifyrv import plug-in tells a viewer about itself and
// about given files, and the pictures it decodes, through the interface
// alone, as a viewer would call it. Built for both architectures, so it
// shows ifyrv.spi under 32-bit Wine and ifyrv.sph under 64-bit Wine.
//
//   spi_show PLUGIN [--bmp DIR] FILE...
//       the information strings, then for each file the signature probe,
//       the picture information and the decoded picture; with --bmp each
//       picture is also written as DIR/NAME.bmp. Exit 0 only if every file
//       was shown.
//
// A fault, or a call that does not return within a minute, is reported
// against the step that was running.
#include "host_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::string Printable(const char* text, int count)
{
    std::string shown;
    for (int k = 0; k < count; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == 0 && k == count - 1) {
            break;  // the terminating NUL, counted in the result
        }
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

void ShowPluginInfo(const Plugin& plugin)
{
    // Index after index with a 1,024-byte buffer until the result is 0 or
    // less, as NeeView does; the cap only guards against a plug-in that
    // never says 0.
    for (int index = 0; index < 64; ++index) {
        char buffer[1024];
        const int count = plugin.getPluginInfo(index, buffer, sizeof buffer);
        if (count <= 0) {
            return;
        }
        const bool terminated = buffer[std::min(count, 1024) - 1] == '\0';
        std::printf("  info %d: \"%s\"%s\n", index,
                    Printable(buffer, std::min(count, 1024)).c_str(),
                    terminated ? "" : " (no terminating NUL)");
    }
    std::printf("  (stopped at index 64: GetPluginInfo never returned 0)\n");
}

// The file's name without folder or extension, for the BMP written beside.
std::string StemOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

// A BMP file is the 14-byte file header and then the two blocks as they
// are. It goes to a temporary name first and is renamed when complete, so
// a failure never leaves a partial picture under the final name.
bool WriteBmp(const std::string& path, const Dib& dib)
{
    std::vector<BYTE> header(14, 0);
    header[0] = 'B';
    header[1] = 'M';
    const std::uint64_t total = 14 + std::uint64_t{dib.info.size()} + dib.bits.size();
    if (total > 0xFFFFFFFFu) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    PutLittleEndian(header, 2, static_cast<std::uint32_t>(total), 4);
    PutLittleEndian(header, 10, static_cast<std::uint32_t>(14 + dib.info.size()), 4);
    const std::string partial = path + ".part";
    HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    const std::vector<BYTE>* const parts[] = {&header, &dib.info, &dib.bits};
    for (const std::vector<BYTE>* part : parts) {
        DWORD written = 0;
        ok = ok && WriteFile(file, part->data(), static_cast<DWORD>(part->size()), &written,
                             nullptr) &&
             written == part->size();
    }
    const DWORD error = GetLastError();
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        const DWORD reason = GetLastError() != ERROR_SUCCESS ? GetLastError() : error;
        DeleteFileA(partial.c_str());
        SetLastError(reason);
    }
    return ok;
}

// What a viewer does with one file: the 2,048-byte signature probe, the
// picture information, then the picture itself. Returns false if the file
// cannot be read, the plug-in turns it down, or the BMP cannot be written.
bool ShowFile(const Plugin& plugin, const std::string& path, const std::string& bmpFolder)
{
    std::printf("%s\n", path.c_str());
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("  cannot open the file (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
        return false;
    }
    std::vector<BYTE> start(2048, 0);
    DWORD read = 0;
    const BOOL readOk = ReadFile(file, start.data(), 2048, &read, nullptr);
    CloseHandle(file);
    if (!readOk) {
        std::printf("  cannot read the file (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
        return false;
    }
    const GuardedInput probe(start);
    const int supported = plugin.isSupported(path.c_str(), probe.Probe());
    std::printf("  IsSupported: %d (%s)\n", supported,
                supported == 1 ? "yes" : (supported == 0 ? "no" : "not 0 or 1"));

    PictureInfo info{};
    const int infoResult = plugin.getPictureInfo(path.c_str(), 0, kFileMode, &info);
    if (infoResult != ResultSuccess) {
        std::printf("  GetPictureInfo: %d (%s)\n", infoResult, DescribeResult(infoResult));
    } else {
        std::printf("  GetPictureInfo: %ld x %ld pixels, %d bits per pixel, density %u:%u, "
                    "at %ld,%ld, text handle %p\n",
                    static_cast<long>(info.pixelWidth), static_cast<long>(info.pixelHeight),
                    info.colourDepth, info.horizontalDensity, info.verticalDensity,
                    static_cast<long>(info.leftEdge), static_cast<long>(info.topEdge),
                    static_cast<void*>(info.textInfo));
    }

    HLOCAL infoBlock = nullptr;
    HLOCAL bitsBlock = nullptr;
    const int result =
        plugin.getPicture(path.c_str(), 0, kFileMode, &infoBlock, &bitsBlock, nullptr, 0);
    if (result != ResultSuccess) {
        std::printf("  GetPicture: %d (%s)\n", result, DescribeResult(result));
        return false;
    }
    Findings findings;
    const Dib dib = TakeBlocks(findings, infoBlock, bitsBlock);
    if (dib.info.size() < 40) {
        std::printf("  GetPicture: 0 (success), but the info block holds only %lu bytes\n",
                    static_cast<unsigned long>(dib.info.size()));
        return false;
    }
    const std::span<const BYTE> header(dib.info);
    std::printf("  GetPicture: 0 (success), %ld x %ld pixels, %lu bits per pixel; "
                "info block %lu bytes, bits block %lu bytes\n",
                static_cast<long>(ReadLittleEndian(header, 4, 4)),
                static_cast<long>(ReadLittleEndian(header, 8, 4)),
                static_cast<unsigned long>(ReadLittleEndian(header, 14, 2)),
                static_cast<unsigned long>(dib.info.size()),
                static_cast<unsigned long>(dib.bits.size()));
    bool ok = findings.Empty();
    if (!ok) {
        std::printf("  problems: %s\n", findings.Text().c_str());
    }
    if (!bmpFolder.empty()) {
        const char last = bmpFolder.back();
        const std::string target = bmpFolder + (last == '\\' || last == '/' ? "" : "\\") +
                                   StemOf(path) + ".bmp";
        if (WriteBmp(target, dib)) {
            std::printf("  wrote %s\n", target.c_str());
        } else {
            std::printf("  cannot write %s (error %lu)\n", target.c_str(),
                        static_cast<unsigned long>(GetLastError()));
            ok = false;
        }
    }
    return ok;
}

int PrintUsage()
{
    std::fprintf(stderr, "usage: spi_show PLUGIN.spi [--bmp DIR] FILE...\n");
    return 2;
}

// arguments: [--bmp DIR] FILE..., the option anywhere among the files.
int RunShow(const std::string& pluginPath, std::span<char*> arguments)
{
    std::string bmpFolder;
    std::vector<std::string> files;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        if (std::strcmp(arguments[k], "--bmp") == 0) {
            if (k + 1 == arguments.size()) {
                return PrintUsage();
            }
            bmpFolder = ToWindowsPath(arguments[++k]);
        } else {
            files.push_back(ToWindowsPath(arguments[k]));
        }
    }
    if (!bmpFolder.empty()) {
        const DWORD attributes = GetFileAttributesA(bmpFolder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            std::fprintf(stderr, "error: %s is not a folder\n", bmpFolder.c_str());
            return 1;
        }
    }
    BeginStep("loading " + pluginPath);
    const Plugin plugin = LoadPlugin(pluginPath);
    if (plugin.module == nullptr) {
        std::fprintf(stderr, "error: cannot load %s (error %lu)\n", pluginPath.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (!HasAnsiExports(plugin)) {
        std::fprintf(stderr, "error: %s lacks one or more of GetPluginInfo, IsSupported, "
                             "GetPictureInfo, GetPicture and GetPreview\n",
                     pluginPath.c_str());
        return 1;
    }
    std::printf("%s\n", pluginPath.c_str());
    BeginStep("GetPluginInfo");
    ShowPluginInfo(plugin);
    bool allShown = true;
    for (const std::string& path : files) {
        BeginStep(path);
        allShown = ShowFile(plugin, path, bmpFolder) && allShown;
    }
    FreeLibrary(plugin.module);
    return allShown ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    StartHostWatch(nullptr);
    if (argc < 2) {
        return PrintUsage();
    }
    return RunShow(ToWindowsPath(argv[1]), std::span<char*>(argv + 2, argv + argc));
}
