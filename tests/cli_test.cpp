// SPDX-License-Identifier: MIT
// The yrv tool as people use it, by running the built binary: its PNGs
// against the plug-in's bitmaps over every fixture, round trips of real
// pictures, batches with a bad file, overwrite refusal, standard input and
// output, and usage errors; colour reduction, every input format, damaged
// streams, drawing in a terminal (tmux) and JSON for any file name; and its
// file writer, called directly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/files.h"
#include "cli/png_io.h"
#include "support/bmp_file.h"
#include "support/temp_dir.h"
#include "yrv.h"

// The sanitizers reserve far more address space than any limit below.
#if defined(__SANITIZE_ADDRESS__)
#define YRV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YRV_ADDRESS_SANITIZER 1
#endif
#endif

// Every fsync of this program, the file writer's included (it is linked in),
// noted against one path: whether that path named the synced file at the
// time, or for a directory, whether the path was there.
namespace fsyncs {
struct Event {
    bool directory;
    ino_t inode;
    bool pathNamedIt;
};
std::string watched;
std::vector<Event> events;
} // namespace fsyncs

extern "C" int fsync(int fd)
{
    struct stat of {};
    struct stat at {};
    if (!fsyncs::watched.empty() && fstat(fd, &of) == 0) {
        const bool there = stat(fsyncs::watched.c_str(), &at) == 0;
        fsyncs::events.push_back({S_ISDIR(of.st_mode), of.st_ino, there && (S_ISDIR(of.st_mode) || at.st_ino == of.st_ino)});
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command in folder with standard input from stdinPath,
// capturing what it prints; the output is captured outside the folder, so
// the folder holds only what the command wrote.
RunResult RunCommand(const fs::path& folder, const std::string& command, const std::string& stdinPath = "/dev/null")
{
    static TempDir capture;
    const fs::path out = capture.Path() / "stdout";
    const fs::path err = capture.Path() / "stderr";
    const std::string line = "cd '" + folder.string() + "' && " + command + " <'" + stdinPath + "' >'" +
                             out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(line.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
}

// Runs `yrv arguments` in folder with standard input from stdinPath.
RunResult RunYrv(const fs::path& folder, const std::string& arguments, const std::string& stdinPath = "/dev/null")
{
    return RunCommand(folder, "'" YRV_BINARY "' " + arguments, stdinPath);
}

std::set<std::string> Listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

fs::path Fixture(const std::string& name) { return fs::path(YRV_TEST_DATA) / "valid" / (name + ".yrv"); }

std::vector<fs::path> Fixtures()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(YRV_TEST_DATA) / "valid")) {
        if (entry.path().extension() == ".yrv")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A PNG file, composited on white: always opaque.
PngPicture LoadPng(const fs::path& path, bool keepIndices)
{
    PngPicture png;
    std::string error;
    ReadOptions options;
    options.keepIndices = keepIndices;
    options.maxSide = 65535;
    const bool read = ReadPng(ReadBytes(path), options, png, error);
    EXPECT_TRUE(read) << path << ": " << error;
    if (read)
        Composite(png, Colour{255, 255, 255});
    return png;
}

std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// Compares a PNG's colours with a BMP file made by the plug-in's blocks:
// the 14-byte file header, the info block, the bottom-up rows.
void ExpectSameColours(const PngPicture& png, const std::vector<std::uint8_t>& bmp, const std::string& name)
{
    const auto width = static_cast<std::int32_t>(ReadU32(bmp, 18));
    const auto height = static_cast<std::int32_t>(ReadU32(bmp, 22));
    const int bitCount = bmp[28];
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(width)) << name;
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(height)) << name;
    ASSERT_EQ(png.indexed, bitCount == 8) << name << ": 8-bit pictures are palette PNGs";
    const std::size_t bits = ReadU32(bmp, 10);
    const std::size_t stride = (static_cast<std::size_t>(width) * (bitCount / 8) + 3) & ~std::size_t{3};
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &bmp[bits + static_cast<std::size_t>(height - 1 - y) * stride];
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t k = static_cast<std::size_t>(y) * width + x;
            const std::uint8_t* bgr = row + 3 * x;
            std::uint8_t rgb[3];
            if (png.indexed) {
                ASSERT_EQ(png.pixels[k], row[x]) << name << ": index at " << x << "," << y;
                bgr = &bmp[14 + 40 + 4 * row[x]];
                ASSERT_LT(3u * row[x], png.palette.size()) << name;
                std::copy_n(&png.palette[3 * row[x]], 3, rgb);
            } else {
                std::copy_n(&png.pixels[3 * k], 3, rgb);
            }
            ASSERT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{bgr[2], bgr[1], bgr[0]}))
                << name << ": colour at " << x << "," << y;
        }
    }
}

TEST(Cli, DecodesEveryFixtureAsThePlugInShowsIt)
{
    const std::vector<fs::path> fixtures = Fixtures();
    ASSERT_FALSE(fixtures.empty()) << "no fixtures in " << YRV_TEST_DATA << "/valid";
    TempDir work;
    std::string inputs;
    for (const fs::path& fixture : fixtures)
        inputs += " '" + fixture.string() + "'";

    // One batch run each, in parallel.
    const RunResult png = RunYrv(work.Path(), "decode -q -d png" + inputs);
    ASSERT_EQ(png.status, 0) << png.err;
    const RunResult bmp = RunYrv(work.Path(), "decode -q -j 3 --format bmp -d bmp" + inputs);
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    for (const fs::path& fixture : fixtures) {
        const std::string stem = fixture.stem().string();
        fs::path expected = fixture;
        const std::vector<std::uint8_t> dib = ReadBytes(expected.replace_extension(".bmp"));
        EXPECT_EQ(ReadBytes(work.Path() / "bmp" / (stem + ".bmp")), dib) << stem;
        ExpectSameColours(LoadPng(work.Path() / "png" / (stem + ".png"), true), dib, stem);
    }
}

TEST(Cli, RoundTripsImageMagicksBuiltInPictures)
{
    ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0)
        << "ImageMagick's convert is needed for the real-picture tests (Debian package imagemagick)";
    TempDir work;
    struct Case {
        const char* picture;
        const char* depthOption;
    };
    // logo and wizard have 256 colours and granite 12: they go as palette
    // pictures; rose and netscape also as 15-bit colour.
    const Case cases[] = {{"logo", ""},       {"wizard", ""},           {"granite", ""}, {"rose", " --depth 15"},
                          {"netscape", ""}, {"netscape", " --depth 15"}, {"logo", " --depth 15"}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.picture) + (c.depthOption[0] != 0 ? "-15" : "-8");
        SCOPED_TRACE(name);
        ASSERT_EQ(std::system(("convert " + std::string(c.picture) + ": '" + (work.Path() / (name + ".png")).string() + "'").c_str()), 0);
        RunResult run = RunYrv(work.Path(), "encode" + std::string(c.depthOption) + " " + name + ".png");
        ASSERT_EQ(run.status, 0) << run.err;
        run = RunYrv(work.Path(), "decode " + name + ".yrv -o " + name + "-back.png");
        ASSERT_EQ(run.status, 0) << run.err;

        // The colours come back with their top five bits, exactly.
        const PngPicture original = LoadPng(work.Path() / (name + ".png"), false);
        const PngPicture back = LoadPng(work.Path() / (name + "-back.png"), false);
        ASSERT_EQ(back.width, original.width);
        ASSERT_EQ(back.height, original.height);
        ASSERT_EQ(back.pixels.size(), original.pixels.size());
        for (std::size_t k = 0; k < original.pixels.size(); ++k)
            ASSERT_EQ(back.pixels[k], original.pixels[k] & 0xF8) << "byte " << k;

        // A PNG made by decode encodes to the same picture again.
        run = RunYrv(work.Path(), "encode" + std::string(c.depthOption) + " " + name + "-back.png -o again.yrv -f");
        ASSERT_EQ(run.status, 0) << run.err;
        run = RunYrv(work.Path(), "decode again.yrv -o again.png -f");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadBytes(work.Path() / "again.png"), ReadBytes(work.Path() / (name + "-back.png")));
    }
}

