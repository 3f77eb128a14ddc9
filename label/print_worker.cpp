#include "label/print_worker.h"

TPrintWorker& printWorker() {
    // Never destroyed: a thread left inside a request at the end of the program still refers to it.
    static TPrintWorker* worker = new TPrintWorker;
    return *worker;
}
