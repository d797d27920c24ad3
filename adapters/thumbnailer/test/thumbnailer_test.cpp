// SPDX-License-Identifier: MIT
// yrv-thumbnailer as a file manager runs it, judged by what it writes: every
// fixture's thumbnail, at sizes that scale it down and at one that keeps it,
// is exactly an area filter of the test's own over yrv_decode's RGB24 pixels
// (each output pixel the weighted mean of the source pixels it covers,
// rounded); a cut file gives the thumbnail of what yrv_decode shows of it;
// file: URIs with escapes name the same file as its path; every bad input
// and a write that fails midway leave OUTPUT as it was, with a message and
// a status of 1. In the test's own process, the scaling fed in pieces of
// every size gives the same pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scale.h"
#include "support/area_filter.h"
#include "support/temp_dir.h"
#include "thumbnail.h"
#include "yrv/yrv.h"
#include "support/read_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kData = YRV_TEST_DATA;


std::vector<fs::path> Fixtures()
{
    return ValidFixtures(kData);
}

struct Picture {
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
};

Picture Decode(const Bytes& file)
{
    Picture picture;
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    yrv_decode_result result{};
    result.struct_size = sizeof result;
    EXPECT_EQ(yrv_decode_alloc(file.data(), file.size(), YRV_LAYOUT_RGB24, &pixels, &stride, &result, nullptr),
              YRV_STATUS_OK);
    if (!pixels)
        return picture;
    picture.width = result.width;
    picture.height = result.height;
    picture.rgb.assign(pixels, pixels + stride * result.height);
    yrv_free(pixels);
    return picture;
}

Picture Reference(const Picture& source, std::uint32_t w, std::uint32_t h)
{
    return {w, h, AreaFilter(source.rgb.data(), source.width, source.height, w, h)};
}

struct Png {
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
    std::map<std::string, std::string> text;
};

// The PNG as written: 8-bit RGB, nothing converted on the way in.
bool ReadPng(const fs::path& path, Png& png)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(reader, file);
    png_read_info(reader, info);
    png.width = png_get_image_width(reader, info);
    png.height = png_get_image_height(reader, info);
    const bool rgb8 = png_get_color_type(reader, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(reader, info) == 8;
    if (rgb8) {
        png.rgb.resize(std::size_t{png.width} * png.height * 3);
        for (std::uint32_t y = 0; y < png.height; ++y)
            png_read_row(reader, png.rgb.data() + std::size_t{y} * png.width * 3, nullptr);
        png_read_end(reader, info);
        png_textp text = nullptr;
        const int count = png_get_text(reader, info, &text, nullptr);
        for (int k = 0; k < count; ++k)
            png.text[text[k].key] = text[k].text;
    }
    png_destroy_read_struct(&reader, &info, nullptr);
    std::fclose(file);
    return rgb8;
}

struct Outcome {
    int status = -1; // the exit status, or 128 + the signal
    std::string errors;
};

