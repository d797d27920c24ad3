// SPDX-License-Identifier: MIT
// ParseImageHeader: reads the fixed YRV header and its colour table into an
// ImageDescriptor.
#pragma once

#include <cstdint>
#include <span>

#include "format/image_descriptor.h"
#include "format/result_code.h"

// Why a header was refused. The exports report every one of these as
// ResultUnsupported; the library and tools report them in full.
enum class HeaderFault {
    None,
    Truncated,      // the data ends inside the header or the colour table
    BadSignature,
    ZeroWidth,
    ZeroHeight,
    BadPixelFormat, // neither 1 (8-bit indexed) nor 2 (15-bit colour)
};

struct HeaderCheck {
    HeaderFault fault;
    std::uint32_t offset; // the byte at fault, or the size the data would need when truncated
};

// Checks in the order the format defines: signature, sizes, colour table,
// pixel format. Never reads beyond imageData. On failure the descriptor may
// be partly written.
HeaderCheck CheckImageHeader(std::span<const std::uint8_t> imageData, ImageDescriptor& descriptor);

// ResultSuccess, or ResultUnsupported for any fault.
ResultCode ParseImageHeader(std::span<const std::uint8_t> imageData, ImageDescriptor& descriptor);

const char* DescribeHeaderFault(HeaderFault fault);
