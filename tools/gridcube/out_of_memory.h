// out_of_memory.h - ending the run when memory runs out.
//
// A message made when memory is gone must not need memory itself, so an
// allocation failure is thrown as this fixed-size record and written by the
// run's frame (run_converter) as it stands.  A std::bad_alloc from any other
// allocation of the converter ends the run the same way with the general
// out-of-memory message.
#ifndef GRIDCUBE_OUT_OF_MEMORY_H
#define GRIDCUBE_OUT_OF_MEMORY_H

struct OutOfMemory {
    char message[192];  // the whole error line, formatted
};

// Formats the message (a printf format of converter_messages.h) into an
// OutOfMemory record and throws it.
[[noreturn]] void throw_out_of_memory(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
