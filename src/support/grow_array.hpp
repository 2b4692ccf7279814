#pragma once
// A growable array of plain values in an anonymous mapping of its own. Growing moves the mapping
// (mremap) instead of copying the values, so that an array of a gigabyte never holds its old and
// its new storage at once, as a std::vector does while it grows; the unused capacity at its end
// takes address space only, no memory. Linux only.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace vistra {

template <class T>
class grow_array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    grow_array() = default;
    ~grow_array() { release(); }
    grow_array(const grow_array&) = delete;
    grow_array& operator=(const grow_array&) = delete;
    grow_array(grow_array&& o) noexcept : p_(o.p_), n_(o.n_), bytes_(o.bytes_) { o.forget(); }
    grow_array& operator=(grow_array&& o) noexcept {
        if (this != &o) {
            release();
            p_ = o.p_;
            n_ = o.n_;
            bytes_ = o.bytes_;
            o.forget();
        }
        return *this;
    }

    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T* data() { return p_; }
    const T* data() const { return p_; }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + n_; }
    T& back() { return p_[n_ - 1]; }

    void push_back(const T& v) {
        if (n_ == capacity()) reserve(n_ + 1);
        p_[n_++] = v;
    }
    void append(const T* v, std::size_t k) {
        if (k == 0) return;
        std::memcpy(grow_by(k), v, k * sizeof(T));
    }
    // k more values, not yet set: the caller writes them.
    T* grow_by(std::size_t k) {
        if (k > max_size() - n_) throw std::bad_alloc();
        if (n_ + k > capacity()) reserve(n_ + k);
        T* at = p_ + n_;
        n_ += k;
        return at;
    }
    // n values; those beyond the old size are zero.
    void assign_zero(std::size_t n) {
        n_ = 0;
        if (n > 0) std::memset(static_cast<void*>(grow_by(n)), 0, n * sizeof(T));
    }
    void reserve(std::size_t n) {
        if (n <= capacity()) return;
        if (n > max_size()) throw std::bad_alloc();
        std::size_t want = n * sizeof(T);
        if (want < 2 * bytes_ && bytes_ <= max_bytes / 2) want = 2 * bytes_;
        if (want < min_bytes) want = min_bytes;
        want = (want + page - 1) & ~(page - 1);
        void* q = p_ ? ::mremap(p_, bytes_, want, MREMAP_MAYMOVE)
                     : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (q == MAP_FAILED) throw std::bad_alloc();
        p_ = static_cast<T*>(q);
        bytes_ = want;
    }

private:
    static constexpr std::size_t page = 4096, min_bytes = 1u << 16;
    static constexpr std::size_t max_bytes = ~std::size_t{0} >> 2;
    static constexpr std::size_t max_size() { return max_bytes / sizeof(T); }
    std::size_t capacity() const { return bytes_ / sizeof(T); }
    void release() {
        if (p_) ::munmap(p_, bytes_);
        forget();
    }
    void forget() {
        p_ = nullptr;
        n_ = bytes_ = 0;
    }
    T* p_ = nullptr;
    std::size_t n_ = 0, bytes_ = 0;
};

}  // namespace vistra
