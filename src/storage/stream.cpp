// The byte pipe and the two streamed requests built on it.
#include "storage/stream.hpp"

#include "base/cancel.hpp"

#include <algorithm>
#include <cstring>

namespace qv::storage {

// What a copy keeps in memory ahead of its reader: enough that the server never waits on a disk
// that pauses for a moment, little enough to hold for every copy that runs.
static constexpr std::size_t kReadAhead = 16 << 20;
// The most an upload queues ahead of its sender, 8 MiB; a faster writer then blocks in put.
static constexpr std::size_t kUploadQueue = 8 << 20;

// --- BytePipe ---

BytePipe::BytePipe(std::size_t capacity) : m_ring(capacity) {}

// Blocks until all the bytes are in the ring. False means the taking side closed the pipe; part of
// the bytes may be in the ring by then.
bool BytePipe::put(std::span<const std::byte> bytes) {
    std::unique_lock lock(m_mutex);
    while (!bytes.empty()) {
        m_changed.wait(lock, [&] { return m_closed || m_size < m_ring.size(); });
        if (m_closed)
            return false;
        std::size_t tail = (m_head + m_size) % m_ring.size();
        // One copy stops at the ring's physical end. With a capacity of 10, head 7 and size 1, the
        // tail is 8: 9 bytes are free but only 2 fit before the end, and the next round goes on at
        // 0.
        std::size_t room = std::min(m_ring.size() - m_size, m_ring.size() - tail);
        std::size_t n = std::min(room, bytes.size());
        std::memcpy(m_ring.data() + tail, bytes.data(), n);
        m_size += n;
        bytes = bytes.subspan(n);
        // NOTE: answers arrive in pieces of a few KiB; waking the consumer for each one costs more
        // than the bytes themselves, so it wakes once what it waits for is there.
        if (m_size >= m_wanted)
            m_changed.notify_all();
    }
    return true;
}

void BytePipe::finish(std::optional<Error> failure) {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_failure = std::move(failure);
    m_changed.notify_all();
}

Result<std::size_t> BytePipe::take(std::span<std::byte> out) {
    std::unique_lock lock(m_mutex);
    // Capped at the capacity: waiting for 20 bytes from a ring of 10 would leave the taker and a
    // blocked put waiting for each other.
    m_wanted = std::max<std::size_t>(1, std::min(out.size(), m_ring.size()));
    m_changed.wait(lock, [&] { return m_size >= m_wanted || m_finished; });
    m_wanted = 0;
    // Queued bytes are handed out before a failure shows; an empty ring without one answers 0, the
    // end.
    if (m_size == 0) {
        if (m_failure)
            return fail(*m_failure);
        return 0;
    }
    std::size_t filled = 0;
    while (filled < out.size() && m_size > 0) {
        std::size_t n = std::min({out.size() - filled, m_size, m_ring.size() - m_head});
        std::memcpy(out.data() + filled, m_ring.data() + m_head, n);
        m_head = (m_head + n) % m_ring.size();
        m_size -= n;
        filled += n;
    }
    m_changed.notify_all();
    return filled;
}

void BytePipe::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

// --- StreamedReads ---

StreamedReads::StreamedReads(ReadRange range, FetchFrom fetch) : m_range(std::move(range)), m_fetch(std::move(fetch)) {}

StreamedReads::~StreamedReads() { stop(); }

void StreamedReads::stop() {
    if (!m_pipe)
        return;
    // Closing comes before the join, because the fetching thread may be blocked in put and would
    // never end. The pipe goes last, as that thread uses it until it is joined.
    m_pipe->close();
    if (m_thread.joinable())
        m_thread.join();
    m_pipe.reset();
}

Result<std::size_t> StreamedReads::read_at(std::uint64_t offset, std::span<std::byte> out) {
    if (out.empty())
        return 0;
    if (m_pipe && offset != m_next)
        stop();
    // A stream starts only where reading proves sequential. A first read of 4096 bytes at 0 is a
    // range request unless m_whole is set; a read at 4096 then opens the stream. A jump elsewhere
    // is a range request again.
    if (!m_pipe && (offset != m_next || (offset == 0 && !m_whole))) {
        auto n = TRY(m_range(offset, out));
        m_next = offset + n;
        return n;
    }
    if (!m_pipe) {
        m_pipe.emplace(kReadAhead);
        // The request works for the copy's job: a cancel stops it as it stops the copy's own requests.
        m_thread = std::thread([this, offset, job = current_cancel()] {
            CancelScope scope(job);
            // The answer of put goes back to the fetch, which learns from false that the reader
            // has gone.
            auto fetched = m_fetch(offset, [this](std::span<const std::byte> bytes) { return m_pipe->put(bytes); });
            m_pipe->finish(fetched ? std::nullopt : std::optional<Error>(fetched.error()));
        });
    }
    std::size_t filled = 0;
    // take gives at most one ring's worth, so a 20 MiB read needs at least two rounds; a short
    // result means the file ended.
    while (filled < out.size()) {
        auto n = m_pipe->take(out.subspan(filled));
        if (!n) {
            // m_next stays as it was, so a retry at the same offset does not resume the failed
            // stream.
            stop();
            return fail(n.error());
        }
        if (*n == 0)
            break;
        filled += *n;
    }
    m_next = offset + filled;
    return filled;
}

// --- StreamedUpload ---

StreamedUpload::StreamedUpload(std::uint64_t size, Send send)
    : m_size(size), m_send(std::move(send)), m_pipe(kUploadQueue) {}

StreamedUpload::~StreamedUpload() {
    if (!m_thread.joinable())
        return;
    // The sender gets a failure instead of a plain end, so a partial file does not look finished
    // to it.
    m_pipe.finish(Error("the copy was stopped before the file was whole"));
    m_thread.join();
}

Result<void> StreamedUpload::outcome() {
    // The thread sets m_result without a lock; the join is what makes it ready to read. Later
    // calls give the same result.
    if (m_thread.joinable())
        m_thread.join();
    if (!m_result)
        return fail("the file was never sent");
    return *m_result;
}

Result<void> StreamedUpload::write(std::span<const std::byte> data) {
    if (data.empty())
        return {};
    // Subtracting cannot wrap, since m_written never passes m_size: with 8 of 10 written, 3 more
    // bytes are refused before any is queued.
    if (data.size() > m_size - m_written)
        return fail("the file grew while it was copied");
    // The first bytes start the request; the check of m_result keeps a later write from starting a
    // second one.
    if (!m_thread.joinable() && !m_result)
        m_thread = std::thread([this, job = current_cancel()] {
            CancelScope scope(job);
            auto sent = m_send([this](std::span<std::byte> buffer) { return m_pipe.take(buffer); });
            // Frees a write blocked on a full queue when the request ends early.
            m_pipe.close();
            m_result = std::move(sent);
        });
    m_written += data.size();
    // The last byte is held back until finish, so a dropped upload never delivers the full length:
    // of 10 bytes, 9 are queued here.
    if (m_written == m_size) {
        m_last = data.back();
        data = data.first(data.size() - 1);
    }
    if (m_pipe.put(data))
        return {};
    // The request's own error comes first; ending well before all the bytes were taken is a
    // failure too.
    TRY(outcome());
    return fail("the server answered before it had the whole file");
}

Result<void> StreamedUpload::finish() {
    if (m_written != m_size)
        return fail("the file shrank while it was copied");
    // Reached with a size of 0, because an empty write starts no request.
    if (!m_thread.joinable() && !m_result)
        return fail("the file was never sent");
    std::byte last[1] = {m_last};
    (void)m_pipe.put(last);
    m_pipe.finish();
    return outcome();
}

} // namespace qv::storage
