// Filing verified downloads into the folders the user chose for them, one item at a time, in the
// background.
#pragma once

#include "base/error.hpp"
#include "rescue/state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// Where a filed download lies now, or why it stays where it was (the error's text).
using FilingResult = Result<std::string>;

// The item the worker took, and where in the store it stood, so the result lands on that very item.
struct FilingJob {
    std::size_t index = 0;
    Item item;
    std::optional<FileIdentity> checked; // the download as it verified, when that is known
};

// The first item, in store order, that is verified or deleted, has a download and a folder, no
// filing error, and whose download has not been seen to lie in that folder.
std::optional<FilingJob> next_item_to_file(Store& store);

// Records the result on the item the job took (or, should the store have changed under it, on the
// first item with its key), then raises the revision and writes the rescue file, found or not.
// `filed` says which file the filed copy is, and whether it is still the one that verified.
struct FiledCopy {
    std::optional<FileIdentity> file;
    bool checked = false;
};
void record_filing(Store& store, const FilingJob& job, const FilingResult& result, FiledCopy filed = {});

// Moves the file at `source` into the existing folder `destination` under its own name made clean
// (no control or bidirectional characters), or the first free numbered name ("a (2).jpg") when that
// is taken. A regular file that really lies in the folder already stays where it is. Nothing there is ever
// replaced; across file systems the file is copied and flushed under a temporary name first, and the source
// goes only once the copy stands complete under its final name. A failure leaves the source where it was and
// no partial file behind. NOTE: blocks on the disk; run it on the blocking pool.
FilingResult file_into_folder(const std::string& source, const std::string& destination);

// Files every ready item, one at a time, each move on `blocking`; scans again after each one, so
// items that become ready meanwhile are filed too. Ends at once when another worker runs.
boost::asio::awaitable<void> filing_worker(std::shared_ptr<Store> store, boost::asio::thread_pool& blocking);

// Starts a filing worker as a task nobody waits for; returns at once. A start while another
// worker runs ends at once.
void start_filing_worker(std::shared_ptr<Store> store, boost::asio::thread_pool& async,
                         boost::asio::thread_pool& blocking);

} // namespace qv
