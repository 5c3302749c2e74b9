// The heap of the server programs: mimalloc (linked in place of the C library's allocator), with its memory on
// 2 MiB pages. The engines keep row buffers, index pages and result images in many small blocks; on 4 KiB pages
// every first touch of fresh memory is a page fault and every page a TLB entry, and on virtual machines these cost
// more than the engines' own work (an insert of 100,000 rows ran three times as long). Where the kernel gives huge
// pages only on request, mimalloc asks for them (madvise) for each region it maps.
//
// Built only into the programs and benchmarks that link mimalloc; the sanitizer builds keep the sanitizers'
// allocator. A region on huge pages is not given back to the system piecemeal: the heap stays at its high-water
// mark, as a database cache would.
#include <mimalloc.h>

namespace {

// The option is set before any library starts (a pre-initialisation function of the program runs before the
// libraries' own initialisers): the C++ library allocates while it starts, and the first region mimalloc maps then
// serves most of what follows, so it must already be on huge pages.
void LargePagesOn(int, char**, char**) { mi_option_enable(mi_option_large_os_pages); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const LargePagesAtStart)(int, char**, char**) = LargePagesOn;

} // namespace