TEST(Cli, EncodeReducesMoreThan256ColoursWithinAMeasuredError)
{
    ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0) << "ImageMagick's convert is needed";
    TempDir work;
    ASSERT_EQ(std::system(("cd '" + work.Path().string() +
                           "' && convert rose: rose.png && convert -seed 4 -size 160x120 plasma:fractal plasma.png")
                              .c_str()),
              0);
    // The least PSNR (dB, against the 8-bit source) each must reach: about
    // 1 dB under what the quantiser measured on these pictures. At 256
    // colours that is still above ImageMagick's -colors 256 once `yrv
    // encode` has taken its palette (rose 31.6 dB dithered, 32.7 not;
    // plasma 28.5 and 29.4).
    struct Case {
        const char* picture;
        const char* options;
        double leastPsnr;
        std::size_t mostColours;
    };
    const Case cases[] = {
        {"rose", "", 34.0, 256},          {"rose", " --dither none", 35.5, 256},
        {"rose", " --dither ordered", 33.0, 256}, {"rose", " --colours 16", 24.0, 16},
        {"plasma", "", 29.8, 256},        {"plasma", " --colors 2 --dither none", 17.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + c.options);
        RunResult run = RunYrv(work.Path(), std::string("encode -f ") + c.picture + ".png -o out.yrv" + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<std::uint8_t> first = ReadBytes(work.Path() / "out.yrv");
        run = RunYrv(work.Path(), "decode -f out.yrv -o out.png");
        ASSERT_EQ(run.status, 0) << run.err;
        const PngPicture back = LoadPng(work.Path() / "out.png", true);
        ASSERT_TRUE(back.indexed);
        EXPECT_LE(back.palette.size() / 3, c.mostColours);
        const PngPicture source = LoadPng(work.Path() / (std::string(c.picture) + ".png"), false);
        ASSERT_EQ(back.pixels.size() * 3, source.pixels.size());
        double squares = 0;
        for (std::size_t k = 0; k < back.pixels.size(); ++k)
            for (int ch = 0; ch < 3; ++ch) {
                const double d = double(back.palette[3 * back.pixels[k] + ch]) - double(source.pixels[3 * k + ch]);
                squares += d * d;
            }
        const double psnr = 10 * std::log10(255.0 * 255.0 * double(source.pixels.size()) / squares);
        EXPECT_GE(psnr, c.leastPsnr);
        // The same input always gives the same file.
        run = RunYrv(work.Path(), std::string("encode -f ") + c.picture + ".png -o again.yrv" + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadBytes(work.Path() / "again.yrv"), first);
    }
}

TEST(Cli, BatchWithABadFileConvertsTheOthers)
{
    TempDir work;
    fs::copy_file(Fixture("t8-w40-bricks"), work.Path() / "a.yrv");
    fs::copy_file(Fixture("c15-w33-bricks"), work.Path() / "c.yrv");
    work.Write("b.yrv", {'n', 'o', 't', ' ', 'Y', 'R', 'V'});
    std::vector<std::uint8_t> cut = ReadBytes(Fixture("t8-w40-bricks"));
    cut.resize(20); // ends inside the header
    work.Write("d.yrv", cut);

    const RunResult run = RunYrv(work.Path(), "decode -j 4 a.yrv b.yrv c.yrv d.yrv missing.yrv");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("yrv: b.yrv: not a YRV picture"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("yrv: d.yrv: data ends inside the header"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("yrv: missing.yrv: cannot open"), std::string::npos) << run.err;
    // The good ones are converted; the bad ones leave nothing, not even a
    // temporary file.
    EXPECT_EQ(Listing(work.Path()), (std::set<std::string>{"a.yrv", "b.yrv", "c.yrv", "d.yrv", "a.png", "c.png"}));
}

TEST(Cli, RefusesToOverwriteWithoutForce)
{
    TempDir work;
    fs::copy_file(Fixture("t8-w40-bricks"), work.Path() / "a.yrv");
    work.Write("a.png", {'k', 'e', 'e', 'p'});
    RunResult run = RunYrv(work.Path(), "decode a.yrv");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("yrv: a.yrv: a.png exists (use -f to overwrite)"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(work.Path() / "a.png"), "keep");

    run = RunYrv(work.Path(), "decode -f a.yrv");
    EXPECT_EQ(run.status, 0) << run.err;
    LoadPng(work.Path() / "a.png", true);
    EXPECT_EQ(Listing(work.Path()), (std::set<std::string>{"a.yrv", "a.png"}));
}

TEST(CliFiles, WriterKeepsAnOutputThatAppearedAfterTheCheck)
{
    // The tool looks for an existing output before it decodes; one that
    // appears after that look is kept only by the writer's rename, which
    // must refuse to replace it. Here the writer meets it with no look first.
    TempDir work;
    const std::string path = work.Write("a.png", {'k', 'e', 'e', 'p'});
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    std::string error;
    EXPECT_FALSE(WriteOutput(path, bytes, false, error));
    EXPECT_EQ(error, path + " exists (use -f to overwrite)");
    EXPECT_EQ(ReadText(path), "keep");
    EXPECT_EQ(Listing(work.Path()), std::set<std::string>{"a.png"}) << "the temporary file was left";

    error.clear();
    EXPECT_TRUE(WriteOutput((work.Path() / "b.png").string(), bytes, false, error)) << error;
    EXPECT_TRUE(WriteOutput(path, bytes, true, error)) << error;
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(ReadText(work.Path() / "b.png"), "new");
    EXPECT_EQ(Listing(work.Path()), (std::set<std::string>{"a.png", "b.png"}));
}

TEST(CliFiles, WriterFlushesTheFileBeforeItsRenameAndTheFolderAfter)
{
    // Else after a power cut the new name may point at an empty file.
    TempDir work;
    const std::string path = (work.Path() / "a.png").string();
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "replacing" : "new");
        fsyncs::watched = path;
        fsyncs::events.clear();
        std::string error;
        const bool written = WriteOutput(path, std::vector<std::uint8_t>{'n', 'e', 'w'}, overwrite, error);
        fsyncs::watched.clear();
        ASSERT_TRUE(written) << error;
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        const auto file = std::find_if(fsyncs::events.begin(), fsyncs::events.end(), [&](const fsyncs::Event& e) {
            return !e.directory && e.inode == status.st_ino;
        });
        ASSERT_NE(file, fsyncs::events.end()) << "the file was not flushed";
        EXPECT_FALSE(file->pathNamedIt) << "the file was flushed after its rename";
        EXPECT_TRUE(std::any_of(file, fsyncs::events.end(),
                                [](const fsyncs::Event& e) { return e.directory && e.pathNamedIt; }))
            << "the folder was not flushed after the rename";
    }
}

TEST(Cli, StandardInputAndOutput)
{
    TempDir work;
    const fs::path fixture = Fixture("t8-640x480-landscape");
    fs::copy_file(fixture, work.Path() / "a.yrv");
    ASSERT_EQ(RunYrv(work.Path(), "decode a.yrv -o a.png").status, 0);

    RunResult run = RunYrv(work.Path(), "decode - -o -", fixture.string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::uint8_t> png = ReadBytes(work.Path() / "a.png");
    EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), png);

    fs::path bmp = fixture;
    run = RunYrv(work.Path(), "decode --format bmp - -o -", fixture.string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::vector<std::uint8_t>(run.out.begin(), run.out.end()), ReadBytes(bmp.replace_extension(".bmp")));

    // PNG in from standard input, YRV out to standard output, and back.
    run = RunYrv(work.Path(), "encode - -o -", (work.Path() / "a.png").string());
    ASSERT_EQ(run.status, 0) << run.err;
    work.Write("b.yrv", std::vector<std::uint8_t>(run.out.begin(), run.out.end()));
    ASSERT_EQ(RunYrv(work.Path(), "decode b.yrv").status, 0);
    EXPECT_EQ(ReadBytes(work.Path() / "b.png"), png);

    run = RunYrv(work.Path(), "info -", fixture.string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("stdin: ", 0), 0u) << run.out;
}

