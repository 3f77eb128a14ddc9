// Preloaded into the ThreadSanitizer test run (scripts/test-tsan.sh); never part of the program.
//
// Qt starts every process with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's memory
// until it calls exec. ThreadSanitizer treats the child's start as a fork and, for a process that
// has threads, switches its checks off in the child - which, sharing the memory, is the parent's
// thread that started the process. From then on that thread was no longer checked, and its next
// thread start stopped the test ("starting new threads after multi-threaded fork"). Without
// CLONE_VM and CLONE_VFORK the child gets a copy of the memory, as after fork(), and only execs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#include <sys/types.h>

typedef int (*clone_function)(int (*)(void*), void*, int, void*, ...);

int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    pid_t* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & (CLONE_VM | CLONE_VFORK)) == (CLONE_VM | CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~(CLONE_VM | CLONE_VFORK);
    static clone_function next;
    if (!next)
        next = (clone_function)dlsym(RTLD_NEXT, "clone");
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