// The program with these arguments; fileSizeLimit, when not 0, is the
// largest file it may write (RLIMIT_FSIZE), past which writes fail.
Outcome RunThumbnailer(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = 0)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        if (fileSizeLimit) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        }
        std::vector<char*> argv{const_cast<char*>(YRV_THUMBNAILER)};
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(YRV_THUMBNAILER, argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    Outcome run;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            run.errors.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> FolderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The program's thumbnail of input at size must be the reference scaling of
// source, and carry the picture's size.
void ExpectThumbnail(const std::string& input, const Picture& source, std::uint32_t size, const fs::path& output,
                     const std::string& what)
{
    SCOPED_TRACE(what + " at -s " + std::to_string(size));
    const Outcome run = RunThumbnailer({"-s", std::to_string(size), input, output.string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    Png png;
    ASSERT_TRUE(ReadPng(output, png)) << "not an 8-bit RGB PNG";
    std::uint32_t w = 0, h = 0;
    thumbnail_fit(source.width, source.height, size, &w, &h);
    ASSERT_EQ(png.width, w);
    ASSERT_EQ(png.height, h);
    const Picture expected = Reference(source, w, h);
    EXPECT_TRUE(png.rgb == expected.rgb) << "the pixels are not the area filter's";
    EXPECT_EQ(png.text["Thumb::Image::Width"], std::to_string(source.width));
    EXPECT_EQ(png.text["Thumb::Image::Height"], std::to_string(source.height));
}

TEST(Thumbnailer, SizeKeepsTheAspectRatioAndNeverEnlarges)
{
    struct Case {
        std::uint32_t width, height, size, w, h;
    };
    const Case cases[] = {
        {640, 480, 256, 256, 192},   {480, 640, 256, 192, 256}, {10328, 6880, 256, 256, 171},
        {8000, 6000, 128, 128, 96},  {3, 2, 2, 2, 1},           {5, 2, 4, 4, 2}, // 1.6 rounds up
        {1, 20, 7, 1, 7},            {20, 1, 7, 7, 1},          {65535, 1, 1, 1, 1}, // sides at least 1
        {801, 2, 800, 800, 2},       {800, 600, 800, 800, 600}, {17, 20, 256, 17, 20}, // fits: kept
        {1000, 999, 10, 10, 10},     {4, 4, 3, 3, 3},
    };
    for (const Case& c : cases) {
        std::uint32_t w = 0, h = 0;
        thumbnail_fit(c.width, c.height, c.size, &w, &h);
        EXPECT_EQ(w, c.w) << c.width << "x" << c.height << " at " << c.size;
        EXPECT_EQ(h, c.h) << c.width << "x" << c.height << " at " << c.size;
    }
}

TEST(Thumbnailer, EveryFixtureIsTheAreaFilterOfItsPixels)
{
    TempDir dir;
    const auto fixtures = Fixtures();
    ASSERT_GT(fixtures.size(), 20u);
    for (const auto& fixture : fixtures) {
        const Picture source = Decode(ReadBytes(fixture));
        ASSERT_GT(source.width, 0u) << fixture;
        // Down to a pixel, to odd sizes that split source pixels unevenly,
        // and to a size most fixtures fit (kept as they are).
        for (const std::uint32_t size : {1u, 7u, 32u, 200u})
            ExpectThumbnail(fixture.string(), source, size, dir.Path() / "out.png", fixture.filename().string());
    }
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.png"});
}

TEST(Thumbnailer, FedInPiecesOfAnySizeTheScalingIsTheSame)
{
    // The program reads in large pieces; rows arrive in runs of every length
    // when the bytes come a few at a time.
    for (const char* name : {"t8-640x480-landscape.yrv", "c15-w48-noise.yrv", "c15-w33-bricks.yrv",
                             "edge-final-copy-overrun.yrv"}) {
        const Bytes file = ReadBytes(kData / "valid" / name);
        const Picture source = Decode(file);
        for (const std::uint32_t size : {1u, 5u, 13u, 47u, 100u}) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(size) + " in pieces of " +
                             std::to_string(piece));
                thumbnail* thumb = thumbnail_create(size, nullptr);
                ASSERT_NE(thumb, nullptr);
                char message[256] = "";
                for (std::size_t at = 0; at < file.size(); at += piece)
                    ASSERT_TRUE(thumbnail_feed(thumb, file.data() + at, std::min(piece, file.size() - at), message,
                                               sizeof message))
                        << message;
                thumbnail_picture picture{};
                ASSERT_TRUE(thumbnail_finish(thumb, &picture, message, sizeof message)) << message;
                const Picture expected = Reference(source, picture.width, picture.height);
                EXPECT_TRUE(std::equal(expected.rgb.begin(), expected.rgb.end(), picture.pixels));
                EXPECT_FALSE(picture.truncated);
                thumbnail_destroy(thumb);
            }
        }
    }
}

