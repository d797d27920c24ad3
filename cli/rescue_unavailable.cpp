// SPDX-License-Identifier: MIT
// Windows: rescue walks folders with POSIX's calls (lstat's file kinds,
// device and inode numbers, symbolic links), which this build has not got.
#include "rescue.h"

#include "system.h"

int RunRescue(const RescueOptions&)
{
    WriteText(Stream::Error, "yrv: rescue is not available on Windows; use 'yrv decode -d DIR FILE...' per folder\n");
    return 1;
}
