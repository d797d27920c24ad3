// SPDX-License-Identifier: MIT
// `yrv show` over libchafa: each picture decoded by the library, drawn in
// the terminal's best way (kitty or iTerm2 images, sixels, or coloured
// Unicode symbols), as libchafa's terminal database knows it from TERM and
// the other variables terminals set. Output that is not a terminal gets
// symbols with 24-bit colour codes.
//
// Every libchafa object is made and released inside DrawPicture; the
// pixels are a vector of ours, drawn once and then dropped.
#include "show.h"

#include <chafa.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "batch.h"
#include "files.h"
#include "info.h"
#include "system.h"
#include "yrv.h"

namespace {

// RunShow sizes the terminal and asks libchafa what it can do once, before the loop, so every file
// is drawn with the same measurements and the same ChafaTermInfo. Each file is then read, decoded,
// turned into RGB bytes, rendered to a string and printed under its caption. A file that fails to
// read or decode is reported and skipped, and only changes the exit status. DrawPicture depends on
// cell sizes of at least 1, which MeasureTerminal guarantees.
struct Terminal {
    int columns = 80;
    int rows = 24;
    int cellWidth = 10; // pixels, for the pixel formats
    int cellHeight = 20;
};

Terminal MeasureTerminal()
{
    Terminal terminal;
    winsize size{};
    // The defaults stand when the call fails, as it does when output is a pipe or file, or when
    // the terminal reports a zero size.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        terminal.columns = size.ws_col;
        terminal.rows = size.ws_row;
        if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
            // Many terminals leave the pixel fields at zero, so the cell size has its own
            // fallback. 1920 pixels over 192 columns give 10; the floor of 1 keeps a later
            // division by the height from being by zero.
            terminal.cellWidth = std::max(1, size.ws_xpixel / size.ws_col);
            terminal.cellHeight = std::max(1, size.ws_ypixel / size.ws_row);
        }
    }
    return terminal;
}

// Tests run from most colours to fewest, so the first sequence the terminal has decides.
ChafaCanvasMode CanvasModeOf(ChafaTermInfo* info)
{
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
        return CHAFA_CANVAS_MODE_TRUECOLOR;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
        return CHAFA_CANVAS_MODE_INDEXED_256;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16))
        return CHAFA_CANVAS_MODE_INDEXED_16;
    return CHAFA_CANVAS_MODE_FGBG;
}

// A format named by the user wins without asking the terminal; anything else falls through to
// detection, with symbols as the last resort.
ChafaPixelMode PixelModeOf(ChafaTermInfo* info, const std::string& format)
{
    if (format == "symbols")
        return CHAFA_PIXEL_MODE_SYMBOLS;
    if (format == "sixels")
        return CHAFA_PIXEL_MODE_SIXELS;
    if (format == "kitty")
        return CHAFA_PIXEL_MODE_KITTY;
    if (format == "iterm2")
        return CHAFA_PIXEL_MODE_ITERM2;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
        return CHAFA_PIXEL_MODE_KITTY;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
        return CHAFA_PIXEL_MODE_ITERM2;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS))
        return CHAFA_PIXEL_MODE_SIXELS;
    return CHAFA_PIXEL_MODE_SYMBOLS;
}

// The picture in the viewer's colours, 3 bytes a pixel.
std::vector<std::uint8_t> RgbOf(const yrv::Picture& picture)
{
    std::vector<std::uint8_t> rgb;
    rgb.reserve(picture.pixels.size() * 3);
    for (std::uint16_t value : picture.pixels) {
        // An 8-bit pixel is an index and goes through the palette first; otherwise the pixel is
        // already the colour word.
        const yrv::Rgb colour = yrv::RgbOf(picture.depth == 8 ? picture.palette[value] : value);
        rgb.insert(rgb.end(), {colour.red, colour.green, colour.blue});
    }
    return rgb;
}

