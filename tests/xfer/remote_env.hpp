// The servers of the remote transfer tests (S3, FTP over TLS, WebDAV, SFTP on 127.0.0.1), one saved
// connection to each with its secret in the run's private keyring, and files put and read on any of
// them through the storage a job would use.
#pragma once

#include "../app/test_shell.hpp"
#include "../fs/fixture.hpp"
#include "../storage/command_outcome.hpp"
#include "app/command_groups.hpp"
#include "base/remote_path.hpp"
#include "conn/remote.hpp"
#include "storage/local.hpp"
#include "storage/storage.hpp"
#include "xfer/runner.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace qv::test {

namespace json = boost::json;

enum class Kind { Local, Zip, S3, Ftps, Webdav, Sftp };

inline const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::Local:
        return "local";
    case Kind::Zip:
        return "zip";
    case Kind::S3:
        return "s3";
    case Kind::Ftps:
        return "ftps";
    case Kind::Webdav:
        return "webdav";
    case Kind::Sftp:
        return "sftp";
    }
    return "?";
}

// The connection id of each server.
inline const char* connection_of(Kind kind) {
    switch (kind) {
    case Kind::S3:
        return "s3";
    case Kind::Ftps:
        return "ftp";
    case Kind::Webdav:
        return "dav";
    case Kind::Sftp:
        return "ssh";
    case Kind::Local:
    case Kind::Zip:
        break;
    }
    return "";
}

// The folder of the SFTP fixture's servers (see with_sshd.sh).
inline std::string sshd_dir() {
    const char* dir = std::getenv("QV_SSHD_DIR");
    return dir ? dir : "";
}

