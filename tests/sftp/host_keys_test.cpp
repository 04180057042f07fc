// The known_hosts decision and key-path expansion, on fixed files made with ssh-keygen.
#include "storage/sftp/host_keys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace qv::sftp;

namespace {

// These tests pin down when a presented host key is accepted, using fixed keys and known_hosts
// text instead of a running server. Base64 text becomes a key, host and port become the name to
// look up, the lookup yields an outcome, and that outcome together with the trust setting decides.
// The path tests depend on HOME, so they change it through a scoped guard that puts the old value
// back. Most tests are tables whose rows carry their own expected result.
constexpr const char* kServer = "AAAAC3NzaC1lZDI1NTE5AAAAIIQuTLjbTIyhco8Mti5uVk4OiAVbWRAsv+ZpjAlp27M4";
constexpr const char* kOther = "AAAAC3NzaC1lZDI1NTE5AAAAIBbNrFCXbedYMdBi+a3Ep90nzGzZOehdc0ytwmkRYxZM";
constexpr const char* kEcdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBNnYMhnNcZ8FxQ/XobfJV1GoQzjZUCnpwmaM/"
    "phGWsfUgtbLzNY8Kxli+dL7Im5v42ylvXxgSeWLID6y/NafBAQ=";
// `ssh-keygen -H` of "files.example.org" and "[files.example.org]:2222" with the server's key.
constexpr const char* kHashedPlain = "|1|PL1nC76Kvg6DdboFFF2lyvidiXw=|BmL9jIkgzTvD1OwUwm7pTHsNQwc=";
constexpr const char* kHashedPort = "|1|NWrCn+rjmmAKxvCkfocV8RY98lQ=|i8wUfSy5xWyvLCPZM8UusAQeo4Q=";

std::string line(std::string hosts, std::string type, std::string key) {
    return hosts + " " + type + " " + key + "\n";
}
// Takes the key as plain text, so a row can also pass something that is not base64, such as "%%%".
std::string ed(std::string hosts, const char* key) {
    return line(std::move(hosts), "ssh-ed25519", key);
}

// The key the server presents in the lookup table; a row that records kOther for the same host
// therefore stands for a changed key.
PublicKey server_key() {
    return *public_key_from_base64(kServer);
}

// Sets or unsets an environment variable for one test, restoring it after.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : m_name(name) {
        // The old value is copied before the variable changes, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        // No value means unset, while an empty string means set but empty; the path tests expect
        // different results for the two.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~EnvVar() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

TEST(HostKeys, KeyFromBase64) {
    auto key = public_key_from_base64(kEcdsa);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, "ecdsa-sha2-nistp256");
    EXPECT_FALSE(public_key_from_base64("not base64!"));
    EXPECT_FALSE(public_key_from_base64("AAAA")); // a zero-length type name
    // The first 11 characters of kServer: a key cut short is refused, not half read.
    EXPECT_FALSE(public_key_from_base64("AAAAC3NzaC1"));
}

TEST(HostKeys, LookedUpName) {
    // Port 22 leaves the name bare; another port adds brackets and the number.
    EXPECT_EQ(looked_up_name("files.example.org", 22), "files.example.org");
    EXPECT_EQ(looked_up_name("files.example.org", 2222), "[files.example.org]:2222");
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(looked_up_name("::1", 2222), "[::1]:2222");
}

