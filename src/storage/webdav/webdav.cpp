// The WebDAV adapter. Folders are listed with Depth 1 only (servers may refuse "infinity"), the
// hrefs of an answer are decoded and compared with the folder asked for, and a name a server
// sends that could mean something else here (a "/", NUL, CR, LF, "." or "..") is dropped.
#include "storage/webdav/webdav.hpp"

#include "base/cancel.hpp"
#include "base/remote_path.hpp"
#include "base/text.hpp"
#include "platform/folders.hpp"
#include "platform/posix.hpp"
#include "storage/cleanup.hpp"
#include "storage/layer_error.hpp"
#include "storage/stream.hpp"
#include "storage/walk_clock.hpp"

#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <thread>

namespace qv::storage {

namespace {

constexpr std::string_view kService = "webdav";
constexpr std::uint64_t kErrorBodyCap = 64 << 10;

const char* const kPropfindBody = R"(<?xml version="1.0" encoding="utf-8"?>
<D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/></D:prop></D:propfind>)";

// One row of a PROPFIND answer.
struct DavItem {
    std::string path; // decoded path of the href, without trailing "/"
    bool is_collection = false;
    std::optional<std::uint64_t> length;
    std::uint64_t mtime_ms = 0;
};

// The namespace URI a prefix stands for at this element ("" for none).
std::string namespace_of(pugi::xml_node node, std::string_view prefix) {
    std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (; node; node = node.parent())
        if (auto found = node.attribute(attribute.c_str()))
            return found.value();
    return {};
}

// An element named `local` in the DAV: namespace, whatever prefix the server chose.
bool is_dav(pugi::xml_node node, std::string_view local) {
    if (node.type() != pugi::node_element)
        return false;
    std::string_view name = node.name();
    auto colon = name.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    std::string_view own = colon == std::string_view::npos ? name : name.substr(colon + 1);
    return own == local && namespace_of(node, prefix) == "DAV:";
}

pugi::xml_node dav_child(pugi::xml_node node, std::string_view local) {
    for (auto child : node.children())
        if (is_dav(child, local))
            return child;
    return {};
}

// The path part of an href, which may be a whole URL or an absolute path.
std::string_view href_path(std::string_view href) {
    auto scheme = href.find("://");
    if (scheme == std::string_view::npos)
        return href;
    auto slash = href.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : href.substr(slash);
}

bool status_ok(pugi::xml_node propstat) {
    std::string_view status = dav_child(propstat, "status").text().get();
    return status.find(" 200") != std::string_view::npos;
}

std::optional<DavItem> item_of(pugi::xml_node response) {
    auto href = dav_child(response, "href");
    if (!href)
        return std::nullopt;
    DavItem item;
    item.path = std::string(without_trailing_slashes(percent_decode_bytes(href_path(href.text().get()))));
    for (auto propstat : response.children()) {
        if (!is_dav(propstat, "propstat") || !status_ok(propstat))
            continue;
        auto prop = dav_child(propstat, "prop");
        if (auto type = dav_child(prop, "resourcetype"); type && dav_child(type, "collection"))
            item.is_collection = true;
        if (auto length = dav_child(prop, "getcontentlength"))
            item.length = parse_u64(length.text().get());
        if (auto modified = dav_child(prop, "getlastmodified")) {
            time_t seconds = curl_getdate(modified.text().get(), nullptr);
            if (seconds > 0)
                item.mtime_ms = static_cast<std::uint64_t>(seconds) * 1000;
        }
    }
    return item;
}

// A name that means exactly one item inside its folder here.
bool is_safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\0\r\n", 4)) == std::string_view::npos;
}

LayerFailure of_kind(LayerFailure failure, LayerKind kind) {
    failure.kind = kind;
    return failure;
}

std::string random_suffix() {
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != sizeof bytes)
        std::memset(bytes, 0, sizeof bytes);
    return hex_encode(std::as_bytes(std::span(bytes)));
}

// Whether a Content-Range ("bytes <first>-<last>/<length>") starts at `offset`.
bool starts_at(std::optional<std::string_view> range, std::uint64_t offset) {
    if (!range || !range->starts_with("bytes "))
        return false;
    auto rest = range->substr(6);
    return parse_u64(rest.substr(0, rest.find('-'))) == offset;
}

