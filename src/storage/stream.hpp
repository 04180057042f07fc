// Bytes that move between the thread of a copy and a request running on a thread of its own: a
// remote file read ahead of its reader as one answer, a file sent as one body while it is written.
#pragma once

#include "base/error.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace qv::storage {

// A bounded queue of bytes from one producer thread to one consumer thread.
class BytePipe {
  public:
    explicit BytePipe(std::size_t capacity);
    // Blocks while the pipe is full; false once the consumer has closed its end.
    bool put(std::span<const std::byte> bytes);
    // The producer's last word: the end of the bytes, or the failure that ended them.
    void finish(std::optional<Error> failure = std::nullopt);
    // Blocks until `out` can be filled (or the pipe is full) or the producer has finished: how many
    // went into `out`, 0 at the end, or the producer's failure once the bytes before it are taken.
    Result<std::size_t> take(std::span<std::byte> out);
    // The consumer wants no more: a waiting or later `put` answers false.
    void close();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::byte> m_ring;
    std::size_t m_head = 0; // first byte to take
    std::size_t m_size = 0; // bytes waiting
    std::size_t m_wanted = 0; // what the waiting consumer waits for; 0 when it does not wait
    bool m_finished = false;
    bool m_closed = false;
    std::optional<Error> m_failure;
};

// Hands the bytes of an answer to `take` in order, stopping the request when it answers false.
using TakeBytes = std::function<bool(std::span<const std::byte>)>;
// Sends one request for the bytes of a file from `offset` to its end and feeds them to `take`.
using FetchFrom = std::function<Result<void>(std::uint64_t offset, const TakeBytes& take)>;
// Reads one byte range of a file on its own, as `Reader::read_at` does.
using ReadRange = std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::byte> out)>;

// The reads of a remote file: each one a range request of its own until two follow one another,
// then one request for the rest of the file, read ahead on its own thread. A copy thus costs one
// answer, not one per buffer, while a reader that jumps about (a preview, an archive) never makes
// the server send what nobody reads. A reader told that the whole file will be read in order starts
// that one request with its first read.
class StreamedReads {
  public:
    StreamedReads(ReadRange range, FetchFrom fetch);
    ~StreamedReads();
    StreamedReads(const StreamedReads&) = delete;
    StreamedReads& operator=(const StreamedReads&) = delete;
    // Fills `out` from `offset` until it is full or the file ends; answers how much was read.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out);
    // The reads to come go through the whole file from its start, in order.
    void expect_whole() { m_whole = true; }

  private:
    void stop();

    ReadRange m_range;
    FetchFrom m_fetch;
    std::uint64_t m_next = 0; // where the last read ended
    bool m_whole = false;
    std::optional<BytePipe> m_pipe;
    std::thread m_thread;
};

// One request whose body, of a length known beforehand, is handed over piece by piece while the
// request runs on its own thread. The body's last byte is held back until `finish`, so a server
// never sees a whole body that was not meant to be kept; dropped unfinished, the request is cut off.
class StreamedUpload {
  public:
    // Fills a buffer of the body and answers how much it filled (0 at the end).
    using Body = std::function<Result<std::size_t>(std::span<std::byte>)>;
    // Sends the request with that body and answers whether the server took it.
    using Send = std::function<Result<void>(const Body& body)>;
    StreamedUpload(std::uint64_t size, Send send);
    ~StreamedUpload();
    StreamedUpload(const StreamedUpload&) = delete;
    StreamedUpload& operator=(const StreamedUpload&) = delete;

    // Fails when the bytes would pass the length, or when the request has failed (its error).
    Result<void> write(std::span<const std::byte> data);
    // Sends the held byte once the whole length was written and answers the request's outcome.
    Result<void> finish();

  private:
    Result<void> outcome();

    std::uint64_t m_size;
    std::uint64_t m_written = 0;
    std::byte m_last{};
    Send m_send;
    BytePipe m_pipe;
    std::optional<Result<void>> m_result; // the request's, once its thread has ended
    std::thread m_thread;
};

} // namespace qv::storage