TEST(HostKeys, TellsHowEachKnownHostsFileMatchesTheServer) {
    const std::string host = "files.example.org";
    struct Case {
        const char* what;
        std::string file;
        std::string name;
        Lookup expected;
    };
    // When lines for one host disagree, the rows set an order: a revoked or changed key outweighs
    // a matching line, a matching line outweighs an unreadable one, and an unreadable line alone
    // gives Failed. A recorded key of another type is NotRecorded, not Differs. A revocation
    // counts only if it holds the server's own key, so the same line with kOther still ends in
    // Matches.
    const Case cases[] = {
        {"plain name", ed(host, kServer), host, Lookup::Matches},
        {"one of a list", ed("other.org," + host + ",10.0.0.1", kServer), host, Lookup::Matches},
        {"hashed name", ed(kHashedPlain, kServer), host, Lookup::Matches},
        {"hashed name with port", ed(kHashedPort, kServer), "[" + host + "]:2222", Lookup::Matches},
        {"hashed name of another host", ed(kHashedPlain, kServer), "other.example.org", Lookup::NotRecorded},
        {"plain name does not stand for another port", ed(host, kServer), "[" + host + "]:2222",
         Lookup::NotRecorded},
        {"letter case counts", ed("Files.Example.org", kServer), host, Lookup::NotRecorded},
        {"no wildcards", ed("*.example.org", kServer), host, Lookup::NotRecorded},
        {"empty file", "", host, Lookup::NotRecorded},
        {"another type only", line(host, "ecdsa-sha2-nistp256", kEcdsa), host, Lookup::NotRecorded},
        {"changed key", ed(host, kOther), host, Lookup::Differs},
        {"changed key beside the right one", ed(host, kServer) + ed(host, kOther), host, Lookup::Differs},
        {"changed key under a hashed name", ed(kHashedPlain, kOther), host, Lookup::Differs},
        {"tabs and runs of spaces", host + "\t  ssh-ed25519 \t" + kServer + "  comment here\n", host,
         Lookup::Matches},
        {"carriage returns", host + " ssh-ed25519 " + kServer + "\r\n", host, Lookup::Matches},
        {"comment lines", "# " + ed(host, kOther) + ed(host, kServer), host, Lookup::Matches},
        {"a line too short", host + " ssh-ed25519\n" + ed(host, kServer), host, Lookup::Matches},
        {"bad key alone fails", ed(host, "%%%not-base64%%%"), host, Lookup::Failed},
        {"bad key of another host decides nothing", ed("other.org", "%%%"), host, Lookup::NotRecorded},
        {"bad line before a good one", ed(host, "%%%") + ed(host, kServer), host, Lookup::Matches},
        {"bad line never outweighs a changed key", ed(host, "%%%") + ed(host, kOther), host, Lookup::Differs},
        {"revoked key", "@revoked * ssh-ed25519 " + std::string(kServer) + "\n" + ed(host, kServer), host,
         Lookup::Revoked},
        {"revoked other key", "@revoked * ssh-ed25519 " + std::string(kOther) + "\n" + ed(host, kServer),
         host, Lookup::Matches},
        {"certificate authority lines are left out",
         "@cert-authority " + host + " ssh-ed25519 " + std::string(kServer) + "\n", host,
         Lookup::NotRecorded},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup_in(c.file, c.name, server_key()), c.expected) << c.what;
}

TEST(HostKeys, OnlyAFailedLookupListensToTrust) {
    struct Case {
        Lookup outcome;
        // The expected answers with trust switched on and off.
        bool trusting, distrusting;
    };
    // Failed is the one row whose two answers differ; trust cannot rescue an unrecorded, changed
    // or revoked key.
    const Case cases[] = {
        {Lookup::Matches, true, true},   {Lookup::NotRecorded, false, false}, {Lookup::Differs, false, false},
        {Lookup::Revoked, false, false}, {Lookup::Failed, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accepts(c.outcome, true), c.trusting) << static_cast<int>(c.outcome);
        EXPECT_EQ(accepts(c.outcome, false), c.distrusting) << static_cast<int>(c.outcome);
    }
}

TEST(HostKeys, KnownHostsFollowsHome) {
    {
        // Each guard has its own block, so HOME is restored before the next one saves it.
        EnvVar home("HOME", "/srv/people/ann");
        EXPECT_EQ(known_hosts_path(), "/srv/people/ann/.ssh/known_hosts");
    }
    {
        // With an empty HOME just the two ends of the path are checked, so the test does not fix
        // which folder comes before /.ssh.
        EnvVar home("HOME", "");
        auto path = known_hosts_path();
        ASSERT_TRUE(path);
        EXPECT_TRUE(path->starts_with("/")) << *path;
        EXPECT_TRUE(path->ends_with("/.ssh/known_hosts")) << *path;
    }
}

TEST(HostKeys, ExpandsATildeToTheHomeFolder) {
    struct Case {
        std::optional<std::string> home;
        std::string path, expected;
    };
    // A leading "~/" is the one form that expands. Slashes at the end of the home are dropped
    // first, so "/home/ann//" and "~/a" give "/home/ann/a", and an empty home gives "/a". An unset
    // home, or one holding the byte 0xff, leaves the path as it was.
    const Case cases[] = {
        {"/home/ann", "~/.ssh/id_ed25519", "/home/ann/.ssh/id_ed25519"},
        {"/home/ann/", "~/keys/a", "/home/ann/keys/a"},
        {"/home/ann//", "~/a", "/home/ann/a"},
        {"", "~/a", "/a"},
        {std::nullopt, "~/a", "~/a"},
        {"/home/ann\\", "~/a", "/home/ann\\/a"},
        {"/home/ann", "~", "~"},
        {"/home/ann", "~\\a", "~\\a"},
        {"/home/ann", "~ann/a", "~ann/a"},
        {"/home/ann", "/etc/key", "/etc/key"},
        {"/home/ann", "", ""},
        {"/home/\xff", "~/a", "~/a"},
    };
    for (const auto& c : cases) {
        // Built and destroyed on each pass, so no row sees the HOME of the row before.
        EnvVar home("HOME", c.home);
        EXPECT_EQ(expand_home(c.path), c.expected) << c.path << " with " << c.home.value_or("(unset)");
    }
}
