// Local folder rows: one thread reads the folder while helpers look at its entries, then the answer
// text is sized exactly and written in place by all of them.
#include "storage/local_listing.hpp"

#include "base/helper_threads.hpp"
#include "base/paths.hpp"

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace qv::storage {

// NOTE: one read takes a few thousand entries; a chunk is small enough that the helpers start on
// the first read while the folder is still being read, and share the end of the work evenly.
static constexpr std::size_t kReadBytes = 256 * 1024;
static constexpr std::uint32_t kChunkEntries = 1024;
// Below this many entries the helpers would cost more to start than they save.
static constexpr std::size_t kHelpersFrom = 4096;
// Text larger than this is written by the helpers too, on large pages.
static constexpr std::size_t kLargeText = 4 * 1024 * 1024;

namespace {

using Facts = LocalRows::Facts;
using json_text::detail::write_integer;
using json_text::detail::write_text;

// A name the answer carries byte for byte: printable ASCII with nothing to escape. Any other name
// takes the name form (invalid bytes as characters of their own) and the escapes.
bool is_plain(std::string_view name) {
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// `extension_of` for a plain name, which holds no separator: only a drive prefix such as "C:" is
// not part of it. Upper case is left to the writer.
std::string_view plain_extension(std::string_view name) {
    bool drive = name.size() >= 2 && name[1] == ':' &&
                 ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (drive)
        name.remove_prefix(2);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

template <class Sink> void write_lower_case(Sink& sink, std::string_view plain) {
    sink.put('"');
    for (char c : plain)
        sink.put(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    sink.put('"');
}

// NOTE: the fields and their order are ListEntry's; the listing tests hold this text to the records'
// own writer.
template <class Sink> void write_row(Sink& sink, std::string_view raw_name, const Facts& facts) {
    const bool plain = is_plain(raw_name);
    sink.put(R"({"name":)");
    if (plain) {
        sink.put('"');
        sink.put(raw_name);
        sink.put('"');
    } else {
        write_text(sink, name_text(raw_name));
    }
    sink.put(R"(,"ext":)");
    if (facts.is_dir)
        sink.put(R"("")");
    else if (plain)
        write_lower_case(sink, plain_extension(raw_name));
    else
        write_text(sink, extension_of(raw_name));
    sink.put(facts.is_dir ? std::string_view(R"(,"is_dir":true,"size":)")
                          : std::string_view(R"(,"is_dir":false,"size":)"));
    write_integer(sink, facts.size);
    sink.put(R"(,"mtime_ms":)");
    write_integer(sink, facts.mtime_ms);
    sink.put(raw_name.starts_with('.') ? std::string_view(R"(,"hidden":true})")
                                       : std::string_view(R"(,"hidden":false})"));
}

// A link counts as a folder when what it leads to is one; a broken or unreachable link is a file.
bool leads_to_folder(int dir_fd, const char* name) {
    auto target = posix::stat_at(dir_fd, name, posix::Follow::Yes);
    return target && S_ISDIR(target->st_mode);
}

// The facts of one entry; a text size of 0 when it cannot be looked at.
Facts facts_of(int dir_fd, const char* name) {
    Facts facts;
    auto own = posix::stat_at(dir_fd, name, posix::Follow::No);
    if (!own)
        return facts;
    facts.is_dir = S_ISDIR(own->st_mode) || (S_ISLNK(own->st_mode) && leads_to_folder(dir_fd, name));
    if (!facts.is_dir)
        facts.size = static_cast<std::uint64_t>(own->st_size);
    facts.mtime_ms = posix::mtime_ms(*own);
    json_text::detail::Counter counter;
    counter.put(','); // every row's text starts with the comma before it
    write_row(counter, name, facts);
    facts.text_size = static_cast<std::uint32_t>(counter.size);
    return facts;
}

const char* name_at(const LocalRows::Batch& batch, std::size_t i) {
    return reinterpret_cast<const char*>(batch.records.get() + batch.names[i]);
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

void look_at(int dir_fd, LocalRows::Chunk& chunk) {
    auto& batch = *chunk.batch;
    std::size_t text_size = 0;
    for (std::uint32_t i = chunk.begin; i < chunk.end; ++i) {
        batch.facts[i] = facts_of(dir_fd, name_at(batch, i));
        text_size += batch.facts[i].text_size;
    }
    chunk.text_size = text_size;
}

// The folder read on the calling thread, its chunks handed to whichever thread is free.
class Reading {
  public:
    Reading(int dir_fd, std::deque<LocalRows::Batch>& batches, std::deque<LocalRows::Chunk>& chunks)
        : m_dir_fd(dir_fd), m_batches(batches), m_chunks(chunks) {}

    // Reads on until the folder ends or `entries` more have been read; answers whether it ended.
    bool read_some(std::size_t entries) {
        std::size_t read = 0;
        while (!m_read_to_end && read < entries) {
            std::size_t count = 0;
            try {
                count = read_batch();
            } catch (...) {
                // The helpers waiting for more chunks stop with what they have.
                finish();
                throw;
            }
            if (count == 0)
                finish();
            read += count;
        }
        return m_read_to_end;
    }

    void read_all() { read_some(SIZE_MAX); }

    // Looks at chunks until every chunk of the folder has been looked at.
    void look() {
        while (auto* chunk = next_chunk())
            look_at(m_dir_fd, *chunk);
    }

  private:
    // A failure to read further ends the folder: it answers the rows read so far.
    std::size_t read_batch() {
        auto records = std::make_unique_for_overwrite<std::byte[]>(kReadBytes);
        auto filled = posix::read_dir_entries(m_dir_fd, {records.get(), kReadBytes});
        if (!filled || *filled == 0)
            return 0;
        LocalRows::Batch batch;
        batch.records = std::move(records);
        for (std::size_t at = 0; at < *filled;) {
            const auto* record = reinterpret_cast<const ::dirent64*>(batch.records.get() + at);
            auto name_at = at + offsetof(::dirent64, d_name);
            at += record->d_reclen;
            if (!is_dot_or_dot_dot(record->d_name))
                batch.names.push_back(static_cast<std::uint32_t>(name_at));
        }
        std::size_t count = batch.names.size();
        batch.facts.resize(count);
        std::lock_guard lock(m_mutex);
        auto& kept = m_batches.emplace_back(std::move(batch));
        for (std::uint32_t begin = 0; begin < count; begin += kChunkEntries) {
            auto end = static_cast<std::uint32_t>(std::min<std::size_t>(begin + kChunkEntries, count));
            m_chunks.push_back({&kept, begin, end, 0});
        }
        m_ready.notify_all();
        // A read that gave only "." and ".." is not the end.
        return std::max<std::size_t>(count, 1);
    }

    void finish() {
        m_read_to_end = true;
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_ready.notify_all();
    }

    LocalRows::Chunk* next_chunk() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_taken < m_chunks.size() || m_ended; });
        if (m_taken == m_chunks.size())
            return nullptr;
        return &m_chunks[m_taken++];
    }

    int m_dir_fd;
    std::deque<LocalRows::Batch>& m_batches;
    std::deque<LocalRows::Chunk>& m_chunks;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::size_t m_taken = 0;
    bool m_ended = false;
    bool m_read_to_end = false; // the reading thread's own view of `m_ended`
};

} // namespace

LocalRows LocalRows::read(const posix::Fd& folder) {
    LocalRows rows;
    Reading reading(folder.get(), rows.m_batches, rows.m_chunks);
    bool ended = reading.read_some(kHelpersFrom);
    on_helper_threads(ended ? 1 : helper_thread_count(), [&](unsigned thread) {
        if (thread == 0)
            reading.read_all();
        reading.look();
    });
    return rows;
}

std::vector<ListEntry> LocalRows::entries() const {
    std::vector<ListEntry> entries;
    for (const auto& batch : m_batches) {
        for (std::size_t i = 0; i < batch.names.size(); ++i) {
            const auto& facts = batch.facts[i];
            if (facts.text_size == 0)
                continue;
            const char* raw_name = name_at(batch, i);
            ListEntry entry;
            entry.name = name_text(raw_name);
            entry.is_dir = facts.is_dir;
            if (!facts.is_dir)
                entry.ext = extension_of(raw_name);
            entry.size = facts.size;
            entry.mtime_ms = facts.mtime_ms;
            entry.hidden = raw_name[0] == '.';
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::size_t LocalRows::rows_text_size() const {
    std::size_t size = 0;
    for (const auto& chunk : m_chunks)
        size += chunk.text_size;
    return size;
}

// Every row with the comma before it, each chunk at its place, on as many threads as pay.
void LocalRows::write_rows(char* out) const {
    std::vector<const Chunk*> chunks;
    chunks.reserve(m_chunks.size());
    std::size_t at = 0;
    std::vector<std::size_t> starts;
    starts.reserve(m_chunks.size());
    for (const auto& chunk : m_chunks) {
        chunks.push_back(&chunk);
        starts.push_back(at);
        at += chunk.text_size;
    }
    std::atomic<std::size_t> next = 0;
    auto write = [&](unsigned) {
        for (std::size_t k; (k = next.fetch_add(1)) < chunks.size();) {
            const Chunk& chunk = *chunks[k];
            json_text::detail::Filler filler{out + starts[k]};
            for (std::uint32_t i = chunk.begin; i < chunk.end; ++i) {
                const auto& facts = chunk.batch->facts[i];
                if (facts.text_size == 0)
                    continue;
                filler.put(',');
                write_row(filler, name_at(*chunk.batch, i), facts);
            }
        }
    };
    on_helper_threads(at >= kLargeText ? helper_thread_count() : 1, write);
}

json_text::Written LocalRows::listing_text(const Listing& frame) const {
    using json_text::to_text;
    std::string head =
        R"({"path":)" + to_text(frame.path) + R"(,"parent":)" + to_text(frame.parent) + R"(,"entries":)";
    std::string tail = R"(],"walk_ms":)" + to_text(frame.walk_ms) + R"(,"free_bytes":)" +
                       to_text(frame.free_bytes) + R"(,"total_bytes":)" + to_text(frame.total_bytes) + "}";
    const std::size_t rows = rows_text_size();
    // NOTE: the rows' text is written with a comma before every row; the first of those commas
    // becomes the array's "[", and with no row at all the "[" stands alone.
    const std::size_t size = head.size() + std::max<std::size_t>(rows, 1) + tail.size();
    json_text::Written written;
    written.text.resize_and_overwrite(size, [&](char* out, std::size_t) {
        if (size >= kLargeText)
            posix::advise_large_pages(out, size);
        std::memcpy(out, head.data(), head.size());
        write_rows(out + head.size());
        out[head.size()] = '[';
        std::memcpy(out + size - tail.size(), tail.data(), tail.size());
        return size;
    });
    return written;
}

} // namespace qv::storage
