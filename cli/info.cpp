// SPDX-License-Identifier: MIT
// `yrv info`: what the headers say, in words or as JSON (nlohmann-json),
// whether a decode within the limits would take the picture, and with
// --check whether each stream holds its whole picture.
//
// JSON and file names: a name on Linux is bytes, JSON text is Unicode. A
// name that is well-formed UTF-8 is written as it is (nlohmann-json escapes
// quotes, backslashes and control characters). In any other name each byte
// that is not part of a well-formed UTF-8 sequence becomes U+FFFD, so the
// line stays valid JSON that any parser reads and the name still shows
// where it went wrong, and "fileBytes" gives the name's exact bytes as an
// array of numbers (null for UTF-8 names), so a script can open the file.
// Latin-1 escapes (\u00XX for each stray byte) were the other choice; they
// cannot be told apart from the same characters really in the name, so the
// exact name would be lost. On Windows a name is UTF-16 and reaches the
// tool as UTF-8 (system.h); only a lone surrogate in it, which the
// conversion keeps as WTF-8, comes out as U+FFFD with the name's bytes.
#include "info.h"

#include <nlohmann/json.hpp>

#include <cinttypes>
#include <cstdio>

#include "batch.h"
#include "files.h"
#include "system.h"
#include "yrv.h"

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 (Unicode's
// table of well-formed byte sequences: no overlong forms, no surrogates,
// nothing past U+10FFFF).
std::size_t SequenceAt(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    const auto in = [](unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (in(lead, 0xC2, 0xDF))
        return in(byte(1), 0x80, 0xBF) ? 2 : 0;
    if (in(lead, 0xE0, 0xEF)) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(lead, 0xF0, 0xF4)) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}


std::string LimitWords(std::uint64_t needed, const char* unit, std::uint64_t most, const char* option)
{
    return "picture past the limits: " + std::to_string(needed) + " " + unit + ", at most " + std::to_string(most) +
           " (" + option + ")";
}

// Why a decode of the picture at these limits would be refused, from the
// header alone, or "". The count is Decode's, which --check runs: the
// pixels, and two bytes each (include/yrv.h); before the limits comes the
// format's own size limit, which no option lifts.
std::string PastLimits(const yrv::Info& info, const yrv::Limits& limits)
{
    const std::uint64_t pixels = std::uint64_t(info.width) * std::uint64_t(info.height);
    if (pixels > yrv::MaxPixels(info.depth))
        return yrv::Describe({yrv::ErrorKind::TooLarge, 0});
    if (pixels > limits.maxPixels)
        return LimitWords(pixels, "pixels", limits.maxPixels, "--max-pixels");
    if (2 * pixels > limits.maxBytes)
        return LimitWords(2 * pixels, "bytes", limits.maxBytes, "--max-bytes");
    return {};
}

std::string JsonLine(const std::string& name, const yrv::Info& info, bool checked, std::int64_t firstMissingPixel,
                     bool withinLimits)
{
    nlohmann::ordered_json line;
    bool wellFormed = true;
    line["file"] = Utf8Name(name, wellFormed);
    if (wellFormed) {
        line["fileBytes"] = nullptr;
    } else {
        nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
        for (unsigned char c : name)
            bytes.push_back(c);
        line["fileBytes"] = std::move(bytes);
    }
    line["width"] = info.width;
    line["height"] = info.height;
    line["depth"] = info.depth;
    line["bitmapDepth"] = info.bitmapDepth;
    line["horizontalDensity"] = info.horizontalDensity;
    line["verticalDensity"] = info.verticalDensity;
    line["colourTable"] = info.hasColourTable;
    line["colourTableEntries"] = info.colourTableEntries;
    line["dataOffset"] = info.dataOffset;
    line["streamSize"] = info.streamSize;
    if (checked) {
        line["complete"] = firstMissingPixel < 0;
        line["firstMissingPixel"] = firstMissingPixel < 0 ? nlohmann::ordered_json(nullptr)
                                                          : nlohmann::ordered_json(firstMissingPixel);
    } else {
        line["complete"] = nullptr;
        line["firstMissingPixel"] = nullptr;
    }
    line["withinLimits"] = withinLimits;
    return line.dump();
}

std::string TextLine(const std::string& name, const yrv::Info& info)
{
    // The fields after the name are numbers and words of bounded length;
    // the name, which can be of any length, is never formatted into it.
    char text[512];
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

} // namespace

std::string Utf8Name(const std::string& name, bool& wellFormed)
{
    std::string out;
    wellFormed = true;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = SequenceAt(name, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            wellFormed = false;
            ++at;
        } else {
            out.append(name, at, length);
            at += length;
        }
    }
    return out;
}

