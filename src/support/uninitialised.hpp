#pragma once
// An allocator that does not initialise new elements.
#include <memory>
#include <utility>

namespace vistra {

// Leaves new elements uninitialised, for buffers that are written in full right after they are
// allocated (often by several threads): zero-filling them first would be one more pass over all
// of the memory, on one thread.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    uninitialised_allocator() = default;
    template <class U>
    uninitialised_allocator(const uninitialised_allocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

}  // namespace vistra