TEST(Cli, InfoReportsHeadersAndCarriesOnPastBadFiles)
{
    TempDir work;
    const fs::path fixture = Fixture("t8-640x480-landscape");
    fs::copy_file(fixture, work.Path() / "a.yrv");
    work.Write("bad.yrv", {0x83, 0xA1, 0});
    const RunResult run = RunYrv(work.Path(), "info --json a.yrv bad.yrv a.yrv");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("yrv: bad.yrv: data ends inside the header"), std::string::npos) << run.err;
    const std::string line = "{\"file\":\"a.yrv\",\"fileBytes\":null,\"width\":640,\"height\":480,\"depth\":8,"
                             "\"bitmapDepth\":8,\"horizontalDensity\":1,\"verticalDensity\":1,\"colourTable\":true,"
                             "\"colourTableEntries\":256,\"dataOffset\":548,\"streamSize\":" +
                             std::to_string(fs::file_size(fixture) - 548) +
                             ",\"complete\":null,\"firstMissingPixel\":null,\"withinLimits\":true}\n";
    EXPECT_EQ(run.out, line + line);

    // A name of any length is written whole (it once went through a fixed
    // buffer and came out cut, as invalid JSON).
    const std::string folder(200, 'd');
    fs::create_directories(work.Path() / folder / folder / folder);
    const std::string deep = folder + "/" + folder + "/" + folder + "/a.yrv";
    fs::copy_file(fixture, work.Path() / deep);
    const RunResult longName = RunYrv(work.Path(), "info --json " + deep);
    EXPECT_EQ(longName.status, 0);
    EXPECT_EQ(longName.out, "{\"file\":\"" + deep + line.substr(std::string("{\"file\":\"a.yrv").size()));

    const RunResult text = RunYrv(work.Path(), "info a.yrv");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.rfind("a.yrv: 640x480, 8-bit indexed (bitmap 8-bit), densities 1:1, colour table of 256 entries, "
                             "data offset 548, stream ",
                             0),
              0u)
        << text.out;
}

TEST(Cli, UsageErrorsExitWithTwoAndTouchNothing)
{
    TempDir work;
    fs::copy_file(Fixture("t8-w40-bricks"), work.Path() / "a.yrv");
    fs::copy_file(Fixture("c15-w33-bricks"), work.Path() / "b.yrv");
    const char* const cases[] = {
        "",
        "frobnicate a.yrv",
        "decode",
        "decode a.yrv b.yrv -o x.png",
        "decode a.yrv -o x.png -d out",
        "decode -",
        "decode - - -o x.png",
        "decode a.yrv -o x.jpg",
        "decode a.yrv -o x.bmp --format png",
        "decode a.yrv --format gif",
        "decode -j 0 a.yrv",
        "decode --colour a.yrv",
        "encode --depth 12 a.png",
        "decode a.yrv sub/a.yrv -d out",
        "encode --colours 1 a.png",
        "encode --colours 257 a.png",
        "encode --dither fancy a.png",
        "encode --depth 15 --colours 16 a.png",
        "encode --depth 15 --dither none a.png",
        "encode --depth auto --colours 16 a.png",
        "encode --depth auto --dither ordered a.png",
        "encode --depth 24 a.png",
        "decode --max-pixels lots a.yrv",
        "decode --max-bytes -1 a.yrv",
        "decode --max-bytes 18446744073709551616 a.yrv",
        "info --max-pixels 1e6 a.yrv",
        "show --format symbols --max-pixels 12k a.yrv",
        "encode --background nocolour a.png",
        "show a.yrv",
        "show --format ascii a.yrv",
        "show --format symbols --size 80 a.yrv",
        "show --format symbols --size 0x10 a.yrv",
    };
    fs::create_directory(work.Path() / "sub");
    fs::copy_file(Fixture("t8-w40-bricks"), work.Path() / "sub" / "a.yrv");
    for (const char* arguments : cases) {
        const RunResult run = RunYrv(work.Path(), arguments);
        EXPECT_EQ(run.status, 2) << "'" << arguments << "': " << run.err;
        EXPECT_EQ(run.err.rfind("yrv: ", 0), 0u) << "'" << arguments << "': " << run.err;
        EXPECT_EQ(Listing(work.Path()), (std::set<std::string>{"a.yrv", "b.yrv", "sub"})) << arguments;
    }

    const RunResult help = RunYrv(work.Path(), "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("decode"), std::string::npos);
    const RunResult encodeHelp = RunYrv(work.Path(), "encode --help");
    EXPECT_EQ(encodeHelp.status, 0);
    EXPECT_NE(encodeHelp.out.find("top five bits"), std::string::npos) << encodeHelp.out;
    const RunResult version = RunYrv(work.Path(), "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("yrv ", 0), 0u) << version.out;
}

// --- Inputs of every format, damaged streams, show, JSON names ---

using Bytes = std::vector<std::uint8_t>;

// Runs a shell command in folder; true when it exits 0.
bool Shell(const fs::path& folder, const std::string& command)
{
    return std::system(("cd '" + folder.string() + "' && " + command).c_str()) == 0;
}

// What ImageMagick decodes a file to, 8 bits a channel (rounded from its
// 16-bit values, as libpng scales 16-bit PNGs): "rgb" or "rgba".
Bytes MagickPixels(const fs::path& folder, const std::string& file, const std::string& layout,
                   const std::string& options = "")
{
    EXPECT_TRUE(Shell(folder, "convert '" + file + "' " + options + " -endian MSB -depth 16 " + layout + ":raw.out"));
    const Bytes raw = ReadBytes(folder / "raw.out");
    Bytes pixels(raw.size() / 2);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = static_cast<std::uint8_t>(((raw[2 * k] << 8 | raw[2 * k + 1]) * 255 + 32767) / 65535);
    return pixels;
}

// RGBA put on a background, by the rule the tool documents: mixed in
// proportion to alpha, rounded to nearest.
Bytes OnBackground(const Bytes& rgba, std::array<int, 3> background)
{
    Bytes rgb;
    for (std::size_t k = 0; k + 3 < rgba.size(); k += 4)
        for (int c = 0; c < 3; ++c)
            rgb.push_back(static_cast<std::uint8_t>((rgba[k + c] * rgba[k + 3] + background[c] * (255 - rgba[k + 3]) + 127) / 255));
    return rgb;
}

// A GIF written by giflib: a global palette, then frames, each with its
// graphic control block when it has a transparent index.
struct GifFrame {
    int left, top, width, height;
    bool interlace;
    int transparent; // -1: none
    Bytes indices;   // top row first
};

int AppendToBytes(GifFileType* gif, const GifByteType* data, int count)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + count);
    return count;
}

