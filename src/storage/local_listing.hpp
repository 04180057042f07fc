// The rows of one local folder, read with their facts on several threads, as records or as answer text.
#pragma once

#include "base/error.hpp"
#include "base/json_text.hpp"
#include "platform/posix.hpp"
#include "storage/records.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace qv::storage {

// Every entry of a folder except "." and "..", in the order the system gives them, with what the row
// shows of it. An entry that cannot be looked at (it vanished since the folder was read, or may not
// be looked at) has no row; a failure to read the folder further ends it with the rows read so far.
class LocalRows {
  public:
    // Reads the folder open at `folder` (opened for reading).
    static LocalRows read(const posix::Fd& folder);

    std::vector<ListEntry> entries() const;
    // The listing's text with these rows as its entries; the entries of `frame` are not read.
    json_text::Written listing_text(const Listing& frame) const;

    // What a row shows besides its name.
    struct Facts {
        std::uint64_t size = 0;
        std::uint64_t mtime_ms = 0;
        std::uint32_t text_size = 0; // the row's text with the comma before it; 0 when there is no row
        bool is_dir = false;
    };
    // Entries as one read of the folder gave them.
    struct Batch {
        std::unique_ptr<std::byte[]> records; // the system's records, names included
        std::vector<std::uint32_t> names;     // where each entry's name starts in `records`
        std::vector<Facts> facts;
    };
    // A run of entries of one batch, looked at and written by one thread.
    struct Chunk {
        Batch* batch = nullptr;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::size_t text_size = 0;
    };

  private:
    LocalRows() = default;
    std::size_t rows_text_size() const;
    void write_rows(char* out) const;

    std::deque<Batch> m_batches;
    std::deque<Chunk> m_chunks;
};

} // namespace qv::storage
