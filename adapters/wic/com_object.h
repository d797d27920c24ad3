// SPDX-License-Identifier: MIT
// What every COM class of the codec shares of IUnknown: a thread-safe
// reference count that deletes the object at zero, and a hold on the module
// (ModuleReference), so that DllCanUnloadNow says no while any object lives.
// QueryInterface stays each class's own, since it names the interfaces the
// class answers for. Create makes an object and hands out one interface of
// it.
#pragma once

#include <windows.h>

#include <new>
#include <utility>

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

// A new Class(arguments...) handed out as the interface interfaceId, in
// *object. Its first reference is dropped, so it lives as long as the one
// QueryInterface gave (not at all when it has no such interface). Nothing
// throws: a lack of memory is E_OUTOFMEMORY.
template <typename Class, typename... Arguments>
HRESULT Create(REFIID interfaceId, void** object, Arguments&&... arguments)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    Class* made = new (std::nothrow) Class(std::forward<Arguments>(arguments)...);
    if (made == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT result = made->QueryInterface(interfaceId, object);
    made->Release();
    return result;
}