// Draws the picture as text for the terminal, at most columns x rows cells.
std::string DrawPicture(const yrv::Picture& picture, ChafaTermInfo* info, const std::string& format,
                        const Terminal& terminal, int columns, int rows)
{
    const ChafaPixelMode pixelMode = PixelModeOf(info, format);
    int width = columns;
    int height = rows;
    // The casts come before the division, since 10 / 20 in integers would be 0 rather than 0.5.
    const float fontRatio = static_cast<float>(terminal.cellWidth) / static_cast<float>(terminal.cellHeight);
    // Width and height go in as the limits and come back as the fitted size. A 640x480 picture in
    // 80x22 cells at ratio 0.5 is bound by its height and gets about 59 columns. The two FALSE
    // arguments forbid enlarging and stretching.
    chafa_calc_canvas_geometry(picture.width, picture.height, &width, &height, fontRatio, FALSE, FALSE);
    // A very long, thin picture can round to zero cells on its short side.
    width = std::max(width, 1);
    height = std::max(height, 1);

    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                                                       CHAFA_SYMBOL_TAG_SPACE));
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_canvas_mode(config, CanvasModeOf(info));
    chafa_canvas_config_set_pixel_mode(config, pixelMode);
    chafa_canvas_config_set_geometry(config, width, height);
    chafa_canvas_config_set_cell_geometry(config, terminal.cellWidth, terminal.cellHeight);
    chafa_canvas_config_set_symbol_map(config, symbols);
    // The canvas takes its own copy of the configuration, so every setting has to be made before
    // this call.
    ChafaCanvas* canvas = chafa_canvas_new(config);

    const std::vector<std::uint8_t> rgb = RgbOf(picture);
    // The last argument is the row stride in bytes; RgbOf packs rows without padding.
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb.data(), picture.width, picture.height,
                                 picture.width * 3);
    GString* text = chafa_canvas_print(canvas, info);
    // Copied out first, because g_string_free with TRUE releases the characters too.
    std::string drawn(text->str, text->len);
    g_string_free(text, TRUE);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
    return drawn;
}

std::string Caption(const std::string& name, const yrv::Picture& picture)
{
    return name + ": " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + ", " +
           (picture.depth == 8 ? "8-bit indexed" : "15-bit colour");
}

} // namespace

std::string ShowUnavailable() { return {}; }

int RunShow(const std::vector<std::string>& files, const ShowOptions& options)
{
    const bool terminal = IsTerminal(Stream::Output);
    const Terminal measured = MeasureTerminal();
    // Room for the caption above and the prompt below.
    const int columns = options.columns > 0 ? options.columns : measured.columns;
    // An explicit row count is used as given; only the measured one gives up two rows, 24 becoming
    // 22, and never drops below 1.
    const int rows = options.rows > 0 ? options.rows : std::max(1, measured.rows - 2);
    ChafaTermInfo* info = nullptr;
    if (terminal) {
        gchar** environment = g_get_environ();
        info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
        g_strfreev(environment);
    } else {
        // Either branch leaves a reference that is released after the loop.
        info = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    }

    int status = 0;
    for (const std::string& file : files) {
        // Declared inside the loop so that nothing from one file carries over to the next.
        std::vector<std::uint8_t> bytes;
        std::string message;
        yrv::Picture picture;
        if (!ReadInput(file, bytes, message)) {
            ReportFailure(file, message);
            status = 1;
            continue;
        }
        if (const yrv::Error error = yrv::Decode(bytes, picture, options.limits)) {
            ReportFailure(file, DescribeDecodeError(error, bytes, options.limits));
            status = 1;
            continue;
        }
        // A negative value means no pixel is missing. An incomplete picture gets a note but is
        // still drawn, and the status stays as it was.
        if (picture.firstMissingPixel >= 0)
            ReportNote(file, DescribeMissing(picture.width, picture.height, picture.firstMissingPixel,
                                             MissingFill(picture)));
        const std::string drawn = DrawPicture(picture, info, options.format, measured, columns, rows);
        // Flushing both streams around each picture keeps notes and pictures in order when they
        // share a terminal.
        std::fflush(stderr);
        std::printf("%s\n", Caption(NameOf(file), picture).c_str());
        std::fwrite(drawn.data(), 1, drawn.size(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    chafa_term_info_unref(info);
    return status;
}
