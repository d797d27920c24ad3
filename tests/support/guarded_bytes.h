// SPDX-License-Identifier: MIT
// GuardedBytes: a byte area that ends exactly where an inaccessible page
// begins, so that one byte read or written past its end faults at once,
// under any compiler and without a sanitizer. The fuzz targets, the sweeps
// and the Windows host programs put the host's input here (read-only, so a
// write to the host's buffer faults too) and the decoder's output area
// (writable).
//
// One mapping is kept and grown as needed, so a loop of many cases costs two
// protection changes per case, not a mapping each. The same class serves
// POSIX systems (mmap, mprotect) and Windows (VirtualAlloc, VirtualProtect),
// so the native tests and the programs run under Wine guard their bytes the
// same way. A harness that cannot set up its case aborts: it must not report
// a pass.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

class GuardedBytes {
public:
    GuardedBytes() = default;
    // For a case that holds one input for its whole life.
    explicit GuardedBytes(std::span<const std::uint8_t> bytes) { HoldReadOnly(bytes.data(), bytes.size()); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes() { Release(); }

    // Copies size bytes so that the last one is the last byte before the
    // guard page, and makes them read-only. Returns their address.
    const std::uint8_t* HoldReadOnly(const std::uint8_t* bytes, std::size_t size)
    {
        return Fill(Place(size, nullptr), bytes, size);
    }

    // The same in a new mapping that starts at `address` (Windows rounds it
    // down to its 64 KiB allocation granularity), for a caller that needs
    // its bytes at a particular kind of address. Returns null, holding
    // nothing, when the system will not map there.
    const std::uint8_t* HoldReadOnlyAt(std::uintptr_t address, const std::uint8_t* bytes, std::size_t size)
    {
        std::uint8_t* at = Place(size, reinterpret_cast<void*>(address));
        return at == nullptr ? nullptr : Fill(at, bytes, size);
    }

    // size writable bytes filled with fill, ending at the guard page.
    std::uint8_t* HoldWritable(std::size_t size, std::uint8_t fill)
    {
        std::uint8_t* at = Place(size, nullptr);
        std::memset(at, fill, size);
        return at;
    }

    // The bytes last held, as they are now: a caller compares them with what
    // it handed over to see that nobody wrote there.
    std::span<const std::uint8_t> Held() const { return {held_, heldSize_}; }

private:
    enum class Access { None, ReadOnly, ReadWrite };

    const std::uint8_t* Fill(std::uint8_t* at, const std::uint8_t* bytes, std::size_t size)
    {
        if (size > 0)
            std::memcpy(at, bytes, size);
        Protect(Access::ReadOnly);
        return at;
    }

    // Makes room for size bytes before the guard, writable, and returns the
    // first of them; with `want`, in a new mapping there or nowhere (null).
    std::uint8_t* Place(std::size_t size, void* want)
    {
        const std::size_t page = PageSize();
        const std::size_t dataPages = (size + page - 1) / page;
        if (base_ == nullptr || dataPages > dataPages_ || want != nullptr) {
            Release();
            const std::size_t mapped = (dataPages + 1) * page;
            void* mapping = Map(mapped, want);
            if (mapping == nullptr) {
                if (want != nullptr)
                    return nullptr;
                std::abort();
            }
            base_ = static_cast<std::uint8_t*>(mapping);
            mapped_ = mapped;
            dataPages_ = dataPages;
            if (!ProtectPages(base_ + dataPages * page, page, Access::None))
                std::abort();
        }
        dataBytes_ = dataPages_ * page;
        Protect(Access::ReadWrite);
        held_ = base_ + dataBytes_ - size;
        heldSize_ = size;
        return held_;
    }

    void Protect(Access access)
    {
        if (dataBytes_ > 0 && !ProtectPages(base_, dataBytes_, access))
            std::abort();
    }

    void Release()
    {
        if (base_ != nullptr)
            Unmap(base_, mapped_);
        base_ = nullptr;
        mapped_ = dataPages_ = dataBytes_ = heldSize_ = 0;
        held_ = nullptr;
    }

#ifdef _WIN32
    static std::size_t PageSize()
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        return system.dwPageSize;
    }
    static void* Map(std::size_t bytes, void* want)
    {
        return VirtualAlloc(want, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }
    static void Unmap(void* base, std::size_t) { VirtualFree(base, 0, MEM_RELEASE); }
    static bool ProtectPages(void* from, std::size_t bytes, Access access)
    {
        const DWORD protection =
            access == Access::None ? PAGE_NOACCESS : (access == Access::ReadOnly ? PAGE_READONLY : PAGE_READWRITE);
        DWORD old = 0;
        return VirtualProtect(from, bytes, protection, &old) != FALSE;
    }
#else
    static std::size_t PageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
    // The address is only a hint to mmap; a mapping placed elsewhere is
    // given back, since the caller asked for that address or nothing.
    static void* Map(std::size_t bytes, void* want)
    {
        void* mapped = ::mmap(want, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        if (want != nullptr && mapped != want) {
            ::munmap(mapped, bytes);
            return nullptr;
        }
        return mapped;
    }
    static void Unmap(void* base, std::size_t bytes) { ::munmap(base, bytes); }
    static bool ProtectPages(void* from, std::size_t bytes, Access access)
    {
        const int protection =
            access == Access::None ? PROT_NONE : (access == Access::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE);
        return ::mprotect(from, bytes, protection) == 0;
    }
#endif

    std::uint8_t* base_ = nullptr;
    std::size_t mapped_ = 0;    // data pages and the guard page
    std::size_t dataPages_ = 0;
    std::size_t dataBytes_ = 0;
    std::uint8_t* held_ = nullptr;
    std::size_t heldSize_ = 0;
};
