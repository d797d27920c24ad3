/* SPDX-License-Identifier: MIT */
/* Prints libyrv's C interface as data: every struct's size and fields
 * (offset, type, count), the enums, the statuses with their names and
 * messages, the limits' defaults and the version, as one JSON object. The
 * bindings (Python's ctypes, the npm package's views of WebAssembly memory)
 * read their layouts from it instead of typing offsets by hand. Compiled
 * from the header itself, so it cannot drift from it; the layouts are the
 * same in 32-bit and 64-bit programs (the header says so and
 * c_interface.cpp checks it), so one description serves both. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "yrv/yrv.h"

static int first_field;

static void begin_struct(const char *name, size_t size, uint32_t size_v1)
{
    printf("    \"%s\": {\"size\": %zu, \"size_v1\": %u, \"fields\": {", name, size, size_v1);
    first_field = 1;
}

static void field(const char *name, size_t offset, const char *type, size_t count)
{
    printf("%s\n      \"%s\": {\"offset\": %zu, \"type\": \"%s\", \"count\": %zu}", first_field ? "" : ",", name,
           offset, type, count);
    first_field = 0;
}

static void end_struct(int last)
{
    printf("\n    }}%s\n", last ? "" : ",");
}

#define FIELD(s, f, type) field(#f, offsetof(s, f), type, 1)
#define ARRAY(s, f, type, count) field(#f, offsetof(s, f), type, count)

int main(void)
{
    printf("{\n  \"version\": \"%s\",\n", yrv_version_string());
    printf("  \"default_max_pixels\": %llu,\n  \"default_max_bytes\": %llu,\n",
           (unsigned long long)YRV_DEFAULT_MAX_PIXELS, (unsigned long long)YRV_DEFAULT_MAX_BYTES);
    printf("  \"structs\": {\n");

    begin_struct("yrv_error", sizeof(yrv_error), YRV_ERROR_SIZE_V1);
    FIELD(yrv_error, struct_size, "u32");
    FIELD(yrv_error, status, "u32");
    FIELD(yrv_error, offset, "u64");
    ARRAY(yrv_error, message, "char", sizeof(((yrv_error *)0)->message));
    end_struct(0);

    begin_struct("yrv_info", sizeof(yrv_info), YRV_INFO_SIZE_V1);
    FIELD(yrv_info, struct_size, "u32");
    FIELD(yrv_info, width, "u32");
    FIELD(yrv_info, height, "u32");
    FIELD(yrv_info, depth, "u32");
    FIELD(yrv_info, bitmap_depth, "u32");
    FIELD(yrv_info, horizontal_density, "u32");
    FIELD(yrv_info, vertical_density, "u32");
    FIELD(yrv_info, has_colour_table, "u32");
    FIELD(yrv_info, colour_table_entries, "u32");
    FIELD(yrv_info, data_offset, "u32");
    FIELD(yrv_info, stream_size, "u64");
    FIELD(yrv_info, decodable, "u32");
    FIELD(yrv_info, within_limits, "u32");
    FIELD(yrv_info, pixel_count, "u64");
    ARRAY(yrv_info, layout_bytes, "u64", 8);
    FIELD(yrv_info, palette_count, "u32");
    FIELD(yrv_info, reserved, "u32");
    ARRAY(yrv_info, palette, "u8", 256 * 4);
    end_struct(0);

    begin_struct("yrv_limits", sizeof(yrv_limits), YRV_LIMITS_SIZE_V1);
    FIELD(yrv_limits, struct_size, "u32");
    FIELD(yrv_limits, reserved, "u32");
    FIELD(yrv_limits, max_pixels, "u64");
    FIELD(yrv_limits, max_bytes, "u64");
    end_struct(0);

    begin_struct("yrv_decode_result", sizeof(yrv_decode_result), YRV_DECODE_RESULT_SIZE_V1);
    FIELD(yrv_decode_result, struct_size, "u32");
    FIELD(yrv_decode_result, width, "u32");
    FIELD(yrv_decode_result, height, "u32");
    FIELD(yrv_decode_result, depth, "u32");
    FIELD(yrv_decode_result, truncated, "u32");
    FIELD(yrv_decode_result, palette_count, "u32");
    FIELD(yrv_decode_result, first_missing_pixel, "i64");
    ARRAY(yrv_decode_result, palette, "u8", 256 * 4);
    end_struct(0);

    begin_struct("yrv_encode_options", sizeof(yrv_encode_options), YRV_ENCODE_OPTIONS_SIZE_V1);
    FIELD(yrv_encode_options, struct_size, "u32");
    FIELD(yrv_encode_options, parse, "u32");
    FIELD(yrv_encode_options, depth, "u32");
    FIELD(yrv_encode_options, background, "u32");
    end_struct(0);

    begin_struct("yrv_encode_result", sizeof(yrv_encode_result), YRV_ENCODE_RESULT_SIZE_V1);
    FIELD(yrv_encode_result, struct_size, "u32");
    FIELD(yrv_encode_result, depth, "u32");
    FIELD(yrv_encode_result, colours, "u32");
    FIELD(yrv_encode_result, composited, "u32");
    end_struct(1);
    printf("  },\n");

    printf("  \"layouts\": {\"INDEX8\": %d, \"RGB24\": %d, \"BGR24\": %d, \"RGBA32\": %d, \"BGRA32\": %d, \"DIB\": %d},\n",
           YRV_LAYOUT_INDEX8, YRV_LAYOUT_RGB24, YRV_LAYOUT_BGR24, YRV_LAYOUT_RGBA32, YRV_LAYOUT_BGRA32,
           YRV_LAYOUT_DIB);
    printf("  \"parse\": {\"OPTIMAL\": %d, \"LAZY\": %d, \"GREEDY\": %d},\n", YRV_PARSE_OPTIMAL, YRV_PARSE_LAZY,
           YRV_PARSE_GREEDY);
    /* Every status the library names, in order; the first number it does
     * not know ends the list. */
    printf("  \"statuses\": [");
    for (int status = 0;; ++status) {
        const char *name = yrv_status_name((yrv_status)status);
        if (name[0] == 'U' && name[1] == 'N' && name[2] == 'K')
            break;
        printf("%s\n    {\"number\": %d, \"name\": \"%s\", \"message\": \"%s\"}", status ? "," : "", status, name,
               yrv_status_string((yrv_status)status));
    }
    printf("\n  ]\n}\n");
    return ferror(stdout) ? 1 : 0;
}