std::string DescribeMissing(int width, int height, std::int64_t firstMissingPixel, const std::string& fill)
{
    const std::int64_t row = firstMissingPixel / width;
    const std::int64_t column = firstMissingPixel % width;
    const std::int64_t rows = height - row;
    std::string text = "the stream ends early; ";
    if (column == 0 && rows == height)
        text += height == 1 ? "its one row is missing" : "all " + std::to_string(rows) + " rows are missing";
    else if (rows == 1)
        text += "the last row is missing";
    else
        text += "the last " + std::to_string(rows) + " rows are missing";
    if (column != 0)
        text += (rows == 1 ? " after its first " : ", the first of them after its first ") + std::to_string(column) +
                (column == 1 ? " pixel" : " pixels");
    if (!fill.empty())
        text += " (decoded as " + fill + ")";
    return text;
}

std::string DescribeDecodeError(const yrv::Error& error, std::span<const std::uint8_t> file,
                                const yrv::Limits& limits)
{
    yrv::Info info;
    if (error.kind != yrv::ErrorKind::LimitExceeded || yrv::ReadInfo(file, info))
        return yrv::Describe(error);
    // The library checks the pixels first, then the bytes, and its offset
    // is the count that was too large.
    const std::uint64_t pixels = std::uint64_t(info.width) * std::uint64_t(info.height);
    if (pixels > limits.maxPixels)
        return LimitWords(pixels, "pixels", limits.maxPixels, "--max-pixels");
    return LimitWords(error.offset, "bytes", limits.maxBytes, "--max-bytes");
}

std::string MissingFill(bool zeroIsBlack) { return zeroIsBlack ? "black" : "colour 0 of the table"; }

std::string MissingFill(const yrv::Picture& picture)
{
    return MissingFill(picture.depth == 15 || picture.palette[0] == 0);
}

int RunInfo(const std::vector<std::string>& files, bool json, bool check, const yrv::Limits& limits)
{
    int status = 0;
    for (const std::string& file : files) {
        std::vector<std::uint8_t> bytes;
        std::string message;
        yrv::Info info;
        if (!ReadInput(file, bytes, message)) {
            ReportFailure(file, message);
            status = 1;
            continue;
        }
        if (const yrv::Error error = yrv::ReadInfo(bytes, info)) {
            ReportFailure(file, yrv::Describe(error));
            status = 1;
            continue;
        }
        std::int64_t firstMissingPixel = -1;
        const std::string past = PastLimits(info, limits);
        if (check) {
            yrv::Picture picture;
            if (const yrv::Error error = yrv::Decode(bytes, picture, limits)) {
                ReportFailure(file, DescribeDecodeError(error, bytes, limits));
                status = 1;
                continue;
            }
            firstMissingPixel = picture.firstMissingPixel;
        }
        // With check the decode itself has said.
        std::string line = json ? JsonLine(NameOf(file), info, check, firstMissingPixel, check || past.empty())
                                : TextLine(NameOf(file), info);
        if (check && !json)
            line += firstMissingPixel < 0 ? ", complete"
                                          : "; " + DescribeMissing(info.width, info.height, firstMissingPixel, "");
        else if (!json && !past.empty())
            line += "; " + past;
        WriteText(Stream::Output, line + "\n");
    }
    std::fflush(stdout);
    return status;
}
