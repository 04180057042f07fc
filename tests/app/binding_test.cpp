// Argument binding: each kind, the rejection frame, and the order in which arguments are checked.
#include "test_shell.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace qv {
namespace {

namespace json = boost::json;

// Argument type of `query`. `root` is required, so a call without it is rejected with "missing
// field `root`", while an absent `min_bytes` stays empty and comes back as "none".
struct Record {
    std::string root;
    std::optional<std::uint64_t> min_bytes;
    bool hidden = false;
};
// Lists the members so that generic code can walk them by name. A member added to the struct but
// not to this list would be invisible to such code.
BOOST_DESCRIBE_STRUCT(Record, (), (root, min_bytes, hidden))

// Commands with the argument shapes of the real table; each answers what it was given.
void register_shapes(CommandTable& table) {
    // Keys pair by position with the parameters that come from the page. A leading context
    // parameter such as `Finds&` or `App&` takes no key, so here "id" belongs to `id`.
    table.sync("find_cancel", {"id"}, [](Finds&, std::uint64_t id) -> Result<std::uint64_t> { return id; });
    table.async("read_slice", {"path", "offset", "len"},
                [](App&, std::string path, std::uint64_t offset, std::uint64_t len) -> Result<std::string> {
                    return path + ":" + std::to_string(offset) + ":" + std::to_string(len);
                });
    table.sync("rescue_set_autostart", {"autostart", "port"},
               [](App&, bool autostart, std::optional<std::uint16_t> port) -> Result<std::string> {
                   return std::string(autostart ? "on" : "off") + ":" +
                          (port ? std::to_string(*port) : std::string("none"));
               });
    table.sync("make_dir", {"parent", "name"},
               [](std::string parent, std::string name) -> Result<std::string> { return parent + "/" + name; });
    // Packs both sizes into one number so that a single answer proves both containers were bound:
    // 2 decisions and 3 sources give 2 * 100 + 3 = 203.
    table.sync("decide", {"decisions", "sources"},
               [](std::map<std::string, std::string> d, std::vector<std::string> s) -> Result<std::size_t> {
                   return d.size() * 100 + s.size();
               });
    table.sync("query", {"query"}, [](Record r) -> Result<std::string> {
        return r.root + ":" + (r.min_bytes ? std::to_string(*r.min_bytes) : "none") + ":" + (r.hidden ? "h" : "-");
    });
}

// Commands with the argument shapes of the real table; each answers what it was given.
test::Harness& harness() {
    // Built on the first call and then shared by the tests that use this function. The registered
    // bodies keep no state, so rows and tests can't influence each other through it.
    static test::Harness h;
    // The comma expression runs the registration as part of initialising a static, hence only
    // once. Registering on every call would throw, because the table refuses a name it already
    // holds.
    static bool registered = (register_shapes(h.table), true);
    (void)registered;
    return h;
}

// `expected` is compared with the answer text in both outcomes. A string answer is JSON and so
// carries its own quotes, whereas a rejection is plain text without them.
struct Case {
    const char* command;
    const char* args; // JSON text, or nullptr for a byte body
    bool ok;
    const char* expected; // the JSON answer, or the exact rejection text
};

// Limits are tested on both sides where they matter: 18446744073709551615 is the largest u64 and
// must survive digit for digit, 65535 is the largest u16 and 65536 the first value refused. A
// number written as 5.0 counts as floating point even though it is whole, and the message prints
// it as `5`.
const Case kCases[] = {
    // Integers: exact range, no fractions, no strings of digits.
    {"find_cancel", R"({"id": 7})", true, "7"},
    {"find_cancel", R"({"id": 18446744073709551615})", true, "18446744073709551615"},
    {"find_cancel", R"({"id": "12"})", false,
     "invalid args `id` for command `find_cancel`: invalid type: string \"12\", expected u64"},
    {"find_cancel", R"({"id": -1})", false,
     "invalid args `id` for command `find_cancel`: invalid value: integer `-1`, expected u64"},
    {"find_cancel", R"({"id": 5.0})", false,
     "invalid args `id` for command `find_cancel`: invalid type: floating point `5`, expected u64"},
    {"find_cancel", R"({"id": null})", false,
     "invalid args `id` for command `find_cancel`: invalid type: null, expected u64"},
    {"read_slice", R"({"path": "/a", "offset": -1, "len": 4})", false,
     "invalid args `offset` for command `read_slice`: invalid value: integer `-1`, expected u64"},
    {"read_slice", R"({"path": "/a", "offset": 1.5, "len": 4})", false,
     "invalid args `offset` for command `read_slice`: invalid type: floating point `1.5`, expected u64"},
    {"read_slice", R"({"path": "/a", "offset": 0, "len": 0})", true, R"("/a:0:0")"},
    // Optional u16: absent and null give none, the range is checked.
    {"rescue_set_autostart", R"({"autostart": true})", true, R"("on:none")"},
    {"rescue_set_autostart", R"({"autostart": false, "port": null})", true, R"("off:none")"},
    {"rescue_set_autostart", R"({"autostart": true, "port": 65535})", true, R"("on:65535")"},
    {"rescue_set_autostart", R"({"autostart": true, "port": 65536})", false,
     "invalid args `port` for command `rescue_set_autostart`: invalid value: integer `65536`, expected u16"},
    {"rescue_set_autostart", R"({"autostart": "yes"})", false,
     "invalid args `autostart` for command `rescue_set_autostart`: invalid type: string \"yes\", expected a "
     "boolean"},
    // Missing keys, in declared order; extra members are ignored.
    {"make_dir", R"({"parent": "/tmp"})", false,
     "invalid args `name` for command `make_dir`: command make_dir missing required key name"},
    {"make_dir", R"({})", false,
     "invalid args `parent` for command `make_dir`: command make_dir missing required key parent"},
    {"make_dir", R"({"parent": "/tmp", "name": "x", "Name": 1, "extra": [1]})", true, R"("/tmp/x")"},
    {"make_dir", R"({"Parent": "/tmp", "name": "x"})", false,
     "invalid args `parent` for command `make_dir`: command make_dir missing required key parent"},
    {"make_dir", nullptr, false,
     "invalid args `parent` for command `make_dir`: command make_dir expected a value for key parent but the IPC "
     "call used a bytes payload"},
    // Lists and maps hold only strings.
    {"decide", R"({"decisions": {"a": "skip", "b": "overwrite"}, "sources": ["x", "y", "z"]})", true, "203"},
    {"decide", R"({"decisions": {"a": 1}, "sources": []})", false,
     "invalid args `decisions` for command `decide`: invalid type: integer `1`, expected a string"},
    {"decide", R"({"decisions": {}, "sources": "x"})", false,
     "invalid args `sources` for command `decide`: invalid type: string \"x\", expected a sequence"},
    // Records: by member name, optional members may be absent, unknown members ignored.
    {"query", R"({"query": {"root": "/r", "hidden": true, "other": 1}})", true, R"("/r:none:h")"},
    {"query", R"({"query": {"root": "/r", "min_bytes": 10, "hidden": false}})", true, R"("/r:10:-")"},
    {"query", R"({"query": {"hidden": true}})", false,
     "invalid args `query` for command `query`: missing field `root`"},
    {"query", R"({"query": {"root": 3, "hidden": true}})", false,
     "invalid args `query` for command `query`: invalid type: integer `3`, expected a string"},
    {"query", R"({"query": null})", false, "invalid args `query` for command `query`: invalid type: null, expected a map"},
};

TEST(Binding, EveryKindAndItsRejections) {
    for (const Case& c : kCases) {
        // An empty optional stands for a call with a byte body, which is a different case from an
        // empty object: `make_dir` names the bytes payload in the first and just a missing key in
        // the second.
        std::optional<json::object> args;
        if (c.args)
            args = json::parse(c.args).as_object();
        auto outcome = harness().call(c.command, args);
        // Names the row in any failure below. The null check is needed because a null pointer
        // can't be appended to a std::string.
        SCOPED_TRACE(std::string(c.command) + " " + (c.args ? c.args : "<bytes>"));
        ASSERT_TRUE(outcome.recognised);
        // Must be an ASSERT, since the lines below dereference the answer. It ends the whole test,
        // while a failed EXPECT lets the remaining rows run.
        ASSERT_TRUE(outcome.answer);
        EXPECT_EQ(outcome.answers, 1u);
        EXPECT_EQ(outcome.answer->kind, c.ok ? Answer::Kind::Json : Answer::Kind::Failure);
        EXPECT_EQ(outcome.answer->text, c.expected);
    }
}

TEST(Binding, NamesMatchWholeAndCaseSensitive) {
    // Near misses of a registered name: other case, a space at either end, one letter short. The
    // arguments are valid for `make_dir`, so only the name can make the call unrecognised.
    for (const char* name : {"Make_dir", "make_dir ", " make_dir", "make_di", "MAKE_DIR"}) {
        auto outcome = harness().call(name, json::object{{"parent", "/"}, {"name", "x"}});
        EXPECT_FALSE(outcome.recognised) << name;
        EXPECT_EQ(command_not_found(name), std::string("Command ") + name + " not found");
    }
}

} // namespace
} // namespace qv
