// A GInputStream over [first, first + length) of a descriptor: positioned reads, no buffer of its own.
#include "platform/gtk/range_stream.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <span>

namespace qv::gtk {

namespace {

// Registers a GInputStream subclass by hand and serves a byte range of a file through it.
// range_stream_new creates the object and fills in descriptor, offset and length; each read then
// moves the offset on and lowers the remaining count. Closing gives up the descriptor, and
// finalizing closes too, so a stream dropped without a close still releases it.
struct RangeStream {
    GInputStream parent;
    int fd;
    std::uint64_t at;
    std::uint64_t remaining;
};

struct RangeStreamClass {
    GInputStreamClass parent_class;
};

GType range_stream_get_type();

// NOTE: the engine reads asynchronously; GIO runs these synchronous reads on its worker threads, so the
// main thread never waits on the disk.
gssize range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<RangeStream*>(stream);
    // With 100 bytes left and a buffer of 4096, 100 are asked for; with none left, the 0 returned
    // below means end of stream.
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->remaining));
    if (wanted == 0)
        return 0;
    auto read = posix::read_full_at(self->fd, std::span(static_cast<std::byte*>(buffer), wanted), self->at);
    if (!read) {
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(read.error().os_code()),
                            read.error().message().c_str());
        return -1;
    }
    self->at += *read;
    // A file that shrank ends the stream where it ends.
    self->remaining = *read < wanted ? 0 : self->remaining - *read;
    return static_cast<gssize>(*read);
}

// The exchange leaves -1 behind, so the second call, from finalize after an explicit close, cannot
// close a number the system has since reused.
gboolean range_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<RangeStream*>(stream);
    if (self->fd >= 0)
        (void)posix::close(posix::Fd(std::exchange(self->fd, -1)));
    return TRUE;
}

void range_stream_finalize(GObject* object) {
    range_stream_close(G_INPUT_STREAM(object), nullptr, nullptr);
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void range_stream_class_init(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = range_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = range_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = range_stream_close;
}

// Until range_stream_new fills it in, the object holds no descriptor, and closing it does nothing.
void range_stream_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<RangeStream*>(instance);
    self->fd = -1;
    self->at = 0;
    self->remaining = 0;
}

GType range_stream_get_type() {
    // A type name can be registered once per process; the static's initialisation does that once,
    // even with several threads.
    static GType type = g_type_register_static_simple(G_TYPE_INPUT_STREAM, "QvRangeStream", sizeof(RangeStreamClass),
                                                      range_stream_class_init, sizeof(RangeStream),
                                                      range_stream_init, GTypeFlags(0));
    return type;
}

} // namespace

// The caller owns the returned reference, and the stream owns the descriptor from here on.
GInputStream* range_stream_new(posix::Fd file, std::uint64_t first, std::uint64_t length) {
    auto* self = reinterpret_cast<RangeStream*>(g_object_new(range_stream_get_type(), nullptr));
    self->fd = file.release();
    self->at = first;
    self->remaining = length;
    return G_INPUT_STREAM(self);
}

} // namespace qv::gtk
