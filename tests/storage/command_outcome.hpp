// Calling commands through the dispatcher as the page does, and files put straight on a server's disk.
#pragma once

#include "../app/test_shell.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace qv::test {

// The answer as one text: "ok <json>", "bytes <text>", "fail <text>", "no answer" or "unknown".
inline std::string outcome_text(Harness& h, const std::string& name, boost::json::object args) {
    auto outcome = h.call(name, std::move(args));
    if (!outcome.recognised)
        return "unknown";
    if (!outcome.answer)
        return "no answer";
    switch (outcome.answer->kind) {
    case Answer::Kind::Failure:
        return "fail " + outcome.answer->text;
    case Answer::Kind::Bytes:
        return "bytes " + std::string(outcome.answer->bytes.begin(), outcome.answer->bytes.end());
    case Answer::Kind::Json:
        break;
    }
    return "ok " + outcome.answer->text;
}

// A file at `rest` below `folder`, with the folders on its way made open to all, so that a server
// running as another user may delete in them.
inline void put_open_to_all(const std::filesystem::path& folder, const std::string& rest,
                            const std::string& bytes) {
    for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
        std::filesystem::create_directory(folder / rest.substr(0, slash));
        std::filesystem::permissions(folder / rest.substr(0, slash), std::filesystem::perms::all);
    }
    std::ofstream(folder / rest, std::ios::binary) << bytes;
}

// A folder name of the running test's own, so that cases on one server never share files.
inline std::string case_folder(const std::string& prefix) {
    std::string name = prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// The rows of a listing answer ("ok <json>") as "name[/] size ext", in no order.
inline std::set<std::string> listing_rows(const std::string& listed) {
    std::set<std::string> rows;
    EXPECT_TRUE(listed.starts_with("ok ")) << listed;
    if (!listed.starts_with("ok "))
        return rows;
    auto listing = boost::json::parse(listed.substr(3)).as_object();
    for (const auto& entry : listing["entries"].as_array()) {
        const auto& row = entry.as_object();
        rows.insert(std::string(row.at("name").as_string()) + (row.at("is_dir").as_bool() ? "/" : "") + " " +
                    std::to_string(row.at("size").as_int64()) + " " + std::string(row.at("ext").as_string()));
    }
    return rows;
}

using CallCommand = std::function<std::string(const std::string&, boost::json::object)>;

// The size and preview commands on a remote folder holding "top.txt" (10 bytes) and, below
// "in #1", `named` (12 bytes, "hello remote") and "deeper/x.bin" (300 bytes).
inline void expect_sizes_and_previews(const CallCommand& call, const std::string& folder,
                                      const std::string& named, const std::string& missing_prefix) {
    EXPECT_EQ(call("dir_size", {{"path", folder}}), R"(ok {"files":3,"bytes":322})");
    EXPECT_EQ(call("read_slice", {{"path", folder + "/in #1/" + named}, {"offset", 6}, {"len", 100}}),
              "bytes remote");
    EXPECT_EQ(call("read_slice", {{"path", folder + "/top.txt"}, {"offset", 10}, {"len", 5}}), "bytes ");
    auto missing = call("read_slice", {{"path", folder + "/nope.txt"}, {"offset", 0}, {"len", 5}});
    EXPECT_TRUE(missing.starts_with(missing_prefix)) << missing;
}

} // namespace qv::test
