#pragma once
// Runs work in a forked child that dies at its n-th store checkpoint, as a crash
// at that point would leave the disk.
#include <functional>

namespace morquel::test {

enum class ChildEnd { CutAtCheckpoint, Finished, Failed };

// `work` answers whether it succeeded. n counts from 1.
ChildEnd run_child_cut_at(int n, const std::function<bool()>& work);

}  // namespace morquel::test
