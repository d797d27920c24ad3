// SPDX-License-Identifier: MIT
// `yrv show`: pictures drawn in the terminal through libchafa.
#pragma once

#include <string>
#include <vector>

#include "yrv.h"

struct ShowOptions {
    int columns = 0; // the most cells a picture may take; 0: what the terminal has
    int rows = 0;
    std::string format; // symbols, sixels, kitty or iterm2; "": the best the terminal knows
    yrv::Limits limits; // what a picture may take to decode
};

// Why this build cannot draw, or "" when it can. The Windows build has no
// libchafa (Debian has no mingw-w64 build of it, nor of glib, which it
// needs), and its show command says so.
std::string ShowUnavailable();

// Draws each picture, its name and size on the line above it, scaled to fit
// (never enlarged past one cell a pixel). A file that fails is reported and
// the others are drawn; status 1 when any failed.
int RunShow(const std::vector<std::string>& files, const ShowOptions& options);
