// Handing the heap's free memory back to the system in a long run whose phases each build and
// free large structures, so that what one phase frees is not still resident under the next.
#pragma once

namespace quillmark::base {

// From now on, free memory at the top of an allocator arena goes back to the system once it
// passes 2 MiB (256 KiB of it kept), and blocks of 128 KiB and more are mapped on their own,
// whatever sizes the process has freed before (the C library otherwise raises both thresholds
// as large blocks are freed, up to tens of megabytes per arena). A no-op where the C library has
// no such settings.
void return_free_memory_promptly();

// Returns the free pages of every allocator arena to the system; a no-op where the C library
// has no such call.
void release_free_memory();

} // namespace quillmark::base