// The whole file's length a Content-Range ("bytes <first>-<last>/<length>") gives, when it gives one.
std::optional<std::uint64_t> total_of(std::optional<std::string_view> range) {
    if (!range)
        return std::nullopt;
    auto slash = range->rfind('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    return parse_u64(range->substr(slash + 1));
}

// The length of the file the answer to a read tells, where it tells one: the Content-Range total of a
// range, or the Content-Length of a whole file sent as it is.
std::optional<std::uint64_t> told_length(long status, const curl::Response& response) {
    if (status == 206)
        return total_of(response.header("content-range"));
    if (status != 200 || response.header("content-encoding"))
        return std::nullopt;
    auto length = response.header("content-length");
    return length ? parse_u64(*length) : std::nullopt;
}

// What is wrong with a read whose answer tells another length than the listing gave, if anything.
std::optional<std::string> length_mismatch(long status, const curl::Response& response,
                                           std::optional<std::uint64_t> listed) {
    auto told = told_length(status, response);
    if (!listed || !told || *told == *listed)
        return std::nullopt;
    return "the server sends a file of " + std::to_string(*told) + " bytes that it listed at " +
           std::to_string(*listed) + " bytes";
}

class Webdav;

class WebdavReader final : public Reader {
  public:
    WebdavReader(std::shared_ptr<Webdav> dav, Place place, std::optional<std::uint64_t> size);
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override;
    std::optional<std::uint64_t> size() const override { return m_size; }
    void expect_whole() override { m_reads.expect_whole(); }

  private:
    std::shared_ptr<Webdav> m_dav;
    Place m_place;
    std::optional<std::uint64_t> m_size;
    StreamedReads m_reads;
};

// Sends the bytes as they come in one PUT when their length is told first; otherwise collects them
// in a temporary file that is never linked into a folder and sends them at commit, so the server
// sees one PUT with its length. Either way the PUT goes to a hidden name that gets the final one at
// commit, so no reader sees half a file under it.
class WebdavWriter final : public Writer {
  public:
    WebdavWriter(std::shared_ptr<Webdav> dav, Place place, posix::Fd spool)
        : m_dav(std::move(dav)), m_place(std::move(place)), m_spool(std::move(spool)) {}
    ~WebdavWriter() override;
    void expect_size(std::uint64_t size) override;
    Result<void> write(std::span<const std::byte> data) override {
        if (m_stream)
            return m_stream->write(data);
        TRY(posix::write_all(m_spool.get(), data));
        m_size += data.size();
        return {};
    }
    Result<void> commit(Replace replace) override;

  private:
    std::shared_ptr<Webdav> m_dav;
    Place m_place;
    posix::Fd m_spool;
    std::uint64_t m_size = 0;
    std::string m_partial; // the hidden name a streamed PUT goes to
    std::optional<StreamedUpload> m_stream;
};

class Webdav final : public Storage, public std::enable_shared_from_this<Webdav> {
  public:
    Webdav(curl::Url base, WebdavSettings settings)
        : m_base(std::move(base)), m_settings(std::move(settings)),
          m_client(m_settings.transport, credentials(m_settings)) {}

    Result<Listing> list(const Place& folder) override;
    Result<Info> stat(const Place& item, Follow follow) override;
    Result<std::unique_ptr<Reader>> open_read(const Place& file) override;
    Result<void> walk(const Place& root, const WalkVisitor& visit) override;
    Result<std::unique_ptr<Writer>> create(const Place& file, mode_t mode) override;
    Result<void> make_folder(const Place& folder) override;
    Result<void> remove(const Place& item) override;
    Result<void> rename(const Place& from, const Place& to) override;
    Result<void> remove_tree(const Place& folder) override;

    std::optional<std::string> identity(const Place& place) override {
        std::string path(without_trailing_slashes(without_leading_slashes(place.inner)));
        std::string url = url_of(path, Form::AsGiven).text();
        return std::string(without_trailing_slashes(url));
    }

    // `listed` is the file's length as the server listed it: an answer that tells another length fails,
    // so that a copy never takes a part of a file for the whole.
    Result<std::size_t> read_range(const Place& file, std::uint64_t offset, std::span<std::byte> out,
                                   std::optional<std::uint64_t> listed);
    Result<void> read_rest(const Place& file, std::uint64_t offset, const TakeBytes& take,
                           std::optional<std::uint64_t> listed);
    Result<void> put(const Place& file, int spool, std::uint64_t size, Replace replace);
    // The hidden sibling that a file's bytes go to before they take its name.
    Result<std::string> partial_of(const Place& file);
    Result<void> put_body(const Place& file, const std::string& partial, const StreamedUpload::Body& body,
                          std::uint64_t size);
    Result<void> move_into_place(const Place& file, const std::string& partial, Replace replace);
    // Takes away the hidden file an upload that did not get its name left; `why` is its failure.
    void remove_partial(const std::string& partial, const Error* why);

  private:
    enum class Form { AsGiven, Folder };
    static std::optional<curl::Credentials> credentials(const WebdavSettings& settings) {
        if (!settings.username || settings.username->empty())
            return std::nullopt;
        return curl::Credentials{*settings.username, settings.password.value_or("")};
    }
    curl::Url url_of(std::string_view inner, Form form) const {
        std::string path(without_leading_slashes(inner));
        if (form == Form::Folder && !path.empty() && !path.ends_with('/'))
            path += '/';
        return m_base.join(path);
    }
    static LayerFailure where(std::string operation, std::string_view path) {
        return LayerFailure(std::move(operation))
            .with("service", std::string(kService))
            .with("path", std::string(without_leading_slashes(path)));
    }
    Result<std::vector<DavItem>> propfind(const curl::Url& url, int depth, const LayerFailure& at);
    Result<DavItem> stat_item(std::string_view inner, Form form, const LayerFailure& at);
    // The folder's own row first, then its children with safe names.
    Result<std::pair<DavItem, std::vector<std::pair<std::string, DavItem>>>> children(std::string_view inner,
                                                                                      const LayerFailure& at);
    Result<curl::Response> send(const curl::Url& url, const curl::Request& request, const LayerFailure& at,
                                std::initializer_list<long> accepted);

    curl::Url m_base;
    WebdavSettings m_settings;
    curl::HttpClient m_client;
};

Info info_of(const DavItem& item) {
    Info info;
    info.type = item.is_collection ? ItemType::Folder : ItemType::File;
    info.size = item.is_collection ? 0 : item.length.value_or(0);
    info.size_known = item.is_collection || item.length.has_value();
    info.mtime_ms = item.mtime_ms;
    return info;
}

Result<curl::Response> Webdav::send(const curl::Url& url, const curl::Request& request,
                                    const LayerFailure& at, std::initializer_list<long> accepted) {
    auto response = TRY(m_client.send(url, request, at));
    if (std::find(accepted.begin(), accepted.end(), response.status) == accepted.end())
        return fail(curl::http_error(response, at));
    return response;
}

Result<std::vector<DavItem>> Webdav::propfind(const curl::Url& url, int depth, const LayerFailure& at) {
    curl::Request request;
    request.method = "PROPFIND";
    request.headers = {"Depth: " + std::to_string(depth), "Content-Type: application/xml; charset=utf-8"};
    request.body = kPropfindBody;
    request.body_cap = m_settings.listing_cap;
    auto response = TRY(send(url, request, at, {207}));
    pugi::xml_document document;
    auto parsed = document.load_buffer(response.body.data(), response.body.size(), pugi::parse_default);
    if (!parsed)
        return fail(layer_error(LayerFailure(at).saying(
            std::string("the server's listing is not valid XML: ") + parsed.description())));
    auto multistatus = document.document_element();
    if (!is_dav(multistatus, "multistatus"))
        return fail(layer_error(LayerFailure(at).saying("the server's listing is not a DAV multistatus")));
    std::vector<DavItem> items;
    for (auto response_node : multistatus.children())
        if (is_dav(response_node, "response"))
            if (auto item = item_of(response_node))
                items.push_back(std::move(*item));
    return items;
}

Result<DavItem> Webdav::stat_item(std::string_view inner, Form form, const LayerFailure& at) {
    auto url = url_of(inner, form);
    auto items = TRY(propfind(url, 0, at));
    std::string own(without_trailing_slashes(url.decoded_path()));
    for (auto& item : items)
        if (item.path == own)
            return std::move(item);
    if (items.size() == 1)
        return std::move(items.front());
    return fail(layer_error(LayerFailure(at).saying("the server's answer does not name the item asked for")));
}

Result<std::pair<DavItem, std::vector<std::pair<std::string, DavItem>>>>
Webdav::children(std::string_view inner, const LayerFailure& at) {
    auto url = url_of(inner, Form::Folder);
    auto items = TRY(propfind(url, 1, at));
    std::string own(without_trailing_slashes(url.decoded_path()));
    std::optional<DavItem> self;
    std::vector<std::pair<std::string, DavItem>> rows;
    for (auto& item : items) {
        if (item.path == own) {
            self = std::move(item);
            continue;
        }
        // Only direct children count; anything else in the answer is the server's business.
        if (!item.path.starts_with(own + "/"))
            continue;
        std::string name = item.path.substr(own.size() + 1);
        if (!is_safe_name(name))
            continue;
        rows.emplace_back(std::move(name), std::move(item));
    }
    if (!self)
        self = DavItem{own, true, std::nullopt, 0};
    if (!self->is_collection)
        return fail(layer_error(LayerFailure(at).saying("not a folder")));
    return std::pair{std::move(*self), std::move(rows)};
}

Result<Listing> Webdav::list(const Place& folder) {
    WalkClock clock;
    std::string inner(without_leading_slashes(folder.inner));
    if (!inner.empty() && !inner.ends_with('/'))
        inner += '/';
    auto [self, rows] = TRY(children(inner, where("list", inner)));
    Listing listing;
    listing.path = remote_path(folder.connection, inner);
    listing.parent = remote_parent(listing.path);
    for (auto& [name, item] : rows) {
        ListEntry entry;
        entry.name = name;
        entry.is_dir = item.is_collection;
        if (!entry.is_dir) {
            entry.ext = extension_of(name);
            entry.size = item.length.value_or(0);
        }
        entry.mtime_ms = item.mtime_ms;
        entry.hidden = name.starts_with('.');
        listing.entries.push_back(std::move(entry));
    }
    listing.walk_ms = clock.elapsed_ms();
    return listing;
}

Result<Info> Webdav::stat(const Place& item, Follow) {
    Form form = item.inner.ends_with('/') ? Form::Folder : Form::AsGiven;
    return info_of(TRY(stat_item(item.inner, form, where("stat", item.inner))));
}

Result<std::unique_ptr<Reader>> Webdav::open_read(const Place& file) {
    auto at = where("read", file.inner);
    auto item = TRY(stat_item(file.inner, Form::AsGiven, at));
    if (item.is_collection)
        return fail(layer_error(LayerFailure(at).saying("is a folder")));
    auto info = info_of(item);
    std::optional<std::uint64_t> size;
    if (info.size_known)
        size = info.size;
    return std::unique_ptr<Reader>(std::make_unique<WebdavReader>(shared_from_this(), file, size));
}

Result<std::size_t> Webdav::read_range(const Place& file, std::uint64_t offset, std::span<std::byte> out,
                                       std::optional<std::uint64_t> listed) {
    if (out.empty())
        return 0;
    auto at = where("read", file.inner);
    std::size_t filled = 0;
    std::uint64_t skip = 0; // bytes still to drop when the server sends the whole file
    bool first = true;
    curl::Request request;
    request.range = curl::Request::Range{offset, out.size()};
    request.body_cap = kErrorBodyCap;
    request.sink = [&](long status, std::span<const std::byte> chunk) -> Result<curl::Flow> {
        if (first) {
            first = false;
            // NOTE: a server that ignores Range answers 200 with the whole file: its first
            // `offset` bytes are dropped here and the rest read only up to the window.
            skip = status == 206 ? 0 : offset;
        }
        std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, chunk.size()));
        skip -= dropped;
        chunk = chunk.subspan(dropped);
        std::size_t take = std::min(chunk.size(), out.size() - filled);
        std::memcpy(out.data() + filled, chunk.data(), take);
        filled += take;
        return filled == out.size() ? curl::Flow::Stop : curl::Flow::More;
    };
    auto response = TRY(m_client.send(url_of(file.inner, Form::AsGiven), request, at));
    if (response.status == 416)
        return 0; // the window starts past the end
    if (response.status != 200 && response.status != 206)
        return fail(curl::http_error(response, at));
    if (response.status == 206 && !starts_at(response.header("content-range"), offset))
        return fail(layer_error(LayerFailure(at).saying("the server answered another range than the one asked for")));
    if (auto wrong = length_mismatch(response.status, response, listed))
        return fail(layer_error(LayerFailure(at).saying(*wrong)));
    return filled;
}

