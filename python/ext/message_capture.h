// message_capture.h - the library's messages as Python exceptions and
// warnings: what the library says on a thread collected while an object
// lives, and the calls that raise or warn with it.
#ifndef GRIDCUBE_EXT_MESSAGE_CAPTURE_H
#define GRIDCUBE_EXT_MESSAGE_CAPTURE_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "messages.h"
#include "v5d.h"

namespace py = pybind11;

namespace gridcube_ext {

// Collects what the library says on this thread while the object lives:
// nothing reaches standard output.  The first kKeptLines lines (at most
// kKeptBytes) are kept and the rest only counted, so that a file that makes
// the library say millions of lines costs no more memory than a few.
class MessageCapture {
public:
    static constexpr std::size_t kKeptLines = 20;
    static constexpr std::size_t kKeptBytes = 8192;
    MessageCapture() : redirect_(append, this) {}
    // The kept text without its trailing line break, then, when lines were
    // left out, "... and N more lines".
    std::string text() const;

private:
    static void append(const char *piece, void *context);
    std::string text_;
    std::size_t kept_lines_ = 0;  // whole lines in text_
    std::size_t more_lines_ = 0;  // lines left out, a last one without its break included
    bool more_open_ = false;      // a left-out line has begun and not ended
    v5d_internal::V5dMessageRedirect redirect_;
};

// gridcube.V5dError (an OSError) and gridcube.V5dWarning (a UserWarning),
// made once when the module is loaded.
void register_errors(py::module_ &m);

// Raises V5dError with text, or with fallback when the library said nothing.
[[noreturn]] void raise_error(const std::string &text, const std::string &fallback);
// Raises V5dError as an OSError with errno and file name.
[[noreturn]] void raise_os_error(int error_number, const std::string &text, const std::string &path);
// Raises the OSError of errno (FileNotFoundError, PermissionError, ...).
[[noreturn]] void raise_errno(int error_number, const std::string &path);
// Gives text, when there is any, as a V5dWarning.  Needs the GIL.
void warn(const std::string &text);

// Calls call() with mutex held and what the library says on the way
// collected in said, and returns its result; -1 without calling when
// record (looked at under the lock) is closed.  Runs without the GIL when
// the caller has released it.
template <class Mutex, class Call>
int call_with_record(Mutex &mutex, v5dstruct *const &record, std::string &said, Call &&call) {
    const std::lock_guard<Mutex> hold(mutex);
    if (!record) return -1;
    MessageCapture capture;
    const int ok = call();
    said = capture.text();
    return ok;
}

}  // namespace gridcube_ext

#endif  // GRIDCUBE_EXT_MESSAGE_CAPTURE_H
