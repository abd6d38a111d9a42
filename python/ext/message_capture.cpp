// message_capture.cpp - the library's messages as Python exceptions and
// warnings.
#include <Python.h>

#include <cerrno>
#include <string>

#include "message_capture.h"

namespace gridcube_ext {

namespace {
// Turns what the library says into Python exceptions and warnings. A live MessageCapture gets the
// text piece by piece through append, and text() returns a bounded copy that callers pass to the
// raising functions or to warn. register_errors fills these two pointers at module load, before
// raise_error, raise_os_error or warn can use them.
PyObject *v5d_error = nullptr;    // gridcube.V5dError
PyObject *v5d_warning = nullptr;  // gridcube.V5dWarning
}  // namespace

void MessageCapture::append(const char *piece, void *context) {
    auto *self = static_cast<MessageCapture *>(context);
    for (const char *p = piece; *p != '\0'; ++p) {
        // The last condition stops keeping for good once anything is left out, so text_ is an
        // unbroken beginning. One line of 10000 characters keeps 8192 and counts the rest as one
        // more line.
        const bool room = self->kept_lines_ < kKeptLines && self->text_.size() < kKeptBytes && self->more_lines_ == 0;
        if (room) {
            self->text_.push_back(*p);
            if (*p == '\n') ++self->kept_lines_;
            continue;
        }
        if (!self->more_open_) {
            ++self->more_lines_;
            self->more_open_ = true;
        }
        if (*p == '\n') self->more_open_ = false;
    }
}

std::string MessageCapture::text() const {
    std::string t = text_;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    if (more_lines_ > 0)
        t += "\n... and " + std::to_string(more_lines_) + (more_lines_ == 1 ? " more line" : " more lines");
    return t;
}

void register_errors(py::module_ &m) {
    v5d_error = PyErr_NewExceptionWithDoc("gridcube.V5dError",
                                          "A v5d file could not be read or written; the text is the library's message.",
                                          PyExc_OSError, nullptr);
    v5d_warning =
        PyErr_NewExceptionWithDoc("gridcube.V5dWarning", "What the library reports about a file that it still reads.",
                                  PyExc_UserWarning, nullptr);
    if (!v5d_error || !v5d_warning) throw py::error_already_set();
    m.add_object("V5dError", py::handle(v5d_error));
    m.add_object("V5dWarning", py::handle(v5d_warning));
}

void raise_error(const std::string &text, const std::string &fallback) {
    PyErr_SetString(v5d_error, text.empty() ? fallback.c_str() : text.c_str());
    throw py::error_already_set();
}

void raise_os_error(int error_number, const std::string &text, const std::string &path) {
    // Three arguments make OSError fill errno, strerror and filename. The type stays V5dError,
    // whereas raise_errno lets Python choose a subclass by the number.
    py::tuple args = py::make_tuple(error_number, text, path);
    PyErr_SetObject(v5d_error, args.ptr());
    throw py::error_already_set();
}

void raise_errno(int error_number, const std::string &path) {
    errno = error_number;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

void warn(const std::string &text) {
    if (text.empty()) return;
    // Level 2 points the warning at the caller of the Python code that called in. A filter that
    // turns warnings into errors gives -1 here.
    if (PyErr_WarnEx(v5d_warning, text.c_str(), 2) < 0) throw py::error_already_set();
}

}  // namespace gridcube_ext
