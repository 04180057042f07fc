// The S3 adapter: listings by prefix and delimiter, stat by HEAD with the folder rule, ranged reads,
// single or multipart writes, folder markers and batched deletes.
#include "storage/s3/s3.hpp"

#include "base/cancel.hpp"
#include "base/remote_path.hpp"
#include "base/text.hpp"
#include "storage/cleanup.hpp"
#include "storage/layer_error.hpp"
#include "storage/s3/http.hpp"
#include "storage/walk_clock.hpp"

#include <cerrno>
#include <deque>
#include <future>
#include <optional>
#include <set>

namespace qv::storage {

namespace s3 {

// Listings ask for the most S3 answers in one page.
static constexpr std::uint32_t kPageKeys = 1000;
// S3 takes at most 1000 keys in one batched delete, so `remove_tree` cuts its key list into slices
// of this size.
static constexpr std::size_t kDeleteBatch = 1000;

using Kind = LayerKind;
using Lasting = LayerStatus;

// Where a failure happened, in the context every S3 text carries.
static LayerFailure where(std::string_view operation, std::string_view path) {
    return LayerFailure(std::string(operation)).with("service", "s3").with("path", std::string(path));
}

// Turns a kind, a lasting status and a message into an error that carries the context from
// `where`. Failures this adapter words itself come through here, so they have the same shape as
// those made from S3's answers.
static Error layer(Kind kind, Lasting lasting, std::string_view operation, std::string_view path,
                   std::string_view message) {
    LayerFailure failure = where(operation, path);
    failure.kind = kind;
    failure.status = lasting;
    return layer_error(failure.saying(std::string(message)));
}

// "status 404 NoSuchKey: The specified key does not exist." from S3's error document.
static Error answer_error(const Answer& answer, std::string_view operation, std::string_view path) {
    auto body = parse_error_body(answer.body);
    std::string message = "status " + std::to_string(answer.status);
    if (!body.code.empty())
        message += " " + body.code;
    if (!body.message.empty())
        message += ": " + body.message;
    // Server faults and throttling may pass, so 503 and 429 become temporary; 403 or 404 stay
    // permanent, since sending the same request again would get the same answer.
    bool temporary = answer.status >= 500 || answer.status == 429;
    return layer(layer_kind_for_http(answer.status), temporary ? Lasting::Temporary : Lasting::Permanent, operation,
                 path, message);
}

// Text that does not parse counts as 0, so a HEAD without a usable content-length gives a file of
// size 0 instead of an error.
static std::uint64_t number(const std::string& text) { return parse_u64(text).value_or(0); }

using Site = std::shared_ptr<const Resolved>;

// Sends one request and returns whatever status came back. Callers for which a status such as 404
// or 416 is an ordinary answer use this one; the others use `expect_success`. A `sink` takes the
// answer's body as it arrives, and a `source` supplies a request body that is still being written.
static Result<Answer> request(const Resolved& site, const RequestShape& shape, std::string_view operation,
                              std::string_view path, std::span<const std::byte> payload = {},
                              const BodySink* sink = nullptr, const BodySource* source = nullptr) {
    return send(site, shape, where(operation, path), payload, sink, source);
}

// Like `request`, but any status outside 200 to 299 becomes an error built from the answer's body.
// It offers no sink, so the body stays in the answer, where the callers parse it.
static Result<Answer> expect_success(const Resolved& site, const RequestShape& shape, std::string_view operation,
                                     std::string_view path, std::span<const std::byte> payload = {},
                                     const BodySource* source = nullptr) {
    auto answer = TRY(request(site, shape, operation, path, payload, nullptr, source));
    if (answer.status < 200 || answer.status >= 300)
        return fail(answer_error(answer, operation, path));
    return answer;
}

// Bounds for one `each_page` run, added up over all its pages. `listing_bytes` counts only in
// delimited listings; `items` counts objects and common prefixes together.
struct Limits {
    std::uint64_t listing_bytes;
    std::size_t items;
};

class Store final : public Storage {
  public:
    // The settled site is shared and const: readers, writers and part uploads each keep a
    // reference, so they can go on after the store itself is gone.
    Store(Resolved site, Limits limits)
        : m_site(std::make_shared<const Resolved>(std::move(site))), m_limits(limits) {}