Result<void> Webdav::read_rest(const Place& file, std::uint64_t offset, const TakeBytes& take,
                               std::optional<std::uint64_t> listed) {
    auto at = where("read", file.inner);
    std::uint64_t skip = 0; // bytes still to drop when the server sends the whole file
    curl::Request request;
    request.range = curl::Request::Range{offset, std::nullopt};
    request.body_cap = kErrorBodyCap;
    request.before_body = [&](long status, const curl::Response& head) -> Result<void> {
        if (status == 206 && !starts_at(head.header("content-range"), offset))
            return fail("the server answered another range than the one asked for");
        if (auto wrong = length_mismatch(status, head, listed))
            return fail(*wrong);
        skip = status == 206 ? 0 : offset;
        return {};
    };
    request.sink = [&](long, std::span<const std::byte> chunk) -> Result<curl::Flow> {
        std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, chunk.size()));
        skip -= dropped;
        chunk = chunk.subspan(dropped);
        return chunk.empty() || take(chunk) ? curl::Flow::More : curl::Flow::Stop;
    };
    auto response = TRY(m_client.send(url_of(file.inner, Form::AsGiven), request, at));
    if (response.status == 416)
        return {}; // the rest starts past the end
    if (response.status != 200 && response.status != 206)
        return fail(curl::http_error(response, at));
    return {};
}

