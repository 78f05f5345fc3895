// A real HTTP server on 127.0.0.1 at a free port, inside the test process. It records every request
// (method, path, form fields) and answers as the test says: a status and a body, no answer at all
// until it stops, or a connection dropped in the middle of the answer.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scoped_env.h"

namespace solvane::testing {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
    FormFields fields;  // the body decoded as a form, in the order sent
};

struct Answer {
    enum class Kind { reply, hold, drop };
    Kind kind = Kind::reply;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::string location;  // a Location header when not empty

    static Answer reply(int status, std::string body, std::string content_type = "application/json") {
        return {Kind::reply, status, std::move(body), std::move(content_type), {}};
    }
    static Answer redirect(std::string location) { return {Kind::reply, 302, "", "text/plain", std::move(location)}; }
    static Answer hold() { return of(Kind::hold); }  // no answer until the server stops
    static Answer drop() { return of(Kind::drop); }  // headers promise a body, then the connection closes

private:
    static Answer of(Kind kind) {
        Answer a;
        a.kind = kind;
        return a;
    }
};

// application/x-www-form-urlencoded text back into its fields.
inline FormFields decode_form(const std::string& body) {
    const auto decode = [](const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    FormFields fields;
    std::size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        const auto end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        const auto eq = pair.find('=');
        fields.emplace_back(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

class LocalHttpServer {
public:
    LocalHttpServer() {
        std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test process
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds{1});
        EXPECT_TRUE(server_.is_running()) << "the local HTTP server did not start";
    }
    ~LocalHttpServer() { stop(); }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // "http://127.0.0.1:<port>": still this address after stop(), where connections are then refused.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // How the server answers requests for `path` (every path when empty).
    void answer(Answer a, const std::string& path = {}) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }
    // Called on the server's thread for every request, before it is answered.
    void on_request(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Releases every held answer and closes the port.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        Answer a;
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body, decode_form(req.body)});
            const auto it = answers_.count(req.path) ? answers_.find(req.path) : answers_.find("");
            if (it != answers_.end()) a = it->second;
            hook = hook_;
        }
        if (hook) hook();
        switch (a.kind) {
            case Answer::Kind::reply:
                res.status = a.status;
                res.set_content(a.body, a.content_type);
                if (!a.location.empty()) res.set_header("Location", a.location);
                break;
            case Answer::Kind::hold: {
                std::unique_lock lock(mutex_);
                released_.wait(lock, [this] { return stopping_; });
                res.status = 200;
                break;
            }
            case Answer::Kind::drop:
                res.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) {
                    return false;  // nothing of the promised body: the connection closes
                });
                break;
        }
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Answer> answers_;
    std::function<void()> hook_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace solvane::testing