    // The location path below the root: the inner path without its leading "/".
    static std::string location(const Place& place) {
        return std::string(without_leading_slashes(place.inner));
    }
    // With a root prefix of "team/", the place "/a/b" becomes the key "team/a/b". A "/" at the end
    // is kept, and `stat` uses it to tell that only a folder can be meant.
    std::string key_of(const Place& place) const { return m_site->root_prefix + location(place); }
    // The key prefix of a folder: every "/" at its end made one; the root's own prefix at the top.
    std::string folder_prefix(const Place& place) const {
        // "a/b//" gives "a/b/" below the root prefix. The closing "/" keeps a listing of "a/b"
        // from also matching "a/bc". At the top nothing is added, because "team/" with another "/"
        // would match none of the keys directly below it.
        std::string path(without_trailing_slashes(location(place)));
        return m_site->root_prefix + (path.empty() ? "" : path + "/");
    }

    Result<Answer> request(const RequestShape& shape, std::string_view operation, std::string_view path) const {
        // The `s3::` is needed: inside the class the plain name finds this member, not the free
        // function.
        return s3::request(*m_site, shape, operation, path);
    }
    Result<Answer> expect_success(const RequestShape& shape, std::string_view operation, std::string_view path) const {
        return s3::expect_success(*m_site, shape, operation, path);
    }

    // Every page of a listing, each handed to `take`; stops when S3 repeats a token, which would
    // otherwise loop for ever, and fails past the limits, so that a server handing out new tokens
    // for ever holds neither a thread nor the memory. A folder's listing (delimited) is kept whole
    // by its caller: its answers count in bytes too.
    template <class Take>
    Result<void> each_page(const std::string& prefix, bool delimited, std::uint32_t max_keys, bool first_page_only,
                           std::string_view operation, std::string_view path, Take&& take) const {
        // Holds each continuation token already followed. A token that cannot be inserted a second
        // time ends the loop below.
        std::set<std::string> seen;
        std::string token;
        std::uint64_t bytes = 0;
        std::size_t items = 0;
        while (true) {
            auto answer = TRY(expect_success(list_shape(prefix, delimited, token, max_keys), operation, path));
            bytes += answer.body.size();
            // Both limits are checked before `take` sees the page, so the page that goes over is
            // never handed on, though earlier ones were. Flat listings skip the byte count and are
            // bounded by items alone.
            if (delimited && bytes > m_limits.listing_bytes)
                return fail(layer(Kind::Unexpected, Lasting::Permanent, operation, path,
                                  "the listing is larger than the limit of " + std::to_string(m_limits.listing_bytes) +
                                      " bytes"));
            auto page = parse_list_page(answer.body);
            if (!page)
                return fail(layer(Kind::Unexpected, Lasting::Permanent, operation, path, page.error().message()));
            // With a limit of 1,000,000 and full pages of 1000, the thousandth page still passes
            // and the next non-empty one fails.
            items += page->objects.size() + page->prefixes.size();
            if (items > m_limits.items)
                return fail(layer(Kind::Unexpected, Lasting::Permanent, operation, path,
                                  "the folder holds more than " + std::to_string(m_limits.items) + " items"));
            take(*page);
            // The listing ends without error on the last page, on a truncated page that names no
            // next token, and on a repeated token. `first_page_only` serves callers that need only
            // a yes or no from a few keys.
            if (first_page_only || !page->truncated || page->next_token.empty() || !seen.insert(page->next_token).second)
                return {};
            token = page->next_token;
        }
    }

    // A folder exists as a marker or as any key under its prefix.
    Result<bool> folder_exists(const std::string& prefix, std::string_view operation, std::string_view path) const {
        // One key on one page is enough for the answer, so a folder of any size costs a single
        // request. `prefix` must end in "/", or a sibling such as "ab" would count as the folder
        // "a".
        bool found = false;
        TRY(each_page(prefix, false, 1, true, operation, path,
                      [&](const ListPage& page) { found = !page.objects.empty() || !page.prefixes.empty(); }));
        return found;
    }

