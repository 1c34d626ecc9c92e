#pragma once
// Named points between the durable steps of finishing and recovery. Tests
// install a hook that ends the process at one of them to prove that every
// interruption is picked up again; without a hook they cost one load.
namespace morquel {

using CheckpointHook = void (*)(const char* where);

void set_store_checkpoint_hook(CheckpointHook hook);
void store_checkpoint(const char* where);

}  // namespace morquel
