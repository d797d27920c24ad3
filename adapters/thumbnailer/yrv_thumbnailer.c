/* SPDX-License-Identifier: MIT */
/* yrv-thumbnailer: the thumbnailer file managers run for YRV pictures
 * (yrv.thumbnailer), as they run any freedesktop thumbnailer:
 *
 *     yrv-thumbnailer -s SIZE INPUT OUTPUT.png
 *
 * INPUT is a file: URI or a path. The file is read in pieces and scaled as
 * it decodes, so a picture of any size within the library's default limits
 * takes the thumbnail's memory and little more. OUTPUT appears whole or not
 * at all: the PNG is written beside it under another name and renamed over
 * it, or, when OUTPUT is a file already, copied into it once it is whole.
 * It needs libyrv and libpng only, nothing of a toolkit, so that it
 * runs in the sandbox GNOME's file manager runs thumbnailers in. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "thumbnail.h"
#include "yrv/yrv.h"

static const char *program = "yrv-thumbnailer";

static void usage(FILE *to)
{
    fprintf(to,
            "Usage: %s -s SIZE INPUT OUTPUT\n"
            "Writes a PNG thumbnail of the YRV picture INPUT (a file: URI or a path) to OUTPUT,\n"
            "its longer side SIZE pixels (1 to 65535); a smaller picture keeps its size.\n"
            "  -s SIZE      the thumbnail's longer side\n"
            "  -h, --help   this text\n"
            "  --version    the version\n",
            program);
}

static int fail(const char *what, const char *why)
{
    fprintf(stderr, "%s: %s: %s\n", program, what, why);
    return 1;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* A file: URI's path (RFC 8089: file:///path, file://localhost/path or
 * file:/path), its escapes decoded; anything without a scheme is a path as
 * it is. Null, with *why set, for any other URI. The result is malloc'd. */
