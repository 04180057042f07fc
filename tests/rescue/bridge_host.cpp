// Serves the photos bridge over a rescue store in a given folder, and does on a line from standard
// input what the page would do, so a test plays the extension against the real server.
//   start [port]                  the page's start of the bridge: "ok <port> <token>" or "error <text>"
//   bind [port]                   one more server with token "t": "ok <port>" or "error <text>"
//   queue <folder> <0|1> <key>... the user files items into a folder: "ok <count>"
//   approve <key>...              "ok <count>"
//   items                         every item as the page gets them, on one line
// Every answer is one line.
#include "base/text.hpp"
#include "rescue/bridge.hpp"
#include "rescue/operations.hpp"

#include <boost/asio/thread_pool.hpp>

#include <iostream>
#include <sstream>

namespace {

std::optional<std::uint16_t> port_argument(std::istringstream& words) {
    std::string word;
    if (!(words >> word))
        return std::nullopt;
    return static_cast<std::uint16_t>(qv::parse_u64(word).value_or(0));
}

std::vector<std::string> rest_of(std::istringstream& words) {
    std::vector<std::string> rest;
    for (std::string word; words >> word;)
        rest.push_back(word);
    return rest;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bridge_host <data folder>\n";
        return 2;
    }
    std::filesystem::path data_dir = argv[1];
    boost::asio::thread_pool async(4);
    boost::asio::thread_pool blocking(4);
    qv::BridgeServices services{std::make_shared<qv::Store>(), std::make_shared<qv::Bridge>(),
                                qv::BridgePools{&async, &blocking}};
    qv::set_store_path(*services.store, data_dir / qv::kStoreFileName);
    qv::load_store(*services.store);

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "start") {
            auto port = port_argument(words);
            auto info = qv::start_bridge_on_demand(services, data_dir, port);
            if (info)
                std::cout << "ok " << info->port << " " << info->token << std::endl;
            else
                std::cout << "error " << info.error().message() << std::endl;
        } else if (command == "bind") {
            auto port = port_argument(words);
            auto bound = qv::start_bridge("t", services.store, services.pools, port);
            if (bound)
                std::cout << "ok " << *bound << std::endl;
            else
                std::cout << "error " << bound.error().message() << std::endl;
        } else if (command == "queue") {
            std::string folder, delete_after;
            words >> folder >> delete_after;
            auto count = qv::request_transfer(*services.store, rest_of(words), folder, delete_after == "1");
            std::cout << "ok " << count << std::endl;
        } else if (command == "items") {
            std::cout << qv::items_answer_text(qv::rescue_items(*services.store)) << std::endl;
        } else if (command == "approve") {
            std::cout << "ok " << qv::approve_items(*services.store, rest_of(words), true) << std::endl;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    }
    async.stop();
    blocking.stop();
    async.join();
    blocking.join();
    return 0;
}
