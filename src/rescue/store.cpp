// The rescue file: written whole after every change, read back once a run, never written over
// when it cannot be read.
#include "rescue/state.hpp"

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/folders.hpp"
#include "platform/posix.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace qv {

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

// "<name>.damaged-<UTC time>", with "-<n>" after it when that name is taken.
std::string damaged_name(const std::filesystem::path& path, int attempt) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto name = path.string() + ".damaged-" + stamp;
    return attempt ? name + "-" + std::to_string(attempt) : name;
}

Result<std::string> move_aside(const std::filesystem::path& path) {
    for (int attempt = 0;; ++attempt) {
        auto aside = damaged_name(path, attempt);
        auto moved = posix::rename_noreplace(path.string(), aside);
        if (moved)
            return aside;
        if (moved.error().os_code() != EEXIST || attempt >= 1000)
            return fail(moved.error());
    }
}

// Why a file that is there cannot be loaded, or nothing when it loads or is not there at all.
std::optional<std::string> load_fault(const Result<std::string>& content) {
    if (!content)
        return "could not read it: " + content.error().message();
    if (!is_valid_utf8(*content))
        return "could not read it: stream did not contain valid UTF-8";
    return std::nullopt;
}

void clean_up(Item& item) {
    item.file_error.clear();
    if (item.state != ItemState::Queued)
        return;
    item.state = ItemState::Pending;
    item.delete_after = false;
    item.attempts = 0;
    item.dest_dir.clear();
    item.detail.clear();
}

} // namespace

void set_store_path(Store& store, std::filesystem::path path) {
    store.set_path(std::move(path));
}

void persist_store(Store& store, const std::vector<Item>& items) {
    std::lock_guard lock(store.m_path_mutex);
    if (!store.m_path || store.m_persist_blocked)
        return;
    const auto& path = *store.m_path;
    auto written = [&]() -> Result<void> {
        TRY(folders::make_private_dirs(path.parent_path()));
        return write_file_atomically(path, items_file_text(items), 0600);
    }();
    if (written) {
        store.m_persist_failure.reset();
        return;
    }
    store.m_persist_failure = written.error().message();
    say("rescue: could not save " + path.string() + ": " + written.error().message());
}

void load_store(Store& store) {
    auto path = store.path();
    if (!path)
        return;
    auto content = posix::read_file(path->string());
    if (!content && content.error().is_not_found())
        return;
    auto fault = load_fault(content);
    std::vector<Item> items;
    if (!fault) {
        auto read = read_items(*content);
        if (!read) {
            say("rescue: could not parse " + path->string() + ": " + read.error().text());
            fault = "could not parse it";
        } else {
            items = std::move(*read);
        }
    }
    if (fault) {
        // NOTE: the file may be the only record of where the user's photos went: it is kept
        // under a new name, and while it cannot be, nothing is written in its place.
        std::lock_guard lock(store.m_path_mutex);
        auto aside = move_aside(*path);
        if (aside) {
            say("rescue: " + path->string() + ": " + *fault + "; kept it as " + *aside);
            return;
        }
        store.m_persist_blocked = true;
        store.m_persist_failure = path->string() + " could not be moved aside: " + aside.error().message();
        say("rescue: " + path->string() + ": " + *fault + "; it could not be moved aside (" +
            aside.error().message() + "), so nothing is saved this run");
        return;
    }
    for (auto& item : items)
        clean_up(item);
    assign_day_seq(items);
    {
        std::lock_guard lock(store.m_items_mutex);
        store.m_items = std::move(items);
    }
    std::lock_guard lock(store.m_items_mutex);
    persist_store(store, store.m_items);
}

} // namespace qv
