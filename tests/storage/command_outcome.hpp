// Calling commands through the dispatcher as the page does, and files put straight on a server's disk.
#pragma once

#include "../app/test_shell.hpp"

#include <boost/json/object.hpp>

#include <filesystem>
#include <fstream>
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
inline void put_open_to_all(const std::filesystem::path& folder, const std::string& rest, const std::string& bytes) {
    for (auto slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/', slash + 1)) {
        std::filesystem::create_directory(folder / rest.substr(0, slash));
        std::filesystem::permissions(folder / rest.substr(0, slash), std::filesystem::perms::all);
    }
    std::ofstream(folder / rest, std::ios::binary) << bytes;
}

} // namespace qv::test