// A file of an sshd pair's folder, the fixture's by default: its port, user, password, home.
inline std::string sshd_fact(const std::string& name, const std::string& dir = sshd_dir()) {
    std::ifstream in(dir + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

constexpr int kS3Port = 14579;

using Files = std::map<std::string, std::string>;

struct RemoteEnv {
    TempDir temp;
    Harness h;
    std::string config = temp / "config";

    RemoteEnv() {
        h.shell.dir = config;
        register_all_commands(h.table);
        // NOTE: the FTP server's certificate comes from the fixture's own authority.
        ::setenv("CURL_CA_BUNDLE", QV_FTP_STATE "/pyftpdlib/ca/ca.pem", 1);
        // The SFTP server's key, as a user who checked it would have recorded it.
        std::filesystem::create_directories(known_hosts().parent_path());
        std::ofstream{known_hosts()};
        save_all("");
    }
    ~RemoteEnv() { h.runtime.stop(); }

    // One connection to each server, each id followed by `suffix`.
    void save_all(const std::string& suffix) {
        save({{"id", "s3" + suffix},
              {"kind", "s3"},
              {"endpoint", "http://127.0.0.1:" + std::to_string(kS3Port) + "/"},
              {"bucket", "testbucket"},
              {"user", "S3RVER"}},
             "S3RVER");
        save({{"id", "ftp" + suffix}, {"kind", "ftp"}, {"host", "127.0.0.1"}, {"port", 12121}, {"user", "qvtest"}},
             "qv-test-pw");
        save({{"id", "dav" + suffix}, {"kind", "webdav"}, {"endpoint", "http://127.0.0.1:18082/"}, {"user", "qv"}},
             "dav pw");
        save_sftp("ssh" + suffix, sshd_dir());
    }
    static std::string sshd_home() { return sshd_fact("home"); }

    // A connection `id` to the sshd pair of folder `dir`, rooted at its user's home, whose key is
    // recorded as a user who checked it would have.
    void save_sftp(const std::string& id, const std::string& dir) {
        std::ofstream(known_hosts(), std::ios::app) << std::ifstream(dir + "/known_hosts_scanned").rdbuf();
        save({{"id", id},
              {"kind", "sftp"},
              {"host", "127.0.0.1"},
              {"port", std::stoi(sshd_fact("port", dir))},
              {"user", sshd_fact("user", dir)},
              {"root", sshd_fact("home", dir)}},
             sshd_fact("password", dir));
    }
    std::filesystem::path known_hosts() const {
        const char* home = std::getenv("HOME");
        return std::filesystem::path(home ? home : temp.path().c_str()) / ".ssh" / "known_hosts";
    }

    void save(json::object record, const std::string& secret) {
        std::string id(record["id"].as_string());
        record["name"] = id;
        ASSERT_EQ(call("save_connection", {{"connection", record}, {"secret", secret}}), "ok \"" + id + "\"");
    }

    // "ok <json>" or "fail <text>".
    std::string call(const std::string& name, json::object args) { return outcome_text(h, name, std::move(args)); }

    // The path text of `rest` on a kind: below this test's folder for a local one, below the
    // connection's top for a remote one.
    std::string text_of(Kind kind, const std::string& rest) {
        if (kind == Kind::Local || kind == Kind::Zip)
            return temp / rest;
        return std::string("qv://") + connection_of(kind) + "/" + rest;
    }

    // The storage and place a job reaches a path text by.
    std::pair<std::shared_ptr<storage::Storage>, Place> at(const std::string& text) {
        if (!is_remote_path(text))
            return {std::shared_ptr<storage::Storage>(storage::local_storage()), Place{PlaceKind::Local, text, {}, {}}};
        auto resolved = conn::Resolver(config, *h.app.registry()).resolve(text);
        EXPECT_TRUE(resolved) << text << ": " << resolved.error().message();
        if (!resolved)
            return {std::shared_ptr<storage::Storage>(storage::local_storage()),
                    Place{PlaceKind::Local, text, {}, {}}};
        return {resolved->storage, resolved->place};
    }

    // Writes `bytes` at `rest` below the folder `base` (a path text), making the folders on its way.
    void put(const std::string& base, const std::string& rest, const std::string& bytes) {
        auto [storage, place] = at(base);
        ASSERT_TRUE(xfer::make_folders(*storage, place));
        for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1))
            ASSERT_TRUE(xfer::make_folders(*storage, child_place(place, rest.substr(0, slash))));
        auto writer = storage->create(child_place(place, rest), 0644);
        ASSERT_TRUE(writer) << writer.error().message();
        ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(bytes))));
        auto committed = (*writer)->commit(Replace::Yes);
        ASSERT_TRUE(committed) << committed.error().message();
    }

    // Every file below the folder `base` with its content; none when the folder is not there.
    Files files(const std::string& base) {
        auto [storage, root] = at(base);
        Files found;
        std::vector<std::string> names;
        auto walked = storage->walk(root, [&](const storage::WalkItem& item) {
            if (item.info.type != storage::ItemType::Folder)
                names.push_back(item.folder.empty() ? std::string(item.name)
                                                    : std::string(item.folder) + "/" + std::string(item.name));
            return storage::Enter::Yes;
        });
        if (!walked) {
            EXPECT_TRUE(walked.error().is_not_found()) << base << ": " << walked.error().message();
            return found;
        }
        for (const auto& name : names) {
            auto reader = storage->open_read(child_place(root, name));
            if (!reader) {
                ADD_FAILURE() << name << ": " << reader.error().message();
                continue;
            }
            std::string content;
            std::string chunk(1 << 20, '\0');
            for (;;) {
                auto read = (*reader)->read_at(content.size(), std::as_writable_bytes(std::span(chunk)));
                if (!read || *read == 0)
                    break;
                content.append(chunk, 0, *read);
            }
            found[name] = content;
        }
        return found;
    }

    bool exists(const std::string& text) {
        auto [storage, place] = at(text);
        return bool(storage->stat(place, storage::Follow::No));
    }

    void remove_tree(const std::string& text) {
        auto [storage, place] = at(text);
        (void)storage->remove_tree(place);
    }

    // The "transfer-done" payload of job `id`; generous, not a timing assertion.
    std::string wait_for_done(const std::string& id) {
        std::string key = "{\"id\":" + id + ",";
        for (int i = 0; i < 12000; ++i) {
            for (const auto& event : h.shell.recorded())
                if (event.name == "transfer-done" && event.payload.starts_with(key))
                    return event.payload;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "no transfer-done for job " + id;
    }

    // Plans and starts a job with one decision for every conflict; answers the plan and the done event.
    std::pair<std::string, std::string> transfer(const std::string& op, const std::string& source,
                                                 const std::string& dest, const std::string& decision) {
        auto planned = call("plan_transfer", {{"sources", json::array{json::value(source)}}, {"destDir", dest}});
        if (!planned.starts_with("ok "))
            return {planned, ""};
        auto plan = json::parse(planned.substr(3)).as_object();
        json::object decisions;
        for (const auto& conflict : plan["conflicts"].as_array())
            decisions[conflict.at("dest").as_string()] = decision;
        auto started = call("start_transfer", {{"op", op},
                                               {"sources", json::array{json::value(source)}},
                                               {"destDir", dest},
                                               {"decisions", decisions},
                                               {"totalFiles", plan["total_files"]},
                                               {"totalBytes", plan["total_bytes"]}});
        if (!started.starts_with("ok "))
            return {planned, started};
        return {planned, wait_for_done(started.substr(3))};
    }
};

// A name no other run on this machine uses, for folders on servers that outlive the run.
inline std::string run_tag() {
    return std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

} // namespace qv::test