TEST(Thumbnailer, AFileCutShortThumbnailsAsTheViewerShowsIt)
{
    TempDir dir;
    for (const char* name : {"t8-640x480-landscape.yrv", "c15-640x480-gradient.yrv", "c15-w48-noise.yrv"}) {
        const Bytes file = ReadBytes(kData / "valid" / name);
        yrv_info info{};
        info.struct_size = sizeof info;
        ASSERT_EQ(yrv_read_info(file.data(), file.size(), &info, nullptr), YRV_STATUS_OK);
        // Right after the header, a few bytes into the stream, and midway.
        for (const std::size_t cut : {std::size_t{info.data_offset}, std::size_t{info.data_offset} + 5,
                                      file.size() / 2}) {
            const Bytes cutFile(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            const std::string path = dir.Write("cut.yrv", cutFile);
            ExpectThumbnail(path, Decode(cutFile), 64, dir.Path() / "out.png",
                            std::string(name) + " cut at " + std::to_string(cut));
        }
    }
}

// Each byte of the path that is not unreserved, %-escaped, as GIO writes
// file: URIs.
std::string Escaped(const std::string& path, bool upper)
{
    std::string out;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c))
            out += static_cast<char>(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, upper ? "%%%02X" : "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

TEST(Thumbnailer, FileUrisNameTheFileTheirEscapesSpell)
{
    TempDir dir;
    const fs::path fixture = kData / "valid" / "c15-w33-bricks.yrv";
    const Picture source = Decode(ReadBytes(fixture));
    const fs::path folder = dir.Path() / "my pictures";
    fs::create_directory(folder);
    const std::string path = (folder / "a b#c%41?\xc3\xa9.yrv").string();
    fs::copy_file(fixture, path);
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"a path with spaces", path},
        {"a file:// URI", "file://" + Escaped(path, true)},
        {"lower-case escapes", "file://" + Escaped(path, false)},
        {"localhost", "file://localhost" + Escaped(path, true)},
        {"file:/path", "file:" + Escaped(path, true)},
        {"FILE: in capitals", "FILE://" + Escaped(path, true)},
    };
    for (const auto& [what, input] : inputs)
        ExpectThumbnail(input, source, 16, dir.Path() / "out.png", what);
    // The output's name, too, may hold anything a file name can.
    ExpectThumbnail(path, source, 16, folder / "th\xc3\xa9 %20.png", "an output name with a space");
}