Bytes WriteGif(int width, int height, const Bytes& paletteRgb, const std::vector<GifFrame>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, AppendToBytes, &error);
    EXPECT_NE(gif, nullptr);
    std::vector<GifColorType> colours;
    for (std::size_t k = 0; k + 2 < paletteRgb.size(); k += 3)
        colours.push_back({paletteRgb[k], paletteRgb[k + 1], paletteRgb[k + 2]});
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    EGifSetGifVersion(gif, true);
    EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
    for (const GifFrame& frame : frames) {
        if (frame.transparent >= 0) {
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, frame.transparent};
            GifByteType block[4];
            EGifGCBToExtension(&control, block);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block), GIF_OK);
        }
        EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlace, nullptr),
                  GIF_OK);
        // An interlaced frame is written in its passes' order.
        std::vector<int> order;
        if (frame.interlace) {
            for (int start : {0, 4, 2, 1})
                for (int y = start; y < frame.height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2)
                    order.push_back(y);
        } else {
            for (int y = 0; y < frame.height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            Bytes row(frame.indices.begin() + y * frame.width, frame.indices.begin() + (y + 1) * frame.width);
            EXPECT_EQ(EGifPutLine(gif, row.data(), frame.width), GIF_OK);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

Bytes Cut(const Bytes& bytes) // each channel's top five bits, as the format keeps them
{
    Bytes cut = bytes;
    for (std::uint8_t& value : cut)
        value &= 0xF8;
    return cut;
}

TEST(Cli, EncodesEveryInputFormatAndDecodesItBack)
{
    ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0) << "ImageMagick's convert is needed";
    TempDir work;
    const fs::path& dir = work.Path();
    ASSERT_TRUE(Shell(dir, "convert rose: -colors 40 rose40.png && convert rose: rose.png"));

    // GIFs whose indices are known: 12 x 8 with a palette of 8, the first
    // frame 8 x 6 at (2, 1), interlaced, index 4 transparent; a second frame
    // that must not show. And one without transparency, whose uncovered
    // border gets a spare entry.
    const Bytes gifPalette = {0, 0, 0, 248, 0, 0, 0, 248, 0, 0, 0, 248, 9, 9, 9, 80, 80, 80, 160, 160, 160, 248, 248, 248};
    Bytes frameIndices(8 * 6);
    for (std::size_t k = 0; k < frameIndices.size(); ++k)
        frameIndices[k] = static_cast<std::uint8_t>((k * 5 + k / 8) % 8);
    const GifFrame first{2, 1, 8, 6, true, 4, frameIndices};
    const GifFrame second{0, 0, 12, 8, false, -1, Bytes(12 * 8, 1)};
    work.Write("framed.gif", WriteGif(12, 8, gifPalette, {first, second}));
    work.Write("border.gif", WriteGif(12, 8, gifPalette, {GifFrame{2, 1, 8, 6, false, -1, frameIndices}}));
    const auto canvas = [&](std::uint8_t fill) {
        Bytes indices(12 * 8, fill);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                indices[(y + 1) * 12 + x + 2] = frameIndices[y * 8 + x];
        return indices;
    };

    // BMPs built by hand: 8-bit bottom-up (3 x 2, rows padded), 24-bit
    // top-down.
    work.Write("hand8.bmp", MakeBmp({40, 3, 2, 8, 0, 3, {},
                                     {0, 0, 0, 0, 0x20, 0x40, 0x80, 0, 0xF8, 0xF8, 0xF8, 0},
                                     {2, 1, 0, 0, 0, 1, 2, 0}}));
    work.Write("hand24.bmp", MakeBmp({40, 2, -2, 24, 0, 0, {}, {}, {1, 2, 3, 40, 50, 60, 0, 0, 255, 128, 8, 0, 0, 0, 0, 0}}));

    struct Case {
        const char* name;
        std::string make;     // shell command that writes `name`, or "" when written above
        std::string options;  // for encode
        Bytes expectedRgb;    // what decode must give back, before the cut to five bits
        Bytes expectedIndices; // when the picture keeps its indices
        int tolerance = 0;    // per channel, after the cut
        bool noteTransparency = false;
    };
    std::vector<Case> cases;
    const auto add = [&](Case c) { cases.push_back(std::move(c)); };

    // PNG: palette (indices kept), 16-bit, grey, grey with alpha, RGBA.
    ASSERT_TRUE(Shell(dir, "convert rose: -colors 64 PNG8:palette.png"));
    {
        const PngPicture png = LoadPng(dir / "palette.png", true);
        Bytes rgb;
        for (std::uint8_t index : png.pixels)
            rgb.insert(rgb.end(), &png.palette[3 * index], &png.palette[3 * index] + 3);
        add({"palette.png", "", "", rgb, png.pixels});
    }
    add({"deep.png", "convert rose40.png -depth 16 PNG48:deep.png", "", {}, {}});
    add({"grey.png", "convert rose: -colorspace gray -define png:color-type=0 -depth 8 grey.png", "", {}, {}});
    add({"greydeep.png",
         "convert rose: -colorspace gray -alpha set -channel A -fx 'i<20?0:1' +channel -define png:color-type=4 "
         "-depth 16 greydeep.png",
         " --depth 15 --background '#204060'", {}, {}, 0, true});
    add({"rgba.png", "convert rose: -alpha set -channel A -fx 'i/w' +channel PNG32:rgba.png", " --depth 15", {}, {}, 0,
         true});
    // JPEG: colour, progressive grey, CMYK (ImageMagick's own conversion
    // rounds differently: one step).
    add({"photo.jpg", "convert rose: -quality 90 photo.jpg", " --depth 15", {}, {}});
    add({"grey.jpg", "convert rose: -colorspace gray -interlace JPEG -quality 90 grey.jpg", "", {}, {}});
    add({"cmyk.jpg", "convert rose: -colorspace CMYK -quality 95 cmyk.jpg", " --depth 15", {}, {}, 8});
    // GIF: ImageMagick's, and giflib's with known indices.
    add({"magick.gif", "convert rose: -colors 100 magick.gif", "", {}, {}});
    {
        Bytes indices = canvas(4);
        Bytes rgb;
        const Bytes background = {0x20, 0x40, 0x60};
        for (std::uint8_t index : indices) {
            const std::uint8_t* colour = index == 4 ? background.data() : &gifPalette[3 * index];
            rgb.insert(rgb.end(), colour, colour + 3);
        }
        add({"framed.gif", "", " --background '#204060'", rgb, indices, 0, true});
        // The border is index 8, a ninth entry: white.
        indices = canvas(8);
        rgb.clear();
        for (std::uint8_t index : indices) {
            const Bytes white = {255, 255, 255};
            const std::uint8_t* colour = index == 8 ? white.data() : &gifPalette[3 * index];
            rgb.insert(rgb.end(), colour, colour + 3);
        }
        add({"border.gif", "", "", rgb, indices, 0, true});
    }
    // BMP: by hand, and as ImageMagick writes them (24-bit, 8-bit, and
    // 32-bit with alpha in a V5 header).
    add({"hand8.bmp", "", "", {0, 0, 0, 0x80, 0x40, 0x20, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0x80, 0x40, 0x20, 0, 0, 0},
         {0, 1, 2, 2, 1, 0}});
    add({"hand24.bmp", "", " --depth 15", {3, 2, 1, 60, 50, 40, 8, 128, 255, 0, 0, 0}, {}});
    // (ImageMagick compresses 8-bit BMPs with RLE8 unless told not to.)
    add({"magick24.bmp", "convert rose40.png -type truecolor -compress none BMP3:magick24.bmp", "", {}, {}});
    add({"magick8.bmp", "convert rose40.png -type palette -compress none BMP3:magick8.bmp", "", {}, {}});
    add({"magick32.bmp", "convert rgba.png BMP:magick32.bmp", " --depth 15", {}, {}, 0, true});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make.empty()) {
            ASSERT_TRUE(Shell(dir, c.make));
        }
        // Expected pixels not given are ImageMagick's reading of the file.
        if (c.expectedRgb.empty()) {
            const std::string name = c.name;
            if (name == "greydeep.png")
                c.expectedRgb = OnBackground(MagickPixels(dir, c.name, "rgba"), {0x20, 0x40, 0x60});
            else if (name == "rgba.png" || name == "magick32.bmp")
                c.expectedRgb = OnBackground(MagickPixels(dir, c.name, "rgba"), {255, 255, 255});
            else
                c.expectedRgb = MagickPixels(dir, c.name, "rgb", name == "cmyk.jpg" ? "-colorspace sRGB" : "");
        }
        RunResult run = RunYrv(dir, std::string("encode -f ") + c.name + " -o out.yrv" + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("transparent pixels put on") != std::string::npos, c.noteTransparency) << run.err;
        run = RunYrv(dir, "decode -f out.yrv -o out.png");
        ASSERT_EQ(run.status, 0) << run.err;
        const PngPicture back = LoadPng(dir / "out.png", false);
        const Bytes expected = Cut(c.expectedRgb);
        ASSERT_EQ(back.pixels.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR(back.pixels[k], expected[k], c.tolerance) << "byte " << k;
        if (!c.expectedIndices.empty()) {
            EXPECT_EQ(LoadPng(dir / "out.png", true).pixels, c.expectedIndices);
        }
    }
}