WebdavReader::WebdavReader(std::shared_ptr<Webdav> dav, Place place, std::optional<std::uint64_t> size)
    : m_dav(std::move(dav)), m_place(std::move(place)), m_size(size),
      m_reads([this](std::uint64_t offset, std::span<std::byte> out) { return m_dav->read_range(m_place, offset, out, m_size); },
              [this](std::uint64_t offset, const TakeBytes& take) { return m_dav->read_rest(m_place, offset, take, m_size); }) {}

Result<std::size_t> WebdavReader::read_at(std::uint64_t offset, std::span<std::byte> out) {
    if (m_size) {
        if (offset >= *m_size)
            return 0;
        out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *m_size - offset)));
    }
    return m_reads.read_at(offset, out);
}

Result<void> Webdav::walk(const Place& root, const WalkVisitor& visit) {
    std::string top(without_trailing_slashes(without_leading_slashes(root.inner)));
    std::deque<std::string> pending{""}; // folders below the root still to list
    std::size_t seen = 0;
    while (!pending.empty()) {
        std::string folder = std::move(pending.front());
        pending.pop_front();
        std::string inner = folder.empty() ? top : remote_join(top, folder);
        auto at = where("walk", inner);
        auto [self, rows] = TRY(children(inner, at));
        for (auto& [name, item] : rows) {
            if (++seen > m_settings.walk_cap)
                return fail(layer_error(LayerFailure(at).saying(
                    "the folder holds more than " + std::to_string(m_settings.walk_cap) + " items")));
            WalkItem walked{folder, name, info_of(item)};
            if (visit(walked) == Enter::Yes && item.is_collection)
                pending.push_back(folder.empty() ? name : folder + "/" + name);
        }
    }
    return {};
}

