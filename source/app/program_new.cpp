// The program's operator new and delete: malloc and free through xmalloc,
// so that a container that cannot grow ends the run with the refusal of
// memory_scope (what needs the memory, and how many MiB) instead of an
// uncaught std::bad_alloc. Linked into the program, never into the library:
// a program that embeds the library keeps its own allocator. The sanitizers
// keep theirs too (they check that new goes with delete).
#include <cstdlib>
#include <new>

#include "base/util.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void *operator new(size_t size) { return xmalloc(size); }
void *operator new[](size_t size) { return xmalloc(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return malloc(size != 0 ? size : 1); }
void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block, size_t) noexcept { free(block); }
void operator delete[](void *block, size_t) noexcept { free(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { free(block); }
#endif
