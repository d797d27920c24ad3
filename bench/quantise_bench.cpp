// SPDX-License-Identifier: MIT
// quantise_bench: the tool's colour reduction against ImageMagick's, on the
// same pixels.
//
// For each truecolour picture (NAME-24.png, made by bench/make_pictures.sh)
// it reduces to 256 colours with the tool's quantiser, without dithering and
// with Floyd-Steinberg, and has ImageMagick's convert do the same (+dither
// -colors 256, and -dither FloydSteinberg -colors 256). It prints the PSNR
// of each result against the source over the three channels, and the time
// per picture:
//   yrv        palette and mapping, in this process; the best of several
//              runs after a warm-up
//   magick     convert's wall time for the reduction less its wall time for
//              the same read and write without it, each the best of several
//              runs
// ImageMagick's result gets two PSNRs: as it is (its palette has 8-bit
// channels) and as a YRV viewer shows it once `yrv encode` has taken its
// palette (each channel's top five bits). The tool's palette has only
// colours a viewer shows, so its PSNR is what the viewer shows. The last
// column is the ceiling for any 15-bit palette: every source pixel moved
// to its nearest shown colour.
//
// Usage: quantise_bench --pictures=DIR [--repeat=N] [--names=a,b,...]
// (needs ImageMagick's convert on PATH; writes its files to a temporary
// folder). Not part of the tests; nothing here passes or fails on a number.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli/png_io.h"
#include "cli/quantise.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& message)
{
    std::fprintf(stderr, "quantise_bench: %s\n", message.c_str());
    std::exit(1);
}

Raster Load(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path.string());
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ReadOptions options;
    options.keepIndices = true;
    Raster raster;
    std::string error;
    if (!ReadPng(bytes, options, raster, error))
        Fail(path.string() + ": " + error);
    Composite(raster, Colour{255, 255, 255});
    return raster;
}

// PSNR over all channels of two pictures given as per-pixel colours.
template <typename ColourAt>
double Psnr(const std::vector<std::uint8_t>& source, ColourAt colourAt)
{
    double sum = 0.0;
    const std::size_t count = source.size() / 3;
    for (std::size_t k = 0; k < count; ++k) {
        const Colour c = colourAt(k);
        const int d[3] = {c.red - source[3 * k], c.green - source[3 * k + 1], c.blue - source[3 * k + 2]};
        sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
    const double mse = sum / (3.0 * static_cast<double>(count));
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double BestSeconds(int repeat, const std::function<void()>& run)
{
    double best = 1e30;
    for (int k = 0; k < repeat; ++k) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        Fail("failed: " + command);
}

struct Result {
    double psnr = 0;
    double psnrShown = 0; // ImageMagick's palette cut to five bits a channel
    double ms = 0;
};

Result Ours(const Raster& source, Dither dither, int repeat)
{
    std::vector<Colour> palette;
    std::vector<std::uint8_t> indices;
    const auto reduce = [&] {
        palette = ChoosePalette(source.pixels, 256);
        indices = MapToPalette(source.pixels, source.width, source.height, palette, dither);
    };
    reduce(); // warm-up
    Result result;
    result.ms = 1000.0 * BestSeconds(repeat, reduce);
    for (const Colour& c : palette) {
        if (c.red % 8 != 0 || c.green % 8 != 0 || c.blue % 8 != 0 || c.red > 248 || c.green > 248 || c.blue > 248)
            Fail("a palette colour a viewer cannot show");
    }
    result.psnr = Psnr(source.pixels, [&](std::size_t k) { return palette[indices[k]]; });
    result.psnrShown = result.psnr;
    return result;
}

Result Magick(const fs::path& sourcePath, const Raster& source, const std::string& options, const fs::path& work,
              int repeat)
{
    const fs::path out = work / "magick.png";
    const std::string reduce = "convert '" + sourcePath.string() + "' " + options + " -colors 256 PNG8:'" +
                               out.string() + "'";
    const std::string copy = "convert '" + sourcePath.string() + "' PNG24:'" + (work / "copy.png").string() + "'";
    Run(reduce); // warm-up
    Result result;
    const double reducing = BestSeconds(repeat, [&] { Run(reduce); });
    const double copying = BestSeconds(repeat, [&] { Run(copy); });
    result.ms = 1000.0 * std::max(0.0, reducing - copying);
    const Raster reduced = Load(out);
    if (!reduced.indexed || reduced.width != source.width || reduced.height != source.height)
        Fail("ImageMagick's result is not a palette picture of the source's size");
    const auto entry = [&](std::size_t k, bool cut) {
        const std::uint8_t* p = &reduced.palette[3 * reduced.pixels[k]];
        const std::uint8_t mask = cut ? 0xF8 : 0xFF;
        return Colour{static_cast<std::uint8_t>(p[0] & mask), static_cast<std::uint8_t>(p[1] & mask),
                      static_cast<std::uint8_t>(p[2] & mask)};
    };
    result.psnr = Psnr(source.pixels, [&](std::size_t k) { return entry(k, false); });
    result.psnrShown = Psnr(source.pixels, [&](std::size_t k) { return entry(k, true); });
    return result;
}

double Ceiling(const Raster& source)
{
    const auto shown = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(248, (v + 4) / 8 * 8)); };
    return Psnr(source.pixels, [&](std::size_t k) {
        const std::uint8_t* p = &source.pixels[3 * k];
        return Colour{shown(p[0]), shown(p[1]), shown(p[2])};
    });
}

} // namespace

