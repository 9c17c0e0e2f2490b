#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then builds the program and the tests that run threads
# (the real program, the proxy, the lists under concurrent use, the thread
# primitives) with ThreadSanitizer and runs them, where any report fails the
# run. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

BUILD_DIR=build/test
TSAN_DIR=build/tsan
JOBS=$(nproc)

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" </dev/null

# Only what runs threads is built a second time, to keep the run short.
TSAN_TARGETS=(
  zarn
  engine_gateway_test engine_load_test engine_smuggling_test engine_shutdown_test engine_storage_test
  engine_smtp_proxy_test engine_smtp_socket_queue_test engine_stat_thread_test
  engine_hostile_client_test engine_cloud_gateway_test engine_digest_report_test engine_auto_report_test
  engine_filter_manager_thread_test engine_rbl_filter_test
  web_session_test web_server_test web_server_load_test web_gateway_test admin_system_monitor_gateway_test
  service_startup_test service_threaded_object_manager_test
  database_list_concurrency_test database_ip_list_migration_test database_quarantine_cache_test database_sqlite_test
  database_group_commit_test
  framework_lock_test framework_semaphore_test framework_queue_test framework_logger_async_test
  framework_thread_test framework_cache_map_test framework_net_listener_test
)
cmake -S . -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=Debug -DZARN_TSAN=ON -DZARN_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$TSAN_DIR" -j "$JOBS" --target "${TSAN_TARGETS[@]}"

# A report stops the process with a failure status, in the tests and in the
# zarn they start alike.
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
ctest --test-dir "$TSAN_DIR" --output-on-failure -j "$JOBS" -E '_NOT_BUILT$' </dev/null