TEST(Cli, UnreadableInputsAreReportedAndTheOthersConverted)
{
    TempDir work;
    const fs::path& dir = work.Path();
    ASSERT_TRUE(Shell(dir, "convert rose: good.png && convert rose: good.jpg && convert rose: -colors 16 good.gif"));
    Bytes jpeg = ReadBytes(dir / "good.jpg");
    jpeg.resize(jpeg.size() / 2);
    work.Write("cutjpeg.jpg", jpeg);
    Bytes gif = ReadBytes(dir / "good.gif");
    gif.resize(gif.size() * 2 / 3);
    work.Write("cutgif.gif", gif);
    Bytes png = ReadBytes(dir / "good.png");
    png.resize(png.size() - 40);
    work.Write("cutpng.png", png);
    // A screen and a palette, then the trailer: no picture.
    const Bytes noFrame = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x3B};
    work.Write("empty.gif", noFrame);
    work.Write("rle.bmp", MakeBmp({40, 2, 2, 8, 1, 2, {}, Bytes(8, 0), {2, 1, 0, 1}}));
    work.Write("huge.bmp", MakeBmp({40, 70000, 2, 24, 0, 0, {}, {}, Bytes(64, 0)}));
    fs::copy_file(Fixture("t8-w40-bricks"), dir / "already.yrv");
    work.Write("noise.bin", {1, 2, 3, 4, 5, 6, 7, 8});
    const RunResult run = RunYrv(dir, "encode -q -j 4 -d out good.png cutjpeg.jpg cutgif.gif cutpng.png empty.gif "
                                      "rle.bmp huge.bmp already.yrv noise.bin");
    EXPECT_EQ(run.status, 1);
    const char* const messages[] = {
        "yrv: cutjpeg.jpg: bad JPEG: Premature end of JPEG file",
        "yrv: cutgif.gif: bad GIF: ",
        "yrv: cutpng.png: bad PNG: ",
        "yrv: empty.gif: the GIF holds no picture",
        "yrv: rle.bmp: BMP compression RLE8 is not read: only uncompressed BMP files are",
        "yrv: huge.bmp: the picture is 70000 x 2 pixels, too large: the format holds at most 65535 a side",
        "yrv: already.yrv: is a YRV picture already",
        "yrv: noise.bin: not a PNG, JPEG, GIF or BMP file",
    };
    for (const char* message : messages)
        EXPECT_NE(run.err.find(message), std::string::npos) << message << "\n" << run.err;
    EXPECT_EQ(Listing(dir / "out"), std::set<std::string>{"good.yrv"});
}

TEST(Cli, DamagedStreamsWarnOrFailWithStrict)
{
    TempDir work;
    const fs::path& dir = work.Path();
    // Fixtures cut short, and what the tool says of each: the rows counted
    // from where the stream ran out (the library's firstMissingPixel), and
    // what the missing part shows (black in 15-bit pictures; in 8-bit ones
    // colour 0 of the table, which is not black in these two).
    struct Case {
        const char* fixture;
        std::size_t keep; // bytes of the file kept
        const char* missing;
        const char* fill;
    };
    const Case cases[] = {
        {"c15-640x480-gradient", 3000, "the last 231 rows are missing", "black"},
        {"t8-640x480-landscape", 9000, "the last 176 rows are missing, the first of them after its first 341 pixels",
         "colour 0 of the table"},
        {"c15-640x480-gradient", 32, "all 480 rows are missing", "black"}, // the header alone
        {"t8-w40-bricks", 139, "the last row is missing", "colour 0 of the table"}, // all but the last byte
    };
    fs::create_directory(dir / "strict");
    fs::copy_file(Fixture("t8-640x480-landscape"), dir / "whole.yrv");
    std::string inputs;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " cut to " + std::to_string(c.keep));
        Bytes bytes = ReadBytes(Fixture(c.fixture));
        ASSERT_LT(c.keep, bytes.size());
        bytes.resize(c.keep);
        const std::string name = "cut" + std::to_string(n++) + ".yrv";
        work.Write(name, bytes);
        inputs += " " + name;
        const std::string missing = std::string("the stream ends early; ") + c.missing;
        const std::string warning = "yrv: " + name + ": " + missing + " (decoded as " + c.fill + ")\n";

        // The picture is written as a viewer shows it, with the warning.
        RunResult run = RunYrv(dir, "decode " + name + " -o " + name + ".png");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, warning);
        yrv::Picture picture;
        ASSERT_FALSE(yrv::Decode(bytes, picture));
        const PngPicture png = LoadPng(dir / (name + ".png"), false);
        ASSERT_EQ(png.pixels.size(), 3 * picture.pixels.size());
        for (std::size_t k = 0; k < picture.pixels.size(); k += 97) {
            const yrv::Rgb shown =
                yrv::RgbOf(picture.depth == 8 ? picture.palette[picture.pixels[k]] : picture.pixels[k]);
            ASSERT_EQ((std::vector<int>{png.pixels[3 * k], png.pixels[3 * k + 1], png.pixels[3 * k + 2]}),
                      (std::vector<int>{shown.red, shown.green, shown.blue}))
                << "pixel " << k;
        }
        // The BMP path says the same.
        run = RunYrv(dir, "decode " + name + " -o " + name + ".bmp");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, warning);

        // info --check: the same words, and in JSON the first missing pixel.
        run = RunYrv(dir, "info --check " + name);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(" bytes; " + missing + "\n"), std::string::npos) << run.out;
        run = RunYrv(dir, "info --check --json " + name);
        EXPECT_NE(run.out.find("\"complete\":false,\"firstMissingPixel\":" +
                               std::to_string(picture.firstMissingPixel) + ",\"withinLimits\":true}"),
                  std::string::npos)
            << run.out;
    }

    // --strict: an error for each cut file, nothing written for it; the
    // whole file among them is converted.
    RunResult run = RunYrv(dir, "decode -q --strict -d strict whole.yrv" + inputs);
    EXPECT_EQ(run.status, 1);
    n = 0;
    for (const Case& c : cases) {
        const std::string name = "cut" + std::to_string(n++) + ".yrv";
        EXPECT_NE(run.err.find("yrv: " + name + ": the stream ends early; " + c.missing + " (--strict: nothing written)\n"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(Listing(dir / "strict"), std::set<std::string>{"whole.png"});
    run = RunYrv(dir, "info --check whole.yrv");
    EXPECT_NE(run.out.find(" bytes, complete\n"), std::string::npos) << run.out;
    run = RunYrv(dir, "decode --strict --format bmp whole.yrv -o -");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// A YRV file that is a header alone, of any size: no colour table, no
// stream, 32 bytes.
Bytes HeaderOnly(std::uint8_t pixelFormat, std::uint16_t width, std::uint16_t height)
{
    Bytes file(32, 0);
    file[0] = 0x83;
    file[1] = 0xA1;
    file[0x10] = pixelFormat; // 1: 8-bit, 2: 15-bit
    file[0x1C] = static_cast<std::uint8_t>(width);
    file[0x1D] = static_cast<std::uint8_t>(width >> 8);
    file[0x1E] = static_cast<std::uint8_t>(height);
    file[0x1F] = static_cast<std::uint8_t>(height >> 8);
    return file;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The largest picture the format allows, 65535 x 32768 at 8 bits, in a
// 32-byte file: every command that decodes refuses it from the header at
// the default limits, with the limit and its option named, and writes
// nothing. (It once took 6.3 GB and 15 s or more, and the BMP path wrote a
// 2 GB file.) The tool runs with 1 GiB of address space, so a refusal that
// came too late fails at once rather than taking the machine's memory;
// AddressSanitizer's shadow memory needs more, so its tree runs without.
// Around them: the limits decide at their exact edges, in the text, in JSON
// and in the decode itself, with 0 and none for no limit; and an 8000 x
// 6000 picture decodes at the defaults.
TEST(Cli, RefusesPicturesPastTheLimitsFromTheHeader)
{
    TempDir work;
    const fs::path& dir = work.Path();
    work.Write("bomb.yrv", HeaderOnly(1, 65535, 32768));
    const std::string bounded = kAddressSanitizer ? "" : "ulimit -v 1048576 && ";
    const std::string refused =
        "yrv: bomb.yrv: picture past the limits: 2147450880 pixels, at most 268435456 (--max-pixels)\n";
    const char* const commands[] = {"decode bomb.yrv", "decode bomb.yrv -o bomb.bmp", "decode --strict bomb.yrv",
                                    "info --check bomb.yrv", "info --check --json bomb.yrv",
                                    "show --format symbols bomb.yrv"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const RunResult run = RunCommand(dir, bounded + "'" YRV_BINARY "' " + command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, refused);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Listing(dir), std::set<std::string>{"bomb.yrv"});
    }
    // Without --check the header is read and the refusal foretold.
    RunResult run = RunYrv(dir, "info bomb.yrv");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(" stream 0 bytes; picture past the limits: 2147450880 pixels, at most 268435456 "
                           "(--max-pixels)\n"),
              std::string::npos)
        << run.out;
    run = RunYrv(dir, "info --json bomb.yrv");
    EXPECT_NE(run.out.find("\"firstMissingPixel\":null,\"withinLimits\":false}\n"), std::string::npos) << run.out;
    for (const char* none : {"--max-pixels 0 --max-bytes 0", "--max-pixels none --max-bytes 0"}) {
        run = RunYrv(dir, std::string("info --json bomb.yrv ") + none);
        EXPECT_NE(run.out.find("\"withinLimits\":true}"), std::string::npos) << none << ": " << run.out;
    }
    // With the pixels let through, the bytes (two a pixel) still count.
    run = RunYrv(dir, "decode --max-pixels none bomb.yrv");
    EXPECT_EQ(run.err, "yrv: bomb.yrv: picture past the limits: 4294901760 bytes, at most 1073741824 (--max-bytes)\n");
    // The format's own limit is no option's: 65535 x 16385 colour words
    // pass 2 GiB.
    work.Write("over.yrv", HeaderOnly(2, 65535, 16385));
    run = RunYrv(dir, "info --json --max-pixels none --max-bytes none over.yrv");
    EXPECT_NE(run.out.find("\"withinLimits\":false}"), std::string::npos) << run.out;
    run = RunYrv(dir, "decode --max-pixels none --max-bytes none over.yrv");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("yrv: over.yrv: picture too large: "), std::string::npos) << run.err;

    // 40 x 30 at 8 bits: 1200 pixels, 2400 bytes as decoded (two a pixel),
    // a BMP's rows 1200 bytes; 33 x 24 at 15 bits: 792 pixels, 1584 bytes,
    // BMP rows of 100 bytes, 2400.
    fs::copy_file(Fixture("t8-w40-bricks"), dir / "t8.yrv");
    fs::copy_file(Fixture("c15-w33-bricks"), dir / "c15.yrv");
    struct Case {
        const char* file;
        const char* limits;
        const char* past; // "" when it decodes, else what the tool says
        bool bmpPast;     // the same for a BMP output, whose rows count
    };
    const Case cases[] = {
        {"t8.yrv", "--max-pixels 1200", "", false},
        {"t8.yrv", "--max-pixels 1199", "1200 pixels, at most 1199 (--max-pixels)", true},
        {"t8.yrv", "--max-bytes 2400", "", false},
        {"t8.yrv", "--max-bytes 2399", "2400 bytes, at most 2399 (--max-bytes)", false},
        {"t8.yrv", "--max-bytes 1199", "2400 bytes, at most 1199 (--max-bytes)", true},
        {"t8.yrv", "--max-pixels 1 --max-bytes none", "1200 pixels, at most 1 (--max-pixels)", true},
        {"c15.yrv", "--max-bytes 1584", "", true},
        {"c15.yrv", "--max-bytes 1583", "1584 bytes, at most 1583 (--max-bytes)", true},
        {"c15.yrv", "--max-bytes 2400", "", false},
        {"c15.yrv", "--max-pixels 791 --max-bytes 1", "792 pixels, at most 791 (--max-pixels)", true},
    };
    for (const Case& c : cases) {
        const std::string args = std::string(c.limits) + " " + c.file;
        SCOPED_TRACE(args);
        const std::string past = c.past[0] == 0 ? "" : std::string("picture past the limits: ") + c.past;
        run = RunYrv(dir, "info --json " + args);
        EXPECT_NE(run.out.find(std::string("\"withinLimits\":") + (past.empty() ? "true" : "false")), std::string::npos)
            << run.out;
        run = RunYrv(dir, "info " + args);
        EXPECT_EQ(run.out.find("; picture past the limits") == std::string::npos, past.empty()) << run.out;
        for (const char* command : {"info --check ", "decode -f -o out.png "}) {
            run = RunYrv(dir, command + args);
            EXPECT_EQ(run.status, past.empty() ? 0 : 1) << command << run.err;
            EXPECT_EQ(run.err, past.empty() ? "" : "yrv: " + std::string(c.file) + ": " + past + "\n") << command;
        }
        run = RunYrv(dir, "decode -f -o out.bmp " + args);
        EXPECT_EQ(run.status, c.bmpPast ? 1 : 0) << run.err;
        EXPECT_EQ(run.err.find("picture past the limits: ") != std::string::npos, c.bmpPast) << run.err;
    }
    run = RunYrv(dir, "decode -f -o out.bmp --max-bytes 1199 t8.yrv");
    EXPECT_EQ(run.err, "yrv: t8.yrv: picture past the limits: 1200 bytes, at most 1199 (--max-bytes)\n");

    // 8000 x 6000, 48 million pixels, decodes at the defaults at either
    // depth and to either format (the stream is missing: it is all colour 0).
    work.Write("big8.yrv", HeaderOnly(1, 8000, 6000));
    work.Write("big15.yrv", HeaderOnly(2, 8000, 6000));
    for (const char* command : {"decode -f big8.yrv -o big8.png", "decode -f big15.yrv -o big15.bmp"}) {
        run = RunYrv(dir, command);
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        EXPECT_NE(run.err.find("all 6000 rows are missing"), std::string::npos) << command << ": " << run.err;
    }
    EXPECT_EQ(fs::file_size(dir / "big15.bmp"), 14u + 40u + 4u + 8000u * 3u * 6000u);
}

// The pictures every writer of the project is held to (tests/data/writers):
// --depth auto makes exactly the file beside each PNG.
TEST(Cli, DepthAutoWritesWhatEveryWriterWrites)
{
    TempDir work;
    const fs::path writers = fs::path(YRV_TEST_DATA) / "writers";
    for (const char* name : {"two-colours", "three-hundred-colours", "translucent"}) {
        SCOPED_TRACE(name);
        const RunResult run = RunYrv(work.Path(), "encode -q -f --depth auto -o out.yrv " +
                                                      (writers / (std::string(name) + ".png")).string());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadBytes(work.Path() / "out.yrv"), ReadBytes(writers / (std::string(name) + ".yrv")));
    }
}