    Result<Listing> list(const Place& folder) override {
        WalkClock clock;
        std::string prefix = folder_prefix(folder);
        std::string path = location(folder);
        Listing listing;
        // The top counts as existing even in an empty bucket. For other folders at least one key
        // or common prefix must come back, because S3 answers a prefix that matches nothing with
        // an empty page, not with 404.
        bool exists = prefix == m_site->root_prefix;
        TRY(each_page(prefix, true, kPageKeys, false, "list", path, [&](const ListPage& page) {
            for (const auto& common : page.prefixes) {
                exists = true;
                // With the prefix "team/a/", the common prefix "team/a/b/" leaves "b/", and
                // dropping the last character gives the name "b".
                std::string_view name = std::string_view(common).substr(prefix.size());
                name.remove_suffix(1);
                if (!usable_key_path(name))
                    continue;
                ListEntry& row = listing.entries.emplace_back();
                row.name = std::string(name);
                row.is_dir = true;
                row.hidden = name.starts_with('.');
            }
            for (const auto& object : page.objects) {
                // Set before the name is checked, so a folder whose keys are all unusable as names
                // lists as empty and not as missing. The folder's own marker, whose key equals the
                // prefix, counts here too.
                exists = true;
                std::string_view name = std::string_view(object.key).substr(prefix.size());
                if (!usable_key_path(name))
                    continue;
                ListEntry& row = listing.entries.emplace_back();
                row.name = std::string(name);
                row.ext = extension_of(row.name);
                row.size = object.size;
                row.mtime_ms = object.mtime_ms;
                row.hidden = name.starts_with('.');
            }
        }));
        if (!exists)
            return fail(layer(Kind::NotFound, Lasting::Permanent, "list", path, "no such folder"));
        // The listing's path is rebuilt from the normalised prefix without the root, so the caller
        // sees the folder in one spelling however many "/" it was asked for with.
        Place shown = folder;
        shown.inner = prefix.substr(m_site->root_prefix.size());
        listing.path = place_text(shown);
        listing.parent = parent_text(shown);
        listing.walk_ms = clock.elapsed_ms();
        return listing;
    }

    // Asks for an object first and for a folder second, so a name that is both an object and a
    // prefix counts as a file. Folders have size 0 and time 0, with or without a marker. The
    // follow argument is ignored.
    Result<Info> stat(const Place& item, Follow) override {
        std::string path = location(item);
        std::string key = key_of(item);
        if (key == m_site->root_prefix)
            return Info{ItemType::Folder, 0, 0};
        // A location ending in "/" names a folder, so the HEAD is left out; it would find the
        // marker and report it as a file.
        if (!key.ends_with('/')) {
            auto answer = TRY(request(head_shape(key), "stat", path));
            if (answer.status >= 200 && answer.status < 300)
                return Info{ItemType::File, number(answer.header("content-length")),
                            parse_http_date_ms(answer.header("last-modified"))};
            // Only 404 leads on to the folder check. Another failure, such as 403, is returned as
            // it is, so that a refusal is not mistaken for a missing item.
            if (answer.status != 404)
                return fail(answer_error(answer, "stat", path));
        }
        if (TRY(folder_exists(folder_prefix(item), "stat", path)))
            return Info{ItemType::Folder, 0, 0};
        return fail(layer(Kind::NotFound, Lasting::Permanent, "stat", path, "no such object or folder"));
    }

    class ObjectReader final : public Reader {
      public:
        // The size is the one found at opening, and reads are clamped to it. The two callbacks
        // capture `this`: `m_reads` is declared last, so it is built after the fields they use and
        // destroyed before them.
        ObjectReader(Site site, std::string key, std::string path, std::uint64_t size)
            : m_site(std::move(site)), m_key(std::move(key)), m_path(std::move(path)), m_size(size),
              m_reads([this](std::uint64_t offset, std::span<std::byte> out) { return read_range(offset, out); },
                      [this](std::uint64_t offset, const TakeBytes& take) { return read_rest(offset, take); }) {}

        Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
            if (offset >= m_size || out.empty())
                return 0;
            // Clamps the read to the object's end: in an object of 100 bytes, a read of 50 at
            // offset 80 asks for 20. At or past the end the answer is 0 bytes and no request goes
            // out.
            std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
            return m_reads.read_at(offset, out.first(wanted));
        }
        void expect_whole() override { m_reads.expect_whole(); }

