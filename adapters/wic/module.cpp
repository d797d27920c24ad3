// SPDX-License-Identifier: MIT
// The COM server's entry points: the class objects of the decoder and the
// thumbnail provider (DllGetClassObject), the unload test (DllCanUnloadNow)
// and the load notification. The module unloads only when no object of its
// own and no server lock is left, counted in one place.
#include <windows.h>
#include <wincodec.h>

#include <cstdlib>
#include <exception>

#include "wic/codec.h"
#include "wic/guids.h"
#include "wic/com_object.h"
#include "wic/module.h"

namespace {

HINSTANCE gInstance = nullptr;
// Live objects (class factories included) and LockServer(TRUE) calls.
volatile LONG gObjects = 0;
volatile LONG gLocks = 0;

using CreateFunction = HRESULT (*)(REFIID, void**);

class ClassFactory final : public ComObject<IClassFactory> {
public:
    explicit ClassFactory(CreateFunction create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        const bool known = interfaceId == __uuidof(IUnknown) || interfaceId == __uuidof(IClassFactory);
        return Answer(known ? static_cast<IClassFactory*>(this) : nullptr, object);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID interfaceId, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        return create_(interfaceId, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        LockModule(lock != FALSE);
        return S_OK;
    }

private:
    ~ClassFactory() = default;

    const CreateFunction create_;
};

} // namespace

HINSTANCE ModuleInstance() { return gInstance; }

ModuleReference::ModuleReference() { InterlockedIncrement(&gObjects); }
ModuleReference::~ModuleReference() { InterlockedDecrement(&gObjects); }

void LockModule(bool lock)
{
    if (lock)
        InterlockedIncrement(&gLocks);
    else
        InterlockedDecrement(&gLocks);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        gInstance = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID interfaceId, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    CreateFunction create;
    if (classId == kClsidYrvDecoder)
        create = CreateDecoder;
    else if (classId == kClsidYrvThumbnailProvider)
        create = CreateThumbnailProvider;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    return Create<ClassFactory>(interfaceId, object, create);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return InterlockedCompareExchange(&gObjects, 0, 0) == 0 && InterlockedCompareExchange(&gLocks, 0, 0) == 0
               ? S_OK
               : S_FALSE;
}

// The C++ runtime is linked in, and the std::terminate handler it installs
// by default prints the exception's demangled type before it aborts: the
// demangler alone is nearly 50 KB of the module. Nothing reaches a terminate
// but a fault of the codec (libyrv turns every exception into a status),
// and a host program has no console to print to, so this one aborts at
// once. Defined here, it keeps the runtime's out of the link.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
