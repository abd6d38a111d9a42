// fuzz_entry.h - the entry points that libFuzzer (or replay_main.cpp, which
// replays a corpus without it) calls in every fuzz target.
#ifndef GRIDCUBE_FUZZ_ENTRY_H
#define GRIDCUBE_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);

#endif
