// SPDX-License-Identifier: MIT
// The C interface's newer half through the shipped libyrv.so: the row
// decoder fed in pieces of every size (its rows, truncated flag and first
// missing pixel must be yrv_decode's, whatever the cut), the limits, the
// second version of yrv_info, encoding from pixels by the one rule, the
// status table, and every struct's first size guarded on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "yrv/yrv.h"
#include "support/read_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The build defines YRV_TEST_DATA. The fixtures are read from its valid and bombs folders.
const std::filesystem::path kData = std::filesystem::path(YRV_TEST_DATA);


// Value-initialising zeroes the other fields before struct_size is set, so a call sees the full
// current size and no stray values. Calls refuse a struct_size below the first version's, so a
// plain declaration without this helper would fail or pass garbage.
template <typename Struct>
Struct Sized()
{
    Struct value{};
    value.struct_size = sizeof value;
    return value;
}

// The layouts the cut test runs through. INDEX8 stays in even for 15-bit files: there the two
// decoders must agree on the refusal instead of on pixels.
constexpr yrv_pixel_layout kLayouts[] = {YRV_LAYOUT_INDEX8, YRV_LAYOUT_RGB24,  YRV_LAYOUT_BGR24,
                                         YRV_LAYOUT_RGBA32, YRV_LAYOUT_BGRA32, YRV_LAYOUT_DIB};

// A file of the encoder's from RGB pixels: a gradient with some noise, so
// that every kind of token appears and rows differ.
Bytes MakePicture(std::uint32_t width, std::uint32_t height, std::uint32_t depth, yrv_parse parse = YRV_PARSE_GREEDY)
{
    // Widening width first makes the whole product a size_t, so it cannot wrap at 32 bits.
    Bytes rgb(std::size_t{width} * height * 3);
    // Seeded from the size alone, so a given width and height yields the same picture in every run
    // and a failure can be repeated.
    std::mt19937 random(width * 31 + height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* at = &rgb[(std::size_t{y} * width + x) * 3];
            // About one pixel in eight is noisy. The draw is made for both depths, before the
            // depth is looked at.
            const bool noisy = random() % 8 == 0;
            // 8-bit: at most 8 x 5 x 6 colours.
            at[0] = static_cast<std::uint8_t>(depth == 8 ? (x / 40) * 32 : x * 3 + (noisy ? random() % 64 : 0));
            at[1] = static_cast<std::uint8_t>(depth == 8 ? (y / 40) * 48 : y * 5);
            // The 8-bit picture must stay within 256 colours or the encoder refuses depth 8. At
            // 300 x 200 there are 8 x 5 blocks with one red and one green each; x + y spans 79
            // inside a block, so blue takes at most two steps, each with or without the 8: at most
            // 160 colours. The steps are multiples of 8, so they survive the cut to five bits a
            // channel.
            at[2] = static_cast<std::uint8_t>(depth == 8 ? ((x + y) / 100) * 40 + (noisy ? 8 : 0) : (x ^ y));
        }
    }
    yrv_encode_options options = Sized<yrv_encode_options>();
    options.parse = parse;
    options.depth = depth;
    std::uint8_t* file = nullptr;
    std::size_t size = 0;
    // The 0 after the buffer size is the stride and means tight rows. EXPECT is used because
    // gtest's ASSERT macros return without a value, which a function returning Bytes cannot do.
    EXPECT_EQ(yrv_encode_pixels(width, height, YRV_LAYOUT_RGB24, rgb.data(), rgb.size(), 0, &options, &file, &size,
                                nullptr, nullptr),
              YRV_STATUS_OK);
    // The bytes are copied out first, since the library owns the buffer's allocation and it must
    // go back through yrv_free, not delete or free.
    Bytes bytes(file, file + size);
    yrv_free(file);
    return bytes;
}

// A header alone: 8-bit (format 1) or 15-bit (2), no colour table, no
// stream; the stream offset is 0x20.
Bytes HeaderOnly(std::uint8_t format, std::uint16_t width, std::uint16_t height)
{
    // Zero-filled, so whatever is not set below reads as 0. The vector's size is also the end of
    // the file: not one byte of stream follows.
    Bytes file(0x20, 0);
    file[0] = 0x83;
    file[1] = 0xA1;
    file[0x10] = format;
    // Width and height are stored low byte first: 16385 is 0x4001, so the bytes are 0x01 and 0x40.
    file[0x1C] = static_cast<std::uint8_t>(width);
    file[0x1D] = static_cast<std::uint8_t>(width >> 8);
    file[0x1E] = static_cast<std::uint8_t>(height);
    file[0x1F] = static_cast<std::uint8_t>(height >> 8);
    return file;
}

// What both decoders are compared by. The starting values are ones a finished decode does not
// leave, such as truncated 2 where the flag is 0 or 1; a refused file keeps them on both sides.
struct Decoded {
    yrv_status status = YRV_STATUS_INTERNAL;
    Bytes pixels;
    std::int64_t firstMissing = -2;
    std::uint32_t truncated = 2;
};

// The reference for the cut test: the library allocates and picks the stride, and the copy takes
// stride times height bytes, so a DIB's padding is part of the comparison.
Decoded OneShot(const Bytes& file, yrv_pixel_layout layout)
{
    Decoded out;
    yrv_decode_result result = Sized<yrv_decode_result>();
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    out.status = yrv_decode_alloc(file.data(), file.size(), layout, &pixels, &stride, &result, nullptr);
    if (out.status == YRV_STATUS_OK) {
        out.pixels.assign(pixels, pixels + stride * result.height);
        out.firstMissing = result.first_missing_pixel;
        out.truncated = result.truncated;
    }
    // Runs after a refusal too, when pixels is still null.
    yrv_free(pixels);
    return out;
}

