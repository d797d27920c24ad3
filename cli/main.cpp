// SPDX-License-Identifier: MIT
// yrv: the command-line tool over the yrv library. `info` reads headers
// (and with --check decodes), `decode` turns YRV pictures into PNG or BMP
// files exactly as the plug-in shows them, `encode` makes YRV pictures from
// PNG, JPEG, GIF and BMP files, reducing their colours when it must, and
// `show` draws YRV pictures in the terminal.
//
// Usage errors are found before any file is touched and end with status 2;
// a failing input is reported and the others still run (status 1).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "encode.h"
#include "files.h"
#include "info.h"
#include "png_io.h"
#include "rescue.h"
#include "show.h"
#include "system.h"
#include "yrv.h"

namespace {

// RunTool returns this both for arguments CLI11 rejects and for a caught UsageError; status 1 is
// left for runs whose arguments were good but where something failed.
constexpr int kUsageError = 2;

// Thrown while a command is planned, caught at the end of RunTool, which prints the message with a
// pointer to --help. It does not derive from std::exception, so the handler for that type would
// not catch it; it needs its own.
struct UsageError {
    std::string message;
};

// The options decode and encode share. AddBatchOptions binds the command line to these fields by
// reference, so an object must stay in place until parsing has finished.
struct BatchOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::string directory;
    bool force = false;
    bool quiet = false;
    // 0 means that -j was not given: the option's range check admits 1 to 4096, so 0 can only be
    // this default, and JobCount turns it into the number of cores.
    int jobs = 0;
};

// --max-pixels and --max-bytes: a whole number, or 0 or "none" for no
// limit; the library's defaults when not given.
struct LimitOptions {
    // Kept as text so that an option not given (empty) stays distinct from 0, which means no
    // limit.
    std::string pixels;
    std::string bytes;
};

// Accepts "none" or plain decimal digits; a sign, a space or an empty text gives false. After a
// false return value must not be used: on overflow it holds the digits read so far.
bool ParseLimit(const std::string& text, std::uint64_t& value)
{
    if (text == "none") {
        value = 0;
        return true;
    }
    // The largest 64-bit number, 18446744073709551615, has 20 digits, so a longer text is refused
    // outright, even one padded with leading zeros.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = 0;
    for (char digit : text) {
        const auto add = static_cast<std::uint64_t>(digit - '0');
        // Tested before multiplying, since an unsigned overflow would wrap silently. With value
        // 1844674407370955161 a next digit of 5 passes, as (max - 5) / 10 is that same number; a 6
        // gives a quotient one lower and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - add) / 10)
            return false;
        value = value * 10 + add;
    }
    return true;
}

// Starts from the library's own defaults and replaces only the limits that were given. "No limit"
// becomes the largest 64-bit number, so code that compares against a limit needs no special case
// for 0.
yrv::Limits LimitsOf(const LimitOptions& options)
{
    yrv::Limits limits;
    const auto take = [](const std::string& text, std::uint64_t& limit) {
        std::uint64_t value = 0;
        // kLimitValue has already refused malformed text during parsing, so this second parse is
        // for the number itself; an empty text leaves the default in place.
        if (!text.empty() && ParseLimit(text, value))
            limit = value == 0 ? std::numeric_limits<std::uint64_t>::max() : value;
    };
    take(options.pixels, limits.maxPixels);
    take(options.bytes, limits.maxBytes);
    return limits;
}

