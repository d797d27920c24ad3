// SPDX-License-Identifier: MIT
// `yrv info`, and the words for a stream that ends early and for a decode
// that failed, which `decode` and `show` use too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "yrv.h"

// What is missing from a picture whose stream ended at firstMissingPixel,
// e.g. "the stream ends early; the last 12 rows are missing". Pixels from
// there on decode as zero: black in a 15-bit picture, colour 0 of the table
// in an 8-bit one; `fill` says which (MissingFill's words, or "" for
// neither).
std::string DescribeMissing(int width, int height, std::int64_t firstMissingPixel, const std::string& fill);

// The fill for DescribeMissing: "black" when zero is black (a 15-bit
// picture, or an 8-bit one whose colour 0 is black), else "colour 0 of the
// table". The second form tells that from a decoded picture.
std::string MissingFill(bool zeroIsBlack);
std::string MissingFill(const yrv::Picture& picture);

// Why yrv::Decode or yrv::DecodeBmp refused file: the library's words, but
// for a picture past the limits which limit it passed, by how much, and the
// option that sets it, e.g. "picture past the limits: 2147450880 pixels, at
// most 268435456 (--max-pixels)".
std::string DescribeDecodeError(const yrv::Error& error, std::span<const std::uint8_t> file,
                                const yrv::Limits& limits);

// The name as valid UTF-8 (each byte that is not part of a well-formed
// sequence becomes U+FFFD), and whether it already was.
std::string Utf8Name(const std::string& name, bool& wellFormed);

// One line per file: text, or with json one JSON object. check decodes each
// picture in full, within limits, to tell whether its stream is complete.
// Status 1 when any file could not be read (or with check, decoded), else 0.
int RunInfo(const std::vector<std::string>& files, bool json, bool check, const yrv::Limits& limits);