Result<std::unique_ptr<Writer>> Webdav::create(const Place& file, mode_t) {
    auto spool = TRY(posix::open(folders::temp_dir().string(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    return std::unique_ptr<Writer>(
        std::make_unique<WebdavWriter>(shared_from_this(), file, std::move(spool)));
}

void WebdavWriter::expect_size(std::uint64_t size) {
    if (size == 0 || m_size > 0 || m_stream)
        return;
    auto partial = m_dav->partial_of(m_place);
    if (!partial)
        return; // the spool's commit answers the same failure
    m_partial = *partial;
    m_stream.emplace(size, [dav = m_dav, place = m_place, partial = m_partial,
                            size](const StreamedUpload::Body& body) { return dav->put_body(place, partial, body, size); });
}

// NOTE: dropped unfinished, the streamed PUT is cut off; its request takes away whatever the server
// kept of it.
WebdavWriter::~WebdavWriter() {
    m_stream.reset();
}

Result<void> WebdavWriter::commit(Replace replace) {
    if (!m_stream)
        return m_dav->put(m_place, m_spool.get(), m_size, replace);
    auto sent = m_stream->finish();
    m_stream.reset();
    if (!sent)
        return fail(sent.error());
    // A cancel that came as the last bytes went out still keeps the file from its name.
    if (cancel_requested()) {
        m_dav->remove_partial(m_partial, nullptr);
        return fail(Error::cancelled());
    }
    return m_dav->move_into_place(m_place, m_partial, replace);
}

Result<std::string> Webdav::partial_of(const Place& file) {
    std::string target(without_trailing_slashes(without_leading_slashes(file.inner)));
    if (target.empty())
        return fail(layer_error(where("write", target).saying("a file needs a name")));
    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "" : target.substr(0, slash);
    return remote_join(folder, ".qv-" + random_suffix() + ".partial");
}

Result<void> Webdav::put_body(const Place& file, const std::string& partial, const StreamedUpload::Body& body,
                              std::uint64_t size) {
    auto at = where("write", without_trailing_slashes(without_leading_slashes(file.inner)));
    curl::Request request;
    request.method = "PUT";
    request.body_size = size;
    request.body_cap = kErrorBodyCap;
    request.read_body = body;
    // NOTE: a server that fails or is cut off mid-PUT may keep what it got under the hidden name.
    if (auto sent_whole = send(url_of(partial, Form::AsGiven), request, at, {200, 201, 204}); !sent_whole) {
        remove_partial(partial, &sent_whole.error());
        return fail(sent_whole.error());
    }
    // A cancel that came as the last bytes went out still keeps the file from its name.
    if (cancel_requested()) {
        remove_partial(partial, nullptr);
        return fail(Error::cancelled());
    }
    return {};
}

void Webdav::remove_partial(const std::string& partial, const Error* why) {
    clean_up(why, [dav = shared_from_this(), partial] {
        // NOTE: a server may still hold the file for the upload it has not seen end yet, and answers
        // 423 (Locked) until it lets go.
        auto wait = std::chrono::milliseconds(250);
        for (int attempt = 0; attempt < 8; ++attempt, wait = std::min(wait * 2, std::chrono::milliseconds(4000))) {
            curl::Request request;
            request.method = "DELETE";
            request.body_cap = kErrorBodyCap;
            auto answer = dav->m_client.send(dav->url_of(partial, Form::AsGiven), request, where("delete", partial));
            if (!answer || answer->status != 423)
                return;
            std::this_thread::sleep_for(wait);
        }
    });
}

Result<void> Webdav::put(const Place& file, int spool, std::uint64_t size, Replace replace) {
    // The bytes go to a hidden sibling first and get their name by one MOVE, so no reader ever sees
    // half a file under the final name, and Overwrite: F keeps an existing file when asked to.
    std::string partial = TRY(partial_of(file));
    std::uint64_t sent = 0;
    TRY(put_body(file, partial,
                 [&](std::span<std::byte> buffer) -> Result<std::size_t> {
                     auto n = TRY(posix::read_full_at(
                         spool, buffer.first(std::min<std::uint64_t>(buffer.size(), size - sent)), sent));
                     sent += n;
                     return n;
                 },
                 size));
    return move_into_place(file, partial, replace);
}

Result<void> Webdav::move_into_place(const Place& file, const std::string& partial, Replace replace) {
    std::string target(without_trailing_slashes(without_leading_slashes(file.inner)));
    auto at = where("write", target);
    curl::Request move;
    move.method = "MOVE";
    move.body_cap = kErrorBodyCap;
    move.headers = {"Destination: " + url_of(target, Form::AsGiven).text(),
                    std::string("Overwrite: ") + (replace == Replace::Yes ? "T" : "F")};
    auto moved = m_client.send(url_of(partial, Form::AsGiven), move, at);
    if (moved && (moved->status == 201 || moved->status == 204))
        return {};
    remove_partial(partial, moved ? nullptr : &moved.error());
    if (!moved)
        return fail(moved.error());
    if (moved->status == 412)
        return fail(layer_error(of_kind(at, LayerKind::AlreadyExists).saying("the target exists")));
    return fail(curl::http_error(*moved, at));
}

Result<void> Webdav::make_folder(const Place& folder) {
    std::string inner(without_trailing_slashes(without_leading_slashes(folder.inner)));
    auto at = where("create_dir", inner + "/");
    curl::Request request;
    request.method = "MKCOL";
    request.body_cap = kErrorBodyCap;
    auto response = TRY(m_client.send(url_of(inner, Form::Folder), request, at));
    if (response.status == 201)
        return {};
    // NOTE: 405 is the answer for a name that is taken, by a folder or a file; 409 for a folder above
    // it that is missing, which callers make first.
    if (response.status == 405)
        return fail(layer_error(of_kind(at, LayerKind::AlreadyExists).saying("status 405")));
    if (response.status == 409)
        return fail(layer_error(of_kind(at, LayerKind::NotFound).saying("status 409: a folder above it is missing")));
    return fail(curl::http_error(response, at));
}

Result<void> Webdav::remove(const Place& item) {
    std::string inner(without_trailing_slashes(without_leading_slashes(item.inner)));
    auto at = where("delete", inner);
    if (inner.empty())
        return fail(layer_error(LayerFailure(at).saying("the connection's top is never deleted")));
    auto found = TRY(stat_item(inner, Form::AsGiven, at));
    // DELETE of a collection takes everything in it; one item means one item.
    if (found.is_collection) {
        auto [self, rows] = TRY(children(inner, at));
        if (!rows.empty())
            return fail(
                Error(layer_error(LayerFailure(at).saying("the folder is not empty")).message(), ENOTEMPTY));
    }
    curl::Request request;
    request.method = "DELETE";
    request.body_cap = kErrorBodyCap;
    TRY(send(url_of(inner, found.is_collection ? Form::Folder : Form::AsGiven), request, at,
             {200, 202, 204}));
    return {};
}

Result<void> Webdav::remove_tree(const Place& folder) {
    std::string inner(without_trailing_slashes(without_leading_slashes(folder.inner)));
    auto at = where("delete", inner + "/");
    if (inner.empty())
        return fail(layer_error(LayerFailure(at).saying("the connection's top is never deleted")));
    curl::Request request;
    request.method = "DELETE";
    request.body_cap = kErrorBodyCap;
    TRY(send(url_of(inner, Form::Folder), request, at, {200, 202, 204}));
    return {};
}

Result<void> Webdav::rename(const Place& from, const Place& to) {
    std::string source(without_trailing_slashes(without_leading_slashes(from.inner)));
    std::string target(without_trailing_slashes(without_leading_slashes(to.inner)));
    auto at = where("rename", source).with("to", target);
    if (source.empty() || target.empty())
        return fail(layer_error(LayerFailure(at).saying("the connection's top cannot be renamed")));
    curl::Request request;
    request.method = "MOVE";
    request.body_cap = kErrorBodyCap;
    request.headers = {"Destination: " + url_of(target, Form::AsGiven).text(), "Overwrite: F"};
    auto response = TRY(m_client.send(url_of(source, Form::AsGiven), request, at));
    if (response.status == 201 || response.status == 204)
        return {};
    if (response.status == 412)
        return fail(layer_error(of_kind(at, LayerKind::AlreadyExists).saying("the target exists")));
    // NOTE: a missing folder above the target answers 409, or 500 from Apache moving a folder;
    // callers make it and try again.
    auto slash = target.rfind('/');
    if ((response.status == 409 || response.status == 500) && slash != std::string::npos) {
        auto parent = stat_item(target.substr(0, slash), Form::Folder, at);
        if (!parent && parent.error().is_not_found())
            return fail(layer_error(of_kind(at, LayerKind::NotFound).saying("a folder above the target is missing")));
    }
    return fail(curl::http_error(response, at));
}

} // namespace

Result<std::shared_ptr<Storage>> webdav_storage(WebdavSettings settings) {
    auto base = TRY(curl::Url::endpoint(settings.endpoint, kService));
    std::string root(without_leading_slashes(settings.root));
    if (!root.empty())
        base = base.join(root);
    return std::shared_ptr<Storage>(std::make_shared<Webdav>(std::move(base), std::move(settings)));
}

} // namespace qv::storage