      private:
        Result<std::size_t> read_range(std::uint64_t offset, std::span<std::byte> out) {
            std::size_t wanted = out.size();
            // A server that ignores the range answers 200 with the object from its start.
            BodySink sink{out, offset, {}};
            // Both ends of a range are inclusive, so 50 bytes from offset 100 are bytes 100 to
            // 149. `wanted` must not be 0, or the end would fall before the start.
            auto answer = TRY(s3::request(*m_site, range_shape(m_key, offset, offset + wanted - 1), "read", m_path, {}, &sink));
            // 416 means the range starts past the object's end. The object may have become shorter
            // since it was opened, so this reads as end of file and not as an error.
            if (answer.status == 416)
                return 0;
            if (answer.status < 200 || answer.status >= 300)
                return fail(answer_error(answer, "read", m_path));
            // A partial answer must start where it was asked to, or bytes from elsewhere in the
            // object would pass as the requested ones. The error is temporary, so a caller may try
            // again.
            if (answer.status == 206 && range_start(answer.header("content-range")) != offset)
                return fail(layer(Kind::Unexpected, Lasting::Temporary, "read", m_path,
                                  "the server answered another range than the one asked for"));
            return answer.filled;
        }

        // The object from `offset` to its end as one answer.
        Result<void> read_rest(std::uint64_t offset, const TakeBytes& take) {
            // No buffer here: the bytes go to `take` as they arrive. The offset is given as in
            // `read_range`, for a server that sends the object from its start.
            BodySink sink{{}, offset, take};
            auto answer =
                TRY(s3::request(*m_site, range_shape(m_key, offset, m_size - 1), "read", m_path, {}, &sink));
            if (answer.status == 416)
                return {};
            if (answer.status < 200 || answer.status >= 300)
                return fail(answer_error(answer, "read", m_path));
            return {};
        }

        Site m_site;
        std::string m_key;
        std::string m_path;
        std::uint64_t m_size;
        StreamedReads m_reads;
    };

    Result<std::unique_ptr<Reader>> open_read(const Place& file) override {
        // This costs a HEAD, but it turns a missing file or a folder into an error at opening and
        // gives the reader the size it clamps to.
        auto info = TRY(stat(file, Follow::Yes));
        if (info.type != ItemType::File)
            return fail(layer(Kind::IsADirectory, Lasting::Permanent, "read", location(file), "not a file"));
        return std::make_unique<ObjectReader>(m_site, key_of(file), location(file), info.size);
    }

    // Lists every key below the root flat and derives the folders from the keys' "/" characters.
    // The key "a/b/c.txt" first reports the folder "a", then "b" under "a", and then the file
    // "c.txt" under "a/b". The parent and name handed to `visit` are views that last only for that
    // call.
    Result<void> walk(const Place& root, const WalkVisitor& visit) override {
        std::string prefix = folder_prefix(root);
        std::string path = location(root);
        std::set<std::string> reported; // folders below the root, as "a/b"
        std::set<std::string> skipped;  // folders not entered, with "/" at their end
        // The flat listing goes on delivering keys below a folder the visitor declined, so each
        // key's folders are looked up here: for "a/b/c.txt" first "a/" and then "a/b/".
        // `report_folders` cannot do this, because it passes over folders it has reported before.
        auto inside_skipped = [&](std::string_view rest) {
            for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/', slash + 1))
                if (skipped.contains(std::string(rest.substr(0, slash + 1))))
                    return true;
            return false;
        };
        // Reports each folder above `rest` once, outermost first; false when one was not entered.
        auto report_folders = [&](std::string_view rest, std::uint64_t mtime_ms) {
            for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/', slash + 1)) {
                std::string folder(rest.substr(0, slash));
                if (!reported.insert(folder).second)
                    continue;
                auto split = folder.rfind('/');
                std::string_view parent = split == std::string::npos ? "" : std::string_view(folder).substr(0, split);
                std::string_view name = split == std::string::npos ? folder : std::string_view(folder).substr(split + 1);
                // True only when this "/" ends the key, that is, when the object is this folder's
                // own marker and its time belongs to the folder. In key order "a/" comes before
                // "a/x", so the marker arrives in time for the first report; a folder without one
                // gets time 0.
                bool marker = slash + 1 == rest.size();
                if (visit({parent, name, {ItemType::Folder, 0, marker ? mtime_ms : 0}}) == Enter::No) {
                    skipped.insert(folder + "/");
                    return false;
                }
            }
            return true;
        };
        return each_page(prefix, false, kPageKeys, false, "walk", path, [&](const ListPage& page) {
            for (const auto& object : page.objects) {
                std::string_view rest = std::string_view(object.key).substr(prefix.size());
                if (rest.empty())
                    continue; // the root's own marker
                bool marker = rest.ends_with('/');
                // The "/" at a marker's end is taken off for the name check only; `rest` keeps it,
                // because the folder loops look for that last "/".
                std::string_view named = marker ? rest.substr(0, rest.size() - 1) : rest;
                if (!usable_key_path(named) || inside_skipped(rest))
                    continue;
                // The order matters: folders are reported before the file inside them, and a
                // marker stops here because reporting its folder was all it was for.
                if (!report_folders(rest, object.mtime_ms) || marker)
                    continue;
                auto split = rest.rfind('/');
                std::string_view parent = split == std::string_view::npos ? "" : rest.substr(0, split);
                std::string_view name = split == std::string_view::npos ? rest : rest.substr(split + 1);
                visit({parent, name, {ItemType::File, object.size, object.mtime_ms}});
            }
        });
    }

