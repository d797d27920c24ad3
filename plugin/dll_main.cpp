// SPDX-License-Identifier: MIT
// The module load notification. The plug-in keeps no state between calls, so
// there is nothing to set up or tear down for a process or a thread.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
