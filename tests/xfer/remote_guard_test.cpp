// Remote jobs and plans where the destination holds something else than the source: a folder where
// a file is to go, and an object store, where a file's key is all a folder needs.
#include "remote_env.hpp"
#include "transfer_fixture.hpp"

#include <boost/json/parse.hpp>

#include <optional>

namespace qv {
namespace {

using test::Kind;
namespace json = boost::json;

// A file whose target is a folder is no conflict to decide: no decision may put the file in the
// folder's place, so the job fails that file, and the folder, what it holds and the source stay.
TEST(RemoteGuard, AFileNeverTakesTheMoveOfAFoldersPlace) {
    test::RemoteEnv env;
    const std::string base = "g" + test::run_tag();
    for (Kind kind : {Kind::S3, Kind::Ftps, Kind::Webdav, Kind::Sftp}) {
        SCOPED_TRACE(test::kind_name(kind));
        const std::string dest = env.text_of(kind, base);
        env.put(dest, "a/inner.txt", "inner");
        const std::string from = env.temp / ("from-" + std::string(test::kind_name(kind)));
        test::make_dir(from);
        test::write_file(from + "/a", "a file");

        auto planned = env.call("plan_transfer",
                                {{"sources", json::array{json::value(from + "/a")}}, {"destDir", dest}});
        ASSERT_TRUE(planned.starts_with("ok ")) << planned;
        auto plan = json::parse(planned.substr(3)).as_object();
        EXPECT_EQ(plan["conflicts"].as_array().size(), 0u) << planned;
        EXPECT_EQ(plan["total_files"], json::value(1));

        // Without a decision, and with any decision a stale page could still send for that name.
        const std::string key =
            (kind == Kind::Sftp ? test::RemoteEnv::sshd_home() + "/" : std::string()) + base + "/a";
        struct Case {
            std::optional<std::string> decision;
            std::string outcome; // a fragment of the done event
        } cases[] = {
            {std::nullopt, "refusing to replace a folder with a file"},
            {"overwrite", "refusing to replace a folder with a file"},
            {"skip", R"("ok":true,"cancelled":false,"error":null,"skipped":1)"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.decision.value_or("none"));
            json::object decisions;
            if (c.decision)
                decisions[key] = *c.decision;
            auto started = env.call("start_transfer", {{"op", "move"},
                                                       {"sources", json::array{json::value(from + "/a")}},
                                                       {"destDir", dest},
                                                       {"decisions", decisions},
                                                       {"totalFiles", 1},
                                                       {"totalBytes", 6}});
            ASSERT_TRUE(started.starts_with("ok ")) << started;
            auto done = env.wait_for_done(started.substr(3));
            EXPECT_NE(done.find(c.outcome), std::string::npos) << done;
        }
        EXPECT_EQ(env.files(dest), (test::Files{{"a/inner.txt", "inner"}}));
        EXPECT_EQ(test::read_file(from + "/a"), "a file");
        env.remove_tree(dest);
    }
}

// Writing a file to an object store makes no marker for the folders above it: its key is enough.
// A marker shows in a walk as the folder's time; a folder known only from keys below it has none.
TEST(RemoteGuard, ACopyToAnObjectStoreMakesNoFolderMarker) {
    test::RemoteEnv env;
    const std::string base = "m" + test::run_tag();
    const std::string from = env.temp / "from";
    test::make_dir(from);
    test::write_file(from + "/f.txt", "f");
    env.put(env.text_of(Kind::S3, base), "keep.txt", "k");
    const std::string dest = env.text_of(Kind::S3, base + "/new/deeper");
    auto [planned, done] = env.transfer("copy", from + "/f.txt", dest, "overwrite");
    ASSERT_NE(done.find(R"("ok":true,"cancelled":false,"error":null)"), std::string::npos) << planned << done;

    auto [storage, root] = env.at(env.text_of(Kind::S3, base));
    std::map<std::string, std::uint64_t> folder_times;
    auto walked = storage->walk(root, [&](const storage::WalkItem& item) {
        if (item.info.type == storage::ItemType::Folder)
            folder_times[(item.folder.empty() ? "" : std::string(item.folder) + "/") +
                         std::string(item.name)] = item.info.mtime_ms;
        return storage::Enter::Yes;
    });
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(folder_times, (std::map<std::string, std::uint64_t>{{"new", 0}, {"new/deeper", 0}}));
    EXPECT_EQ(env.files(env.text_of(Kind::S3, base)),
              (test::Files{{"keep.txt", "k"}, {"new/deeper/f.txt", "f"}}));
    env.remove_tree(env.text_of(Kind::S3, base));
}

} // namespace
} // namespace qv