// The same through the row decoder, the file cut into pieces by `next`,
// into a buffer (the DIB's padded stride, zeroed, as yrv_decode_alloc
// gives) or through the callback. Checks on the way that rows only ever
// grow and that each row the callback gives comes once, in order.
template <typename Next>
Decoded Chunked(const Bytes& file, yrv_pixel_layout layout, bool callback, Next&& next)
{
    Decoded out;
    yrv_decoder* decoder = nullptr;
    EXPECT_EQ(yrv_decoder_create(layout, nullptr, &decoder, nullptr), YRV_STATUS_OK);
    // The callback is a C function pointer, so its lambda can capture nothing; what it needs
    // travels through the user pointer to this struct. It must outlive yrv_decoder_finish, which
    // may still hand out rows. It points at the vector itself, not its data, so the later assign
    // does not leave it dangling.
    struct Sink {
        Bytes* pixels;
        std::size_t stride;
        std::uint32_t height;
        bool dib;
        std::uint32_t next = 0;
        bool inOrder = true;
    } sink{&out.pixels, 0, 0, layout == YRV_LAYOUT_DIB};
    bool outputSet = false;
    std::uint32_t rowsBefore = 0;
    std::size_t at = 0;
    yrv_error error = Sized<yrv_error>();
    while (at < file.size()) {
        // A random size of 0 is raised to 1 so the loop moves on, and the last piece is cut to
        // what is left: for a 100-byte file the sizes 32 and 1 << 30 become 32 and 68.
        const std::size_t piece = std::min(file.size() - at, std::max<std::size_t>(1, next()));
        // The feed comes before the output is set, so a large piece may carry the header and
        // stream data together. The decoder has to keep that surplus and write its rows once it
        // has somewhere to put them.
        out.status = yrv_decoder_feed(decoder, file.data() + at, piece, &error);
        at += piece;
        if (out.status != YRV_STATUS_OK)
            break;
        yrv_info info = Sized<yrv_info>();
        // Info fails while the header is incomplete, which with one-byte pieces is many times in a
        // row; that is not an error here, just a reason to feed more. Once the output is set the
        // question is not asked again.
        if (!outputSet && yrv_decoder_info(decoder, &info, nullptr) == YRV_STATUS_OK) {
            // DIB rows are padded to a multiple of four: a 30-byte row gives (30 + 3) & ~3 = 32.
            // The other layouts are tight.
            const std::size_t stride = layout == YRV_LAYOUT_DIB
                                           ? (yrv_min_stride(info.width, info.depth, layout) + 3) & ~std::size_t{3}
                                           : yrv_min_stride(info.width, info.depth, layout);
            // Must come before the output is set: the decoder is given the raw data pointer, and a
            // later resize would leave it writing to freed memory. The zeros matter as well, since
            // padding bytes are compared.
            out.pixels.assign(stride * info.height, 0);
            sink.stride = stride;
            sink.height = info.height;
            if (callback) {
                // The callback's rows are tight; a DIB's land in padded slots.
                out.status = yrv_decoder_set_callback(
                    decoder,
                    [](void* user, std::uint32_t first, std::uint32_t count, const std::uint8_t* rows,
                       std::size_t rowStride) {
                        auto& to = *static_cast<Sink*>(user);
                        // The comparison binds tighter than &=, so one gap, repeat or step back
                        // turns the flag false for good.
                        to.inOrder &= first == to.next;
                        // The row the next call has to begin with: after rows 3 and 4 (first 3,
                        // count 2) that is 5.
                        to.next = first + count;
                        for (std::uint32_t r = 0; r < count; ++r) {
                            const std::uint32_t y = first + r;
                            // A DIB is stored bottom-up: with height 4, row 0 goes to slot 3 and
                            // row 3 to slot 0. The buffer road gets this order from the library,
                            // so the equal pixels check both.
                            const std::size_t slot = to.dib ? to.height - 1 - y : y;
                            // Copies the tight row length but steps by the padded stride, so the
                            // padding keeps its zeros.
                            std::memcpy(to.pixels->data() + slot * to.stride, rows + r * rowStride, rowStride);
                        }
                    },
                    &sink, &error);
            } else {
                // Here the library writes straight into the vector, DIB padding and row order
                // included, using the stride worked out above.
                out.status = yrv_decoder_set_output(decoder, out.pixels.data(), out.pixels.size(), stride, &error);
            }
            // Leaves the loop with the failing status, which also skips the finish below.
            if (out.status != YRV_STATUS_OK)
                break;
            outputSet = true;
        }
        // Asked after each piece, even before there is an output, so the count has to be valid
        // from the start.
        const std::uint32_t rows = yrv_decoder_rows_done(decoder);
        EXPECT_GE(rows, rowsBefore);
        rowsBefore = rows;
    }
    // A refused feed is the outcome itself, so finish is called just when the feeds succeeded; it
    // then settles the status, truncated flag and first missing pixel.
    if (out.status == YRV_STATUS_OK) {
        yrv_decode_result result = Sized<yrv_decode_result>();
        out.status = yrv_decoder_finish(decoder, &result, &error);
        out.firstMissing = result.first_missing_pixel;
        out.truncated = result.truncated;
        // Checked after finish because rows may still arrive during it. With a buffer the flag is
        // untouched and passes trivially; rows missing at the end are caught by the pixel
        // comparison instead.
        EXPECT_TRUE(sink.inOrder);
    }
    // Reached on success and on failure, so the decoder is released whichever way the loop ended.
    yrv_decoder_destroy(decoder);
    return out;
}

struct Pattern {
    const char* name;
    std::vector<std::size_t> sizes; // repeated; 0 ends with random sizes up to 700
};

