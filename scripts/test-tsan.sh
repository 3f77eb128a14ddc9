#!/usr/bin/env bash
# Builds the tests of Tubrika's threads with ThreadSanitizer into build-tsan/ (or $BUILD_DIR) and runs
# them: a data race, a lock-order inversion or a misused mutex fails the test. The threads: the
# serial link and the scale (weighing, scale frames, serial helpers, the port lost or the scale
# gone mid-weighing), the ERP connecting thread and data module, the background batch-list loader
# (also across a server restart), the log, the card reader, the software library's refresh worker, the
# two threads that encode a batch's QR symbols, the print worker answering the preview and the print
# settings, and a print's journal entry written on the worker while the window binds the printer.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-build-tsan}
scripts/install-deps.sh

TESTS=(
  test_scale_frame test_comm_utils test_weighting test_weighting_settings test_device_faults
  test_erp_dm test_background_erp_db test_erp_restart test_silent_server
  test_app_logger test_label_draw test_main_print test_silent_print_service test_print_service_faults
  test_print_record_jobs test_offline_start
  test_win_rawinput test_evdev_card_input
  test_file_server
)

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DTUBRIKA_SANITIZE=thread -DTUBRIKA_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${TESTS[@]}"

# Processes that the tests start (the scale simulator, the database's client and scripts) are
# started the way fork() does it, so that the thread that starts them stays checked; see the file.
BUILD=$(cd "$BUILD_DIR" && pwd)
cc -shared -fPIC -O2 -o "$BUILD/libclone_without_vm.so" tests/sanitizers/clone_without_vm.c -ldl

# ignore_interceptors_accesses=1: Qt and GLib are not built with ThreadSanitizer, and the memory
# functions they call on their own data (malloc, free, memcpy: the posted-event lists, the test
# library's watchdog, GLib's allocator caches) are guarded by locks inside them that the sanitizer
# cannot see, so they would be reported as races among themselves. Accesses made inside these
# functions are not checked; the locks, waits and atomics of every library still are, and so is
# every access that Tubrika's own code makes.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_interceptors_accesses=1"

regex=$(IFS='|'; echo "^(${TESTS[*]})\$")
cd "$BUILD"
unset DISPLAY
LD_PRELOAD="$BUILD/libclone_without_vm.so" ctest --output-on-failure --timeout 900 -j"$(nproc)" -R "$regex" "$@"