// --depth auto is the library's rule, byte for byte: what yrv::EncodePixels
// (and so yrv_encode_pixels and every binding) makes of the same pixels,
// 8-bit for two colours, 15-bit for 300, alpha put on --background. The
// default depth and --depth 15 take the same rule where they keep the
// colours exactly; the default still reduces 300 colours to 256.
TEST(Cli, DepthAutoGivesTheFileTheLibraryMakes)
{
    ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0) << "ImageMagick's convert is needed";
    TempDir work;
    const fs::path& dir = work.Path();
    // RGB or RGBA pixels, written as a PNG by ImageMagick.
    struct Input {
        const char* name;
        int width, height;
        bool alpha;
        Bytes pixels;
    };
    std::vector<Input> inputs;
    {
        Input two{"two.png", 16, 8, false, {}};
        for (int k = 0; k < two.width * two.height; ++k) {
            const bool first = (k * 7 / 5) % 3 == 0;
            two.pixels.insert(two.pixels.end(), {std::uint8_t(first ? 200 : 13), std::uint8_t(first ? 30 : 99),
                                                 std::uint8_t(first ? 77 : 250)});
        }
        inputs.push_back(two);
        // 300 colours at five bits a channel, each twice, with low bits the
        // cut drops.
        Input many{"many.png", 30, 20, false, {}};
        for (int k = 0; k < many.width * many.height; ++k) {
            const int c = (k * 37) % 300;
            many.pixels.insert(many.pixels.end(), {std::uint8_t((c % 32) * 8 + k % 8),
                                                   std::uint8_t((c / 32) * 24 + k % 5), std::uint8_t(255 - c % 7)});
        }
        inputs.push_back(many);
        Input faded{"faded.png", 12, 10, true, {}};
        for (int k = 0; k < faded.width * faded.height; ++k)
            faded.pixels.insert(faded.pixels.end(), {std::uint8_t(k % 3 * 100), 40, std::uint8_t(k % 2 * 255),
                                                     std::uint8_t(k < 60 ? 255 : (k * 11) % 256)});
        inputs.push_back(faded);
    }
    for (const Input& input : inputs) {
        work.Write("raw.in", input.pixels);
        ASSERT_TRUE(Shell(dir, "convert -size " + std::to_string(input.width) + "x" + std::to_string(input.height) +
                                   " -depth 8 " + (input.alpha ? "rgba:raw.in PNG32:" : "rgb:raw.in PNG24:") +
                                   input.name));
    }
    struct Case {
        const char* input;
        std::string options; // for encode
        int depth;           // EncodePixels's depth: 0, 8 or 15
        std::array<std::uint8_t, 3> background;
        yrv::Parse parse;
        int made; // the depth of the file
    };
    const std::array<std::uint8_t, 3> white = {255, 255, 255};
    const Case cases[] = {
        {"two.png", "--depth auto", 0, white, yrv::Parse::Optimal, 8},
        {"many.png", "--depth auto", 0, white, yrv::Parse::Optimal, 15},
        {"many.png", "--depth auto --parse greedy", 0, white, yrv::Parse::Greedy, 15},
        {"faded.png", "--depth auto --background '#204060'", 0, {0x20, 0x40, 0x60}, yrv::Parse::Optimal, 0},
        // The same rule under the tool's own depths, where nothing is
        // reduced.
        {"two.png", "", 8, white, yrv::Parse::Optimal, 8},
        {"two.png", "--depth 15 --parse lazy", 15, white, yrv::Parse::Lazy, 15},
        {"faded.png", "--background black", 8, {0, 0, 0}, yrv::Parse::Optimal, 8},
        {"many.png", "--depth 15", 15, white, yrv::Parse::Optimal, 15},
    };
    for (const Case& c : cases) {
        const Input& input = *std::find_if(inputs.begin(), inputs.end(),
                                           [&](const Input& i) { return std::string(i.name) == c.input; });
        SCOPED_TRACE(std::string(c.input) + " " + c.options);
        const RunResult run = RunYrv(dir, std::string("encode -f ") + c.input + " -o out.yrv " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("transparent pixels put on") != std::string::npos, input.alpha) << run.err;
        yrv::Pixels pixels;
        pixels.width = input.width;
        pixels.height = input.height;
        pixels.order = input.alpha ? yrv::PixelOrder::Rgba : yrv::PixelOrder::Rgb;
        pixels.bytes = input.pixels;
        yrv::PixelOptions options;
        options.depth = c.depth;
        options.parse = c.parse;
        std::copy(c.background.begin(), c.background.end(), options.background);
        Bytes expected;
        yrv::PixelChoice choice;
        ASSERT_FALSE(yrv::EncodePixels(pixels, expected, options, &choice));
        EXPECT_EQ(choice.composited, input.alpha);
        const Bytes made = ReadBytes(dir / "out.yrv");
        EXPECT_EQ(made, expected);
        yrv::Info info;
        ASSERT_FALSE(yrv::ReadInfo(made, info));
        if (c.made != 0) {
            EXPECT_EQ(info.depth, c.made);
        }
    }

    // The default, 8 bits, reduces the 300 colours to at most the 256 a
    // palette holds, as before.
    const RunResult run = RunYrv(dir, "encode -f many.png -o out.yrv");
    ASSERT_EQ(run.status, 0) << run.err;
    yrv::Picture picture;
    ASSERT_FALSE(yrv::Decode(ReadBytes(dir / "out.yrv"), picture));
    EXPECT_EQ(picture.depth, 8);
    const std::size_t used = std::set<std::uint16_t>(picture.pixels.begin(), picture.pixels.end()).size();
    EXPECT_GT(used, 200u);
    EXPECT_LE(used, 256u);
}

