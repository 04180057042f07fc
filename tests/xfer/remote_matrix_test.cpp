// Copies and moves between every two kinds of place, through plan_transfer and start_transfer as the
// page calls them, against the real servers: one table of source kind x operation x what is at the
// destination, run once for each destination kind.
#include "../archive/zip_writer.hpp"
#include "remote_env.hpp"
#include "transfer_fixture.hpp"

namespace qv {
namespace {

using test::Files;
using test::Kind;

enum class There { Absent, Overwrite, Skip, KeepBoth };

const char* decision_of(There there) {
    switch (there) {
    case There::Absent:
    case There::Overwrite:
        return "overwrite";
    case There::Skip:
        return "skip";
    case There::KeepBoth:
        return "keep_both";
    }
    return "";
}

struct Case {
    Kind source;
    std::string op;
    There there;
};

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (Kind source : {Kind::Local, Kind::Zip, Kind::S3, Kind::Ftps, Kind::Webdav, Kind::Sftp})
        for (const char* op : {"copy", "move"})
            for (There there : {There::Absent, There::Overwrite, There::Skip, There::KeepBoth})
                if (source != Kind::Zip || std::string(op) == "copy")
                    cases.push_back({source, op, there});
    return cases;
}

class RemoteMatrix : public testing::TestWithParam<Kind> {};

TEST_P(RemoteMatrix, EverySourceEveryDecision) {
    const Kind to = GetParam();
    test::RemoteEnv env;
    const std::string tag = std::string("m") + test::run_tag() + "-" + test::kind_name(to);
    int n = 0;
    for (const Case& c : all_cases()) {
        const std::string base = tag + "-" + std::to_string(++n);
        SCOPED_TRACE(base + ": " + test::kind_name(c.source) + " " + c.op + " " + decision_of(c.there) +
                     (c.there == There::Absent ? " (nothing there)" : ""));
        const std::string new_a = "new a of " + base;
        const std::string new_b = "new b";
        const std::string old_a = "old";

        // The source: the folder tree holding a.txt and sub/b.txt.
        std::string source;
        std::string source_folder = env.text_of(c.source, base + "/src");
        if (c.source == Kind::Zip) {
            test::make_dir(env.temp / base);
            test::ZipWriter zip;
            zip.add({.name = "tree/a.txt", .data = new_a, .method = 8});
            zip.add({.name = "tree/sub/b.txt", .data = new_b});
            test::write_file(env.temp / (base + "/src.zip"), zip.finish());
            source = env.temp / (base + "/src.zip!tree");
        } else {
            env.put(source_folder, "tree/a.txt", new_a);
            env.put(source_folder, "tree/sub/b.txt", new_b);
            source = source_folder + "/tree";
        }
        // The destination folder, holding tree/a.txt already unless nothing is to be there.
        const std::string dest = env.text_of(to, base + "/dst");
        if (c.there != There::Absent)
            env.put(dest, "tree/a.txt", old_a);
        // NOTE: a request of local paths only is planned and run by the local engine, which wants
        // its destination folder to be there.
        const bool remote = (c.source != Kind::Local && c.source != Kind::Zip) || to != Kind::Local;
        if (!remote && !test::present(dest))
            test::make_dir(dest);

        auto [planned, done] = env.transfer(c.op, source, dest, decision_of(c.there));

        std::string key;
        switch (to) {
        case Kind::Local:
        case Kind::Zip:
            key = dest + "/tree/a.txt";
            break;
        case Kind::Sftp:
            key = test::RemoteEnv::sshd_home() + "/" + base + "/dst/tree/a.txt";
            break;
        case Kind::S3:
        case Kind::Ftps:
        case Kind::Webdav:
            key = base + "/dst/tree/a.txt";
            break;
        }
        // A remote plan's conflicts carry no sizes or times.
        std::string conflicts =
            c.there == There::Absent ? "[]"
            : remote ? R"([{"dest":")" + key +
                           R"(","name":"a.txt","is_dir":false,"src_size":0,"src_mtime_ms":0,"dest_size":0,"dest_mtime_ms":0}])"
                     : R"([{"dest":")" + key + R"(","name":"a.txt","is_dir":false,)";
        std::string expected_plan = R"(ok {"total_files":2,"total_bytes":)" +
                                    std::to_string(new_a.size() + new_b.size()) + R"(,"conflicts":)" + conflicts;
        EXPECT_TRUE(planned.starts_with(expected_plan)) << planned << "\nwanted " << expected_plan;
        EXPECT_TRUE(planned.ends_with(std::string(R"(],"remote":)") + (remote ? "true}" : "false}"))) << planned;

        bool skipped = c.there == There::Skip;
        EXPECT_TRUE(done.ends_with(std::string(R"(,"ok":true,"cancelled":false,"error":null,"skipped":)") +
                                   (skipped ? "1}" : "0}")))
            << done;

        Files expected_dest{{"tree/a.txt", new_a}, {"tree/sub/b.txt", new_b}};
        if (c.there == There::Skip)
            expected_dest["tree/a.txt"] = old_a;
        if (c.there == There::KeepBoth) {
            expected_dest["tree/a.txt"] = old_a;
            expected_dest["tree/a (2).txt"] = new_a;
        }
        EXPECT_EQ(env.files(dest), expected_dest);

        if (c.source != Kind::Zip) {
            Files expected_source{{"tree/a.txt", new_a}, {"tree/sub/b.txt", new_b}};
            if (c.op == "move")
                expected_source = skipped ? Files{{"tree/a.txt", new_a}} : Files{};
            EXPECT_EQ(env.files(source_folder), expected_source);
            // A moved folder goes once it is empty; one that keeps a skipped file stays.
            if (c.op == "move") {
                EXPECT_EQ(env.exists(source), skipped);
                EXPECT_FALSE(env.exists(source + "/sub"));
            }
        }
        if (c.source != Kind::Zip && c.source != Kind::Local)
            env.remove_tree(env.text_of(c.source, base));
        if (to != Kind::Local)
            env.remove_tree(env.text_of(to, base));
    }
}

INSTANTIATE_TEST_SUITE_P(To, RemoteMatrix,
                         testing::Values(Kind::Local, Kind::S3, Kind::Ftps, Kind::Webdav, Kind::Sftp),
                         [](const testing::TestParamInfo<Kind>& info) { return test::kind_name(info.param); });

} // namespace
} // namespace qv