int main(int argc, char** argv)
{
    fs::path pictures;
    int repeat = 5;
    std::vector<std::string> names = {"photo-coffee", "photo-astronaut", "graphic", "cartoon", "texture", "dithered"};
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind("--pictures=", 0) == 0) {
            pictures = arg.substr(11);
        } else if (arg.rfind("--repeat=", 0) == 0) {
            repeat = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--names=", 0) == 0) {
            names.clear();
            std::string list = arg.substr(8);
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                names.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else {
            Fail("usage: quantise_bench --pictures=DIR [--repeat=N] [--names=a,b,...]");
        }
    }
    if (pictures.empty())
        Fail("usage: quantise_bench --pictures=DIR [--repeat=N] [--names=a,b,...]");
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        Fail("ImageMagick's convert is needed");
    char folder[] = "/tmp/quantise_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr)
        Fail("cannot make a temporary folder");
    const fs::path work = folder;

    std::printf("256 colours; PSNR in dB against the source (magick: as it is / as a YRV viewer shows it); "
                "time in ms per picture\n\n");
    std::printf("%-16s | %-14s | %-14s | %-22s | %-22s | %s\n", "picture", "yrv none", "yrv floyd", "magick +dither",
                "magick floyd", "15-bit ceiling");
    for (const std::string& name : names) {
        const fs::path path = pictures / (name + "-24.png");
        const Raster source = Load(path);
        if (source.indexed)
            Fail(path.string() + " is a palette picture");
        const Result plain = Ours(source, Dither::None, repeat);
        const Result floyd = Ours(source, Dither::FloydSteinberg, repeat);
        const Result magickPlain = Magick(path, source, "+dither", work, repeat);
        const Result magickFloyd = Magick(path, source, "-dither FloydSteinberg", work, repeat);
        std::printf("%-16s | %5.2f %6.1f ms | %5.2f %6.1f ms | %5.2f / %5.2f %6.1f ms | %5.2f / %5.2f %6.1f ms | %5.2f\n",
                    name.c_str(), plain.psnr, plain.ms, floyd.psnr, floyd.ms, magickPlain.psnr, magickPlain.psnrShown,
                    magickPlain.ms, magickFloyd.psnr, magickFloyd.psnrShown, magickFloyd.ms, Ceiling(source));
    }
    fs::remove_all(work);
    return 0;
}
