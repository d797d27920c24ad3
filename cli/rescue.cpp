// SPDX-License-Identifier: MIT
// `yrv rescue`: folders of YRV pictures, as found on old disks, converted in
// one run into a tree of PNGs of the same shape.
//
// Finding: each folder is walked in name order. A regular file is a picture
// when its name ends in .yrv (any case) or when it starts with the format's
// signature (83 A1), whatever its name. A file reached twice (hard links,
// or a symbolic link to a file in the tree) is converted once, where the
// walk first meets it; a symbolic link is not followed out of the trees
// given unless -L, and a folder is walked once, so a link loop ends. FIFOs,
// devices and sockets are never opened: reading a FIFO would wait forever.
//
// Resuming: an output appears only by a rename (files.h), so a file under
// an output's name is complete. Each PNG records in a tEXt chunk the size
// and modification time of its input and the levels it was made at, and
// takes the input's modification time itself; a later run skips a picture
// whose output records what its input is now. What a killed run left
// behind are only its temporary files (".NAME.part-XXXXXX"), which the next
// run removes from the folders it writes into before it starts.
#include "rescue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "batch.h"
#include "files.h"
#include "info.h"
#include "system.h"

namespace {

// Stored in the outputs and looked for by later runs: with another keyword, pictures already
// converted would no longer be recognised and would be made again.
constexpr const char* kSourceKeyword = "yrv source";
constexpr int kThumbnailSide = 64;

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Lowers A to Z by hand, so the answer does not depend on the locale. A file called just ".yrv"
// counts too, and its output is ".png".
bool EndsWithYrv(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".yrv";
}

bool StartsWithSignature(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting should the path have become a FIFO since it was
    // examined. A file that cannot be opened or holds fewer than two bytes simply has no
    // signature; no failure is reported for it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    unsigned char head[2] = {};
    const bool yes = read(fd, head, 2) == 2 && head[0] == 0x83 && head[1] == 0xA1;
    close(fd);
    return yes;
}

// "NAME.png" for NAME.yrv, else the whole name and ".png": pic.dat becomes
// pic.dat.png, which no NAME.yrv beside it gives.
std::string OutputName(const std::string& name)
{
    return (EndsWithYrv(name) ? name.substr(0, name.size() - 4) : name) + ".png";
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct Picture {
    std::string input;
    std::string output;
};

// Identifies a file whatever path leads to it. An inode number is unique only within its device,
// so both are compared; the ordering is what std::set needs, and two ids are equal when neither is
// less.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator<(const FileId& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// The walk over the sources, gathering the pictures.
class Finder {
public:
    // Keeps references to the options and the picture list, so both must outlive the finder. The
    // roots are stored as resolved absolute paths, the form InsideTrees compares with; a source
    // that cannot be resolved adds no root.
    Finder(const RescueOptions& given, std::vector<Picture>& into) : options(given), pictures(into)
    {
        struct stat status {};
        if (stat(options.directory.c_str(), &status) == 0)
            outputFolder = FileId{status.st_dev, status.st_ino};
        for (const std::string& source : options.sources) {
            if (char* real = realpath(source.c_str(), nullptr)) {
                roots.emplace_back(real);
                std::free(real);
            }
        }
    }

    // A source: a folder is walked into outputRoot; a file is one picture.
    void Source(const std::string& source, const std::string& outputRoot)
    {
        // stat follows links, so a source that is itself a symbolic link is followed even without
        // -L; the link rules apply to what is met inside a folder.
        struct stat status {};
        if (stat(source.c_str(), &status) != 0) {
            Fail(source, "cannot read: " + Reason(errno));
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            Folder(source, outputRoot, status);
            return;
        }
        const std::string name = NameOfPath(PathOf(source).filename());
        Entry(source, name, outputRoot, status);
    }

    std::size_t failures = 0;
    std::size_t passedOver = 0; // links and special files noted and left

private:
    // Failures counted here never become a Result, so RunRescue adds them to the failed pictures
    // for the summary and the exit status.
    void Fail(const std::string& path, const std::string& message)
    {
        ++failures;
        ReportFailure(path, message);
    }

    void Note(const std::string& path, const std::string& message)
    {
        // Counted even when quiet, since the summary, which also goes into the report page, gives
        // the number.
        ++passedOver;
        if (!options.quiet)
            ReportNote(path, message);
    }

    bool InsideTrees(const std::string& path) const
    {
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr)
            return false;
        const std::string target(real);
        std::free(real);
        // A root must match up to a path separator, not just as a prefix: with root /a/b the
        // target /a/b/c is inside, while /a/bc is not. The root "/" already ends in its separator
        // and so is tested apart.
        return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
            return target == root || (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
                                      (root == "/" || target[root.size()] == '/'));
        });
    }

    void Folder(const std::string& path, const std::string& outputPath, const struct stat& status)
    {
        // The output folder is left out, so that a run into a folder inside a source does not walk
        // its own results. The id is recorded before descending, which is what ends a link loop:
        // the second arrival finds it present and returns.
        const FileId id{status.st_dev, status.st_ino};
        if ((outputFolder && !(id < *outputFolder) && !(*outputFolder < id)) || !walked.insert(id).second)
            return;
        DIR* folder = opendir(path.c_str());
        if (folder == nullptr) {
            Fail(path, "cannot read the folder: " + Reason(errno));
            return;
        }
        // The names are gathered and the folder closed before any child is visited, so the
        // recursion holds no folder open, however deep the tree.
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be zero beforehand.
        errno = 0;
        while (const dirent* entry = readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        // Saved at once because closedir may change errno. After a read error the names gathered
        // so far are still walked.
        const int failure = errno;
        closedir(folder);
        if (failure != 0)
            Fail(path, "cannot read the folder: " + Reason(failure));
        // readdir gives no particular order. Sorting makes runs repeatable where order decides:
        // which of two hard links is converted, and which of two pictures wanting the same output
        // gets it.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string child = Join(path, name);
            struct stat entry {};
            // lstat describes the link itself. For a link, the stat below then replaces entry with
            // the target's details, so a followed link is handled by its target's type and
            // identity but keeps the link's name in the output.
            if (lstat(child.c_str(), &entry) != 0) {
                Fail(child, "cannot read: " + Reason(errno));
                continue;
            }
            if (S_ISLNK(entry.st_mode)) {
                if (stat(child.c_str(), &entry) != 0) {
                    Note(child, "a symbolic link to nothing; skipped");
                    continue;
                }
                if (!options.followLinks) {
                    // What it names inside the trees is met there, under its own name.
                    if (!InsideTrees(child))
                        Note(child, "a symbolic link out of the tree; not followed (-L follows it)");
                    continue;
                }
            }
            // Only the output path is extended here; the folder itself is made by Rescue when a
            // picture is written, so folders without pictures leave no empty copies.
            if (S_ISDIR(entry.st_mode))
                Folder(child, Join(outputPath, name), entry);
            else
                Entry(child, name, outputPath, entry);
        }
    }

    void Entry(const std::string& path, const std::string& name, const std::string& outputPath,
               const struct stat& status)
    {
        // Must come before the signature test, which opens the file: special files are turned away
        // on their status alone.
        if (!S_ISREG(status.st_mode)) {
            const char* kind = S_ISFIFO(status.st_mode)   ? "a FIFO"
                               : S_ISSOCK(status.st_mode) ? "a socket"
                               : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                                                                                    : "not a regular file";
            Note(path, std::string(kind) + "; skipped");
            return;
        }
        // The name is tested first, so files ending in .yrv are not opened during the walk.
        // Anything else without the signature is passed over without a word.
        if (!EndsWithYrv(name) && !StartsWithSignature(path))
            return;
        // Comes after the picture test, so the set holds only files taken for pictures; a second
        // path to one of them is dropped silently.
        if (!files.insert(FileId{status.st_dev, status.st_ino}).second)
            return;
        Picture picture{path, Join(outputPath, OutputName(name))};
        // emplace leaves an existing entry alone, so at->second names the input that claimed the
        // output first. For a.YRV and a.yrv in one folder both outputs are a.png; a.YRV sorts
        // first and is converted, and a.yrv is reported as a failure.
        const auto [at, fresh] = writers.emplace(FileKey(picture.output), path);
        if (!fresh) {
            Fail(path, "would write " + picture.output + " too, as " + at->second + " does; not converted");
            return;
        }
        pictures.push_back(std::move(picture));
    }

    const RescueOptions& options;
    std::vector<Picture>& pictures;
    // Unset when the output folder does not exist yet at construction.
    std::optional<FileId> outputFolder;
    std::vector<std::string> roots;
    std::set<FileId> walked;
    std::set<FileId> files;
    // Maps the key of each claimed output to the input that claimed it.
    std::map<std::string, std::string> writers;
};