// Every fixture, whole and cut, in every layout, cut in pieces of every
// kind: the same pixels and outcome as the one-shot decode.
TEST(RowDecoder, AnyCutGivesTheOneShotDecode)
{
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry : std::filesystem::directory_iterator(kData / "valid")) {
        if (entry.path().extension() != ".yrv")
            continue;
        const Bytes file = ReadBytes(entry.path());
        files.emplace_back(entry.path().filename().string(), file);
        // The first two thirds of the file, so 300 bytes leave 200. These copies exercise
        // truncated and first_missing_pixel, where the decoders could differ most easily.
        files.emplace_back(entry.path().filename().string() + " cut", Bytes(file.begin(), file.begin() + file.size() * 2 / 3));
    }
    // Directory order is unspecified; sorting makes runs go through the fixtures in one order.
    std::sort(files.begin(), files.end());
    files.emplace_back("made 8-bit 300x200", MakePicture(300, 200, 8));
    files.emplace_back("made 15-bit 300x200", MakePicture(300, 200, 15));
    // One byte splits every field and token, the primes drift across boundaries, 32 is exactly the
    // fixed header, and 4096 usually delivers header and stream in one piece.
    const Pattern patterns[] = {
        {"one byte", {1}}, {"primes", {2, 3, 5, 7, 11, 13}}, {"header then all", {32, 1 << 30}},
        {"4 KiB", {4096}}, {"random", {0}},
    };
    for (const auto& [name, file] : files) {
        for (const yrv_pixel_layout layout : kLayouts) {
            const Decoded whole = OneShot(file, layout);
            for (const Pattern& pattern : patterns) {
                for (const bool callback : {false, true}) {
                    SCOPED_TRACE(testing::Message() << name << ", layout " << layout << ", " << pattern.name
                                                    << (callback ? ", callback" : ", buffer"));
                    std::size_t k = 0;
                    // Both the position in the pattern and the generator start afresh for each
                    // run, seeded by file size, so a failing cut can be repeated on its own.
                    std::mt19937 random(static_cast<unsigned>(file.size()));
                    const Decoded cut = Chunked(file, layout, callback, [&] {
                        const std::size_t size = pattern.sizes[k++ % pattern.sizes.size()];
                        return size != 0 ? size : random() % 700;
                    });
                    // The status comes first: when the one-shot decode refuses, there are no
                    // pixels to compare and agreeing on the refusal is the whole check.
                    ASSERT_EQ(cut.status, whole.status);
                    if (whole.status != YRV_STATUS_OK)
                        continue;
                    // ASSERT, so the first difference ends the test instead of repeating it
                    // through the remaining layouts and patterns.
                    ASSERT_EQ(cut.pixels, whole.pixels);
                    EXPECT_EQ(cut.firstMissing, whole.firstMissing);
                    EXPECT_EQ(cut.truncated, whole.truncated);
                }
            }
        }
    }
}

