// SPDX-License-Identifier: MIT
// Decodes a whole picture through StreamDecoder in strips of a chosen number
// of rows and gathers the rows it hands over, so that tests and the decoder
// fuzz target can hold the strips to the whole decode and to the oracle.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/stream_decoder.h"

struct StripDecode {
    std::vector<std::uint8_t> pixels; // every row handed over, top row first
    std::int64_t missingFrom = -1;
    bool inOrder = true; // each call handed over the rows right after the last call's, and none was empty early
};

// The window starts out holding junk, which no strip may depend on.
inline StripDecode DecodeInStrips(std::span<const std::uint8_t> file, const ImageDescriptor& descriptor,
                                  std::int32_t stripRows, bool portable, std::uint8_t junk = 0xA5)
{
    StripDecode result;
    std::vector<std::uint8_t> window(StreamDecoder::WindowBytes(descriptor, stripRows), junk);
    StreamDecoder decoder(file, descriptor, window, portable);
    const auto rowBytes = static_cast<std::size_t>(descriptor.width) * static_cast<std::size_t>(UnitSize(descriptor));
    std::int32_t next = 0;
    for (;;) {
        const StreamDecoder::Rows rows = decoder.DecodeRows();
        if (rows.count == 0)
            break;
        if (rows.first != next || rows.count > stripRows + StreamDecoder::RowsKept(descriptor.width))
            result.inOrder = false;
        result.pixels.insert(result.pixels.end(), rows.bytes,
                             rows.bytes + rowBytes * static_cast<std::size_t>(rows.count));
        next = rows.first + rows.count;
    }
    if (next != descriptor.height)
        result.inOrder = false;
    result.missingFrom = decoder.Outcome().missingFrom;
    return result;
}