// Removes what a run that was killed left in folder: temporary files only,
// ".NAME.part-" and six characters (files_posix.cpp names them so).
void RemoveLeftovers(const std::string& folder)
{
    // A folder that cannot be opened, such as one not made yet, is taken to have nothing to
    // remove.
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr)
        return;
    std::vector<std::string> leftovers;
    // Names are collected first and removed afterwards, so the folder does not change while it is
    // being listed.
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // The ending ".part-XXXXXX" is 12 characters and the leading dot one more, hence 13. For
        // ".a.png.part-Ab12Cd", 18 long, the comparison starts at 6, just after ".a.png".
        if (name.size() >= 13 && name[0] == '.' && name.compare(name.size() - 12, 6, ".part-") == 0)
            leftovers.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : leftovers)
        unlink(Join(folder, name).c_str());
}

// Describes an input's state as one line, written into the PNG and compared as a whole by Rescue.
// Any change to the wording makes existing outputs differ, so they would be converted again.
std::string SourceText(const struct stat& status, Levels levels)
{
    char nanoseconds[16];
    // Padded to nine digits to read as a decimal fraction: 7 s and 5 ns become 7.000000005, not
    // 7.5.
    std::snprintf(nanoseconds, sizeof nanoseconds, "%09ld", static_cast<long>(status.st_mtim.tv_nsec));
    return "size " + std::to_string(status.st_size) + ", modified " + std::to_string(status.st_mtim.tv_sec) + "." +
           nanoseconds + ", levels " + (levels == Levels::Full ? "full" : "viewer");
}

