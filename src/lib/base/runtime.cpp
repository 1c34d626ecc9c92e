/*
 * Runs posted work on two sets of threads, task threads sharing one io_context and a pool for
 * blocking work; stopping drops what has not started, then waits for what is running.
 */
#include "lib/base/runtime.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

namespace morquel {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
    for (unsigned i = 0; i < task_threads; ++i)
        threads_.emplace_back([this] {
            set_thread_name("morquel-runtime");
            io_.run();
        });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    blocking_.stop();
    blocking_.join();
}

void set_thread_name(const char* name) {
    // Linux takes 16 bytes with the terminator, so "morquel-runtime", at 15 characters, just fits.
    char buf[16];
    std::strncpy(buf, name, 15);
    buf[15] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace morquel
