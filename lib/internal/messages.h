/*
 * messages.h - where the library's messages go.
 *
 * Every message and report line of the library is written through
 * v5d_printf or v5d_puts.  By default they go to standard output, as C and
 * Fortran callers expect; a program of this project (the inspector, the
 * Python extension) can hand this thread's messages to a sink of its own
 * instead, for example to raise them as an exception's text.
 */
#ifndef V5D_MESSAGES_H
#define V5D_MESSAGES_H

namespace v5d_internal {

/* Receives one piece of message text (not always a whole line). */
typedef void (*v5d_message_sink)(const char *text, void *context);

/* Sets this thread's sink (null: standard output again) and gives back the
 * one it replaces in *old_sink and *old_context when those are not null. */
void v5d_set_message_sink(v5d_message_sink sink, void *context, v5d_message_sink *old_sink, void **old_context);

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void v5d_printf(const char *format, ...);
void v5d_puts(const char *text);

/* Sends this thread's messages to a sink for the lifetime of the object. */
class V5dMessageRedirect {
public:
    V5dMessageRedirect(v5d_message_sink sink, void *context) {
        v5d_set_message_sink(sink, context, &old_sink_, &old_context_);
    }
    ~V5dMessageRedirect() { v5d_set_message_sink(old_sink_, old_context_, nullptr, nullptr); }
    V5dMessageRedirect(const V5dMessageRedirect &) = delete;
    V5dMessageRedirect &operator=(const V5dMessageRedirect &) = delete;

private:
    v5d_message_sink old_sink_ = nullptr;
    void *old_context_ = nullptr;
};

}  // namespace v5d_internal

#endif /* V5D_MESSAGES_H */