// The text of the PNG's "yrv source" chunk, or "" when it has none: the
// chunks before the first IDAT, read from the file's first 64 KiB.
std::string RecordedSource(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::vector<unsigned char> head(1 << 16);
    std::size_t got = 0;
    // A read may return less than asked, so it is repeated until the buffer is full, the file ends
    // or an error occurs; whatever arrived is then examined.
    for (ssize_t n; got < head.size() && (n = read(fd, head.data() + got, head.size() - got)) > 0;)
        got += static_cast<std::size_t>(n);
    close(fd);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got < 8 || std::memcmp(head.data(), signature, 8) != 0)
        return {};
    const std::string keyword(kSourceKeyword);
    // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes
    // surround the data. An IHDR with 13 bytes of data at offset 8 puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= got;) {
        const std::size_t length = std::size_t{head[at]} << 24 | std::size_t{head[at + 1]} << 16 |
                                   std::size_t{head[at + 2]} << 8 | head[at + 3];
        const std::string type(reinterpret_cast<const char*>(head.data() + at + 4), 4);
        // The loop condition guarantees got - at is at least 12, so the subtraction cannot wrap,
        // whereas adding a huge length to at might. A chunk running past what was read ends the
        // search.
        if (type == "IDAT" || length > got - at - 12)
            break;
        const char* data = reinterpret_cast<const char*>(head.data() + at + 8);
        // The comparison takes in the zero byte that separates keyword from text, so a longer
        // keyword that starts the same does not match. The length test ensures that byte lies
        // within the chunk's data.
        if (type == "tEXt" && length > keyword.size() && std::memcmp(data, keyword.c_str(), keyword.size() + 1) == 0)
            return std::string(data + keyword.size() + 1, length - keyword.size() - 1);
        at += 12 + length;
    }
    return {};
}

