#pragma once
// The asynchronous runtime: a few threads for command tasks and timers, and a
// larger pool for blocking work (starting, stopping and exporting recordings,
// keychain calls, the native HTTPS clients).
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <thread>
#include <vector>

namespace morquel {

class Runtime {
public:
    explicit Runtime(unsigned task_threads = 2, unsigned blocking_threads = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io() { return io_; }
    void spawn(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }
    void spawn_blocking(std::function<void()> fn) { boost::asio::post(blocking_, std::move(fn)); }
    void stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    boost::asio::thread_pool blocking_;
};

// Names the calling thread. Linux keeps 15 characters; the full name stays in the code.
void set_thread_name(const char* name);

}  // namespace morquel