static char *input_path(const char *input, const char **why)
{
    size_t scheme = 0;
    if ((input[0] >= 'A' && input[0] <= 'Z') || (input[0] >= 'a' && input[0] <= 'z'))
        scheme = strspn(input, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-.");
    if (scheme == 0 || input[scheme] != ':') {
        char *path = strdup(input);
        if (!path)
            *why = "out of memory";
        return path;
    }
    if (scheme != 4 || strncasecmp(input, "file", 4) != 0) {
        *why = "not a file: URI (only local files can be read)";
        return NULL;
    }
    const char *rest = input + 5;
    if (rest[0] == '/' && rest[1] == '/') {
        const char *host = rest + 2;
        const char *slash = strchr(host, '/');
        if (!slash) {
            *why = "a file: URI without a path";
            return NULL;
        }
        const size_t host_length = (size_t)(slash - host);
        if (host_length != 0 && !(host_length == 9 && strncasecmp(host, "localhost", 9) == 0)) {
            *why = "a file: URI of another host";
            return NULL;
        }
        rest = slash;
    }
    if (rest[0] != '/') {
        *why = "a file: URI whose path is not absolute";
        return NULL;
    }
    if (strpbrk(rest, "?#")) {
        *why = "a file: URI with a query or a fragment (a '?' or '#' in a name is written %3F or %23)";
        return NULL;
    }
    char *path = malloc(strlen(rest) + 1);
    if (!path) {
        *why = "out of memory";
        return NULL;
    }
    char *to = path;
    for (const char *at = rest; *at; ++at) {
        if (*at != '%') {
            *to++ = *at;
            continue;
        }
        const int high = hex_digit(at[1]);
        const int low = high < 0 ? -1 : hex_digit(at[2]);
        if (low < 0 || (high == 0 && low == 0)) {
            free(path);
            *why = low < 0 ? "a file: URI with a bad escape (a '%' not followed by two hex digits)"
                           : "a file: URI with %00 in its path";
            return NULL;
        }
        *to++ = (char)(high << 4 | low);
        at += 2;
    }
    *to = '\0';
    return path;
}

/* The picture read from the path in pieces; 0 with the message printed. */
static int read_thumbnail(const char *path, thumbnail *thumb, thumbnail_picture *picture)
{
    char message[256];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return !fail(path, strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return !fail(path, strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return !fail(path, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
    }
    static uint8_t buffer[1 << 16];
    int ok = 1;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = !fail(path, strerror(errno));
            break;
        }
        if (got == 0)
            break;
        if (!thumbnail_feed(thumb, buffer, (size_t)got, message, sizeof message)) {
            ok = !fail(path, message);
            break;
        }
    }
    close(fd);
    if (ok && !thumbnail_finish(thumb, picture, message, sizeof message))
        ok = !fail(path, message);
    return ok;
}

/* Where the PNG goes, and why writing it stopped: the file's errno, or
 * libpng's words. */
struct png_target {
    FILE *file;
    const char *output;
    int error;
};

static void png_failed(png_structp png, png_const_charp message)
{
    const struct png_target *target = png_get_error_ptr(png);
    if (target->error)
        fail(target->output, strerror(target->error));
    else
        fprintf(stderr, "%s: %s: writing the PNG: %s\n", program, target->output, message);
    png_longjmp(png, 1);
}

static void png_warned(png_structp png, png_const_charp message)
{
    (void)png;
    (void)message;
}

static void png_wrote(png_structp png, png_bytep data, size_t size)
{
    struct png_target *target = png_get_io_ptr(png);
    if (fwrite(data, 1, size, target->file) != size) {
        target->error = errno ? errno : EIO;
        png_error(png, "write failed");
    }
}

static void png_flushed(png_structp png)
{
    (void)png;
}

/* The PNG, with the keys the thumbnail standard leaves to the thumbnailer
 * (the picture's own size; the URI and time are the caller's), into the
 * open file; 0 on any fault, printed. */
static int write_png(struct png_target *target, const thumbnail_picture *picture)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, target, png_failed, png_warned);
    if (!png)
        return !fail(target->output, "out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, target, png_wrote, png_flushed);
    png_set_IHDR(png, info, picture->width, picture->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    char width[16], height[16];
    snprintf(width, sizeof width, "%u", (unsigned)picture->source_width);
    snprintf(height, sizeof height, "%u", (unsigned)picture->source_height);
    png_text text[2];
    memset(text, 0, sizeof text);
    text[0].compression = text[1].compression = PNG_TEXT_COMPRESSION_NONE;
    text[0].key = (png_charp) "Thumb::Image::Width";
    text[0].text = width;
    text[1].key = (png_charp) "Thumb::Image::Height";
    text[1].text = height;
    png_set_text(png, info, text, 2);
    png_write_info(png, info);
    for (uint32_t y = 0; y < picture->height; ++y)
        png_write_row(png, picture->pixels + (size_t)y * picture->width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}

/* The finished PNG at from into the file at to, in place; 0 on any fault,
 * printed. */
static int copy_into(const char *from, const char *to)
{
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return !fail(to, strerror(errno));
    const int out = open(to, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        fail(to, strerror(errno));
        close(in);
        return 0;
    }
    static char buffer[1 << 16];
    int ok = 1;
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0 || !fail(to, strerror(errno));
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = write(out, buffer + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                ok = !fail(to, strerror(errno));
            else
                done += put;
        }
        if (!ok)
            break;
    }
    close(in);
    if (close(out) != 0 && ok)
        ok = !fail(to, strerror(errno));
    return ok;
}

/* OUTPUT whole or not at all: written to a new file in its folder, then
 * renamed over it. A failure leaves OUTPUT as it was. But a caller that made
 * OUTPUT itself may read the thumbnail through the descriptor it holds
 * (Tumbler does), which a rename would leave on the old, empty file: a
 * regular file already there gets the finished PNG copied into it. */
static int write_output(const char *output, const thumbnail_picture *picture)
{
    const char *slash = strrchr(output, '/');
    const char *base = slash ? slash + 1 : output;
    if (*base == '\0')
        return fail(output, "names a folder, not a file");
    const size_t folder = (size_t)(base - output);
    char *temporary = malloc(folder + strlen(base) + 16);
    if (!temporary)
        return fail(output, "out of memory");
    memcpy(temporary, output, folder);
    sprintf(temporary + folder, ".%s.XXXXXX", base);
    const int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) {
        const int status = fail(output, strerror(errno));
        free(temporary);
        return status;
    }
    /* As a file the program created itself would be: mkstemp's are private. */
    const mode_t mask = umask(0);
    umask(mask);
    FILE *file = fdopen(fd, "wb");
    int ok = file != NULL;
    if (!file) {
        fail(output, strerror(errno));
        close(fd);
    }
    struct png_target target = {file, output, 0};
    ok = ok && write_png(&target, picture);
    if (ok && fflush(file) != 0) {
        fail(output, strerror(errno));
        ok = 0;
    }
    if (ok && fchmod(fd, 0666 & ~mask) != 0) {
        fail(output, strerror(errno));
        ok = 0;
    }
    if (file && fclose(file) != 0 && ok) {
        fail(output, strerror(errno));
        ok = 0;
    }
    struct stat existing;
    if (ok && lstat(output, &existing) == 0 && S_ISREG(existing.st_mode)) {
        ok = copy_into(temporary, output);
        unlink(temporary);
    } else if (ok && rename(temporary, output) != 0) {
        fail(output, strerror(errno));
        ok = 0;
    }
    if (!ok)
        unlink(temporary);
    free(temporary);
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    static const struct option options[] = {
        {"size", required_argument, NULL, 's'},
        {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, 'V'},
        {NULL, 0, NULL, 0},
    };
    long size = 0;
    int option;
    while ((option = getopt_long(argc, argv, "+s:h", options, NULL)) != -1) {
        char *end;
        switch (option) {
        case 's':
            errno = 0;
            size = strtol(optarg, &end, 10);
            if (errno || end == optarg || *end || size < 1 || size > 65535) {
                fprintf(stderr, "%s: -s %s: the size is a number of pixels, 1 to 65535\n", program, optarg);
                return 2;
            }
            break;
        case 'h':
            usage(stdout);
            return 0;
        case 'V':
            printf("%s %s\n", program, yrv_version_string());
            return 0;
        default:
            usage(stderr);
            return 2;
        }
    }
    if (size == 0 || argc - optind != 2) {
        usage(stderr);
        return 2;
    }
    const char *input = argv[optind], *output = argv[optind + 1];

    const char *why = NULL;
    char *path = input_path(input, &why);
    if (!path)
        return fail(input, why);
    thumbnail *thumb = thumbnail_create((uint32_t)size, NULL);
    if (!thumb) {
        free(path);
        return fail(input, "out of memory");
    }
    thumbnail_picture picture;
    int status = 1;
    if (read_thumbnail(path, thumb, &picture))
        status = write_output(output, &picture);
    thumbnail_destroy(thumb);
    free(path);
    return status;
}
