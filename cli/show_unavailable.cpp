// SPDX-License-Identifier: MIT
// `yrv show` in a build without libchafa: the command is there, so that it
// can say why it draws nothing, and nothing else of it is.
#include "show.h"

std::string ShowUnavailable()
{
    return "this build of yrv cannot draw pictures in the terminal (show needs libchafa, which the Windows build "
           "does not have); decode them to PNG instead";
}

int RunShow(const std::vector<std::string>&, const ShowOptions&) { return 1; }
