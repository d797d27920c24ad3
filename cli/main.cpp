// yrv: the command-line tool over the yrv library. `info` reads headers,
// `decode` turns YRV pictures into PNG or BMP files exactly as the plug-in
// shows them, `encode` makes YRV pictures from PNG files.
//
// Usage errors are found before any file is touched and end with status 2;
// a failing input is reported and the others still run (status 1).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch.h"
#include "files.h"
#include "png_io.h"
#include "yrv.h"

namespace {

constexpr int kUsageError = 2;

struct UsageError {
    std::string message;
};

struct BatchOptions {
    std::vector<std::string> inputs;
    std::string output;
    std::string directory;
    bool force = false;
    bool quiet = false;
    int jobs = 0;
};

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
    if (single && options.inputs.size() != 1)
        throw UsageError{"-o takes one input; use -d DIR for several"};
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        throw UsageError{"standard input given more than once"};
    std::map<std::string, std::string> writer; // output -> the input that writes it
    for (const std::string& input : options.inputs) {
        Job job{input, options.output};
        if (!single) {
            if (input == "-")
                throw UsageError{"standard input needs -o FILE (or -o - for standard output)"};
            const std::filesystem::path from(input);
            const std::filesystem::path name = from.stem().string() + extension;
            job.output = (options.directory.empty() ? from.parent_path() / name
                                                    : std::filesystem::path(options.directory) / name)
                             .string();
        }
        if (job.output != "-") {
            const std::string key = std::filesystem::absolute(job.output).lexically_normal().string();
            const auto [at, fresh] = writer.emplace(key, input);
            if (!fresh)
                throw UsageError{input + " and " + at->second + " would both write " + job.output};
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

int JobCount(const BatchOptions& options)
{
    if (options.jobs > 0)
        return options.jobs;
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs the jobs; status 1 when any failed. A missing -d folder is made.
int RunJobs(const BatchOptions& options, const std::vector<Job>& jobs, const JobWork& work)
{
    if (!options.directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.directory, error);
        if (error) {
            ReportFailure(options.directory, "cannot make the folder: " + error.message());
            return 1;
        }
    }
    const std::size_t failed = RunBatch(jobs, JobCount(options), jobs.size() > 1 && !options.quiet, work);
    return failed == 0 ? 0 : 1;
}

// --- info ---

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string InfoLine(const std::string& name, const yrv::Info& info, bool json)
{
    // The fields after the name are numbers and words of bounded length;
    // the name, which can be of any length, is never formatted into it.
    char text[512];
    if (json) {
        std::snprintf(text, sizeof text,
                      ",\"width\":%d,\"height\":%d,\"depth\":%d,\"bitmapDepth\":%d,"
                      "\"horizontalDensity\":%d,\"verticalDensity\":%d,\"colourTable\":%s,"
                      "\"colourTableEntries\":%" PRIu32 ",\"dataOffset\":%" PRIu32 ",\"streamSize\":%" PRIu64 "}",
                      info.width, info.height, info.depth, info.bitmapDepth,
                      info.horizontalDensity, info.verticalDensity, info.hasColourTable ? "true" : "false",
                      info.colourTableEntries, info.dataOffset, info.streamSize);
        return "{\"file\":" + JsonString(name) + text;
    }
    std::string table = "no colour table";
    if (info.hasColourTable) {
        table = "colour table of " + std::to_string(info.colourTableEntries) + " entries";
        if (info.colourTableEntries > 256)
            table += " (the first 256 used)";
    }
    std::snprintf(text, sizeof text,
                  "%dx%d, %s (bitmap %d-bit), densities %d:%d, %s, data offset %" PRIu32 ", stream %" PRIu64 " bytes",
                  info.width, info.height, info.depth == 8 ? "8-bit indexed" : "15-bit colour", info.bitmapDepth,
                  info.horizontalDensity, info.verticalDensity, table.c_str(), info.dataOffset, info.streamSize);
    return name + ": " + text;
}

int RunInfo(const std::vector<std::string>& files, bool json)
{
    int status = 0;
    for (const std::string& file : files) {
        std::vector<std::uint8_t> bytes;
        std::string message;
        yrv::Info info;
        if (!ReadInput(file, bytes, message)) {
            ReportFailure(file, message);
            status = 1;
        } else if (const yrv::Error error = yrv::ReadInfo(bytes, info)) {
            ReportFailure(file, yrv::Describe(error));
            status = 1;
        } else {
            std::printf("%s\n", InfoLine(NameOf(file), info, json).c_str());
        }
    }
    std::fflush(stdout);
    return status;
}

// --- decode ---

enum class Format { Png, Bmp };

Format OutputFormat(const BatchOptions& options, const std::string& formatOption)
{
    std::optional<Format> chosen;
    if (!formatOption.empty())
        chosen = formatOption == "bmp" ? Format::Bmp : Format::Png;
    if (!options.output.empty() && options.output != "-") {
        const std::string extension = Lower(std::filesystem::path(options.output).extension().string());
        std::optional<Format> named;
        if (extension == ".png")
            named = Format::Png;
        else if (extension == ".bmp")
            named = Format::Bmp;
        if (named && chosen && *named != *chosen)
            throw UsageError{"--format " + formatOption + " does not match " + options.output};
        if (!named && !chosen)
            throw UsageError{"cannot tell the format of " + options.output + ": name it .png or .bmp, or give --format"};
        return named ? *named : *chosen;
    }
    return chosen.value_or(Format::Png);
}

// 8-bit pictures as palette PNGs, with as many entries as the highest index
// needs; 15-bit pictures as RGB. Colours by the viewer's rule.
bool PictureToPng(const yrv::Picture& picture, std::vector<std::uint8_t>& file, std::string& error)
{
    PngPicture png;
    png.width = static_cast<std::uint32_t>(picture.width);
    png.height = static_cast<std::uint32_t>(picture.height);
    png.indexed = picture.depth == 8;
    if (png.indexed) {
        std::uint16_t top = 0;
        for (std::uint16_t index : picture.pixels)
            top = std::max(top, index);
        for (std::size_t k = 0; k <= top; ++k) {
            const yrv::Rgb rgb = yrv::RgbOf(k < picture.palette.size() ? picture.palette[k] : 0);
            png.palette.insert(png.palette.end(), {rgb.red, rgb.green, rgb.blue});
        }
        png.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    } else {
        png.pixels.reserve(picture.pixels.size() * 3);
        for (std::uint16_t colour : picture.pixels) {
            const yrv::Rgb rgb = yrv::RgbOf(colour);
            png.pixels.insert(png.pixels.end(), {rgb.red, rgb.green, rgb.blue});
        }
    }
    return WritePng(png, file, error);
}

std::string DecodeOne(const Job& job, Format format, bool force)
{
    if (!force && OutputExists(job.output))
        return job.output + " exists (use -f to overwrite)";
    std::vector<std::uint8_t> input;
    std::string message;
    if (!ReadInput(job.input, input, message))
        return message;
    std::vector<std::uint8_t> output;
    if (format == Format::Bmp) {
        // Straight into the file's bytes, in strips: the rows are held once.
        if (const yrv::Error error = yrv::DecodeBmp(input, output))
            return yrv::Describe(error);
    } else {
        yrv::Picture picture;
        if (const yrv::Error error = yrv::Decode(input, picture))
            return yrv::Describe(error);
        if (!PictureToPng(picture, output, message))
            return message;
    }
    if (!WriteOutput(job.output, output, force, message))
        return message;
    return {};
}

// --- encode ---

// A palette PNG keeps its indices (unless depth 15 is asked for); other
// PNGs keep their colours, cut to 15 bits, and for depth 8 get a palette of
// them in order of first appearance.
std::string PngToPicture(const PngPicture& png, int depth, yrv::Picture& picture)
{
    picture.width = static_cast<int>(png.width);
    picture.height = static_cast<int>(png.height);
    const std::size_t count = std::size_t{png.width} * png.height;
    picture.pixels.resize(count);
    picture.palette.clear();
    if (png.indexed) {
        picture.depth = 8;
        for (std::size_t k = 0; k < png.palette.size(); k += 3)
            picture.palette.push_back(yrv::ColourOf({png.palette[k], png.palette[k + 1], png.palette[k + 2]}));
        std::copy(png.pixels.begin(), png.pixels.end(), picture.pixels.begin());
        return {};
    }
    picture.depth = depth;
    std::vector<std::int16_t> indexOf(depth == 8 ? 0x8000 : 0, -1);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* rgb = &png.pixels[3 * k];
        const std::uint16_t colour = yrv::ColourOf({rgb[0], rgb[1], rgb[2]});
        if (depth == 15) {
            picture.pixels[k] = colour;
            continue;
        }
        if (indexOf[colour] < 0) {
            if (picture.palette.size() == 256)
                return "has more than 256 colours (counted at 15 bits): use --depth 15 to keep them";
            indexOf[colour] = static_cast<std::int16_t>(picture.palette.size());
            picture.palette.push_back(colour);
        }
        picture.pixels[k] = static_cast<std::uint16_t>(indexOf[colour]);
    }
    return {};
}

std::string EncodeOne(const Job& job, int depth, yrv::Parse parse, bool force)
{
    if (!force && OutputExists(job.output))
        return job.output + " exists (use -f to overwrite)";
    std::vector<std::uint8_t> input;
    std::string message;
    if (!ReadInput(job.input, input, message))
        return message;
    PngPicture png;
    if (!ReadPng(input, depth != 15, 65535, png, message))
        return message;
    input = {};
    yrv::Picture picture;
    message = PngToPicture(png, depth, picture);
    if (!message.empty())
        return message;
    png = {};
    std::vector<std::uint8_t> output;
    if (const yrv::Error error = yrv::Encode(picture, output, {parse}))
        return yrv::Describe(error);
    if (!WriteOutput(job.output, output, force, message))
        return message;
    return {};
}

// --- arguments ---

void AddBatchOptions(CLI::App& command, BatchOptions& options, const char* inputHelp)
{
    command.add_option("INPUT", options.inputs, inputHelp)->required()->type_name("FILE");
    CLI::Option* output = command.add_option("-o,--output", options.output, "Output file ('-' for standard output); one input only")
                              ->type_name("FILE");
    CLI::Option* directory =
        command.add_option("-d,--directory", options.directory, "Write the outputs into DIR (made if missing)")
            ->type_name("DIR");
    output->excludes(directory);
    command.add_flag("-f,--force", options.force, "Replace existing files");
    command.add_option("-j,--jobs", options.jobs, "Convert N files at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    command.add_flag("-q,--quiet", options.quiet, "No progress line");
}

const char* const kConventions =
    "Without -o or -d each output goes beside its input, named after it. Outputs are written to a\n"
    "temporary file and renamed, so a failed run leaves nothing half-written, and an existing file\n"
    "is kept unless -f is given. Failures are reported as 'yrv: FILE: message' and the other\n"
    "inputs still run. Exit status: 0 when all inputs succeed, 1 when some fail, 2 for a usage error.";

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Inspect, decode and make YRV pictures.", "yrv"};
    app.set_version_flag("--version", std::string("yrv ") + YRV_VERSION);
    app.require_subcommand(1);
    app.footer("Run 'yrv COMMAND --help' for a command's options. '-' stands for standard input or output.");

    std::vector<std::string> infoFiles;
    bool json = false;
    CLI::App* info = app.add_subcommand("info", "Show what YRV headers say: size, depth, densities, colour table, data offset, stream size");
    info->add_option("FILE", infoFiles, "YRV files ('-' for standard input)")->required()->type_name("FILE");
    info->add_flag("--json", json, "One JSON object per file and line");

    BatchOptions decodeOptions;
    std::string format;
    CLI::App* decode = app.add_subcommand("decode", "Convert YRV pictures to PNG or BMP");
    AddBatchOptions(*decode, decodeOptions, "YRV files ('-' for standard input, with -o)");
    decode->add_option("--format", format, "png or bmp, when the output's name does not tell (default png)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"png", "bmp"}));
    decode->footer(std::string("8-bit pictures become palette PNGs and 15-bit pictures RGB PNGs, in the colours a viewer\n"
                               "shows: each 5-bit field fills the top five bits of its channel (31 becomes 248). A BMP\n"
                               "file holds the bitmap exactly as the plug-in hands it to a viewer. The output's\n"
                               "extension, .png or .bmp, chooses the format.\n\n") +
                   kConventions);

    BatchOptions encodeOptions;
    int depth = 8;
    std::string parseName = "optimal";
    CLI::App* encode = app.add_subcommand("encode", "Make YRV pictures from PNG files");
    AddBatchOptions(*encode, encodeOptions, "PNG files ('-' for standard input, with -o)");
    encode->add_option("--depth", depth, "8 (indexed, the default) or 15 (colour words)")
        ->type_name("DEPTH")
        ->check(CLI::IsMember({8, 15}));
    encode->add_option("--parse", parseName, "How to choose tokens: optimal (smallest, the default), lazy or greedy (fastest)")
        ->type_name("HOW")
        ->check(CLI::IsMember({"optimal", "lazy", "greedy"}));
    encode->footer(std::string("Each 8-bit channel keeps its top five bits. A palette PNG keeps its palette and indices;\n"
                               "any other PNG becomes an 8-bit picture with a palette of its colours, of which there may\n"
                               "be at most 256, or with --depth 15 a 15-bit picture. Transparency is dropped.\n\n") +
                   kConventions);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e); // --help or --version
        std::fprintf(stderr, "yrv: %s\nRun 'yrv --help' for usage.\n", e.what());
        return kUsageError;
    }

    PrepareFiles();
    try {
        if (info->parsed())
            return RunInfo(infoFiles, json);
        if (decode->parsed()) {
            const Format chosen = OutputFormat(decodeOptions, format);
            const std::vector<Job> jobs = PlanJobs(decodeOptions, chosen == Format::Bmp ? ".bmp" : ".png");
            const bool force = decodeOptions.force;
            return RunJobs(decodeOptions, jobs, [&](const Job& job) { return DecodeOne(job, chosen, force); });
        }
        const yrv::Parse parse = parseName == "greedy" ? yrv::Parse::Greedy
                                 : parseName == "lazy" ? yrv::Parse::Lazy
                                                       : yrv::Parse::Optimal;
        const std::vector<Job> jobs = PlanJobs(encodeOptions, ".yrv");
        const bool force = encodeOptions.force;
        return RunJobs(encodeOptions, jobs, [&](const Job& job) { return EncodeOne(job, depth, parse, force); });
    } catch (const UsageError& e) {
        std::fprintf(stderr, "yrv: %s\nRun 'yrv --help' for usage.\n", e.message.c_str());
        return kUsageError;
    } catch (const std::exception& e) {
        // Only planning can throw (the file system, memory); the jobs
        // report their own failures.
        std::fprintf(stderr, "yrv: %s\n", e.what());
        return 1;
    }
}