enum class Outcome { Converted, Skipped, Failed };

// Starts as Failed, so every early return from Rescue counts as a failure with its error text. The
// size and damage figures are filled in for skipped pictures as well, since the report lists them.
struct Result {
    Outcome outcome = Outcome::Failed;
    int width = 0;
    int height = 0;
    int depth = 0;
    std::int64_t firstMissingPixel = -1;
    std::int64_t rowsMissing = 0;
    std::string error;
    std::string thumbnail; // base64 PNG
};

std::string Base64(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t k = 0; k < bytes.size(); k += 3) {
        // Three bytes form a 24-bit group, cut into four 6-bit digits; absent bytes count as zero
        // and their digits become '='. The single byte 0x4D gives 19, 16 and two pads: "TQ==".
        const std::uint32_t group = std::uint32_t{bytes[k]} << 16 |
                                    (k + 1 < bytes.size() ? std::uint32_t{bytes[k + 1]} << 8 : 0) |
                                    (k + 2 < bytes.size() ? bytes[k + 2] : 0);
        out += digits[group >> 18 & 63];
        out += digits[group >> 12 & 63];
        out += k + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        out += k + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

// One picture: decoded always (the report shows it), written unless its
// output already records this input.
Result Rescue(const Picture& picture, const RescueOptions& options)
{
    Result result;
    struct stat source {};
    // Taken before the input is read, so the PNG records the earlier state: if the file's size or
    // time changes after this, the next run sees a difference and converts it again.
    if (stat(picture.input.c_str(), &source) != 0) {
        result.error = "cannot read: " + Reason(errno);
        return result;
    }
    std::vector<std::uint8_t> input;
    if (!ReadInput(picture.input, input, result.error))
        return result;
    yrv::Picture decoded;
    if (const yrv::Error error = yrv::Decode(input, decoded, options.limits)) {
        result.error = DescribeDecodeError(error, input, options.limits);
        return result;
    }
    yrv::Info info;
    yrv::ReadInfo(input, info);
    result.width = decoded.width;
    result.height = decoded.height;
    result.depth = decoded.depth;
    result.firstMissingPixel = decoded.firstMissingPixel;
    // Integer division gives the row of the first missing pixel, so a row decoded in part counts
    // as missing. At 100 x 50 with pixel 1234 missing first, that is row 12, and 38 rows are
    // missing.
    if (decoded.firstMissingPixel >= 0)
        result.rowsMissing = decoded.height - decoded.firstMissingPixel / decoded.width;

    const std::string recorded = SourceText(source, options.levels);
    struct stat existing {};
    // lstat, so a symbolic link under the output's name is seen as a link and reported as being in
    // the way instead of being followed.
    const bool exists = lstat(picture.output.c_str(), &existing) == 0;
    // The cheap comparisons come first, and the PNG is opened only when its time equals the
    // input's. Both tests are needed: a PNG modified later has another time, and one made at other
    // levels differs in its text.
    if (exists && S_ISREG(existing.st_mode) && existing.st_mtim.tv_sec == source.st_mtim.tv_sec &&
        existing.st_mtim.tv_nsec == source.st_mtim.tv_nsec && RecordedSource(picture.output) == recorded) {
        result.outcome = Outcome::Skipped;
    } else if (exists && !S_ISREG(existing.st_mode)) {
        result.error = picture.output + " is in the way: not a regular file";
        return result;
    } else {
        std::vector<std::uint8_t> png;
        if (!PictureToPng(decoded, info, options.levels, {{kSourceKeyword, recorded}}, png, result.error))
            return result;
        // The error_code form reports a failure instead of throwing, and a folder that already
        // exists is no error, so pictures sharing a folder can each ask for it.
        std::error_code made;
        std::filesystem::create_directories(PathOf(picture.output).parent_path(), made);
        if (made) {
            result.error = "cannot make the folder for " + picture.output + ": " + made.message();
            return result;
        }
        // Gives the output the input's own time, which the comparison above relies on in the next
        // run; without it no picture would be skipped.
        const FileTime modified{source.st_mtim.tv_sec, static_cast<std::int32_t>(source.st_mtim.tv_nsec)};
        if (!WriteOutput(picture.output, png, exists, result.error, &modified))
            return result;
        result.outcome = Outcome::Converted;
    }
    // Said only when the picture is converted, so repeated runs do not bring up the same damage
    // for pictures they skip.
    if (decoded.firstMissingPixel >= 0 && !options.quiet && result.outcome == Outcome::Converted)
        ReportNote(picture.input, DescribeMissing(decoded.width, decoded.height, decoded.firstMissingPixel,
                                                  MissingFill(decoded)));
    // A thumbnail that cannot be made does not fail the picture: the text stays empty and the page
    // shows an empty frame.
    if (options.report) {
        std::vector<std::uint8_t> small;
        std::string ignored;
        if (ThumbnailPng(decoded, options.levels, kThumbnailSide, small, ignored))
            result.thumbnail = Base64(small);
    }
    return result;
}

// File names are arbitrary bytes, while the JSON library's dump throws on text that is not UTF-8,
// and the page declares that encoding. Whether the name was well formed does not matter here.
std::string Utf8(const std::string& name)
{
    bool wellFormed = true;
    return Utf8Name(name, wellFormed);
}

// A single quote passes unchanged, so the result suits element text and attributes in double
// quotes, not attributes in single quotes.
std::string Html(const std::string& text)
{
    std::string out;
    for (char c : Utf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// An output's name below the output folder, as the page shows it.
std::string Relative(const std::string& output, const std::string& folder)
{
    // The slash is added before comparing, so that the folder "out" shortens "out/a.png" to
    // "a.png" but leaves "outer/a.png" whole.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    return output.compare(0, prefix.size(), prefix) == 0 ? output.substr(prefix.size()) : output;
}

const char* OutcomeName(Outcome outcome)
{
    return outcome == Outcome::Converted ? "converted" : outcome == Outcome::Skipped ? "skipped" : "failed";
}

// One JSON object to a line, with the keys in the order they are set here. results[k] must belong
// to pictures[k], so both lists need the same length and order; ReportPage relies on this too.
std::string ReportLines(const std::vector<Picture>& pictures, const std::vector<Result>& results)
{
    std::string lines;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const Result& r = results[k];
        const bool failed = r.outcome == Outcome::Failed;
        nlohmann::ordered_json line;
        line["input"] = Utf8(pictures[k].input);
        line["output"] = failed ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Utf8(pictures[k].output));
        line["status"] = OutcomeName(r.outcome);
        // Gives null for a failed picture, whose figures may still be the defaults, so that a 0 is
        // not read as a measurement.
        const auto number = [&](auto value) {
            return failed ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
        };
        line["width"] = number(r.width);
        line["height"] = number(r.height);
        line["depth"] = number(r.depth);
        line["rowsMissing"] = number(r.rowsMissing);
        line["firstMissingPixel"] =
            r.firstMissingPixel < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.firstMissingPixel);
        line["error"] = failed ? nlohmann::ordered_json(r.error) : nlohmann::ordered_json(nullptr);
        lines += line.dump() + "\n";
    }
    return lines;
}

