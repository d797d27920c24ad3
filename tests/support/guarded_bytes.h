// GuardedBytes: a byte area that ends exactly where an inaccessible page
// begins, so that one byte read or written past its end faults at once,
// under any compiler and without a sanitizer. The fuzz targets and the sweep
// put the host's input here (read-only, so a write to the host's buffer
// faults too) and the decoder's output area (writable).
//
// One mapping is kept and grown as needed, so a loop of many cases costs two
// mprotect calls per case, not a mapping each. POSIX only.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class GuardedBytes {
public:
    GuardedBytes() = default;
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes()
    {
        if (base_ != nullptr)
            ::munmap(base_, mapped_);
    }

    // Copies size bytes so that the last one is the last byte before the
    // guard page, and makes them read-only. Returns their address.
    const std::uint8_t* HoldReadOnly(const std::uint8_t* bytes, std::size_t size)
    {
        std::uint8_t* at = Place(size);
        if (size > 0)
            std::memcpy(at, bytes, size);
        Protect(PROT_READ);
        return at;
    }

    // size writable bytes filled with fill, ending at the guard page.
    std::uint8_t* HoldWritable(std::size_t size, std::uint8_t fill)
    {
        std::uint8_t* at = Place(size);
        std::memset(at, fill, size);
        return at;
    }

private:
    // Makes room for size bytes before the guard, writable, and returns the
    // first of them. Aborts when the system has no memory to map: a harness
    // that cannot set up its case must not report a pass.
    std::uint8_t* Place(std::size_t size)
    {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t dataPages = (size + page - 1) / page;
        if (base_ == nullptr || dataPages > dataPages_) {
            if (base_ != nullptr)
                ::munmap(base_, mapped_);
            dataPages_ = dataPages;
            mapped_ = (dataPages + 1) * page;
            void* mapped = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                std::abort();
            base_ = static_cast<std::uint8_t*>(mapped);
            if (::mprotect(base_ + dataPages * page, page, PROT_NONE) != 0)
                std::abort();
        }
        dataBytes_ = dataPages_ * page;
        Protect(PROT_READ | PROT_WRITE);
        return base_ + dataBytes_ - size;
    }

    void Protect(int protection)
    {
        if (dataBytes_ > 0 && ::mprotect(base_, dataBytes_, protection) != 0)
            std::abort();
    }

    std::uint8_t* base_ = nullptr;
    std::size_t mapped_ = 0;    // data pages and the guard page
    std::size_t dataPages_ = 0;
    std::size_t dataBytes_ = 0;
};
