// A saved connection: the record, its two JSON forms and the reading of it from JSON.
#pragma once

#include "base/strict_json.hpp"

#include <boost/describe.hpp>
#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv::conn {

// The facts needed to reach one server or share; never its secret. Only `id`, `name` and `kind`
// must be present when read; the others default to empty, 0 or false.
struct Connection {
    std::string id;
    std::string name;
    std::string kind; // "s3", "ftp", "webdav", "sftp" or "mount"; checked only when opened
    std::string endpoint;
    std::string bucket;
    std::string region;
    std::string host;
    std::uint16_t port = 0; // 0: the kind's usual port
    std::string user;
    std::string key_path;
    bool trust_new_host = false;
    std::string root;
    std::string mount_kind;

    bool operator==(const Connection&) const = default;
};
BOOST_DESCRIBE_STRUCT(Connection, (),
                      (id, name, kind, endpoint, bucket, region, host, port, user, key_path, trust_new_host, root,
                       mount_kind))

using Connections = std::vector<Connection>;

// A record sent by the page, object or array form, read by the same rules as the file's records;
// its keys are met in their byte order. The refusal text carries no position.
std::expected<Connection, std::string> read_connection(const boost::json::value& value);

// The file's text: two-space indent, one member a line, "[]" when empty, no final line break.
std::string file_json(const Connections& list);

// True when the name is empty once Unicode white space (a no-break space included) is taken off
// both ends.
bool is_blank_name(std::string_view name);

// True when an endpoint's server part holds a user name or password ("https://bob:pw@host/"), which
// would be saved in the clear with the record.
bool holds_user_info(std::string_view endpoint);

// Puts a record sent by the page into the list: a new id when its id is empty, in place of the
// first record with its id, else at the end. Answers the record's id, or refuses an id that is
// neither saved nor of the shape new ids have: "Invalid connection id: <id>" (an id holding "/"
// would change what "qv://" paths mean).
std::expected<std::string, std::string> place_record(Connections& list, Connection record);

// The id a new connection named `name` gets, unique within `taken`.
std::string new_connection_id(std::string_view name, const Connections& taken);
// Whether an id has the shape new ids have: ASCII lower-case letters, digits and inner "-".
bool fits_id_rule(std::string_view id);

// The saved list in a new order: the records of each named id, in the order named (a repeated or
// unknown id adds nothing), then every other record in its old order. Nothing is lost or doubled.
Connections reordered(const Connections& list, const std::vector<std::string>& ids);

} // namespace qv::conn

namespace qv::json {

template <> struct RecordInfo<conn::Connection> {
    static constexpr std::string_view name = "Connection";
    static constexpr std::array<std::string_view, 3> required{"id", "name", "kind"};
    // NOTE: a null port is the same as an absent one: the kind's usual port.
    static constexpr std::array<std::string_view, 1> null_as_absent{"port"};
};

} // namespace qv::json
