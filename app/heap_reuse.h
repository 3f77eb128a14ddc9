#pragma once

// Drawing a label job asks for and gives back the same memory hundreds of times: the PDF writer's
// compressor state (about 256 KiB) for every QR image and every page, and two buffers of about
// 16 MiB for every page, of which a page's content uses a few kilobytes. The C library on Linux
// hands out blocks over 128 KiB as fresh mappings and gives the heap's free top back to the system,
// so every page and image paid again in system calls and page faults for memory the process had just
// had. Keeps blocks up to 32 MiB in the heap and up to 64 MiB of free heap top for reuse, for the
// life of the process; pages never written to take no memory either way.
// Called first thing in main(). True where it took effect; Windows' heap keeps such blocks anyway.
bool keepHeapForReuse();
