/* SPDX-License-Identifier: MIT */
/* native_bench: the native side of the web benchmark (bench.mjs). Times
 * libyrv's yrv_decode into RGBA, the call the WebAssembly build makes, on
 * each file given, and prints one JSON line per file:
 *   {"file": PATH, "ms": MEDIAN, "digest": FNV-1A OF THE PIXELS}
 * Timing as bench.mjs times the other contestants: warm-up, then batches of
 * at least 10 ms, and the median of the batches' mean times per decode.
 *
 * Usage: native_bench FILE...   (built and run by scripts/bench-web.sh) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <yrv/yrv.h>

enum { kBatches = 15 };

static double NowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static int Compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static uint8_t *ReadFile(const char *path, size_t *size)
{
    FILE *file = fopen(path, "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0)
        return NULL;
    const long length = ftell(file);
    rewind(file);
    uint8_t *data = malloc(length > 0 ? (size_t)length : 1);
    if (data == NULL || fread(data, 1, (size_t)length, file) != (size_t)length)
        return NULL;
    fclose(file);
    *size = (size_t)length;
    return data;
}

int main(int argc, char **argv)
{
    for (int k = 1; k < argc; ++k) {
        size_t size = 0;
        uint8_t *data = ReadFile(argv[k], &size);
        yrv_info info = {.struct_size = sizeof info};
        yrv_error error = {.struct_size = sizeof error};
        if (data == NULL || yrv_read_info(data, size, &info, &error) != YRV_STATUS_OK) {
            fprintf(stderr, "native_bench: %s: %s\n", argv[k], data == NULL ? "cannot read" : error.message);
            return 1;
        }
        const size_t bytes = (size_t)info.width * info.height * 4;
        uint8_t *pixels = malloc(bytes);
        if (pixels == NULL)
            return 1;
        for (const double start = NowMs(); NowMs() - start < 50;) /* warm-up */
            yrv_decode(data, size, YRV_LAYOUT_RGBA32, pixels, bytes, 0, NULL, NULL);
        double times[kBatches];
        for (int b = 0; b < kBatches; ++b) {
            int count = 0;
            const double start = NowMs();
            double elapsed;
            do {
                if (yrv_decode(data, size, YRV_LAYOUT_RGBA32, pixels, bytes, 0, NULL, &error) != YRV_STATUS_OK) {
                    fprintf(stderr, "native_bench: %s: %s\n", argv[k], error.message);
                    return 1;
                }
                ++count;
            } while ((elapsed = NowMs() - start) < 10);
            times[b] = elapsed / count;
        }
        qsort(times, kBatches, sizeof times[0], Compare);
        uint32_t digest = 2166136261u;
        for (size_t i = 0; i < bytes; ++i)
            digest = (digest ^ pixels[i]) * 16777619u;
        printf("{\"file\": \"%s\", \"ms\": %.4f, \"digest\": %u}\n", argv[k], times[kBatches / 2], digest);
        free(pixels);
        free(data);
    }
    return 0;
}
