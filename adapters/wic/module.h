// SPDX-License-Identifier: MIT
// What the module knows about itself: its own handle (for its path, which
// the registration writes) and how many of its objects and server locks are
// alive (which DllCanUnloadNow answers from).
#pragma once

#include <windows.h>

HINSTANCE ModuleInstance();

// Every COM object of the module holds one of these for its lifetime, so
// the module stays loaded while any object is alive.
class ModuleReference {
public:
    ModuleReference();
    ~ModuleReference();
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;
};

// IClassFactory::LockServer.
void LockModule(bool lock);