std::string ReportPage(const RescueOptions& options, const std::vector<Picture>& pictures,
                       const std::vector<Result>& results, const std::string& summary)
{
    std::string sources;
    for (const std::string& source : options.sources)
        sources += (sources.empty() ? "" : ", ") + Html(source);
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width\">\n"
        "<title>yrv rescue: " + sources + "</title>\n"
        "<style>\n"
        "body{font:14px/1.3 sans-serif;margin:1em;background:#f4f4f4;color:#111}\n"
        "h1{font-size:1.3em}h2{font-size:1.1em}\n"
        ".grid{display:flex;flex-wrap:wrap;gap:8px}\n"
        "figure{margin:0;width:136px;padding:4px;background:#fff;border:2px solid #ddd;"
        "content-visibility:auto;contain-intrinsic-size:136px 120px}\n"
        "figure.damaged{border-color:#d40}\n"
        "figure div{height:68px;display:flex;align-items:center;justify-content:center;background:#888}\n"
        "img{image-rendering:pixelated;max-width:128px;max-height:64px}\n"
        "figcaption{font-size:11px;overflow-wrap:anywhere}\n"
        ".missing{color:#d40;font-weight:bold}\n"
        ".failed li{margin:.2em 0}.failed code{font-weight:bold}\n"
        "</style>\n</head>\n<body>\n"
        "<h1>yrv rescue: " + sources + "</h1>\n<p>" + Html(summary) + "</p>\n";
    // Failures are gathered first so that they stand above the pictures, and the heading is left
    // out when there are none.
    std::string failed;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        if (results[k].outcome == Outcome::Failed)
            failed += "<li><code>" + Html(pictures[k].input) + "</code>: " + Html(results[k].error) + "</li>\n";
    }
    if (!failed.empty())
        page += "<h2>Failed</h2>\n<ul class=\"failed\">\n" + failed + "</ul>\n";
    page += "<h2>Pictures</h2>\n<div class=\"grid\">\n";
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const Result& r = results[k];
        if (r.outcome == Outcome::Failed)
            continue;
        const bool damaged = r.firstMissingPixel >= 0;
        page += damaged ? "<figure class=\"damaged\"><div>" : "<figure><div>";
        if (!r.thumbnail.empty()) {
            // Shown as large as the frame takes, so that a picture of a few
            // pixels is seen too; its pixels stay sharp.
            const double scale = std::min(128.0 / r.width, 64.0 / r.height);
            // At least 1, as rounding down could hide a thin picture: at 1000 x 2 the scale is
            // 0.128 and the height would come to 0. A 16 x 8 picture has a scale of 8 and fills
            // 128 x 64.
            const auto shown = [&](int side) { return std::to_string(std::max(1, static_cast<int>(side * scale))); };
            page += "<img loading=\"lazy\" alt=\"\" width=\"" + shown(r.width) + "\" height=\"" + shown(r.height) +
                    "\" src=\"data:image/png;base64," + r.thumbnail + "\">";
        }
        page += "</div><figcaption>" + Html(Relative(pictures[k].output, options.directory)) + "<br>" +
                std::to_string(r.width) + "\xC3\x97" + std::to_string(r.height) + ", " + std::to_string(r.depth) +
                "-bit";
        if (damaged)
            page += "<br><span class=\"missing\">" + std::to_string(r.rowsMissing) + " of " +
                    std::to_string(r.height) + " rows missing</span>";
        page += "</figcaption></figure>\n";
    }
    page += "</div>\n</body>\n</html>\n";
    return page;
}

} // namespace

