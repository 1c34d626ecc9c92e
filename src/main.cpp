/*
 * Hands control to run_app, which never returns.
 */
namespace morquel {
[[noreturn]] void run_app();
}

int main() { morquel::run_app(); }