// Rows are handed out while the data arrives, not only at the end; a
// stream that ends in the middle holds back only what it has not reached.
TEST(RowDecoder, RowsArriveBeforeTheEnd)
{
    const Bytes file = MakePicture(640, 480, 15);
    yrv_decoder* decoder = nullptr;
    ASSERT_EQ(yrv_decoder_create(YRV_LAYOUT_RGB24, nullptr, &decoder, nullptr), YRV_STATUS_OK);
    yrv_info info = Sized<yrv_info>();
    // Asking too early reports the missing header but does no harm: the same decoder is fed and
    // finishes below.
    EXPECT_EQ(yrv_decoder_info(decoder, &info, nullptr), YRV_STATUS_TRUNCATED_HEADER);
    // Tight RGB24 rows, 640 x 3 x 480 = 921600 bytes, matching the stride of 0 passed with it.
    Bytes pixels(640 * 3 * 480);
    std::vector<std::uint32_t> seen;
    for (std::size_t at = 0; at < file.size(); at += 1000) {
        ASSERT_EQ(yrv_decoder_feed(decoder, file.data() + at, std::min<std::size_t>(1000, file.size() - at), nullptr),
                  YRV_STATUS_OK);
        // The first 1000 bytes hold the 32-byte header, so the output can be set right after this
        // piece, and stream data already fed must not be lost.
        if (at == 0) {
            ASSERT_EQ(yrv_decoder_info(decoder, &info, nullptr), YRV_STATUS_OK);
            EXPECT_EQ(info.width, 640u);
            ASSERT_EQ(yrv_decoder_set_output(decoder, pixels.data(), pixels.size(), 0, nullptr), YRV_STATUS_OK);
        }
        // One entry per piece, so the middle entry is the row count at half the data.
        seen.push_back(yrv_decoder_rows_done(decoder));
    }
    // Half-way through the data, a good part of the rows are out.
    EXPECT_GT(seen[seen.size() / 2], 100u);
    // The upper bound guards the test itself: if all rows were out by half-way, the check above
    // would say little about streaming.
    EXPECT_LT(seen[seen.size() / 2], 480u);
    yrv_decode_result result = Sized<yrv_decode_result>();
    ASSERT_EQ(yrv_decoder_finish(decoder, &result, nullptr), YRV_STATUS_OK);
    // Finish releases the rows still held back, so the count must reach the full height.
    EXPECT_EQ(yrv_decoder_rows_done(decoder), 480u);
    EXPECT_EQ(result.truncated, 0u);
    EXPECT_EQ(pixels, OneShot(file, YRV_LAYOUT_RGB24).pixels);
    // Done: more data, a second finish or a second output are the caller's fault.
    EXPECT_EQ(yrv_decoder_feed(decoder, file.data(), 1, nullptr), YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(yrv_decoder_finish(decoder, &result, nullptr), YRV_STATUS_INVALID_ARGUMENT);
    yrv_decoder_destroy(decoder);
}

// Walks one decoder through faults before and after its header, then a second through the order of
// calls: header, output, finish. Refused calls in between must leave the decoder usable, except
// where the picture itself is refused.
TEST(RowDecoder, RefusesMisuseAndKeepsItsFault)
{
    yrv_decoder* decoder = nullptr;
    yrv_error error = Sized<yrv_error>();
    // 7 lies outside the layouts; the info test likewise expects its layout_bytes entry to be 0.
    EXPECT_EQ(yrv_decoder_create(static_cast<yrv_pixel_layout>(7), nullptr, &decoder, &error),
              YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(decoder, nullptr);
    ASSERT_EQ(yrv_decoder_create(YRV_LAYOUT_INDEX8, nullptr, &decoder, nullptr), YRV_STATUS_OK);
    std::uint8_t buffer[16];
    EXPECT_EQ(yrv_decoder_set_output(decoder, buffer, sizeof buffer, 0, &error), YRV_STATUS_TRUNCATED_HEADER);
    // Finishing with nothing fed fails but does not end the decoder: the feed below is still taken
    // in, as the depth read afterwards shows.
    EXPECT_EQ(yrv_decoder_finish(decoder, nullptr, &error), YRV_STATUS_TRUNCATED_HEADER);
    EXPECT_EQ(error.offset, 2u);
    // A 15-bit picture has no indices: refused when its header is in, and
    // every later call says so again.
    const Bytes colour = HeaderOnly(2, 4, 4);
    EXPECT_EQ(yrv_decoder_feed(decoder, colour.data(), colour.size(), &error), YRV_STATUS_INVALID_ARGUMENT);
    // One byte more would be harmless by itself; it is refused because the earlier fault is kept.
    EXPECT_EQ(yrv_decoder_feed(decoder, colour.data(), 1, &error), YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(yrv_decoder_finish(decoder, nullptr, &error), YRV_STATUS_INVALID_ARGUMENT);
    yrv_info info = Sized<yrv_info>();
    // The header stays readable after the fault, so a caller can still find out what kind of
    // picture was refused.
    EXPECT_EQ(yrv_decoder_info(decoder, &info, nullptr), YRV_STATUS_OK);
    EXPECT_EQ(info.depth, 15u);
    yrv_decoder_destroy(decoder);
    // Destroying null must do nothing.
    yrv_decoder_destroy(nullptr);

    ASSERT_EQ(yrv_decoder_create(YRV_LAYOUT_RGB24, nullptr, &decoder, nullptr), YRV_STATUS_OK);
    const Bytes small = HeaderOnly(2, 2, 2);
    ASSERT_EQ(yrv_decoder_feed(decoder, small.data(), small.size(), nullptr), YRV_STATUS_OK);
    EXPECT_EQ(yrv_decoder_finish(decoder, nullptr, &error), YRV_STATUS_INVALID_ARGUMENT); // no output yet
    std::uint8_t rows[12];
    // 2 x 2 in RGB24 needs 2 x 3 x 2 = 12 bytes, so 11 is one short.
    EXPECT_EQ(yrv_decoder_set_output(decoder, rows, 11, 0, &error), YRV_STATUS_BUFFER_TOO_SMALL);
    // The buffer is large enough, but a stride of 5 is less than the 6 bytes of a row, so it is
    // the argument that is refused.
    EXPECT_EQ(yrv_decoder_set_output(decoder, rows, 12, 5, &error), YRV_STATUS_INVALID_ARGUMENT);
    // Works because the refused attempts, and the early finish, did not use up the one output a
    // decoder may have; the next call shows that a second is refused.
    ASSERT_EQ(yrv_decoder_set_output(decoder, rows, 12, 0, &error), YRV_STATUS_OK);
    EXPECT_EQ(yrv_decoder_set_output(decoder, rows, 12, 0, &error), YRV_STATUS_INVALID_ARGUMENT);
    yrv_decode_result result = Sized<yrv_decode_result>();
    // An empty stream is not an error: finish succeeds, marks the picture truncated and names
    // pixel 0 as the first missing.
    ASSERT_EQ(yrv_decoder_finish(decoder, &result, &error), YRV_STATUS_OK);
    EXPECT_EQ(result.truncated, 1u);
    EXPECT_EQ(result.first_missing_pixel, 0);
    yrv_decoder_destroy(decoder);
}

// The largest pictures the format allows, claimed by a header with no
// stream: refused by the default limits through every road, before any
// memory is taken for them, while pictures under the limits decode.
TEST(Limits, DefaultsRefuseBombsAndPassOrdinaryPictures)
{
    struct Case {
        const char* name;
        Bytes file;
        yrv_status status;
    };
    // 16384 x 16384 is 2^28 = 268435456 pixels, right at the default limit; one more column adds
    // 16384 and is refused. The statuses keep apart what the format cannot hold (TOO_LARGE) and
    // what it can but the limits forbid.
    const Case cases[] = {
        {"8-bit 65535 x 32767", HeaderOnly(1, 65535, 32767), YRV_STATUS_LIMIT_EXCEEDED},
        {"15-bit 65535 x 16383", HeaderOnly(2, 65535, 16383), YRV_STATUS_LIMIT_EXCEEDED},
        {"15-bit 65535 x 65535, past the format", HeaderOnly(2, 65535, 65535), YRV_STATUS_TOO_LARGE},
        {"8-bit 16384 x 16384, at the pixel limit", HeaderOnly(1, 16384, 16384), YRV_STATUS_OK},
        {"8-bit 16385 x 16384", HeaderOnly(1, 16385, 16384), YRV_STATUS_LIMIT_EXCEEDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        yrv_error error = Sized<yrv_error>();
        yrv_info info = Sized<yrv_info>();
        // Reading info succeeds even for pictures no decode would accept: the verdict is in its
        // fields, so a host can explain a refusal.
        ASSERT_EQ(yrv_read_info(c.file.data(), c.file.size(), &info, &error), YRV_STATUS_OK);
        // decodable speaks for the format, within_limits for the limits: a picture can be
        // decodable yet past the limits.
        EXPECT_EQ(info.decodable, c.status == YRV_STATUS_TOO_LARGE ? 0u : 1u);
        EXPECT_EQ(info.within_limits, c.status == YRV_STATUS_OK ? 1u : 0u);
        EXPECT_EQ(info.pixel_count, std::uint64_t{info.width} * info.height);

        yrv_decoder* decoder = nullptr;
        ASSERT_EQ(yrv_decoder_create(YRV_LAYOUT_INDEX8, nullptr, &decoder, nullptr), YRV_STATUS_OK);
        // Fed the header alone with no output set, so the refusal must come from the header
        // itself.
        const yrv_status fed = yrv_decoder_feed(decoder, c.file.data(), c.file.size(), &error);
        yrv_decoder_destroy(decoder);
        std::uint8_t* pixels = nullptr;
        std::size_t stride = 0;
        // Far too small for these pictures on purpose: the status must still be the size refusal
        // and not BUFFER_TOO_SMALL, which shows that limits are checked before the buffer.
        std::uint8_t small[4];
        if (c.status == YRV_STATUS_OK) {
            EXPECT_EQ(fed, YRV_STATUS_OK);
            continue; // decoding 256 MB of black is not this test's business
        }
        // 15-bit pictures asked for indices are refused for their size
        // first: the size is what the header says before the layout.
        EXPECT_EQ(fed, c.status) << error.message;
        EXPECT_EQ(yrv_decode_alloc(c.file.data(), c.file.size(), YRV_LAYOUT_RGBA32, &pixels, &stride, nullptr, &error),
                  c.status);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(yrv_decode(c.file.data(), c.file.size(), YRV_LAYOUT_RGB24, small, sizeof small, 0, nullptr, &error),
                  c.status);
    }

    // The caller's own limits: exactly at them passes, one past them does
    // not; UINT64_MAX lifts them; the offset says what was past.
    const Bytes file = ReadBytes(kData / "valid" / "c15-w17-gradient.yrv");
    yrv_info info = Sized<yrv_info>();
    ASSERT_EQ(yrv_read_info(file.data(), file.size(), &info, nullptr), YRV_STATUS_OK);
    yrv_limits limits = Sized<yrv_limits>();
    // Both limits equal what this picture needs, so the first decode also shows that the
    // comparison allows equality.
    limits.max_pixels = info.pixel_count;
    limits.max_bytes = info.layout_bytes[YRV_LAYOUT_RGBA32];
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    EXPECT_EQ(yrv_decode_alloc_limited(file.data(), file.size(), YRV_LAYOUT_RGBA32, &limits, &pixels, &stride, nullptr,
                                       nullptr),
              YRV_STATUS_OK);
    yrv_free(pixels);
    yrv_error error = Sized<yrv_error>();
    limits.max_bytes -= 1;
    EXPECT_EQ(yrv_decode_alloc_limited(file.data(), file.size(), YRV_LAYOUT_RGBA32, &limits, &pixels, &stride, nullptr,
                                       &error),
              YRV_STATUS_LIMIT_EXCEEDED);
    // For this status the offset carries the byte count that was asked for, not a position in the
    // file.
    EXPECT_EQ(error.offset, info.layout_bytes[YRV_LAYOUT_RGBA32]);
    // Now both limits are one short. Reading info still succeeds and reports it through
    // within_limits.
    limits.max_pixels -= 1;
    EXPECT_EQ(yrv_read_info_limited(file.data(), file.size(), &limits, &info, nullptr), YRV_STATUS_OK);
    EXPECT_EQ(info.within_limits, 0u);
    limits.max_pixels = UINT64_MAX;
    limits.max_bytes = UINT64_MAX;
    EXPECT_EQ(yrv_read_info_limited(file.data(), file.size(), &limits, &info, nullptr), YRV_STATUS_OK);
    EXPECT_EQ(info.within_limits, 1u);
    // With the limits lifted even the huge header counts as within them. Just its info is read, so
    // no picture memory is needed.
    const Bytes bomb = HeaderOnly(1, 65535, 32767);
    EXPECT_EQ(yrv_read_info_limited(bomb.data(), bomb.size(), &limits, &info, nullptr), YRV_STATUS_OK);
    EXPECT_EQ(info.within_limits, 1u);
    limits.struct_size = YRV_LIMITS_SIZE_V1 - 1;
    EXPECT_EQ(yrv_read_info_limited(file.data(), file.size(), &limits, &info, &error), YRV_STATUS_INVALID_ARGUMENT);
}

// The hostile files every surface is tried with: each is refused from its
// header or decodes within the default limits.
TEST(Limits, HostileFilesAreRefusedOrDecodeWithinBounds)
{
    struct Case {
        const char* name;
        yrv_pixel_layout layout;
        yrv_status status;
        std::uint32_t truncated;
    };
    // A file can appear with several layouts because the size refusal must not depend on them: the
    // largest 15-bit picture asked for as INDEX8 gets LIMIT_EXCEEDED, not the layout's
    // INVALID_ARGUMENT.
    const Case cases[] = {
        {"largest-8bit.yrv", YRV_LAYOUT_INDEX8, YRV_STATUS_LIMIT_EXCEEDED, 0},
        {"largest-8bit.yrv", YRV_LAYOUT_RGBA32, YRV_STATUS_LIMIT_EXCEEDED, 0},
        {"largest-15bit.yrv", YRV_LAYOUT_RGB24, YRV_STATUS_LIMIT_EXCEEDED, 0},
        {"largest-15bit.yrv", YRV_LAYOUT_INDEX8, YRV_STATUS_LIMIT_EXCEEDED, 0},
        {"table-past-the-end.yrv", YRV_LAYOUT_RGB24, YRV_STATUS_TRUNCATED_HEADER, 0},
        {"header-repeated.yrv", YRV_LAYOUT_RGB24, YRV_STATUS_OK, 1},
        {"long-fill.yrv", YRV_LAYOUT_INDEX8, YRV_STATUS_OK, 0}, // 2^28 pixels from 49 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", layout " << c.layout);
        const Bytes file = ReadBytes(kData / "bombs" / c.name);
        yrv_decode_result result = Sized<yrv_decode_result>();
        std::uint8_t* pixels = nullptr;
        std::size_t stride = 0;
        ASSERT_EQ(yrv_decode_alloc(file.data(), file.size(), c.layout, &pixels, &stride, &result, nullptr), c.status);
        if (c.status == YRV_STATUS_OK) {
            EXPECT_EQ(result.truncated, c.truncated);
            // The output itself is measured, so a file that passes the header checks cannot
            // produce more than the default byte limit.
            EXPECT_LE(stride * result.height, YRV_DEFAULT_MAX_BYTES);
        }
        yrv_free(pixels);
    }
}

TEST(Info, SecondVersionTellsWhatAHostAsks)
{
    const Bytes file = ReadBytes(kData / "valid" / "edge-table-3-entries.yrv");
    yrv_info info = Sized<yrv_info>();
    ASSERT_EQ(yrv_read_info(file.data(), file.size(), &info, nullptr), YRV_STATUS_OK);
    // An 8-bit DIB has one byte a pixel, so its stride is the width rounded up to four: 5 becomes
    // 8.
    const std::size_t stride = (info.width + 3) & ~3u;
    EXPECT_EQ(info.layout_bytes[YRV_LAYOUT_INDEX8], std::uint64_t{info.width} * info.height);
    EXPECT_EQ(info.layout_bytes[YRV_LAYOUT_RGBA32], std::uint64_t{info.width} * info.height * 4);
    EXPECT_EQ(info.layout_bytes[YRV_LAYOUT_DIB], stride * info.height);
    // Indices 0 and 7 belong to no layout and must read 0.
    EXPECT_EQ(info.layout_bytes[0], 0u);
    EXPECT_EQ(info.layout_bytes[7], 0u);
    // The colour table as decoding shows it.
    yrv_decode_result result = Sized<yrv_decode_result>();
    // Sized from the info alone, which is how a host would allocate; the decode succeeding shows
    // the number is enough.
    Bytes pixels(static_cast<std::size_t>(info.layout_bytes[YRV_LAYOUT_INDEX8]));
    ASSERT_EQ(yrv_decode(file.data(), file.size(), YRV_LAYOUT_INDEX8, pixels.data(), pixels.size(), 0, &result, nullptr),
              YRV_STATUS_OK);
    EXPECT_EQ(info.palette_count, result.palette_count);
    EXPECT_EQ(std::memcmp(info.palette, result.palette, 4 * info.palette_count), 0);
    // Entries past the count must be zero in all four bytes, so a host may copy the full 256.
    for (std::uint32_t k = info.palette_count; k < 256; ++k)
        EXPECT_EQ((info.palette[k][0] | info.palette[k][1] | info.palette[k][2] | info.palette[k][3]), 0);

    // The same info struct is reused and still holds the 8-bit file's colour table, so a
    // palette_count of 0 shows the call resets it. INDEX8 at 0 bytes means the layout is not
    // available; the DIB row is 10 x 3 = 30 bytes, padded to 32.
    const Bytes colour = HeaderOnly(2, 10, 3);
    ASSERT_EQ(yrv_read_info(colour.data(), colour.size(), &info, nullptr), YRV_STATUS_OK);
    EXPECT_EQ(info.layout_bytes[YRV_LAYOUT_INDEX8], 0u);
    EXPECT_EQ(info.layout_bytes[YRV_LAYOUT_DIB], 32u * 3);
    EXPECT_EQ(info.palette_count, 0u);
}

// Every struct a call writes: its first version's size less one is
// refused, and at that size nothing is written past it (a guard byte).
TEST(Structs, FirstSizesAreGuarded)
{
    const Bytes file = ReadBytes(kData / "valid" / "edge-table-3-entries.yrv");
    // Aligned because the bytes are passed off as the structs, and larger than any of them so that
    // guard bytes remain after the full size.
    struct Guarded {
        alignas(8) std::uint8_t bytes[2048];
    };
    // Fills with the guard value, then writes the size over the first four bytes, where each
    // struct keeps struct_size.
    const auto fresh = [](std::uint32_t size) {
        Guarded g;
        std::memset(g.bytes, 0xEE, sizeof g.bytes);
        std::memcpy(g.bytes, &size, 4);
        return g;
    };
    // True when no byte from the given position to the end of the block has changed.
    const auto untouchedFrom = [](const Guarded& g, std::size_t at) {
        return std::all_of(g.bytes + at, g.bytes + sizeof g.bytes, [](std::uint8_t b) { return b == 0xEE; });
    };
    Bytes pixels(1024);
    // yrv_info
    for (const std::uint32_t size : {std::uint32_t{YRV_INFO_SIZE_V1 - 1}, std::uint32_t{YRV_INFO_SIZE_V1},
                                     std::uint32_t{YRV_INFO_SIZE_V2 - 1}, std::uint32_t{YRV_INFO_SIZE_V2}}) {
        SCOPED_TRACE(testing::Message() << "yrv_info of " << size);
        Guarded g = fresh(size);
        const yrv_status status = yrv_read_info(file.data(), file.size(), reinterpret_cast<yrv_info*>(g.bytes), nullptr);
        // One byte below the first version is refused; the three larger sizes are accepted,
        // including the one just short of the second version.
        EXPECT_EQ(status, size < YRV_INFO_SIZE_V1 ? YRV_STATUS_INVALID_ARGUMENT : YRV_STATUS_OK);
        // A size between the versions is taken as the first version's.
        EXPECT_TRUE(untouchedFrom(g, size < YRV_INFO_SIZE_V2 ? (size < YRV_INFO_SIZE_V1 ? 4 : YRV_INFO_SIZE_V1) : size));
    }
    // yrv_decode_result and yrv_error
    for (const bool ofResult : {true, false}) {
        // Both structs go through the same decode, one at a time with the other null, so a refusal
        // can only come from the struct under test.
        const std::uint32_t first = ofResult ? YRV_DECODE_RESULT_SIZE_V1 : YRV_ERROR_SIZE_V1;
        for (const std::uint32_t size : {first - 1, first}) {
            SCOPED_TRACE(testing::Message() << (ofResult ? "yrv_decode_result" : "yrv_error") << " of " << size);
            Guarded g = fresh(size);
            const yrv_status status =
                yrv_decode(file.data(), file.size(), YRV_LAYOUT_INDEX8, pixels.data(), pixels.size(), 0,
                           ofResult ? reinterpret_cast<yrv_decode_result*>(g.bytes) : nullptr,
                           ofResult ? nullptr : reinterpret_cast<yrv_error*>(g.bytes));
            EXPECT_EQ(status, size < first ? YRV_STATUS_INVALID_ARGUMENT : YRV_STATUS_OK);
            // After a refusal nothing past the four bytes of struct_size may change; at the
            // accepted size the guard begins right behind the struct.
            EXPECT_TRUE(untouchedFrom(g, size < first ? 4 : size));
        }
    }
    // yrv_encode_result
    for (const std::uint32_t size : {std::uint32_t{YRV_ENCODE_RESULT_SIZE_V1 - 1}, std::uint32_t{YRV_ENCODE_RESULT_SIZE_V1}}) {
        Guarded g = fresh(size);
        const std::uint8_t rgb[3] = {1, 2, 3};
        std::uint8_t* out = nullptr;
        std::size_t outSize = 0;
        // Null options are accepted here, so the result's size is the one thing that can be
        // refused.
        EXPECT_EQ(yrv_encode_pixels(1, 1, YRV_LAYOUT_RGB24, rgb, 3, 0, nullptr, &out, &outSize,
                                    reinterpret_cast<yrv_encode_result*>(g.bytes), nullptr),
                  size < YRV_ENCODE_RESULT_SIZE_V1 ? YRV_STATUS_INVALID_ARGUMENT : YRV_STATUS_OK);
        yrv_free(out);
        EXPECT_TRUE(untouchedFrom(g, size < YRV_ENCODE_RESULT_SIZE_V1 ? 4 : size));
    }
    // The structs only read: their first size less one is refused.
    yrv_limits limits = Sized<yrv_limits>();
    // These structs are input, so there is no guard to check, just the refusal.
    limits.struct_size = YRV_LIMITS_SIZE_V1 - 1;
    yrv_decoder* decoder = nullptr;
    EXPECT_EQ(yrv_decoder_create(YRV_LAYOUT_RGB24, &limits, &decoder, nullptr), YRV_STATUS_INVALID_ARGUMENT);
    yrv_encode_options options = Sized<yrv_encode_options>();
    options.struct_size = YRV_ENCODE_OPTIONS_SIZE_V1 - 1;
    std::uint8_t* out = nullptr;
    std::size_t outSize = 0;
    const std::uint8_t rgb[3] = {1, 2, 3};
    EXPECT_EQ(yrv_encode_pixels(1, 1, YRV_LAYOUT_RGB24, rgb, 3, 0, &options, &out, &outSize, nullptr, nullptr),
              YRV_STATUS_INVALID_ARGUMENT);
}

struct Encoded {
    yrv_status status;
    Bytes file;
    yrv_encode_result result;
};

// Depth 0 lets the encoder choose and background 0 means its default, white. Stride 0 means tight
// rows, so pixels must hold width times height times the bytes a pixel.
Encoded EncodePixels(const Bytes& pixels, std::uint32_t width, std::uint32_t height, yrv_pixel_layout layout,
                     std::uint32_t depth = 0, std::uint32_t background = 0)
{
    Encoded out{};
    out.result = Sized<yrv_encode_result>();
    yrv_encode_options options = Sized<yrv_encode_options>();
    options.depth = depth;
    options.background = background;
    std::uint8_t* file = nullptr;
    std::size_t size = 0;
    out.status = yrv_encode_pixels(width, height, layout, pixels.data(), pixels.size(), 0, &options, &file, &size,
                                   &out.result, nullptr);
    // Both start as null and zero, so a call that leaves them alone gives an empty file.
    out.file.assign(file, file + size);
    yrv_free(file);
    return out;
}

// n distinct colours at five bits a channel, one a pixel, in a row.
Bytes Colours(std::uint32_t n)
{
    // The index is spread over three five-bit fields, so colours stay distinct up to 32768. For k
    // = 33 that is 33 & 31 = 1 and 33 >> 5 = 1, giving 8, 8, 7.
    Bytes rgb;
    for (std::uint32_t k = 0; k < n; ++k) {
        rgb.push_back(static_cast<std::uint8_t>((k & 31) << 3));
        rgb.push_back(static_cast<std::uint8_t>(((k >> 5) & 31) << 3));
        rgb.push_back(static_cast<std::uint8_t>(((k >> 10) & 31) << 3 | 7)); // low bits carry nothing
    }
    return rgb;
}

TEST(EncodePixels, OneRuleForDepthAndAlpha)
{
    struct Case {
        std::uint32_t colours;
        std::uint32_t depth;
        yrv_status status;
        std::uint32_t chosen;
    };
    // 256 and 257 sit on either side of the palette's size: left to choose, the encoder goes to 15
    // bits at 257, and when told 8 it refuses instead of dropping colours. Two colours at depth 15
    // show that a given depth wins over the count.
    const Case cases[] = {
        {2, 0, YRV_STATUS_OK, 8},    {256, 0, YRV_STATUS_OK, 8},   {257, 0, YRV_STATUS_OK, 15},
        {300, 0, YRV_STATUS_OK, 15}, {2, 15, YRV_STATUS_OK, 15},  {257, 8, YRV_STATUS_PALETTE_TOO_LONG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colours << " colours, depth " << c.depth);
        const Bytes rgb = Colours(c.colours);
        const Encoded encoded = EncodePixels(rgb, c.colours, 1, YRV_LAYOUT_RGB24, c.depth);
        ASSERT_EQ(encoded.status, c.status);
        if (c.status != YRV_STATUS_OK)
            continue;
        EXPECT_EQ(encoded.result.depth, c.chosen);
        // The count stops at 257, enough to know that a palette will not do, so 300 colours also
        // report 257.
        EXPECT_EQ(encoded.result.colours, std::min(c.colours, 257u));
        // It decodes to the colours given, at five bits a channel, the
        // palette in the order they first appear.
        yrv_decode_result result = Sized<yrv_decode_result>();
        Bytes back(rgb.size());
        ASSERT_EQ(yrv_decode(encoded.file.data(), encoded.file.size(), YRV_LAYOUT_RGB24, back.data(), back.size(), 0,
                             &result, nullptr),
                  YRV_STATUS_OK);
        // Masking with 0xF8 drops the three bits the format does not keep; blue's added 7
        // therefore comes back as 0.
        for (std::size_t k = 0; k < rgb.size(); ++k)
            ASSERT_EQ(back[k], rgb[k] & 0xF8) << k;
        if (c.chosen == 8) {
            EXPECT_EQ(result.palette_count, c.colours);
            // Entry 1 is the second colour given, whose red is 8, so this holds only if the
            // palette follows first appearance.
            EXPECT_EQ(result.palette[1][0], rgb[3] & 0xF8);
        }
        // Every byte order, with or without opaque alpha, gives the same file.
        Bytes bgr = rgb, rgba, bgra;
        // Builds the same pixels in the three other byte orders, with alpha 255 where there is
        // one, so the files must match byte for byte.
        for (std::size_t k = 0; k < rgb.size(); k += 3) {
            std::swap(bgr[k], bgr[k + 2]);
            rgba.insert(rgba.end(), {rgb[k], rgb[k + 1], rgb[k + 2], 255});
            bgra.insert(bgra.end(), {rgb[k + 2], rgb[k + 1], rgb[k], 255});
        }
        EXPECT_EQ(EncodePixels(bgr, c.colours, 1, YRV_LAYOUT_BGR24, c.depth).file, encoded.file);
        EXPECT_EQ(EncodePixels(rgba, c.colours, 1, YRV_LAYOUT_RGBA32, c.depth).file, encoded.file);
        EXPECT_EQ(EncodePixels(bgra, c.colours, 1, YRV_LAYOUT_BGRA32, c.depth).file, encoded.file);
    }

    // Alpha: onto white by default, onto the colour given, rounded to
    // nearest; the result says so.
    const Bytes rgba = {200, 100, 0, 128, 10, 20, 30, 0, 1, 2, 3, 255};
    const Encoded white = EncodePixels(rgba, 3, 1, YRV_LAYOUT_RGBA32);
    EXPECT_EQ(white.result.composited, 1u);
    const Bytes mixed = {228, 177, 127, 255, 255, 255, 1, 2, 3}; // (c a + 255 (255 - a) + 127) / 255
    EXPECT_EQ(white.file, EncodePixels(mixed, 3, 1, YRV_LAYOUT_RGB24).file);
    // Onto black, red is (200 x 128 + 127) / 255 = 100 and green (100 x 128 + 127) / 255 = 50; the
    // pixel with alpha 0 becomes the background. As a background of 0 means white,
    // YRV_BACKGROUND(0, 0, 0) must be a different value from 0.
    const Encoded black = EncodePixels(rgba, 3, 1, YRV_LAYOUT_RGBA32, 0, YRV_BACKGROUND(0, 0, 0));
    EXPECT_EQ(black.file, EncodePixels({100, 50, 0, 0, 0, 0, 1, 2, 3}, 3, 1, YRV_LAYOUT_RGB24).file);
    // Alpha that is opaque throughout changes nothing, so it does not count as composited.
    EXPECT_EQ(EncodePixels({1, 2, 3, 255}, 1, 1, YRV_LAYOUT_RGBA32).result.composited, 0u);

    // Refusals name their cause.
    EXPECT_EQ(EncodePixels(Colours(4), 4, 1, YRV_LAYOUT_INDEX8).status, YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(EncodePixels(Colours(4), 4, 1, YRV_LAYOUT_RGB24, 9).status, YRV_STATUS_BAD_DEPTH);
    // Four colours are 12 bytes, and a width of 5 needs 15.
    EXPECT_EQ(EncodePixels(Colours(4), 5, 1, YRV_LAYOUT_RGB24).status, YRV_STATUS_BUFFER_TOO_SMALL);
    // A bare number not built with YRV_BACKGROUND is refused instead of being taken for a colour.
    EXPECT_EQ(EncodePixels(Colours(4), 4, 1, YRV_LAYOUT_RGB24, 0, 0x123).status, YRV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(EncodePixels(Colours(4), 0, 1, YRV_LAYOUT_RGB24).status, YRV_STATUS_BAD_SIZE);
}

TEST(Statuses, EveryStatusHasItsNameAndMessage)
{
    const struct {
        yrv_status status;
        const char* name;
    } names[] = {{YRV_STATUS_OK, "OK"},
                 {YRV_STATUS_TRUNCATED_HEADER, "TRUNCATED_HEADER"},
                 {YRV_STATUS_TOO_LARGE, "TOO_LARGE"},
                 {YRV_STATUS_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
                 {YRV_STATUS_LIMIT_EXCEEDED, "LIMIT_EXCEEDED"}};
    for (const auto& entry : names)
        EXPECT_STREQ(yrv_status_name(entry.status), entry.name);
    // A value outside the table must still give readable text, since callers may print whatever
    // status they receive.
    EXPECT_STREQ(yrv_status_name(static_cast<yrv_status>(18)), "UNKNOWN");
    EXPECT_STREQ(yrv_status_string(static_cast<yrv_status>(18)), "unknown status");
    // Relies on the statuses running without gaps from 0 to LIMIT_EXCEEDED. A status added after
    // it is not covered until this bound moves.
    for (int k = 0; k <= YRV_STATUS_LIMIT_EXCEEDED; ++k)
        EXPECT_STRNE(yrv_status_string(static_cast<yrv_status>(k)), "unknown status") << k;
}

} // namespace