// The bytes go through unsigned char because std::tolower is undefined for negative values, which
// the bytes of a non-ASCII name are where char is signed.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One output per input: -o for a single input, else DIR/NAME.ext with -d,
// else NAME.ext beside the input. Duplicate inputs and outputs are usage
// errors, found before anything runs.
std::vector<Job> PlanJobs(const BatchOptions& options, const std::string& extension)
{
    std::vector<Job> jobs;
    const bool single = !options.output.empty();
    // With -o each job would get the same output, so several inputs would overwrite one another.
    // The parser requires at least one input, so a size other than 1 means more than one.
    if (single && options.inputs.size() != 1)
        throw UsageError{"-o takes one input; use -d DIR for several"};
    // Standard input can be read to its end only once; a second job reading it would find nothing
    // left.
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        throw UsageError{"standard input given more than once"};
    // The key is FileKey of the output, not its text, while the error message shows the output as
    // the user would see it. Keeping the input as the value lets the message name both sides of a
    // clash.
    std::map<std::string, std::string> writer; // output -> the input that writes it
    for (const std::string& input : options.inputs) {
        Job job{input, options.output};
        if (!single) {
            // A derived output takes its name from the input's, and standard input has none to
            // offer.
            if (input == "-")
                throw UsageError{"standard input needs -o FILE (or -o - for standard output)"};
            const std::filesystem::path from = PathOf(input);
            // The extension is appended to the stem as text, so only the input's last extension is
            // replaced: for PNG output, scan.old.yrv has the stem scan.old and becomes
            // scan.old.png.
            const std::filesystem::path name = PathOf(NameOfPath(from.stem()) + extension);
            // A bare file name has an empty parent path, and joining that with the name gives just
            // the name. With -d the input's own folder is dropped, so a/x.yrv and b/x.yrv both map
            // to DIR/x.png, which the check below refuses.
            job.output = NameOfPath(options.directory.empty() ? from.parent_path() / name
                                                              : PathOf(options.directory) / name);
        }
        // Standard output is not a file to clash over, and since "-" comes only from -o there is a
        // single job then.
        if (job.output != "-") {
            const std::string key = FileKey(job.output);
            // emplace leaves an existing entry alone, so at->second is still the earlier input.
            // This catches a repeated input as well as different ones with a common stem: encoding
            // a.png and a.jpg would write a.yrv twice.
            const auto [at, fresh] = writer.emplace(key, input);
            if (!fresh)
                throw UsageError{input + " and " + at->second + " would both write " + job.output};
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Serves decode and encode; rescue keeps its jobs in RescueOptions and falls back to the core
// count in RunTool.
int JobCount(const BatchOptions& options)
{
    return options.jobs > 0 ? options.jobs : CoreCount();
}

// Runs the jobs; status 1 when any failed. A missing -d folder is made.
int RunJobs(const BatchOptions& options, const std::vector<Job>& jobs, const JobWork& work)
{
    // Reached only after planning has succeeded, so a usage error leaves no new folder behind.
    if (!options.directory.empty()) {
        std::error_code error;
        // The overload with an error code reports through it and does not throw for a file system
        // failure; a folder that already exists is not an error.
        std::filesystem::create_directories(PathOf(options.directory), error);
        if (error) {
            ReportFailure(options.directory, "cannot make the folder: " + error.message());
            // No job is started without the folder, so the cause is reported once and not again
            // for each input.
            return 1;
        }
    }
    // RunBatch's count of failed jobs decides the status. The progress line is asked for only with
    // more than one job, and -q turns it off.
    const std::size_t failed = RunBatch(jobs, JobCount(options), jobs.size() > 1 && !options.quiet, work);
    return failed == 0 ? 0 : 1;
}

// --- decode ---

enum class Format { Png, Bmp };

// Settles one format for the whole run from two sources, --format and the extension of -o. For
// example, out.png alone gives PNG, out.dat with --format bmp gives BMP, and out.png with --format
// bmp is an error. It must run before PlanJobs, which needs the extension for derived names.
Format OutputFormat(const BatchOptions& options, const std::string& formatOption)
{
    std::optional<Format> chosen;
    // The parser lets only png and bmp through, so whatever is not bmp here is png.
    if (!formatOption.empty())
        chosen = formatOption == "bmp" ? Format::Bmp : Format::Png;
    // Without -o the names are derived from the format, and "-" has no extension, so in both cases
    // only --format or the default can decide.
    if (!options.output.empty() && options.output != "-") {
        const std::string extension = Lower(NameOfPath(PathOf(options.output).extension()));
        std::optional<Format> named;
        if (extension == ".png")
            named = Format::Png;
        else if (extension == ".bmp")
            named = Format::Bmp;
        // An error only when both sources speak and disagree; an extension that is neither .png
        // nor .bmp leaves the choice to --format.
        if (named && chosen && *named != *chosen)
            throw UsageError{"--format " + formatOption + " does not match " + options.output};
        if (!named && !chosen)
            throw UsageError{"cannot tell the format of " + options.output + ": name it .png or .bmp, or give --format"};
        // The check above has thrown if neither was set, so at least one of the two holds a format
        // here.
        return named ? *named : *chosen;
    }
    return chosen.value_or(Format::Png);
}

// A stream that ended early: the warning (or with strict the error) for
// the picture, which decodes with zero units from there on.
std::string MissingMessage(int width, int height, std::int64_t firstMissingPixel, const std::string& fill, bool strict)
{
    // The strict text promises that nothing is written; DecodeOne keeps that promise by returning
    // it as the failure before it reaches WriteOutput.
    if (strict)
        return DescribeMissing(width, height, firstMissingPixel, "") + " (--strict: nothing written)";
    return DescribeMissing(width, height, firstMissingPixel, fill);
}

// Does one decode job from input to output and returns an empty string for success or the message
// for a failure. It writes only to its own locals, and the format, levels and limits are the same
// for every job of a run, so jobs running at once have nothing here to lock.
std::string DecodeOne(const Job& job, Format format, Levels levels, bool force, bool strict, const yrv::Limits& limits)
{
    // Asked before the input is read, so a refused output costs no decoding. WriteOutput is given
    // force as well when the time comes to write.
    if (const std::string refusal = CheckOutput(job.output, force); !refusal.empty())
        return refusal;
    std::vector<std::uint8_t> input;
    std::string message;
    if (!ReadInput(job.input, input, message))
        return message;
    std::vector<std::uint8_t> output;
    std::string warning;
    if (format == Format::Bmp) {
        // Straight into the file's bytes, in strips: the rows are held once.
        std::int64_t firstMissingPixel = -1;
        // An Error that tests true is a failure. A stream that merely ends early is not one: it
        // shows as a firstMissingPixel of 0 or more, while -1 stays for a complete picture.
        if (const yrv::Error error = yrv::DecodeBmp(input, output, &firstMissingPixel, limits))
            return DescribeDecodeError(error, input, limits);
        if (firstMissingPixel >= 0) {
            // After the 14-byte file header, the BITMAPINFOHEADER (width at
            // 4, height at 8, bit count at 14), then an 8-bit picture's
            // table, blue first.
            const std::uint8_t* info = output.data() + 14;
            // Puts a little-endian number together byte by byte, so neither alignment nor the
            // machine's byte order matters: the bytes 40 01 00 00 in hex give 64 + 256 = 320.
            const auto u32 = [&](std::size_t at) {
                return static_cast<int>(info[at] | info[at + 1] << 8 | info[at + 2] << 16 |
                                        std::uint32_t{info[at + 3]} << 24);
            };
            // Missing data decodes as zeros. In a 24-bit bitmap that is black; in an 8-bit one it
            // is index 0, which is black only if the blue, green and red of the first table entry
            // are all 0. The low byte of the bit count is enough to recognise 8.
            const bool black = info[14] != 8 || (info[40] | info[41] | info[42]) == 0;
            warning = MissingMessage(u32(4), u32(8), firstMissingPixel, MissingFill(black), strict);
        }
    } else {
        yrv::Picture picture;
        if (const yrv::Error error = yrv::Decode(input, picture, limits))
            return DescribeDecodeError(error, input, limits);
        // The same test as in the BMP branch, but the decoded picture carries its own size and
        // first missing pixel, so no header has to be taken apart.
        if (picture.firstMissingPixel >= 0)
            warning = MissingMessage(picture.width, picture.height, picture.firstMissingPixel, MissingFill(picture),
                                     strict);
        yrv::Info info;
        // The result can be ignored because a header that could not be read would have ended the
        // job at Decode.
        yrv::ReadInfo(input, info); // Decode has read this header already
        // With --strict and a warning the PNG would be thrown away, so it is not made at all; the
        // strict check below then ends the job.
        if ((warning.empty() || !strict) && !PictureToPng(picture, info, levels, {}, output, message))
            return message;
    }
    // Under --strict the warning becomes the job's failure. This has to stay ahead of WriteOutput,
    // or the damaged picture would be written after all.
    if (strict && !warning.empty())
        return warning;
    if (!WriteOutput(job.output, output, force, message))
        return message;
    // Given only once the output is written, so a failed write yields just its own message. The
    // note does not depend on -q: a picture with missing data is reported even in a quiet run.
    if (!warning.empty())
        ReportNote(job.input, warning);
    return {};
}

// --- encode ---

std::string EncodeOne(const Job& job, const EncodeSettings& settings, bool force, bool quiet)
{
    // The same order as in DecodeOne: the output is checked first, then reading, converting and
    // writing follow, and the first message that is not empty ends the job.
    if (const std::string refusal = CheckOutput(job.output, force); !refusal.empty())
        return refusal;
    std::vector<std::uint8_t> input;
    std::string message;
    if (!ReadInput(job.input, input, message))
        return message;
    std::vector<std::uint8_t> output;
    std::string note;
    try {
        // EncodeFile returns its failure as text; running out of memory comes as an exception and
        // is turned into text here, so that it fails this input alone and the others still run.
        message = EncodeFile(input, settings, output, note);
    } catch (const std::bad_alloc&) {
        message = "out of memory";
    }
    if (!message.empty())
        return message;
    if (!WriteOutput(job.output, output, force, message))
        return message;
    // Unlike decode's warning about missing data, this note is silenced by -q, as the help of
    // encode says.
    if (!note.empty() && !quiet)
        ReportNote(job.input, note);
    return {};
}

// --- arguments ---

void AddBatchOptions(CLI::App& command, BatchOptions& options, const char* inputHelp, const char* quietHelp)
{
    // Being required, the list is never empty once parsing has succeeded; PlanJobs relies on this
    // when it takes a count other than 1 to mean several inputs.
    command.add_option("INPUT", options.inputs, inputHelp)->required()->type_name("FILE");
    CLI::Option* output = command.add_option("-o,--output", options.output, "Output file ('-' for standard output); one input only")
                              ->type_name("FILE");
    CLI::Option* directory =
        command.add_option("-d,--directory", options.directory, "Write the outputs into DIR (made if missing)")
            ->type_name("DIR");
    // CLI11 applies the exclusion both ways. Without it PlanJobs would follow -o and ignore the
    // folder, yet RunJobs would still create it.
    output->excludes(directory);
    command.add_flag("-f,--force", options.force, "Replace existing files");
    command.add_option("-j,--jobs", options.jobs, "Convert N files at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    command.add_flag("-q,--quiet", options.quiet, quietHelp);
}

// A whole number or "none", checked while the arguments are parsed.
const CLI::Validator kLimitValue(
    [](const std::string& text) {
        // CLI11 takes an empty string from a validator as acceptance and any other text as the
        // error to show. The number is dropped here; LimitsOf parses the stored text again later.
        std::uint64_t value = 0;
        return ParseLimit(text, value) ? std::string() : "'" + text + "' is not 'none' or a whole number below 2^64";
    },
    "");

void AddLimitOptions(CLI::App& command, LimitOptions& options)
{
    // The default numbers in these two help texts are written out by hand, while the ones applied
    // come from yrv::Limits, so a change to one needs the same change to the other.
    command
        .add_option("--max-pixels", options.pixels,
                    "Refuse a picture of more than N pixels (default 268435456, 2^28; 0 or none: no limit)")
        ->type_name("N|none")
        ->check(kLimitValue);
    command
        .add_option("--max-bytes", options.bytes,
                    "Refuse a picture that takes more than N bytes decoded (default 1073741824, 1 GiB; 0 or none: "
                    "no limit)")
        ->type_name("N|none")
        ->check(kLimitValue);
}

// Ends the help of info, decode, rescue and show, the four commands that call AddLimitOptions;
// encode has no such options and leaves it out.
const char* const kLimitsHelp =
    "A picture past --max-pixels or --max-bytes is refused from its header, before anything is\n"
    "allocated for it: 'picture past the limits: N pixels, at most M (--max-pixels)'. The bytes\n"
    "are those of the decoded picture in memory: two a pixel, or for a BMP the bitmap's rows.";

// Shared by the help of decode and encode, so the wording has to hold for both. The statuses it
// lists are those of kUsageError and RunJobs.
const char* const kConventions =
    "Without -o or -d each output goes beside its input, named after it. Outputs are written to a\n"
    "temporary file and renamed, so a failed run leaves nothing half-written, and an existing file\n"
    "is kept unless -f is given (which keeps a replaced file's permissions, follows a symbolic\n"
    "link, and writes a FIFO or a device in place; yrv(1) says more). Failures are reported as\n"
    "'yrv: FILE: message' and the other inputs still run. Exit status: 0 when all inputs succeed,\n"
    "1 when some fail, 2 for a usage error.";

// WxH, each 1 to 10000.
bool ParseCells(const std::string& text, int& columns, int& rows)
{
    // Splits at the first x of either case: 80x24 gives 80 columns and 24 rows. In 80x24x2 the
    // second part is "24x2", which the digit check refuses.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 == text.size())
        return false;
    const auto number = [](const std::string& digits, int& value) {
        // Five digits are enough for 10000 and keep std::stoi from overflowing, which would throw;
        // larger five-digit values such as 99999 fall to the range check.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoi(digits);
        return value >= 1 && value <= 10000;
    };
    // The columns may already be stored when the rows turn out wrong, so the results count only if
    // this returns true.
    return number(text.substr(0, x), columns) && number(text.substr(x + 1), rows);
}

void ReportUsageError(const std::string& message)
{
    WriteText(Stream::Error, "yrv: " + message + "\nRun 'yrv --help' for usage.\n");
}

} // namespace

// Runs the whole tool and returns the exit status: it declares the subcommands, parses, then hands
// over to the one that was chosen. CLI11 skips the first argument as the program's name, so
// arguments must begin with it. Options are bound by reference to locals of this function, which
// must therefore live until the parse is over.
int RunTool(const std::vector<std::string>& arguments)
{
    CLI::App app{"Inspect, decode, make and show YRV pictures.", "yrv"};
    app.set_version_flag("--version", std::string("yrv ") + YRV_VERSION);
    // Options start with - everywhere; on Windows a name may start with /.
    app.allow_windows_style_options(false);
    // Exactly one subcommand must be given. The dispatch below depends on it: once info, show,
    // rescue and decode are ruled out, encode is the only one left.
    app.require_subcommand(1);
    app.footer("Run 'yrv COMMAND --help' for a command's options. '-' stands for standard input or output.");

    std::vector<std::string> infoFiles;
    bool json = false;
    bool check = false;
    LimitOptions infoLimits;
    CLI::App* info = app.add_subcommand("info", "Show what YRV headers say: size, depth, densities, colour table, data offset, stream size");
    info->add_option("FILE", infoFiles, "YRV files ('-' for standard input)")->required()->type_name("FILE");
    info->add_flag("--json", json, "One JSON object per file and line (keys below)");
    info->add_flag("--check", check, "Decode each picture in full and say whether its stream is complete");
    AddLimitOptions(*info, infoLimits);
    // The key names and their order are what scripts read from --json, and this text is their
    // description, so it has to change together with the output of RunInfo.
    info->footer(
        "With --json every line has these keys, in this order: file (the name; in a name that is not\n"
        "UTF-8 each stray byte is U+FFFD), fileBytes (null, or for such a name its bytes as an array of\n"
        "numbers), width, height, depth (8 or 15), bitmapDepth (8 or 24), horizontalDensity,\n"
        "verticalDensity, colourTable (true or false), colourTableEntries, dataOffset, streamSize,\n"
        "complete and firstMissingPixel (null without --check; with it, true and null for a whole\n"
        "stream, or false and the first pixel, counted row by row from the top left, that came from\n"
        "data past the end of the file), withinLimits (whether --check and decode take the picture at\n"
        "--max-pixels and --max-bytes; the text says why not). With --check a picture past the limits\n"
        "is not decoded but reported as a failure. Exit status: 0 when every file could be read (and\n"
        "with --check decoded), 1 when some could not (a stream that ends early is reported, not a\n"
        "failure).\n\n" + std::string(kLimitsHelp));

    BatchOptions decodeOptions;
    std::string format;
    bool strict = false;
    LimitOptions decodeLimits;
    CLI::App* decode = app.add_subcommand("decode", "Convert YRV pictures to PNG or BMP");
    AddBatchOptions(*decode, decodeOptions, "YRV files ('-' for standard input, with -o)", "No progress line");
    decode->add_option("--format", format, "png or bmp, when the output's name does not tell (default png)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"png", "bmp"}));
    // Kept as text with the default filled in; the names are mapped to Levels after parsing, and
    // the validator limits them to the two listed.
    std::string levelsName = "viewer";
    decode->add_option("--levels", levelsName,
                       "PNG colours: viewer (as the plug-in shows them, 31 -> 248; the default) or full (31 -> 255)")
        ->type_name("LEVELS")
        ->check(CLI::IsMember({"viewer", "full"}));
    decode->add_flag("--strict", strict, "A stream that ends early is an error: nothing is written for it");
    AddLimitOptions(*decode, decodeLimits);
    decode->footer(std::string("8-bit pictures become palette PNGs and 15-bit pictures RGB PNGs, in the colours a viewer\n"
                               "shows: each 5-bit field fills the top five bits of its channel (31 becomes 248); with\n"
                               "--levels full the five bits are repeated into the low three (31 becomes 255). A PNG\n"
                               "carries sBIT 5 5 5 and the header's densities as pHYs's pixel aspect. A BMP file holds\n"
                               "the bitmap exactly as the plug-in hands it to a viewer. The output's extension, .png or\n"
                               ".bmp, chooses the format.\n\n"
                               "A file cut short still decodes, as a viewer shows it: what is missing is black (colour 0\n"
                               "of the table in an 8-bit picture). The tool says so ('the stream ends early; the last N\n"
                               "rows are missing') and writes the picture, unless --strict is given.\n\n") +
                   kLimitsHelp + "\n\n" + kConventions);

    BatchOptions encodeOptions;
    std::string depthName = "8";
    // The same default as the option's upper bound, so the value alone cannot tell whether
    // --colours was given.
    int colours = 256;
    std::string ditherName = "floyd-steinberg";
    std::string backgroundName = "white";
    std::string parseName = "optimal";
    CLI::App* encode = app.add_subcommand("encode", "Make YRV pictures from PNG, JPEG, GIF or BMP files");
    AddBatchOptions(*encode, encodeOptions, "PNG, JPEG, GIF or BMP files ('-' for standard input, with -o)",
                    "No progress line and no notes about transparency");
    encode
        ->add_option("--depth", depthName,
                     "8 (indexed, the default), 15 (colour words), or auto (the library's rule: 8 when at most 256 "
                     "colours, else 15)")
        ->type_name("DEPTH")
        ->check(CLI::IsMember({"8", "15", "auto"}));
    // The option objects of --colours and --dither are kept because their count() tells a value
    // typed by the user from the default, which the check against --depth needs later.
    CLI::Option* coloursOption =
        encode->add_option("--colours,--colors", colours, "At most N colours in an 8-bit picture, 2 to 256 (default 256)")
            ->type_name("N")
            ->check(CLI::Range(2, 256));
    CLI::Option* ditherOption =
        encode
            ->add_option("--dither", ditherName,
                         "How a reduced picture spreads its error: floyd-steinberg (the default), ordered or none")
            ->type_name("HOW")
            ->check(CLI::IsMember({"floyd-steinberg", "ordered", "none"}));
    // Has no validator: ParseColour checks the name after parsing, and a bad one ends as a
    // UsageError with the same status 2.
    encode->add_option("--background", backgroundName,
                       "Colour under transparent pixels: a name (white, the default, black, grey, red, ...) or #RRGGBB")
        ->type_name("COLOUR");
    encode->add_option("--parse", parseName, "How to choose tokens: optimal (smallest, the default), lazy or greedy (fastest)")
        ->type_name("HOW")
        ->check(CLI::IsMember({"optimal", "lazy", "greedy"}));
    encode->footer(std::string(
                       "Inputs are PNG (any kind), JPEG (grey, colour or CMYK), GIF (the first frame) and BMP (uncompressed\n"
                       "1, 4, 8, 16, 24 and 32-bit, either row order), told apart by their contents. Each 8-bit channel\n"
                       "keeps its top five bits. A picture with a palette (PNG, GIF, BMP) keeps its palette and indices\n"
                       "when the palette has at most --colours entries. Any other picture becomes an 8-bit picture with\n"
                       "a palette of its colours when it has at most that many (counted at 15 bits); with more, its\n"
                       "colours are reduced (Wu's quantiser; the same input always gives the same file) and dithered\n"
                       "as --dither says. --depth 15 keeps every colour instead. Transparent pixels are put on the\n"
                       "--background colour, and the tool says so.\n\n"
                       "--depth auto takes the rule every writer of libyrv follows (the C interface's\n"
                       "yrv_encode_pixels, the desktop loaders, Python and npm), so the same pixels give the same file\n"
                       "byte for byte: a picture of at most 256 colours (counted at 15 bits) becomes 8-bit, its palette\n"
                       "in order of first appearance, and any other 15-bit; nothing is reduced, and a palette is not\n"
                       "kept as it is.\n\n") +
                   kConventions);

    // Sources, folder, jobs, links and quiet are bound straight into this struct; levels, limits
    // and the report flag need converting first and are filled in after parsing.
    RescueOptions rescueOptions;
    std::string rescueLevels = "viewer";
    bool noReport = false;
    LimitOptions rescueLimits;
    CLI::App* rescue = app.add_subcommand(
        "rescue", "Convert every YRV picture in folders to PNG, in a tree of the same shape, resumably, with a report");
    rescue->add_option("SOURCE", rescueOptions.sources, "Folders to search (or single files)")
        ->required()
        ->type_name("SOURCE");
    // Required here, unlike in decode, so rescue has no default of writing beside the inputs.
    rescue->add_option("-d,--directory", rescueOptions.directory, "Write the tree of PNGs into DIR (made if missing)")
        ->required()
        ->type_name("DIR");
    rescue->add_option("-j,--jobs", rescueOptions.jobs, "Convert N files at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    rescue->add_flag("-L,--follow-links", rescueOptions.followLinks,
                     "Follow symbolic links wherever they lead (default: only within the sources)");
    rescue->add_option("--levels", rescueLevels, "PNG colours: viewer (31 -> 248; the default) or full (31 -> 255)")
        ->type_name("LEVELS")
        ->check(CLI::IsMember({"viewer", "full"}));
    rescue->add_flag("--no-report", noReport, "Write no yrv-report.jsonl and yrv-report.html");
    rescue->add_flag("-q,--quiet", rescueOptions.quiet, "No progress line, notes or summary; failures only");
    AddLimitOptions(*rescue, rescueLimits);
    rescue->footer(std::string(
        "Each SOURCE folder is searched through its sub-folders for YRV pictures: files named .yrv (any\n"
        "case) and files of any name that start with the format's signature. Each becomes DIR/PATH/NAME.png\n"
        "(a file not named .yrv keeps its whole name: pic.dat gives pic.dat.png), with several SOURCEs\n"
        "each in a folder of its name. Symbolic links are followed only to what lies inside the\n"
        "SOURCEs (converted once, where it is), unless -L; FIFOs, devices and sockets are skipped with\n"
        "a note. Each PNG takes its input's modification time, sBIT 5 5 5, the densities as pHYs and,\n"
        "in a tEXt chunk 'yrv source', its input's size, time and --levels.\n\n"
        "Run it again and the pictures whose PNG records their input as it is are skipped; a run that\n"
        "was stopped, even killed, picks up where it ended. At the end a summary (converted, damaged,\n"
        "failed, skipped) and, in DIR, yrv-report.jsonl (one JSON object per picture) and\n"
        "yrv-report.html (every picture's thumbnail, damaged ones marked, failures listed).\n\n") +
        kLimitsHelp);

    std::vector<std::string> showFiles;
    std::string size;
    std::string showFormat;
    LimitOptions showLimits;
    CLI::App* show = app.add_subcommand("show", "Draw YRV pictures in the terminal");
    show->add_option("FILE", showFiles, "YRV files ('-' for standard input)")->required()->type_name("FILE");
    show->add_option("--size", size, "Fit each picture in W x H character cells (default: the terminal's size)")
        ->type_name("WxH");
    // Left empty when not given, which the dispatch reads as a request to pick what the terminal
    // supports.
    show->add_option("--format", showFormat,
                     "symbols, sixels, kitty or iterm2 (default: the best the terminal supports)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"symbols", "sixels", "kitty", "iterm2"}));
    AddLimitOptions(*show, showLimits);
    show->footer(std::string("Each picture is scaled to fit (never enlarged), with its name and size on the line above it.\n"
                             "Drawn through libchafa, in the terminal's colours. When standard output is not a terminal,\n"
                             "--format must be given: --format symbols writes coloured text (24-bit colour codes) that a\n"
                             "terminal shows later, e.g. with cat.\n\n") +
                 kLimitsHelp);

    try {
        std::vector<const char*> argv;
        // The pointers refer to the strings in arguments, which the caller keeps alive through the
        // parse. The list has no closing null, as the count is passed along.
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version by throwing too, with exit code 0; app.exit prints
        // their text. Real errors do not go that way, because CLI11 has exit codes of its own and
        // the tool promises 2.
        if (e.get_exit_code() == 0)
            return app.exit(e); // --help or --version
        ReportUsageError(e.what());
        return kUsageError;
    }

    // Placed after parsing, so --help and wrong arguments end without it, and ahead of every
    // command.
    PrepareFiles();
    try {
        if (info->parsed())
            return RunInfo(infoFiles, json, check, LimitsOf(infoLimits));
        if (show->parsed()) {
            // Answered before the other checks of show, with status 1: the arguments are not at
            // fault, so there is no pointer to --help.
            if (const std::string missing = ShowUnavailable(); !missing.empty()) {
                WriteText(Stream::Error, "yrv: " + missing + "\n");
                return 1;
            }
            ShowOptions options;
            options.format = showFormat;
            options.limits = LimitsOf(showLimits);
            // Without --size the columns and rows keep the defaults of ShowOptions; a text that
            // does not parse stops the command before anything is drawn.
            if (!size.empty() && !ParseCells(size, options.columns, options.rows))
                throw UsageError{"--size " + size + " is not WxH (e.g. 80x24)"};
            // Choosing a format automatically needs a terminal to choose for. An explicit --format
            // passes this check, so the drawing can be sent to a file or a pipe.
            if (showFormat.empty() && !IsTerminal(Stream::Output))
                throw UsageError{"standard output is not a terminal; give --format symbols (or sixels, kitty, iterm2) "
                                 "to write the drawing anyway"};
            return RunShow(showFiles, options);
        }
        if (rescue->parsed()) {
            rescueOptions.levels = rescueLevels == "full" ? Levels::Full : Levels::Viewer;
            rescueOptions.limits = LimitsOf(rescueLimits);
            rescueOptions.report = !noReport;
            // Goes by whether the option was given, not by its value, so this does not depend on
            // the default that RescueOptions sets for jobs.
            if (rescue->count("--jobs") == 0)
                rescueOptions.jobs = CoreCount();
            return RunRescue(rescueOptions);
        }
        if (decode->parsed()) {
            // The format comes first because PlanJobs needs its extension. Both may throw a
            // UsageError, and so may the --levels check below; all three come before RunJobs, so
            // no input has been read or folder made by then.
            const Format chosen = OutputFormat(decodeOptions, format);
            const std::vector<Job> jobs = PlanJobs(decodeOptions, chosen == Format::Bmp ? ".bmp" : ".png");
            const bool force = decodeOptions.force;
            const yrv::Limits limits = LimitsOf(decodeLimits);
            const Levels levels = levelsName == "full" ? Levels::Full : Levels::Viewer;
            // Only full is refused for a BMP: an explicit --levels viewer asks for what a BMP
            // holds anyway and passes.
            if (chosen == Format::Bmp && levelsName != "viewer")
                throw UsageError{"--levels is for PNG outputs; a BMP holds the viewer's bitmap"};
            // The lambda captures locals by reference, which holds because RunJobs returns only
            // when RunBatch has the count of failures from the finished jobs.
            return RunJobs(decodeOptions, jobs,
                           [&](const Job& job) { return DecodeOne(job, chosen, levels, force, strict, limits); });
        }
        EncodeSettings settings;
        // 0 stands for auto in EncodeSettings. The validator leaves only 8 and 15 for std::stoi,
        // so it cannot throw here.
        settings.depth = depthName == "auto" ? 0 : std::stoi(depthName);
        settings.colours = colours;
        settings.dither = ditherName == "none"    ? Dither::None
                          : ditherName == "ordered" ? Dither::Ordered
                                                    : Dither::FloydSteinberg;
        settings.backgroundName = backgroundName;
        // Checked once before any job starts, so a misspelt colour is a single usage error and not
        // a failure for each input. The parsed colour lands in settings.background.
        if (!ParseColour(backgroundName, settings.background))
            throw UsageError{"--background " + backgroundName + " is not a colour (a name such as white, or #RRGGBB)"};
        // Covers auto as well, whose depth is 0. Since it counts the options and ignores their
        // values, --depth 15 with --colours 256 or --dither none is refused too, although 256 is
        // the default.
        if (settings.depth != 8 && (coloursOption->count() > 0 || ditherOption->count() > 0))
            throw UsageError{"--colours and --dither are for --depth 8, which reduces colours, not --depth " +
                             depthName};
        settings.parse = parseName == "greedy" ? yrv::Parse::Greedy
                         : parseName == "lazy" ? yrv::Parse::Lazy
                                               : yrv::Parse::Optimal;
        const std::vector<Job> jobs = PlanJobs(encodeOptions, ".yrv");
        const bool force = encodeOptions.force;
        const bool quiet = encodeOptions.quiet;
        // All jobs read the same settings through a const reference, so they must be complete
        // before this call.
        return RunJobs(encodeOptions, jobs,
                       [&](const Job& job) { return EncodeOne(job, settings, force, quiet); });
    } catch (const UsageError& e) {
        ReportUsageError(e.message);
        return kUsageError;
    } catch (const std::exception& e) {
        // Only planning can throw (the file system, memory); the jobs
        // report their own failures.
        WriteText(Stream::Error, std::string("yrv: ") + e.what() + "\n");
        // A failure of the system, not of the arguments, hence status 1 and no pointer to --help.
        return 1;
    }
}