// Finds every picture before writing anything, then makes the output folder, clears leftovers,
// converts and reports. Returns 0 when nothing failed, 1 after any failure, and 2 when two source
// folders would share an output folder.
int RunRescue(const RescueOptions& options)
{
    std::vector<Picture> pictures;
    Finder finder(options, pictures);
    const bool several = options.sources.size() > 1;
    std::set<std::string> roots;
    for (const std::string& source : options.sources) {
        // With several sources each gets a folder of its own name.
        std::string name = NameOfPath(PathOf(source).lexically_normal().filename());
        // A source such as "disks/", "." or ".." has no usable last part, so the name comes from
        // its resolved path, or is the source as given if that fails.
        if (name.empty() || name == "." || name == "..") {
            char* real = realpath(source.c_str(), nullptr);
            name = real != nullptr ? NameOfPath(PathOf(real).filename()) : source;
            std::free(real);
        }
        struct stat status {};
        const bool folder = stat(source.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        // Only folders get a subfolder, and only among several sources: a lone folder's contents
        // and pictures named directly go straight into the output folder.
        const std::string root = several && folder ? Join(options.directory, name) : options.directory;
        // The sources a/disk and b/disk would both go to disk in the output folder. The run stops
        // here, when sources have at most been walked and nothing has been written.
        if (several && folder && !roots.insert(root).second) {
            WriteText(Stream::Error, "yrv: two sources are named " + name + "; give them apart, one run each\n");
            return 2;
        }
        finder.Source(source, root);
    }

    std::error_code made;
    std::filesystem::create_directories(PathOf(options.directory), made);
    if (made) {
        ReportFailure(options.directory, "cannot make the folder: " + made.message());
        return 1;
    }
    // A set, so a folder shared by many pictures is cleared once. The output folder is always
    // included, since the reports are written there.
    std::set<std::string> folders{options.directory};
    for (const Picture& picture : pictures)
        folders.insert(NameOfPath(PathOf(picture.output).parent_path()));
    // Has to finish before the batch starts: the match goes by name alone, so it would also remove
    // temporary files that this run is writing.
    for (const std::string& folder : folders)
        RemoveLeftovers(folder);

    std::vector<Job> jobs;
    for (const Picture& picture : pictures)
        jobs.push_back({picture.input, picture.output});
    // Sized beforehand so that each job fills its own element; growing the vector during the batch
    // could move results while others are being stored.
    std::vector<Result> results(jobs.size());
    RunBatch(jobs, options.jobs, !options.quiet, [&](const Job& job) {
        // The index is the job's position in the vector, so job must refer to an element of jobs
        // itself, not a copy, and jobs must not change during the batch. It also relies on jobs
        // and pictures having the same order.
        const std::size_t k = static_cast<std::size_t>(&job - jobs.data());
        results[k] = Rescue(pictures[k], options);
        return results[k].outcome == Outcome::Failed ? results[k].error : std::string();
    });

    std::size_t converted = 0, skipped = 0, failed = 0, damaged = 0;
    for (const Result& r : results) {
        converted += r.outcome == Outcome::Converted;
        skipped += r.outcome == Outcome::Skipped;
        failed += r.outcome == Outcome::Failed;
        // Damaged pictures are also counted as converted or skipped, so the four figures may add
        // up to more than the number of pictures.
        damaged += r.outcome != Outcome::Failed && r.firstMissingPixel >= 0;
    }
    std::string summary = std::to_string(converted) + " converted, " + std::to_string(damaged) + " damaged, " +
                          std::to_string(failed + finder.failures) + " failed, " + std::to_string(skipped) +
                          " skipped";
    if (finder.passedOver > 0)
        summary += "; " + std::to_string(finder.passedOver) + " links and special files left";
    // Missing rows do not affect the status; a damaged picture that was converted or skipped is a
    // success.
    int status = failed + finder.failures == 0 ? 0 : 1;
    if (options.report) {
        std::string error;
        const std::string lines = ReportLines(pictures, results);
        const std::string page = ReportPage(options, pictures, results, summary);
        // A report that cannot be written sets the status to 1 but does not keep the other from
        // being tried.
        const auto write = [&](const char* name, const std::string& text) {
            const std::string path = Join(options.directory, name);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
            if (!WriteOutput(path, {bytes, text.size()}, true, error)) {
                ReportFailure(path, error);
                status = 1;
            }
        };
        write(kReportLines, lines);
        write(kReportPage, page);
    }
    if (!options.quiet)
        WriteText(Stream::Error, "yrv: " + summary + "\n");
    return status;
}
