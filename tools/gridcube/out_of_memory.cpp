// out_of_memory.cpp - the record thrown when memory runs out.
#include "out_of_memory.h"

#include <cstdarg>
#include <cstdio>

void throw_out_of_memory(const char *format, ...) {
    // The exception object is taken from the runtime's emergency reserve
    // when the heap is exhausted; formatting into it needs no memory.
    OutOfMemory e;
    va_list args;
    va_start(args, format);
    std::vsnprintf(e.message, sizeof e.message, format, args);
    va_end(args);
    throw e;
}
