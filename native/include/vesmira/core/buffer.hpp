#pragma once
// Vectors whose new elements are left uninitialised: large arrays that are filled
// in parallel right after they are made, so that the cores, not one zeroing pass,
// first touch their memory (a huge page at a time, where the system allows it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vesmira::core {

namespace detail {
inline constexpr std::size_t huge_page_bytes = std::size_t{1} << 22;
}  // namespace detail

// Memory about to be written whole, from 4 MiB on, backed by huge pages where the
// system allows it (as numpy does for its large arrays): its first touch then costs
// a fault per huge page, not one per 4 KiB. Only a hint: the contents stay as they
// are, and a refusal changes nothing. Not for memory written sparsely (each huge
// page touched is zeroed whole).
inline void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef __linux__
  if (bytes < detail::huge_page_bytes) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>::allocate(n);
    advise_huge_pages(p, n * sizeof(T));
    return p;
  }
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using Buffer = std::vector<T, DefaultInitAllocator<T>>;

}  // namespace vesmira::core