    // Parts go up on threads of their own, a few at a time, while the next part fills: on a real
    // store each part waits mostly on the network.
    class ObjectWriter final : public Writer {
      public:
        ObjectWriter(Site site, std::string key, std::string path)
            : m_site(std::move(site)), m_key(std::move(key)), m_path(std::move(path)) {}
        // A writer dropped without a commit leaves no object. After a successful commit the stream
        // and the upload id are both gone, so there is nothing left to call off.
        ~ObjectWriter() override { abort(); }

        // A length known before the first byte makes the object one PUT, its body sent as it is written
        // and not signed (curl's way with S3): one request, no joining of parts on the server, no pass
        // over the bytes to hash them. Parts stay for what one PUT cannot hold and for unknown lengths.
        void expect_size(std::uint64_t size) override {
            // The hint is ignored once bytes are buffered or parts were sent, since those could
            // not join a new stream. An empty file goes to the plain PUT in `commit`.
            if (size == 0 || size > kSinglePutLimit || m_parts > 0 || !m_buffer.empty())
                return;
            // The callback captures copies and not `this`, so the sending does not depend on the
            // writer's fields.
            m_stream.emplace(size, [site = m_site, key = m_key, path = m_path,
                                    size](const StreamedUpload::Body& body) -> Result<void> {
                BodySource source{body, size};
                TRY(s3::expect_success(*site, streamed_put_shape(key), "write", path, {}, &source));
                return {};
            });
        }

