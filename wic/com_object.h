// SPDX-License-Identifier: MIT
// What every COM class of the codec shares of IUnknown: a thread-safe
// reference count that deletes the object at zero, and a hold on the module
// (ModuleReference), so that DllCanUnloadNow says no while any object lives.
// QueryInterface stays each class's own, since it names the interfaces the
// class answers for.
#pragma once

#include <windows.h>

#include "wic/module.h"

template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // For QueryInterface: hands out `face` (this, as the interface asked
    // for) with a reference of its own, or nothing.
    HRESULT Answer(void* face, void** object)
    {
        *object = face;
        if (face == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

private:
    ModuleReference module_;
    volatile LONG references_ = 1;
};
