#pragma once

// The client library keeps the database passwords in the process's memory as long as a connection
// lives, to reconnect with. A crash must not write that memory into a core file, and other programs
// of the same user must not read it: turns core dumps off - the size limit, which a crash handler
// reached through a pipe does not obey, and the process's dumpable mark, which it does - so the
// mark also keeps debuggers and /proc/<pid>/mem of the same user out.
// Called first thing in main(). True when both took effect.
bool protectProcessMemory();
