// The yrv tool as people use it, by running the built binary: its PNGs
// against the plug-in's bitmaps over every fixture, round trips of real
// pictures, batches with a bad file, overwrite refusal, standard input and
// output, and usage errors; and its file writer, called directly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "png_io.h"
#include "support/temp_dir.h"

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

// Runs `yrv arguments` in folder with standard input from stdinPath; the
// output is captured outside the folder, so the folder holds only what the
// tool wrote.
RunResult RunYrv(const fs::path& folder, const std::string& arguments, const std::string& stdinPath = "/dev/null")
{
    static TempDir capture;
    const fs::path out = capture.Path() / "stdout";
    const fs::path err = capture.Path() / "stderr";
    const std::string command = "cd '" + folder.string() + "' && '" YRV_BINARY "' " + arguments + " <'" + stdinPath +
                                "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<std::uint8_t> bytes = ReadBytes(out);
    result.out.assign(bytes.begin(), bytes.end());
    result.err = ReadText(err);
    return result;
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

PngPicture LoadPng(const fs::path& path, bool keepIndices)
{
    PngPicture png;
    std::string error;
    EXPECT_TRUE(ReadPng(ReadBytes(path), keepIndices, 65535, png, error)) << path << ": " << error;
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

TEST(Cli, EncodeRefusesMoreThan256ColoursWithoutDepth15)
{
    ASSERT_EQ(std::system("command -v convert >/dev/null 2>&1"), 0) << "ImageMagick's convert is needed";
    TempDir work;
    ASSERT_EQ(std::system(("convert rose: '" + (work.Path() / "rose.png").string() + "'").c_str()), 0);
    const RunResult run = RunYrv(work.Path(), "encode rose.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("yrv: rose.png: has more than 256 colours"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--depth 15"), std::string::npos) << run.err;
    EXPECT_EQ(Listing(work.Path()), std::set<std::string>{"rose.png"});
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
    const std::string line = "{\"file\":\"a.yrv\",\"width\":640,\"height\":480,\"depth\":8,\"bitmapDepth\":8,"
                             "\"horizontalDensity\":1,\"verticalDensity\":1,\"colourTable\":true,"
                             "\"colourTableEntries\":256,\"dataOffset\":548,\"streamSize\":" +
                             std::to_string(fs::file_size(fixture) - 548) + "}\n";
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

} // namespace