        Result<void> write(std::span<const std::byte> data) override {
            if (m_stream)
                return m_stream->write(data);
            while (!data.empty()) {
                // `m_parts + 1` is the number of the part being filled; it stays the same until
                // that part is sent, so the target size does not change midway. If a part held 8
                // bytes and 5 were buffered, 10 more would complete it with 3, send it and leave 7
                // in the buffer.
                std::uint64_t size = part_size(m_parts + 1);
                std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size - m_buffer.size()));
                m_buffer.append(reinterpret_cast<const char*>(data.data()), take);
                data = data.subspan(take);
                // A part goes up as soon as it is full, even if no byte follows. Content that
                // never fills the first part starts no multipart upload.
                if (m_buffer.size() == size)
                    TRY(or_abort(send_part()));
            }
            return {};
        }

        Result<void> commit(Replace replace) override {
            // Asked before the request that makes the object, so a refusal only has to call off
            // what was sent so far.
            if (replace == Replace::No)
                TRY(or_abort(refuse_existing()));
            if (m_stream) {
                // A cancel before the last byte goes keeps the object from being made.
                if (cancel_requested()) {
                    m_stream.reset();
                    return fail(Error::cancelled());
                }
                // The result is kept while the stream is removed, so the destructor finds nothing
                // to cut off whether the sending worked or not.
                auto sent = m_stream->finish();
                m_stream.reset();
                return sent;
            }
            // No upload id means that no part was ever sent: the whole content, possibly empty, is
            // in the buffer and goes as one PUT.
            if (m_upload_id.empty()) {
                TRY(s3::expect_success(*m_site, put_shape(m_key, std::move(m_buffer)), "write", m_path));
                return {};
            }
            // The last part may be shorter than the others. When the content ended exactly on a
            // part boundary the buffer is empty and no extra part is sent.
            if (!m_buffer.empty())
                TRY(or_abort(send_part()));
            // Completing needs the ETag of every part, so all uploads must have come back first.
            TRY(or_abort(drain(0)));
            // A cancel that came as the last part went up still keeps the object from being made.
            if (cancel_requested())
                return or_abort(fail(Error::cancelled()));
            TRY(or_abort(complete()));
            // The upload is now an object. Clearing the id keeps the destructor from sending an
            // abort for it.
            m_upload_id.clear();
            return {};
        }

      private:
        static constexpr std::size_t kInFlight = 4;

        Result<void> complete() {
            auto answer = TRY(s3::expect_success(*m_site, complete_upload_shape(m_key, m_upload_id, m_etags), "write", m_path));
            // S3 can answer a completion with status 200 and still put an error in the body, so
            // the status alone does not prove that the object was made.
            if (auto done = check_complete_answer(answer.body); !done)
                return fail(layer(Kind::Unexpected, Lasting::Permanent, "write", m_path, done.error().message()));
            return {};
        }

        // Passes only on 404. A HEAD that fails in another way stops the commit, because it leaves
        // open whether an object is there.
        Result<void> refuse_existing() {
            auto answer = TRY(s3::request(*m_site, head_shape(m_key), "write", m_path));
            if (answer.status >= 200 && answer.status < 300)
                return fail(layer(Kind::AlreadyExists, Lasting::Permanent, "write", m_path, "the object exists"));
            if (answer.status != 404)
                return fail(answer_error(answer, "write", m_path));
            return {};
        }

        // Runs on a part's own thread, so it is static and takes everything by value: it shares no
        // field with the writer, which is filling the next part meanwhile. `bytes` is a view of
        // `body`, which lives until the request is done.
        static Result<std::string> upload_part(Site site, std::string key, std::string path, std::string upload_id,
                                               std::uint32_t number, std::string body) {
            auto bytes = std::as_bytes(std::span(body));
            auto shape = upload_part_shape(key, upload_id, number, std::string(kUnsignedPayload));
            auto answer = TRY(s3::expect_success(*site, shape, "write", path, bytes));
            std::string etag = answer.header("etag");
            // The completion request names each part by its ETag, so a part without one could not
            // be joined.
            if (etag.empty())
                return fail(layer(Kind::Unexpected, Lasting::Permanent, "write", path, "a part came back without ETag"));
            return etag;
        }

        Result<void> send_part() {
            if (m_parts >= kMaxParts)
                return fail(layer(Kind::Unexpected, Lasting::Permanent, "write", m_path, "too many parts"));
            // The upload is started with the first part and not at creation, so small files never
            // pay for the extra requests.
            if (m_upload_id.empty()) {
                auto started = TRY(s3::expect_success(*m_site, start_upload_shape(m_key), "write", m_path));
                auto id = parse_upload_id(started.body);
                if (!id)
                    return fail(layer(Kind::Unexpected, Lasting::Permanent, "write", m_path, id.error().message()));
                m_upload_id = *id;
            }
            // Leaves room for one more: at most three parts are still going up before the launch
            // and so at most four after it. A failure of an earlier part surfaces here, before
            // this one is numbered or sent.
            TRY(drain(kInFlight - 1));
            ++m_parts;
            // The part's thread stops with the job too.
            m_in_flight.push_back(std::async(
                std::launch::async,
                [cancel = current_cancel()](Site site, std::string key, std::string path, std::string upload_id,
                                            std::uint32_t number, std::string body) {
                    CancelScope scope(std::move(cancel));
                    return upload_part(std::move(site), std::move(key), std::move(path), std::move(upload_id), number,
                                       std::move(body));
                },
                m_site, m_key, m_path, m_upload_id, m_parts, std::move(m_buffer)));
            // A moved-from string holds an unspecified value; this makes it empty for the next
            // part.
            m_buffer.clear();
            return {};
        }

        // Waits until at most `left` parts are still going up; the first failure is the answer, after
        // every part has come back.
        Result<void> drain(std::size_t left) {
            std::optional<Error> failed;
            // Futures are taken from the front, so the ETags line up in part order even when part
            // 3 finishes before part 1. Once a part has failed the loop runs on until none is
            // left, whatever `left` says.
            while (m_in_flight.size() > left || (failed && !m_in_flight.empty())) {
                auto etag = m_in_flight.front().get();
                m_in_flight.pop_front();
                if (!etag && !failed)
                    failed = etag.error();
                if (etag)
                    m_etags.push_back(std::move(*etag));
            }
            if (failed)
                return fail(*failed);
            return {};
        }

        // Passes the result through and calls the upload off on failure. The caller gets the
        // original error, not one from the clean-up.
        Result<void> or_abort(Result<void> result) {
            if (!result)
                abort();
            return result;
        }

        // NOTE: best effort; an upload left behind holds no object, only parts S3 expires by rule.
        void abort() {
            m_stream.reset(); // cut off before its last byte: no object
            // Parts must have come back before the abort request goes out, since one still on its
            // way could be stored after it.
            auto parts = drain(0);
            if (m_upload_id.empty())
                return;
            clean_up(parts ? nullptr : &parts.error(),
                     [site = m_site, key = m_key, path = m_path, id = m_upload_id] {
                         (void)s3::request(*site, abort_upload_shape(key, id), "write", path);
                     });
            // With the id gone, a second call, such as the one from the destructor, sends nothing.
            m_upload_id.clear();
            m_etags.clear();
        }

        Site m_site;
        std::string m_key;
        std::string m_path;
        std::string m_buffer;
        std::string m_upload_id;
        std::uint32_t m_parts = 0;
        std::deque<std::future<Result<std::string>>> m_in_flight; // in part order
        std::vector<std::string> m_etags;
        std::optional<StreamedUpload> m_stream; // the one PUT, when the length was told
    };

    // Sends nothing: an existing object is noticed only at commit. The top and names ending in "/"
    // are refused, because such a key would be a folder marker. The mode is ignored.
    Result<std::unique_ptr<Writer>> create(const Place& file, mode_t) override {
        std::string path = location(file);
        if (key_of(file) == m_site->root_prefix || path.ends_with('/'))
            return fail(layer(Kind::IsADirectory, Lasting::Permanent, "write", path, "not a file name"));
        return std::make_unique<ObjectWriter>(m_site, key_of(file), path);
    }

    // Writing "a/b/c.txt" is enough for "a" and "a/b" to show up in `list`, `stat` and `walk`,
    // without any marker.
    bool folders_come_with_files() const override { return true; }

    Result<void> make_folder(const Place& folder) override {
        std::string prefix = folder_prefix(folder);
        if (prefix == m_site->root_prefix)
            return {}; // the top is always there
        // A marker beside a file of the same name would list that name twice.
        auto file = TRY(request(head_shape(prefix.substr(0, prefix.size() - 1)), "create_dir", location(folder)));
        if (file.status >= 200 && file.status < 300)
            return fail(layer(Kind::AlreadyExists, Lasting::Permanent, "create_dir", location(folder),
                              "a file of that name exists"));
        // The marker is an empty object whose key ends in "/". For a folder that already has one
        // it is written again, so making a folder twice is no error.
        TRY(expect_success(put_shape(prefix, ""), "create_dir", location(folder)));
        return {};
    }

    // One object, or a folder that holds nothing but its own marker: a folder with any key below it
    // stays, as a folder on a disk would.
    Result<void> remove(const Place& item) override {
        std::string path = location(item);
        if (key_of(item) == m_site->root_prefix)
            return fail(layer(Kind::PermissionDenied, Lasting::Permanent, "delete", path, "the top is never removed"));
        // S3 answers the delete of a missing key with success, so this check is what makes
        // removing something absent an error.
        auto info = TRY(stat(item, Follow::No));
        if (info.type != ItemType::Folder) {
            TRY(expect_success(delete_shape(key_of(item)), "delete", path));
            return {};
        }
        std::string prefix = folder_prefix(item);
        bool holds_more = false;
        // Two keys are enough: the marker may be one of them, and any other proves that the folder
        // holds something. Asking for one could show the marker alone and hide the rest.
        TRY(each_page(prefix, false, 2, true, "delete", path, [&](const ListPage& page) {
            for (const auto& object : page.objects)
                holds_more = holds_more || object.key != prefix;
            holds_more = holds_more || !page.prefixes.empty();
        }));
        if (holds_more)
            return fail(Error(layer(Kind::Unexpected, Lasting::Permanent, "delete", path, "the folder is not empty").message(),
                              ENOTEMPTY));
        TRY(expect_success(delete_shape(prefix), "delete", path));
        return {};
    }

    Result<void> remove_tree(const Place& folder) override {
        std::string path = location(folder);
        std::string prefix = folder_prefix(folder);
        if (prefix == m_site->root_prefix)
            return fail(layer(Kind::PermissionDenied, Lasting::Permanent, "delete", path, "the top is never removed"));
        // All keys are collected before the first delete, so the pages are not read from a listing
        // that is changing, and a folder over the item limit fails with nothing deleted. A folder
        // without keys ends as a success.
        std::vector<std::string> keys;
        TRY(each_page(prefix, false, kPageKeys, false, "delete", path, [&](const ListPage& page) {
            for (const auto& object : page.objects)
                keys.push_back(object.key);
        }));
        // 2500 keys go as batches of 1000, 1000 and 500. A failure stops the loop, and the batches
        // before it stay deleted.
        for (std::size_t first = 0; first < keys.size(); first += kDeleteBatch) {
            std::span batch(keys.data() + first, std::min(kDeleteBatch, keys.size() - first));
            auto answer = TRY(expect_success(delete_objects_shape(batch), "delete", path));
            // A batched delete can answer 200 and report failures for single keys in its body, so
            // the body is checked as well.
            if (auto checked = check_delete_answer(answer.body); !checked)
                return fail(layer(Kind::Unexpected, Lasting::Permanent, "delete", path, checked.error().message()));
        }
        return {};
    }

    Result<void> rename(const Place& from, const Place& to) override {
        std::string path = location(from);
        auto source = TRY(stat(from, Follow::No));
        // NOTE: a folder is every key below a prefix; it moves key by key, which callers do as a copy.
        if (source.type != ItemType::File)
            return fail(Error(layer(Kind::IsADirectory, Lasting::Permanent, "rename", path, "only files can be renamed here").message(),
                              EXDEV));
        // Here the wanted outcome is "not found". A file or a folder at the target refuses the
        // rename, and any other error is passed on, since it does not show that the name is free.
        auto target = stat(to, Follow::No);
        if (target)
            return fail(layer(Kind::AlreadyExists, Lasting::Permanent, "rename", location(to), "the target exists"));
        if (!target.error().is_not_found())
            return fail(target.error());
        // S3 has no rename, so the object is copied and the source deleted after it. If the delete
        // fails, the object is there under both names.
        TRY(expect_success(copy_shape(m_site->target.bucket, key_of(from), key_of(to)), "rename", path));
        TRY(expect_success(delete_shape(key_of(from)), "rename", path));
        return {};
    }

    // The key includes the root, so root "x" with path "y" and no root with path "x/y" give the
    // same text. Slashes at the end are dropped, so "a" and "a/" match too.
    std::optional<std::string> identity(const Place& place) override {
        std::string key = key_of(place);
        while (key.ends_with('/'))
            key.pop_back();
        std::string endpoint = m_site->endpoint ? m_site->endpoint->text() : "";
        return "s3 " + endpoint + " " + m_site->target.host + m_site->target.base_path + "/" +
               m_site->target.bucket + "/" + key;
    }

  private:
    Site m_site;
    Limits m_limits;
};

} // namespace s3

Result<std::unique_ptr<Storage>> make_s3_storage(S3Settings settings) {
    auto site = s3::resolve_settings(settings);
    // NOTE: the settings hold the secret; they go out of scope here and are not kept beyond the site.
    if (!site)
        return fail(site.error());
    return std::make_unique<s3::Store>(std::move(*site), s3::Limits{settings.listing_cap, settings.item_cap});
}

} // namespace qv::storage