TEST(Cli, ShowsPicturesInTmuxAndAsSymbolsInAFile)
{
    ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tmux is needed (Debian package tmux)";
    TempDir work;
    const fs::path& dir = work.Path();
    fs::copy_file(Fixture("t8-640x480-landscape"), dir / "land.yrv");
    fs::copy_file(Fixture("c15-w33-bricks"), dir / "bricks.yrv");

    // A terminal of 60 x 20 under a private tmux server: the caption, the
    // picture fitted into 18 rows, and on the last line where the prompt
    // would be, the status. The pane is read once the status is there.
    const std::string socket = (dir / "tmux.socket").string();
    const std::string tmux = "tmux -S '" + socket + "' -f /dev/null ";
    ASSERT_TRUE(Shell(dir, tmux + "new-session -d -x 60 -y 20 -c '" + dir.string() + "' \"'" YRV_BINARY
                                  "' show land.yrv; printf status=\\$?; sleep 60\""));
    std::string screen;
    for (int attempt = 0; attempt < 100 && screen.find("status=") == std::string::npos; ++attempt) {
        std::system("sleep 0.1");
        Shell(dir, tmux + "capture-pane -p -e -t 0 > pane.txt");
        screen = ReadText(dir / "pane.txt");
    }
    Shell(dir, tmux + "kill-server");
    EXPECT_NE(screen.find("land.yrv: 640x480, 8-bit indexed\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("status=0"), std::string::npos) << screen;
    // Coloured cells: a colour code (256-colour or 24-bit) and block symbols.
    EXPECT_TRUE(screen.find("\033[38;5;") != std::string::npos || screen.find("\033[38;2;") != std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\xE2\x96"), std::string::npos) << screen; // U+2580 to U+25BF

    // To a file: only with --format, at most --size cells, 24-bit colour.
    RunResult run = RunYrv(dir, "show land.yrv");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("standard output is not a terminal; give --format symbols"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    work.Write("bad.yrv", {0x83, 0xA1, 0});
    run = RunYrv(dir, "show --format symbols --size 30x8 land.yrv bad.yrv bricks.yrv");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("yrv: bad.yrv: data ends inside the header"), std::string::npos) << run.err;
    const std::size_t second = run.out.find("bricks.yrv: 33x");
    ASSERT_EQ(run.out.rfind("land.yrv: 640x480, 8-bit indexed\n", 0), 0u) << run.out;
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\033[38;2;"), std::string::npos);
    const std::string land = run.out.substr(0, second);
    EXPECT_EQ(std::count(land.begin(), land.end(), '\n'), 1 + 8) << land; // the caption, then 8 rows
}

TEST(Cli, JsonNamesOfAnyBytesParseBackInPython)
{
    ASSERT_EQ(std::system("test -x /usr/bin/python3"), 0) << "Debian's /usr/bin/python3 is needed";
    TempDir work;
    const fs::path& dir = work.Path();
    const std::vector<std::string> names = {
        "plain.yrv",
        "quote\" back\\slash.yrv",
        "tab\there\nnewline.yrv",
        std::string("control\x01\x1f\x7f.yrv"),
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8.yrv", // é, €, an emoji: UTF-8
        "latin1 \xE9t\xE9.yrv",                                 // not UTF-8
        "\xFF\xFE.yrv",
        "overlong \xC0\xAF.yrv",
        "surrogate \xED\xA0\x80.yrv",
        "cut \xE2\x82.yrv",
    };
    const Bytes picture = ReadBytes(Fixture("c15-w33-bricks"));
    for (const std::string& name : names)
        work.Write(name, picture);
    const RunResult info = RunYrv(dir, "info --json --check -- *.yrv");
    ASSERT_EQ(info.status, 0) << info.err;
    work.Write("lines.json", Bytes(info.out.begin(), info.out.end()));
    const fs::path script = dir / "check.py";
    {
        std::ofstream out(script);
        out << "import json, sys\n"
               "keys = ['file', 'fileBytes', 'width', 'height', 'depth', 'bitmapDepth', 'horizontalDensity',\n"
               "        'verticalDensity', 'colourTable', 'colourTableEntries', 'dataOffset', 'streamSize',\n"
               "        'complete', 'firstMissingPixel', 'withinLimits']\n"
               "for line in open(sys.argv[1], 'rb').read().decode('utf-8').splitlines():\n"
               "    o = json.loads(line)\n"
               "    assert list(o) == keys, list(o)\n"
               "    raw = o['file'].encode('utf-8') if o['fileBytes'] is None else bytes(o['fileBytes'])\n"
               "    assert (o['fileBytes'] is None) == ('\\ufffd' not in o['file']), line\n"
               "    assert o['complete'] is True and o['firstMissingPixel'] is None and o['withinLimits'] is True\n"
               "    print(raw.hex())\n";
    }
    const RunResult run = RunCommand(dir, "/usr/bin/python3 check.py lines.json");
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> expected;
    for (const std::string& name : names) {
        std::string hex;
        for (unsigned char c : name) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", c);
            hex += digits;
        }
        expected.insert(hex);
    }
    std::set<std::string> got;
    std::string line;
    for (std::istringstream lines(run.out); std::getline(lines, line);)
        got.insert(line);
    EXPECT_EQ(got, expected);
}

TEST(Cli, HelpNamesEveryNewOption)
{
    TempDir work;
    const std::pair<const char*, std::vector<const char*>> pages[] = {
        {"--help", {"show"}},
        {"encode --help",
         {"--colours", "--dither", "floyd-steinberg", "ordered", "--background", "JPEG", "GIF", "BMP", "auto",
          "yrv_encode_pixels"}},
        {"decode --help", {"--strict", "the stream ends early", "--max-pixels", "--max-bytes", "none"}},
        {"info --help", {"--check", "fileBytes", "firstMissingPixel", "withinLimits", "--max-pixels", "--max-bytes"}},
        {"show --help", {"--size", "--format", "symbols", "sixels", "kitty", "iterm2", "--max-pixels", "--max-bytes"}},
    };
    for (const auto& [arguments, words] : pages) {
        const RunResult run = RunYrv(work.Path(), arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        for (const char* word : words)
            EXPECT_NE(run.out.find(word), std::string::npos) << arguments << ": " << word;
    }
}

// --- Outputs of every kind, and limits ---

TEST(Cli, AFileSizeLimitFailsTheWriteAndLeavesNothing)
{
    // With the limit, the kernel sends SIGXFSZ, which would stop the tool
    // with its temporary file still there.
    TempDir work;
    fs::copy_file(Fixture("t8-640x480-landscape"), work.Path() / "a.yrv");
    const RunResult run = RunCommand(work.Path(), "ulimit -f 4 && '" YRV_BINARY "' decode --format bmp a.yrv");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("yrv: a.yrv: cannot write a.bmp: File too large"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(work.Path()), std::set<std::string>{"a.yrv"});
}

std::string Kind(const fs::path& path)
{
    const fs::file_status status = fs::symlink_status(path);
    switch (status.type()) {
    case fs::file_type::regular: return "file";
    case fs::file_type::directory: return "directory";
    case fs::file_type::symlink: return "link";
    case fs::file_type::fifo: return "fifo";
    case fs::file_type::character: return "character device";
    case fs::file_type::not_found: return "nothing";
    default: return "other";
    }
}

TEST(Cli, ForceWritesEachKindOfOutputSensibly)
{
    const bool root = geteuid() == 0;
    TempDir work;
    const fs::path& dir = work.Path();
    fs::copy_file(Fixture("t8-w40-bricks"), dir / "a.yrv");
    ASSERT_EQ(RunYrv(dir, "decode a.yrv -o expected.png").status, 0);
    const Bytes expected = ReadBytes(dir / "expected.png");
    fs::remove(dir / "expected.png");

    struct Case {
        const char* name;
        std::string make;  // a shell command that makes `out`
        bool needsRoot;    // mknod, chown
        int status;        // of decode -f a.yrv -o out
        const char* message;
        const char* kindAfter;
        std::string check; // a shell command that must succeed afterwards
    };
    const Case cases[] = {
        // Replaced by a new file that keeps the mode (and as root the
        // owner); the second link keeps the old bytes.
        {"regular file with two links", "echo old > out && chmod 600 out && ln out other", false, 0, "", "file",
         "test \"$(stat -c %a out)\" = 600 && test \"$(cat other)\" = old && test \"$(stat -c %h out)\" = 1"},
        {"someone else's file", "echo old > out && chmod 640 out && chown 12345:54321 out", true, 0, "", "file",
         "test \"$(stat -c %a:%u:%g out)\" = 640:12345:54321"},
        // Followed: what it names is written, the link stays.
        {"symbolic link", "echo old > target && chmod 604 target && ln -s target out", false, 0, "", "link",
         "test \"$(stat -c %a target)\" = 604 && cmp -s target expected"},
        {"dangling symbolic link", "ln -s missing out", false, 1, "out is a symbolic link to a file that does not exist",
         "link", "test ! -e missing"},
        {"directory", "mkdir out", false, 1, "out is a directory", "directory", "test -z \"$(ls -A out)\""},
        // Written in place, as cp does; a reader gets the bytes.
        {"FIFO", "mkfifo out && (timeout 10 cat out > got 2>/dev/null </dev/null &)", false, 0, "", "fifo", "sleep 0.2; cmp -s got expected"},
        {"the null device", "mknod out c 1 3", true, 0, "", "character device", "true"},
        {"a full device", "mknod out c 1 7", true, 1, "cannot write out: No space left on device", "character device",
         "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;
        TempDir scratch;
        const fs::path& in = scratch.Path();
        fs::copy_file(dir / "a.yrv", in / "a.yrv");
        {
            std::ofstream out(in / "expected", std::ios::binary);
            out.write(reinterpret_cast<const char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
        }
        ASSERT_TRUE(Shell(in, c.make));
        std::set<std::string> before = Listing(in); // "got" comes from the FIFO's reader, at its own time
        before.erase("got");
        const std::string kindBefore = Kind(in / "out");

        // Without -f nothing is touched.
        RunResult run = RunYrv(in, "decode --format png a.yrv -o out");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(kindBefore == "directory" ? "out is a directory" : "out exists (use -f to overwrite)"),
                  std::string::npos)
            << run.err;

        run = RunYrv(in, "decode -f --format png a.yrv -o out");
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(Kind(in / "out"), c.kindAfter);
        if (c.status == 0 && std::string(c.kindAfter) == "file") {
            EXPECT_EQ(ReadBytes(in / "out"), expected);
        }
        EXPECT_TRUE(Shell(in, c.check)) << c.check;
        std::set<std::string> after = Listing(in);
        after.erase("got");
        EXPECT_EQ(after, before) << "a temporary file was left, or something else appeared";
    }
}

TEST(Cli, AReadOnlyFolderKeepsItsFileAndSaysWhy)
{
    // The replacement is made beside the file and renamed; a folder that
    // cannot take it leaves the file as it was (never written half in
    // place). Root may write anywhere, so as root the tool runs as nobody.
    TempDir work;
    const fs::path& dir = work.Path();
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(Fixture("t8-w40-bricks"), dir / "a.yrv");
    fs::create_directory(dir / "locked");
    work.Write("locked/out.png", {'o', 'l', 'd'});
    fs::permissions(dir / "locked/out.png", fs::perms::all);
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const RunResult run = RunCommand(dir, as + "'" YRV_BINARY "' decode -f a.yrv -o locked/out.png");
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("yrv: a.yrv: cannot create a file in locked: Permission denied"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadText(dir / "locked/out.png"), "old");
    EXPECT_EQ(Listing(dir / "locked"), std::set<std::string>{"out.png"});
}

TEST(Cli, PicturesThatClaimGigabytesAndEndFailHavingHeldLittle)
{
#ifdef YRV_ADDRESS_SANITIZER
    GTEST_SKIP() << "an address-space limit is no measure under AddressSanitizer";
#else
    // Each file is tiny and claims a huge picture (or chunk), then ends.
    // Under a 1 GiB address-space limit, generous for what the files hold,
    // each must fail for its data, not for memory: a reader that made the
    // picture the header claims before its rows came (2 to 8 GB) fails
    // with "out of memory" instead.
    struct Case {
        const char* file;
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        {"png/65535x32767-one-short-idat.png", "", "bad PNG: the file ends early"},
        {"png/splt-claims-1-gb-file-ends-inside.png", "", "bad PNG: the file ends early"},
        {"jpeg/65500x32767-baseline-cut.jpg", "", "bad JPEG: "},
        {"gif/65535x32767-frame-cut.gif", "", "bad GIF: the file ends early"},
        // Past the most pixels at the depth: refused from the header.
        {"png/65535x32767-one-short-idat.png", " --depth 15",
         "the picture is 65535 x 32767 pixels, too large: the format holds at most 1073741823 pixels"},
        {"gif/65535x32767-frame-cut.gif", " --depth 15", "too large"},
    };
    TempDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.options);
        const RunResult run = RunCommand(work.Path(), std::string("ulimit -v 1048576 && '" YRV_BINARY "' encode") +
                                                          c.options + " '" YRV_FUZZ_CORPUS "/" + c.file + "' -o out.yrv");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
        EXPECT_TRUE(Listing(work.Path()).empty());
    }
#endif
}

} // namespace
