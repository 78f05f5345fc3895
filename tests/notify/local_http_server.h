// A real HTTP server on 127.0.0.1 at a free port, inside the test process. It records every request
// (method, path, form fields) and answers as the test says: a status and a body, no answer at all
// until it stops, or a connection dropped in the middle of the answer. cpp-httplib serves on Linux;
// on Windows, where Debian's cpp-httplib (a header and a Linux library) cannot be linked, a small
// HTTP/1.1 server of its own over Winsock does, one request per connection.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <httplib.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cctype>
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

// What both servers share: the answers the test gives, the requests recorded and the held answers.
class AnswerBook {
public:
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

protected:
    // Records a request, runs the test's hook and gives the answer for its path.
    Answer take(RecordedRequest request) {
        Answer a;
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            const auto it = answers_.count(request.path) ? answers_.find(request.path) : answers_.find("");
            if (it != answers_.end()) a = it->second;
            hook = hook_;
            requests_.push_back(std::move(request));
        }
        if (hook) hook();
        return a;
    }
    // Waits until the server stops (a held answer).
    void hold() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return stopping_; });
    }
    // Releases every held answer; false when that was done already.
    bool release_all() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            stopping_ = true;
        }
        released_.notify_all();
        return true;
    }

    int port_ = 0;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Answer> answers_;
    std::function<void()> hook_;
    std::vector<RecordedRequest> requests_;
};

#ifdef _WIN32

class LocalHttpServer : public AnswerBook {
public:
    LocalHttpServer() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int size = sizeof address;
        const bool listening = listener_ != INVALID_SOCKET &&
                               ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                               ::listen(listener_, SOMAXCONN) == 0 &&
                               ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        EXPECT_TRUE(listening) << "the local HTTP server did not start";
        port_ = ntohs(address.sin_port);
        if (listening) thread_ = std::thread([this] { accept_all(); });
    }
    ~LocalHttpServer() {
        stop();
        ::WSACleanup();
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Releases every held answer and closes the port.
    void stop() {
        if (!release_all()) return;
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);  // ends the accept
        if (thread_.joinable()) thread_.join();
        for (auto& t : connections_) t.join();
        connections_.clear();
    }

private:
    void accept_all() {
        while (true) {
            const SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) return;
            connections_.emplace_back([this, client] {
                serve(client);
                ::closesocket(client);
            });
        }
    }

    static bool send_all(SOCKET client, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const int sent = ::send(client, text.data() + done, static_cast<int>(text.size() - done), 0);
            if (sent <= 0) return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    static std::string header(const std::string& head, const std::string& name) {
        std::string lower_head = head;
        for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = "\r\n" + name + ":";
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower_head.find(key);
        if (at == std::string::npos) return {};
        auto start = at + key.size();
        while (start < head.size() && head[start] == ' ') ++start;
        return head.substr(start, head.find("\r\n", start) - start);
    }

    void serve(SOCKET client) {
        std::string data;
        char chunk[4096];
        std::size_t end_of_head = std::string::npos;
        while ((end_of_head = data.find("\r\n\r\n")) == std::string::npos) {
            const int got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            data.append(chunk, static_cast<std::size_t>(got));
        }
        const std::string head = data.substr(0, end_of_head);
        std::string body = data.substr(end_of_head + 4);
        const std::string length_text = header(head, "Content-Length");
        const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
        while (body.size() < length) {
            const int got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            body.append(chunk, static_cast<std::size_t>(got));
        }
        const auto first_space = head.find(' ');
        const auto second_space = head.find(' ', first_space + 1);
        const std::string method = head.substr(0, first_space);
        std::string path = head.substr(first_space + 1, second_space - first_space - 1);
        path = path.substr(0, path.find('?'));

        const Answer a = take({method, path, header(head, "Content-Type"), body, decode_form(body)});
        switch (a.kind) {
            case Answer::Kind::reply: {
                std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " Answer\r\nContent-Type: " + a.content_type +
                                    "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n";
                if (!a.location.empty()) reply += "Location: " + a.location + "\r\n";
                reply += "Connection: close\r\n\r\n" + a.body;
                send_all(client, reply);
                ::shutdown(client, SD_SEND);
                break;
            }
            case Answer::Kind::hold:
                hold();
                break;
            case Answer::Kind::drop:
                send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n"
                                 "Connection: close\r\n\r\n");
                break;
        }
    }

    SOCKET listener_ = INVALID_SOCKET;
    std::thread thread_;
    std::vector<std::thread> connections_;  // touched by the accepting thread, then by stop() after it ended
};

#else

class LocalHttpServer : public AnswerBook {
public:
    LocalHttpServer() {
#ifdef SIGPIPE
        std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test process
#endif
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

    // Releases every held answer and closes the port.
    void stop() {
        release_all();
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        const Answer a = take({req.method, req.path, req.get_header_value("Content-Type"), req.body, decode_form(req.body)});
        switch (a.kind) {
            case Answer::Kind::reply:
                res.status = a.status;
                res.set_content(a.body, a.content_type);
                if (!a.location.empty()) res.set_header("Location", a.location);
                break;
            case Answer::Kind::hold:
                hold();
                res.status = 200;
                break;
            case Answer::Kind::drop:
                res.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) {
                    return false;  // nothing of the promised body: the connection closes
                });
                break;
        }
    }

    httplib::Server server_;
    std::thread thread_;
};

#endif

}  // namespace solvane::testing