TEST(Thumbnailer, BadInputsFailWithAMessageAndWriteNothing)
{
    TempDir dir;
    const std::string empty = dir.Write("empty.yrv", {});
    // A PNG's signature and the start of its header, named as a YRV file.
    const std::string png = dir.Write("picture.yrv", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H',
                                                      'D', 'R', 0, 0, 1, 0, 0, 0, 1, 0, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    fs::create_directory(dir.Path() / "folder.yrv");
    const std::string bombs = (kData / "bombs").string();
    const std::string invalid = (kData / "invalid").string();
    const std::string valid = (kData / "valid" / "c15-w01-ramp.yrv").string();
    struct Case {
        const char* what;
        std::string input;
        const char* said; // a part of the message
    };
    const Case cases[] = {
        {"not YRV", invalid + "/bad-signature.yrv", "signature"},
        {"a PNG", png, "signature"},
        {"an empty file", empty, "header"},
        {"a header cut short", invalid + "/header-cut-at-31-bytes.yrv", "header"},
        {"zero width", invalid + "/zero-width.yrv", "width"},
        {"a 15-bit bomb past the limits", bombs + "/largest-15bit.yrv", "limit"},
        {"an 8-bit bomb past the limits", bombs + "/largest-8bit.yrv", "limit"},
        {"a colour table past the end", bombs + "/table-past-the-end.yrv", "header"},
        {"a missing file", (dir.Path() / "missing.yrv").string(), "No such file"},
        {"a folder", (dir.Path() / "folder.yrv").string(), "folder"},
        {"an http URI", "http://example.com/a.yrv", "not a file: URI"},
        {"an sftp URI", "sftp://host/a.yrv", "not a file: URI"},
        {"a file URI of another host", "file://elsewhere" + valid, "another host"},
        {"a bad escape", "file://" + valid + "%2", "escape"},
        {"a bad escape digit", "file://" + valid + "%g0", "escape"},
        {"an escaped NUL", "file://" + valid + "%00", "%00"},
        {"a relative file URI", "file:a.yrv", "absolute"},
        {"a fragment", "file://" + valid + "#x", "fragment"},
    };
    const fs::path output = dir.Path() / "out.png";
    const auto before = FolderEntries(dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = RunThumbnailer({"-s", "128", c.input, output.string()});
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_EQ(FolderEntries(dir.Path()), before);
    }
}

TEST(Thumbnailer, ACommandLineItCannotRunIsRefused)
{
    TempDir dir;
    const std::string input = (kData / "valid" / "c15-w01-ramp.yrv").string();
    const std::string output = (dir.Path() / "out.png").string();
    const std::vector<std::vector<std::string>> lines = {
        {"-s", "0", input, output},     {"-s", "-5", input, output}, {"-s", "65536", input, output},
        {"-s", "12x", input, output},   {"-s", "", input, output},   {input, output},
        {"-s", "64", input},            {"-s", "64", input, output, output},
        {"-q", "-s", "64", input, output},
    };
    for (const auto& line : lines) {
        const Outcome run = RunThumbnailer(line);
        EXPECT_EQ(run.status, 2) << line.size();
        EXPECT_FALSE(run.errors.empty());
        EXPECT_TRUE(FolderEntries(dir.Path()).empty());
    }
    EXPECT_EQ(RunThumbnailer({"--help"}).status, 0);
    EXPECT_EQ(RunThumbnailer({"--size=8", input, output}).status, 0);
}

TEST(Thumbnailer, OutputAppearsWholeOrNotAtAll)
{
    TempDir dir;
    const std::string input = (kData / "valid" / "t8-800x600-rings.yrv").string();
    const fs::path output = dir.Path() / "out.png";
    const std::string old = "the thumbnail from before";
    auto writeOld = [&] { std::ofstream(output, std::ios::binary) << old; };
    auto oldIsThere = [&] {
        std::ifstream in(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == old;
    };

    // A bad picture leaves the old thumbnail as it was.
    writeOld();
    Outcome run = RunThumbnailer({"-s", "256", (kData / "invalid" / "zero-height.yrv").string(), output.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(oldIsThere());

    // A write that fails midway (the file may not grow past 2000 bytes; the
    // PNG is larger) leaves it too, and no partial file beside it.
    run = RunThumbnailer({"-s", "800", input, output.string()}, 2000);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("out.png"), std::string::npos) << run.errors;
    EXPECT_TRUE(oldIsThere());
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.png"});
    fs::remove(output);
    run = RunThumbnailer({"-s", "800", input, output.string()}, 2000);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());

    // An OUTPUT that cannot be replaced: a folder, a folder that is missing.
    fs::create_directory(output);
    run = RunThumbnailer({"-s", "64", input, output.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.png"});
    EXPECT_TRUE(fs::is_empty(output));
    run = RunThumbnailer({"-s", "64", input, (dir.Path() / "missing" / "out.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("No such file"), std::string::npos) << run.errors;

    // And replaced, the old one is gone: the new PNG is there whole.
    fs::remove(output);
    writeOld();
    run = RunThumbnailer({"-s", "64", input, output.string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    Png png;
    EXPECT_TRUE(ReadPng(output, png));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.png"});

    // A caller that made OUTPUT and holds it open, as Tumbler does, reads
    // the thumbnail through its own descriptor.
    const int held = open(output.c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(held, 0);
    run = RunThumbnailer({"-s", "64", input, output.string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    char signature[8] = {};
    EXPECT_EQ(pread(held, signature, sizeof signature, 0), 8);
    close(held);
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_TRUE(ReadPng(output, png));
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"out.png"});
}

} // namespace
