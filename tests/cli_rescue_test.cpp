// SPDX-License-Identifier: MIT
// `yrv rescue` by running the built tool over generated trees: what it
// finds and leaves, the tree and the times it writes, a second run that
// skips everything, a run killed with SIGKILL and restarted, the report,
// and the PNG chunks that keep what the picture said.
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "yrv.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file. One that cannot be opened gives an empty vector and no error, so a missing
// sample shows up later as a failed check.
std::vector<std::uint8_t> Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the folders on the way and replaces an existing file. The stream closes on return, so a
// time set afterwards is not disturbed by a late write.
void Put(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The status stays -1 when the tool did not exit by itself, for instance when a signal ended it,
// so a crash cannot pass for an exit code.
struct RunResult {
    int status = -1;
    std::string err;
};

// Runs the tool through the shell with folder as its working directory, so relative arguments lead
// to relative names in messages and in the report. Standard error goes to a file there, which each
// run overwrites, and is read back.
RunResult Rescue(const fs::path& folder, const std::string& arguments)
{
    const fs::path err = folder / "stderr.txt";
    // The paths are quoted, but the arguments are left bare so that the shell splits them into
    // words. Input comes from /dev/null, so the tool cannot wait for a terminal.
    const std::string line =
        "cd '" + folder.string() + "' && '" YRV_BINARY "' rescue " + arguments + " </dev/null 2>'" + err.string() + "'";
    const int raw = std::system(line.c_str());
    std::ifstream in(err);
    RunResult run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

fs::path Sample(const std::string& name) { return fs::path(YRV_SOURCE_DIR) / "samples" / name; }

// Every regular file under root but the report: its bytes and its
// modification time in nanoseconds.
struct Entry {
    std::vector<std::uint8_t> bytes;
    std::int64_t modified = 0;
    // Compares bytes and times together, so two whole trees can be compared with one ==.
    bool operator==(const Entry&) const = default;
};

// Maps each path relative to root to its contents and time, which lets trees in different folders
// be compared. A leftover temporary file would appear as an extra name. The report is left out,
// since it says what a run did and so differs between runs.
std::map<std::string, Entry> Tree(const fs::path& root)
{
    std::map<std::string, Entry> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // rfind with position 0 tests a prefix. The name is relative to root, so this matches
        // reports at the top and not ones in subfolders.
        if (entry.is_directory() || name.rfind("yrv-report.", 0) == 0)
            continue;
        struct stat status {};
        // lstat gives a link's own time, not that of the file it points to.
        lstat(entry.path().c_str(), &status);
        // Widened before the multiplication. Seconds near 10^9 become about 10^18 nanoseconds,
        // which fit in 64 signed bits.
        tree[name] = {Bytes(entry.path()), std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
    }
    return tree;
}

// Follows links, unlike Tree, and uses the same nanosecond scale so the two can be compared
// directly.
std::int64_t Modified(const fs::path& path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    return std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
}

void SetModified(const fs::path& path, std::time_t seconds, long nanoseconds)
{
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each line must be a complete JSON value, because parse throws on anything else, an empty line
// included. A missing report gives no lines.
std::vector<nlohmann::json> Lines(const fs::path& path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// What libpng reads of a PNG: sBIT, pHYs and the first pixel's colour.
struct PngFacts {
    bool sbit = false;
    int sbitRed = 0, sbitGreen = 0, sbitBlue = 0;
    bool phys = false;
    png_uint_32 aspectX = 0, aspectY = 0;
    // -1 is no PNG unit, so it tells a missing pHYs chunk from one whose unit is unknown, which is
    // 0.
    int unit = -1;
    std::vector<std::uint8_t> rgba; // every pixel as RGBA
};

// Reads the chunks first and then the pixels, expanded to one form so that paletted and colour
// files can be checked alike.
PngFacts ReadFacts(const fs::path& path)
{
    PngFacts facts;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here from a later call. The branch records the
    // failure, frees both structs and returns what was read so far.
    if (setjmp(png_jmpbuf(png)) != 0) {
        ADD_FAILURE() << "libpng cannot read " << path;
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return facts;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_color_8p bits = nullptr;
    if (png_get_sBIT(png, info, &bits) != 0) {
        facts.sbit = true;
        facts.sbitRed = bits->red;
        facts.sbitGreen = bits->green;
        facts.sbitBlue = bits->blue;
    }
    int unit = 0;
    if (png_get_pHYs(png, info, &facts.aspectX, &facts.aspectY, &unit) != 0) {
        facts.phys = true;
        facts.unit = unit;
    }
    // Expanding turns palette indices into RGB, and the added alpha makes four bytes a pixel. The
    // update call must follow both requests and precede png_read_image, so that the rows arrive in
    // the size allocated below.
    png_set_expand(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    facts.rgba.resize(std::size_t{width} * height * 4);
    // libpng wants a pointer for each row; they all point into the one block in facts.
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = facts.rgba.data() + std::size_t{width} * 4 * y;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return facts;
}

// A 15-bit picture of the given colour words, and an 8-bit one.
std::vector<std::uint8_t> Encoded(const yrv::Picture& picture)
{
    std::vector<std::uint8_t> file;
    // Encode returns a value that tests true on an error, so false is success.
    EXPECT_FALSE(yrv::Encode(picture, file));
    return file;
}

// One tree holds each kind of entry the tool may meet. The first run is checked by its messages,
// its files and both reports; the second must change nothing; a third follows one touched input.
TEST(CliRescue, ConvertsATreeKeepingItsShapeAndTimesThenSkipsItAll)
{
    TempDir dir;
    const fs::path src = dir.Path() / "src";
    const std::vector<std::uint8_t> gradient = Bytes(Sample("gradient.yrv"));
    Put(src / "gradient.yrv", gradient);
    Put(src / "disk1" / "PALETTE.YRV", Bytes(Sample("palette.yrv")));
    Put(src / "disk1" / "deep" / "renamed.dat", gradient);                      // found by its signature
    Put(src / "disk2" / "cut.yrv", {gradient.begin(), gradient.begin() + 3000}); // damaged
    Put(src / "disk2" / "notes.txt", {'h', 'i', '\n'});                          // not a picture: left alone
    Put(src / "disk2" / "broken.yrv", {'n', 'o', 'p', 'e'});                     // named so, but no picture
    Put(dir.Path() / "outside.yrv", gradient);
    // The target is read from the link's own folder, so two steps up from src/disk2 lead beside
    // src, outside the tree being converted.
    fs::create_symlink("../../outside.yrv", src / "disk2" / "away.yrv");        // out of the tree: left
    fs::create_symlink("../gradient.yrv", src / "disk1" / "again.yrv");         // inside: converted once
    // Opening a FIFO to read waits for a writer, and none comes here, so a tool that opened it
    // would hang the test.
    ASSERT_EQ(mkfifo((src / "disk2" / "pipe.yrv").c_str(), 0644), 0);           // never opened
    // Must follow the writing, which sets the time anew. The odd nanoseconds show that the
    // output's time is not cut to whole seconds.
    SetModified(src / "disk1" / "PALETTE.YRV", 981173106, 123456789);

    const RunResult first = Rescue(dir.Path(), "-j 3 src -d out");
    EXPECT_EQ(first.status, 1) << first.err; // broken.yrv failed
    EXPECT_NE(first.err.find("src/disk2/broken.yrv: not a YRV picture"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("src/disk2/pipe.yrv: a FIFO; skipped"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("src/disk2/away.yrv: a symbolic link out of the tree"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("src/disk2/cut.yrv: the stream ends early"), std::string::npos) << first.err;
    // The cut picture counts twice, as converted and as damaged. Links, the FIFO and the text file
    // are in none of the counts, not even under skipped.
    EXPECT_NE(first.err.find("yrv: 4 converted, 1 damaged, 1 failed, 0 skipped"), std::string::npos) << first.err;

    const fs::path out = dir.Path() / "out";
    const std::map<std::string, Entry> tree = Tree(out);
    std::vector<std::string> names;
    for (const auto& [name, entry] : tree)
        names.push_back(name);
    // The .yrv ending is replaced in either case, while another ending is kept and .png added, as
    // in renamed.dat.png. The list is exact, so output for a link or for the broken file would
    // fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"disk1/PALETTE.png", "disk1/deep/renamed.dat.png", "disk2/cut.png",
                                               "gradient.png"}));
    for (const auto& [output, input] : std::map<std::string, std::string>{{"disk1/PALETTE.png", "disk1/PALETTE.YRV"},
                                                                           {"disk1/deep/renamed.dat.png", "disk1/deep/renamed.dat"},
                                                                           {"disk2/cut.png", "disk2/cut.yrv"},
                                                                           {"gradient.png", "gradient.yrv"}})
        EXPECT_EQ(tree.at(output).modified, Modified(src / input)) << output;
    EXPECT_EQ(tree.at("disk1/PALETTE.png").modified, std::int64_t{981173106} * 1000000000 + 123456789);

    const std::vector<nlohmann::json> lines = Lines(out / "yrv-report.jsonl");
    // Four pictures and the broken one. What was left alone has a message at most and no line in
    // the report.
    ASSERT_EQ(lines.size(), 5u);
    std::map<std::string, nlohmann::json> byInput;
    // Looked up by input, so the checks do not depend on the order of the lines.
    for (const nlohmann::json& line : lines)
        byInput[line["input"]] = line;
    const nlohmann::json& cut = byInput.at("src/disk2/cut.yrv");
    // Damage does not change the status; it shows in firstMissingPixel and rowsMissing.
    EXPECT_EQ(cut["status"], "converted");
    EXPECT_EQ(cut["output"], "out/disk2/cut.png");
    EXPECT_EQ(cut["width"], 320);
    EXPECT_EQ(cut["height"], 240);
    EXPECT_EQ(cut["depth"], 15);
    yrv::Picture decoded;
    ASSERT_FALSE(yrv::Decode(Bytes(src / "disk2" / "cut.yrv"), decoded));
    // The expected value comes from the library's own decoding of the same bytes, so the report
    // must agree with it.
    EXPECT_EQ(cut["firstMissingPixel"], decoded.firstMissingPixel);
    // The division counts complete rows, so a row that breaks off counts as missing. The 85 rows
    // named on the page leave 155 complete ones.
    EXPECT_EQ(cut["rowsMissing"], 240 - decoded.firstMissingPixel / 320);
    EXPECT_TRUE(cut["error"].is_null());
    const nlohmann::json& broken = byInput.at("src/disk2/broken.yrv");
    EXPECT_EQ(broken["status"], "failed");
    EXPECT_TRUE(broken["output"].is_null());
    EXPECT_NE(broken["error"].get<std::string>().find("not a YRV picture"), std::string::npos);
    EXPECT_EQ(byInput.at("src/disk1/PALETTE.YRV")["depth"], 8);
    EXPECT_TRUE(byInput.at("src/gradient.yrv")["firstMissingPixel"].is_null());

    const std::vector<std::uint8_t> pageBytes = Bytes(out / "yrv-report.html");
    const std::string page(pageBytes.begin(), pageBytes.end());
    EXPECT_NE(page.find("85 of 240 rows missing"), std::string::npos);
    EXPECT_NE(page.find("src/disk2/broken.yrv</code>: not a YRV picture"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos); // nothing fetched
    std::size_t thumbnails = 0;
    // Steps on by one character after each hit to count them all. The four thumbnails belong to
    // the four converted pictures.
    for (std::size_t at = page.find("src=\"data:image/png;base64,"); at != std::string::npos;
         at = page.find("src=\"data:image/png;base64,", at + 1))
        ++thumbnails;
    EXPECT_EQ(thumbnails, 4u);

    const RunResult second = Rescue(dir.Path(), "src -d out");
    // Still 1, because the broken file is tried again and fails again. The skipped cut picture is
    // also still counted as damaged.
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("yrv: 0 converted, 1 damaged, 1 failed, 4 skipped"), std::string::npos) << second.err;
    // Equal in bytes and times, so skipping did not rewrite or touch an output.
    EXPECT_EQ(Tree(out), tree);

    // A changed input is converted again; the others still skipped.
    SetModified(src / "gradient.yrv", 1000000000, 0);
    // The input's time changed and its bytes did not, so the time alone is enough to have it
    // converted again.
    EXPECT_EQ(Rescue(dir.Path(), "-q src -d out").status, 1);
    for (const nlohmann::json& line : Lines(out / "yrv-report.jsonl")) {
        if (line["status"] != "failed") {
            EXPECT_EQ(line["status"], line["input"] == "src/gradient.yrv" ? "converted" : "skipped") << line;
        }
    }
    // The new output takes the input's new time, without which the next run could not recognise it
    // as up to date.
    EXPECT_EQ(Modified(out / "gradient.png"), std::int64_t{1000000000} * 1000000000);
}

// Kills a run in the middle and starts it again. The result must equal that of a run left in
// peace, in names, bytes and times.
TEST(CliRescue, AKilledRunRestartedEndsAsAnUninterruptedOne)
{
    TempDir dir;
    const std::vector<std::uint8_t> pictures[] = {Bytes(Sample("gradient.yrv")), Bytes(Sample("palette.yrv"))};
    // 400 files over seven folders, alternating two pictures, so that there is work left when the
    // kill comes.
    for (int k = 0; k < 400; ++k)
        Put(dir.Path() / "src" / ("d" + std::to_string(k % 7)) / ("p" + std::to_string(k) + ".yrv"), pictures[k % 2]);

    ASSERT_EQ(Rescue(dir.Path(), "-q -j 2 src -d whole").status, 0);

    // Forks and replaces the child with the tool, without a shell between them, so the signal
    // reaches the tool itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.Path().c_str()) == 0)
            execl(YRV_BINARY, "yrv", "rescue", "-q", "-j", "2", "src", "-d", "killed", static_cast<char*>(nullptr));
        // Reached when the folder change or the exec fails. The child must leave at once, or it
        // would go on running the tests as a second process.
        _exit(127);
    }
    // Killed once some outputs are there (or when it ends first, which a
    // fast machine may manage: the rerun then has only to skip).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until 40 of the 400 outputs exist or 20 seconds have passed. The folder may not exist
    // yet and entries may vanish during the walk, so the forms with an error code are used, which
    // do not throw.
    for (;;) {
        std::size_t count = 0;
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(dir.Path() / "killed", ignored);
             it != fs::recursive_directory_iterator(); it.increment(ignored))
            count += it->path().extension() == ".png";
        if (count >= 40 || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGKILL);
    int raw = 0;
    // Waits until the process is really gone, so it cannot write into the folder while the second
    // run works there.
    waitpid(child, &raw, 0);

    const RunResult rerun = Rescue(dir.Path(), "-j 2 src -d killed");
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(rerun.err.find(" skipped"), std::string::npos) << rerun.err;
    const std::map<std::string, Entry> whole = Tree(dir.Path() / "whole");
    const std::map<std::string, Entry> restarted = Tree(dir.Path() / "killed");
    EXPECT_EQ(whole.size(), 400u);
    EXPECT_EQ(restarted.size(), whole.size()); // no temporary left
    // A PNG left half written by the kill and then skipped would differ here.
    EXPECT_TRUE(restarted == whole);
}

// Writes the same two colours once as 15-bit pixels and once through a palette, so both ways into
// a PNG must agree.
TEST(CliRescue, PngsKeepSignificantBitsAndAspectAndFullLevelsReach255)
{
    TempDir dir;
    yrv::Picture colour;
    colour.width = 2;
    colour.height = 1;
    colour.depth = 15;
    // Three fields of five bits: 0x7FFF has all of them at 31, and 0x0421 is 1024 + 32 + 1, one in
    // each.
    colour.pixels = {0x7FFF, 0x0421}; // white, and 1 in each field
    Put(dir.Path() / "src" / "colour.yrv", Encoded(colour));
    yrv::Picture indexed;
    indexed.width = 2;
    indexed.height = 1;
    indexed.depth = 8;
    indexed.palette = {0x7FFF, 0x0421};
    indexed.pixels = {0, 1};
    Put(dir.Path() / "src" / "indexed.yrv", Encoded(indexed));

    struct Case {
        const char* options;
        std::uint8_t white;
        std::uint8_t one;
    };
    // By default a level is multiplied by eight, so 31 gives 248 and 1 gives 8. Full levels
    // stretch 31 to 255, while 1 x 255 / 31 = 8.2 still ends at 8.
    for (const Case& c : {Case{"", 248, 8}, Case{"--levels full", 255, 8}}) {
        // A folder for each setting, so the second run finds no earlier outputs to skip.
        const std::string out = std::string("out") + (c.options[0] != 0 ? "-full" : "");
        ASSERT_EQ(Rescue(dir.Path(), std::string(c.options) + " -q src -d " + out).status, 0) << c.options;
        for (const char* name : {"colour.png", "indexed.png"}) {
            const PngFacts facts = ReadFacts(dir.Path() / out / name);
            EXPECT_TRUE(facts.sbit) << name;
            EXPECT_EQ(facts.sbitRed, 5);
            EXPECT_EQ(facts.sbitGreen, 5);
            EXPECT_EQ(facts.sbitBlue, 5);
            ASSERT_EQ(facts.rgba.size(), 8u);
            // Bytes 0 and 2 are red and blue of the white pixel; byte 4 is red of the second one.
            EXPECT_EQ(facts.rgba[0], c.white) << name << " " << c.options;
            EXPECT_EQ(facts.rgba[2], c.white);
            EXPECT_EQ(facts.rgba[4], c.one);
        }
        // decode takes --levels too.
        const std::string decoded = out + "-decoded.png";
        ASSERT_EQ(std::system(("cd '" + dir.Path().string() + "' && '" YRV_BINARY "' decode -q " + c.options +
                               " src/colour.yrv -o " + decoded)
                                  .c_str()),
                  0);
        EXPECT_EQ(ReadFacts(dir.Path() / decoded).rgba[0], c.white);
    }
    // The sample's header says 1:2; pHYs keeps it as an aspect, unit unknown.
    Put(dir.Path() / "aspect" / "gradient.yrv", Bytes(Sample("gradient.yrv")));
    ASSERT_EQ(Rescue(dir.Path(), "-q aspect -d aspect-out").status, 0);
    const PngFacts gradient = ReadFacts(dir.Path() / "aspect-out" / "gradient.png");
    EXPECT_TRUE(gradient.phys);
    EXPECT_EQ(gradient.aspectX, 1u);
    EXPECT_EQ(gradient.aspectY, 2u);
    EXPECT_EQ(gradient.unit, PNG_RESOLUTION_UNKNOWN);
}

} // namespace
