/*
 * Runs the program's end of the bridge: it listens for an Expert Advisor, checks its hello and
 * then carries terminal operations to it as numbered requests. A listener thread gives each new
 * connection a greeting thread; one that passes becomes the current session, with a reader thread
 * that stores answers for the waiting caller. Callers go through typed(), which requires a
 * successful initialize(), and call(), which lets one request out at a time. One mutex guards the
 * shared state and one condition variable announces its changes. Sessions must be released without
 * that mutex held, because their destructor joins a reader that needs it.
 */
#include "terminal/bridge_terminal.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/print.h"

namespace solvane::bridge_terminal {

using bridge_protocol::Json;
using bridge_protocol::ProtocolError;
namespace bp = bridge_protocol;

// One Advisor's connection. Its reader thread owns nothing: the session is destroyed by whoever
// drops the last reference, which shuts the socket down and joins the reader first.
struct BridgeTerminal::Session {
    // The reader keeps a reference to the member socket, so the socket has to be declared, and
    // thus built, before it.
    explicit Session(bridge_socket::Socket s) : socket(std::move(s)), reader(socket, bp::MAX_ANSWER_BYTES) {}
    ~Session() {
        // The reader waits without a time limit, so joining it before the shut-down would block
        // for as long as the peer stays connected.
        socket.shut_down();
        if (thread.joinable()) thread.join();
    }
    bridge_socket::Socket socket;
    bridge_socket::LineReader reader;
    std::thread thread;
    AdvisorInfo info;
    // Guarded by the terminal's mutex.
    bool alive = true;
    std::uint64_t awaited = 0;  // the id of the request waiting for its answer; 0 none
    // At most one of answer and malformed is needed to wake the caller; call() clears both before
    // sending and again after the wait.
    std::optional<Json> answer;
    std::optional<std::string> malformed;
};

namespace {

constexpr int kListenSliceMs = 250;  // how often the listener looks whether it must stop

std::string where(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

BridgeTerminal::BridgeTerminal(BridgeSettings settings) : settings_(std::move(settings)) {
    auto listening = bridge_socket::listen_loopback(settings_.port);
    if (!listening.socket.is_open()) throw std::runtime_error("the terminal bridge " + listening.error);
    listening_ = std::move(listening.socket);
    // Read back from the socket, since a configured port of 0 lets the system choose one.
    port_ = listening_.local_port();
    // Started last, because the new thread uses the listening socket and the port at once.
    listener_ = std::thread([this] { listen_loop(); });
}

// Works from the outside in: no new connections, then no greetings, then the session. The stop
// flag is set before the listening socket is shut down; otherwise the listener's accept would
// return at once again and again.
BridgeTerminal::~BridgeTerminal() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    listening_.shut_down();
    if (listener_.joinable()) listener_.join();  // it drops and joins the connections still greeting
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        // Taken only after the listener is joined, because until then a greeting could still
        // install a session. It is moved out under the lock but released outside it.
        session = std::move(session_);
    }
    session.reset();  // shuts its socket down and joins its reader
}

// A new connection whose hello is awaited, read by a thread of its own.
struct BridgeTerminal::Greeting {
    // Shared with handshake(), which on success makes it the terminal's current session.
    std::shared_ptr<Session> session;
    std::thread thread;
    // Guarded by the terminal's mutex.
    bool reading = true;   // its hello is awaited
    bool dropped = false;  // dropped to make room for a newer connection
    bool done = false;     // its thread has finished
};

void BridgeTerminal::listen_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        // The slice also bounds how long a finished greeting waits to be joined when no new
        // connection arrives.
        auto connection = listening_.accept(kListenSliceMs);
        reap_greetings(false);
        if (connection) greet(std::move(*connection));
    }
    reap_greetings(true);
}

// Runs on the listener thread, as reap_greetings() does, so the list itself is changed without the
// lock. The flags inside each greeting are shared with its own thread and do need it.
void BridgeTerminal::greet(bridge_socket::Socket socket) {
    auto greeting = std::make_unique<Greeting>();
    greeting->session = std::make_shared<Session>(std::move(socket));
    {
        // Room for the newcomer: the longest-waiting connection that has not said hello goes.
        std::lock_guard lock(mutex_);
        int waiting = 0;
        for (const auto& g : greetings_) waiting += g->reading && !g->dropped;
        // With a limit of 2 and A and B waiting, a new C makes the count reach 2, so A is dropped,
        // and B and C wait. The list is in arrival order, so the first match is the oldest. A
        // limit below 1 is treated as 1.
        if (waiting >= std::max(1, settings_.max_pending_hellos)) {
            for (const auto& g : greetings_) {
                if (!g->reading || g->dropped) continue;
                g->dropped = true;
                g->session->socket.shut_down();  // its hello read returns at once
                break;
            }
        }
    }
    // The pointer stays valid when the list moves its elements, and the greeting is erased only
    // after its thread has been joined.
    Greeting* raw = greeting.get();
    greetings_.push_back(std::move(greeting));
    raw->thread = std::thread([this, raw] {
        try {
            handshake(*raw);
        } catch (const std::exception&) {  // a thread that could not be started: the peer is dropped
            raw->session->socket.shut_down();
        }
        std::shared_ptr<Session> released;  // released outside the lock: its destructor may join a reader
        {
            std::lock_guard lock(mutex_);
            raw->reading = false;
            raw->done = true;
            // Moved out in the same locked step that clears reading, because greet() and
            // reap_greetings() touch a greeting's session only while reading is set.
            released = std::move(raw->session);
        }
    });
}

// In normal running only finished threads are joined, so a slow peer does not hold up the
// listener. With all set, hello reads are cut short first and then every thread is joined.
void BridgeTerminal::reap_greetings(bool all) {
    if (all) {
        std::lock_guard lock(mutex_);
        for (const auto& g : greetings_)
            if (g->reading) g->session->socket.shut_down();
    }
    for (auto it = greetings_.begin(); it != greetings_.end();) {
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            // The lock is released before the join below, since the thread being joined may need
            // it to finish.
            done = (*it)->done;
        }
        if (!done && !all) {
            ++it;
            continue;
        }
        if ((*it)->thread.joinable()) (*it)->thread.join();
        it = greetings_.erase(it);
    }
}

void BridgeTerminal::handshake(Greeting& greeting) {
    std::shared_ptr<Session> session = greeting.session;
    // The hello gets its own reader with the much smaller limit of 4096 bytes, because the peer
    // has not shown its key yet. Bytes it reads beyond the hello line are not passed on to the
    // session's reader.
    bridge_socket::LineReader hello_reader(session->socket, bp::MAX_HELLO_BYTES);
    // Counts, reports and disconnects a refused peer. It takes the mutex itself, so it is called
    // without it.
    const auto refuse = [&](const std::string& reason) {
        {
            std::lock_guard lock(mutex_);
            ++peers_refused_;
        }
        if (!reason.empty()) core::print("⚠️ Cầu nối MT5: đã ngắt một kết nối tới " + where(port_) + " — " + reason + ".");
        session->socket.shut_down();
    };
    const auto first = hello_reader.read_line_within(settings_.hello_timeout_ms);
    bool dropped = false, stopping = false;
    {
        std::lock_guard lock(mutex_);
        // Clearing reading and fetching dropped under one lock settles the matter: from here on
        // greet() can no longer choose this connection for dropping.
        greeting.reading = false;
        dropped = greeting.dropped;
        stopping = stopping_;
    }
    if (stopping) {
        session->socket.shut_down();
        return;
    }
    // Looked at before the read status, because dropping shuts the socket down and the read would
    // otherwise be reported as an invalid hello.
    if (dropped) {
        refuse("quá " + std::to_string(std::max(1, settings_.max_pending_hellos)) +
               " kết nối đang chờ lời chào, kết nối chờ lâu nhất bị ngắt");
        return;
    }
    if (first.status != bridge_socket::LineReader::Status::line) {
        refuse(first.status == bridge_socket::LineReader::Status::timeout
                   ? "không có lời chào trong " + std::to_string(settings_.hello_timeout_ms) + " ms"
                   : "lời chào không hợp lệ");
        return;
    }
    bp::Hello hello;
    try {
        hello = bp::hello_from_json(bp::parse_line(first.line));
    } catch (const ProtocolError&) {
        refuse("lời chào không hợp lệ");
        return;
    }
    // The key is checked before the protocol version, so only a peer holding the key is told why
    // it was refused; with a wrong key the connection just ends.
    if (!bp::same_key(hello.key, settings_.key)) {
        refuse("lời chào sai khóa (SOLVANE_BRIDGE_KEY)");
        return;
    }
    if (hello.protocol != bp::PROTOCOL_VERSION) {
        session->socket.send_all(bp::to_line(Json{{"type", "refused"},
                                                  {"text", "protocol " + std::to_string(bp::PROTOCOL_VERSION) + " expected"}}));
        refuse("Expert Advisor dùng giao thức " + std::to_string(hello.protocol) + ", chương trình cần giao thức " +
               std::to_string(bp::PROTOCOL_VERSION));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Ends the connection quietly, without a message or a count, since the peer itself did
        // nothing wrong.
        if (!accepting_ || stopping_) {  // the terminal is down: it has no Advisor
            session->socket.shut_down();
            return;
        }
    }
    // The welcome goes out before the session is published, so no request can reach the Advisor
    // ahead of it.
    if (!session->socket.send_all(bp::to_line(bp::welcome_json()))) return;
    session->info = AdvisorInfo{hello.advisor, hello.version, hello.account, hello.server};
    // The reader gets a plain pointer on purpose: a shared one would keep the session alive from
    // within, and dropping it last on the reader's own thread would make that thread join itself.
    // The destructor's join keeps the pointer valid.
    session->thread = std::thread([this, raw = session.get()] { read_loop(raw); });
    std::shared_ptr<Session> previous;
    {
        std::lock_guard lock(mutex_);
        // The newest Advisor wins, so one that reconnects replaces its old connection even if the
        // end of that one has not been noticed yet.
        previous = std::move(session_);
        session_ = std::move(session);
        ++sessions_accepted_;
    }
    // This makes the old reader mark its session dead, which ends a request still waiting on it
    // with a lost-connection error rather than a full timeout.
    if (previous) previous->socket.shut_down();
    changed_.notify_all();
    // `previous` is destroyed here unless a request still holds it.
}

// Runs until the connection ends, storing at most what the one waiting request needs. It never
// writes the last error; that is left to the caller's thread in call().
void BridgeTerminal::read_loop(Session* session) {
    using Status = bridge_socket::LineReader::Status;
    for (;;) {
        auto got = session->reader.read_line();
        if (got.status == Status::closed || got.status == Status::timeout) break;
        std::optional<Json> message;
        std::string problem;
        if (got.status == Status::too_long) {
            problem = "một dòng dài hơn " + std::to_string(bp::MAX_ANSWER_BYTES) + " byte";
        } else {
            try {
                // Parsed before the lock is taken, as a line may be up to 32 MB and other threads
                // need the mutex meanwhile.
                message = bp::parse_line(got.line);
            } catch (const ProtocolError& e) {
                problem = e.what();
            }
        }
        bool unsolicited = false;
        {
            std::lock_guard lock(mutex_);
            // With no request waiting, a well-formed line is dropped silently and a broken one is
            // only printed below.
            if (session->awaited == 0) {
                unsolicited = true;
            } else if (!message) {
                // A line that cannot be parsed has no usable id, so it is counted against the
                // request now waiting.
                session->malformed = problem;
            } else {
                // Ids keep late answers apart: if request 7 timed out and 8 is waiting, an answer
                // with id 7 matches nothing and is dropped. A null id is accepted as the answer to
                // the current request.
                const auto id = message->find("id");
                if (id != message->end() && id->is_number_unsigned() && id->get<std::uint64_t>() == session->awaited)
                    session->answer = std::move(*message);
                else if (id != message->end() && id->is_null())  // the Advisor could not read our request
                    session->answer = std::move(*message);
                // otherwise: a late answer to a request that timed out, dropped
            }
        }
        if (unsolicited && !message)
            core::print("⚠️ Cầu nối MT5: Expert Advisor gửi một dòng không hợp lệ (" + problem + ").");
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        // Set once the socket has ended, and never set back; a reconnecting Advisor gets a new
        // session.
        session->alive = false;
    }
    changed_.notify_all();
}

// Takes the mutex itself, so it must be called with it released. Code that already holds the mutex
// assigns last_error_ directly.
void BridgeTerminal::fail(int code, std::string text) {
    std::lock_guard lock(mutex_);
    last_error_ = LastError{code, std::move(text)};
}

// Sends one request and waits for its answer, returning the result field, or nothing with
// last_error_ set. The optional flag tells the two kinds of failure apart: false when the request
// was not sent or the Advisor reported an error, true when the Advisor may have acted but no valid
// answer was read.
std::optional<Json> BridgeTerminal::call(const char* op, Json args, bool* lost) {
    // Held for the whole exchange, so one request is under way at a time and the session's single
    // answer slot is enough. It is taken before the state mutex, which is released while waiting.
    std::lock_guard serial(request_mutex_);
    if (lost) *lost = false;
    std::shared_ptr<Session> session;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // The copy keeps the session alive during the call even if a newer Advisor replaces it or
        // the terminal ends.
        session = session_;
        if (!session || !session->alive) {
            last_error_ = LastError{bp::RES_E_INTERNAL_FAIL_CONNECT, "no Expert Advisor is connected to " + where(port_)};
            return std::nullopt;
        }
        id = ++next_id_;
        // Set before sending, because the answer could arrive before the send returns and would
        // then be dropped as unsolicited.
        session->awaited = id;
        session->answer.reset();
        session->malformed.reset();
    }
    if (!session->socket.send_all(bp::to_line(bp::request_json(id, op, std::move(args))))) {
        {
            std::lock_guard lock(mutex_);
            session->awaited = 0;
        }
        // Part of a line may already be on the wire, and a further request would be appended to
        // it; ending the connection forces a clean start with a new one.
        session->socket.shut_down();
        if (lost) *lost = true;  // part of the line may have gone out
        fail(bp::RES_E_INTERNAL_FAIL_SEND, std::string("cannot send ") + op + " to the Expert Advisor");
        return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    // False only when the time ran out with nothing stored; a dead session or a stopping terminal
    // also settles the wait, but leaves no answer.
    const bool settled = changed_.wait_for(lock, std::chrono::milliseconds(settings_.timeout_ms), [&] {
        return session->answer || session->malformed || !session->alive || stopping_;
    });
    // From here on the reader treats an answer to this request as unsolicited.
    session->awaited = 0;
    std::optional<Json> answer = std::move(session->answer);
    const std::optional<std::string> malformed = std::move(session->malformed);
    session->answer.reset();
    session->malformed.reset();
    // Checked first, so an answer stored just before the connection ended still counts.
    if (answer) {
        // Released because fail() locks the same mutex.
        lock.unlock();
        try {
            bool ok = false;
            const auto flag = answer->find("ok");
            if (flag == answer->end() || !flag->is_boolean()) throw ProtocolError("missing field 'ok'");
            ok = flag->get<bool>();
            if (ok) {
                const auto result = answer->find("result");
                if (result == answer->end()) throw ProtocolError("missing field 'result'");
                // Success overwrites the last error too, so it describes the latest call and not
                // an older failure.
                fail(bp::RES_S_OK, "ok");
                return std::move(*result);
            }
            const auto error = answer->find("error");
            if (error == answer->end() || !error->is_object()) throw ProtocolError("missing field 'error'");
            const auto code = error->find("code");
            const auto text = error->find("text");
            if (code == error->end() || !code->is_number_integer()) throw ProtocolError("missing field 'error.code'");
            // The Advisor's own code and text become the last error. The lost flag stays false,
            // since this answer says how the request ended. A missing text is accepted as empty, a
            // missing code is not.
            fail(code->get<int>(), text != error->end() && text->is_string() ? text->get<std::string>() : "");
            return std::nullopt;
        } catch (const ProtocolError& e) {
            if (lost) *lost = true;
            fail(bp::RES_E_INTERNAL_FAIL, std::string("malformed answer to ") + op + ": " + e.what());
            core::print(std::string("⚠️ Cầu nối MT5: Expert Advisor trả lời ") + op + " không đúng giao thức (" + e.what() +
                        ").");
            return std::nullopt;
        }
    }
    lock.unlock();
    // The request went out and no answer can be read: the Advisor may have acted on it.
    if (lost) *lost = true;
    if (malformed) {
        fail(bp::RES_E_INTERNAL_FAIL, std::string("malformed answer to ") + op + ": " + *malformed);
        core::print(std::string("⚠️ Cầu nối MT5: Expert Advisor trả lời ") + op + " bằng một dòng không hợp lệ (" +
                    *malformed + ").");
    } else if (!settled) {
        fail(bp::RES_E_INTERNAL_FAIL_TIMEOUT, std::string("the Expert Advisor did not answer ") + op + " within " +
                                                  std::to_string(settings_.timeout_ms) + " ms");
        core::print(std::string("⚠️ Cầu nối MT5: Expert Advisor không trả lời ") + op + " trong " +
                    std::to_string(settings_.timeout_ms) + " ms.");
    } else {
        // Reached when the wait was settled without an answer or a broken line: the session died
        // or the terminal is stopping.
        fail(bp::RES_E_INTERNAL_FAIL_RECEIVE, std::string("the Expert Advisor's connection ended during ") + op);
        core::print(std::string("⚠️ Cầu nối MT5: mất kết nối với Expert Advisor giữa lúc ") + op + ".");
    }
    return std::nullopt;
}

// Adds two things to call(): the check that initialize() succeeded, and the conversion of the
// result to its record type. initialize() and shutdown() use call() directly, because they run
// while the terminal is not attached.
template <typename T>
std::optional<T> BridgeTerminal::typed(const char* op, Json args, bool* lost) {
    if (lost) *lost = false;
    {
        std::lock_guard lock(mutex_);
        if (!attached_) {
            last_error_ = LastError{bp::RES_E_INTERNAL_FAIL_CONNECT, "not initialized: call initialize first"};
            return std::nullopt;
        }
    }
    auto result = call(op, std::move(args), lost);
    if (!result) return std::nullopt;
    try {
        return bp::from_json<T>(*result);
    } catch (const ProtocolError& e) {
        // The operation was answered as done, but its result cannot be read, so the caller must
        // treat the outcome as unknown.
        if (lost) *lost = true;
        fail(bp::RES_E_INTERNAL_FAIL, std::string("malformed answer to ") + op + ": " + e.what());
        core::print(std::string("⚠️ Cầu nối MT5: Expert Advisor trả lời ") + op + " không đúng giao thức (" + e.what() +
                    ").");
        return std::nullopt;
    }
}

// Waits for a live session, asks it to initialise and repeats with the next one if that connection
// breaks. All rounds share one deadline for finding an Advisor, but a request begun just before it
// still has its own timeout: with 60000 and 15000 ms the whole may take about 75000 ms.
bool BridgeTerminal::initialize() {
    using Steady = std::chrono::steady_clock;  // waiting for a peer to connect: a network deadline
    const auto deadline = Steady::now() + std::chrono::milliseconds(settings_.connect_wait_ms);
    {
        std::lock_guard lock(mutex_);
        // Cleared first, so other operations are refused until the Advisor has confirmed again.
        attached_ = false;
    }
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The condition is tested even when the deadline has passed, so a wait of 0 ms still
            // accepts an Advisor that is already connected.
            const bool present = changed_.wait_until(lock, deadline, [&] {
                return stopping_ || (session_ && session_->alive);
            });
            if (!present || stopping_) {
                last_error_ = LastError{bp::RES_E_INTERNAL_FAIL_INIT, "no Expert Advisor connected to " + where(port_) +
                                                                          " within " +
                                                                          std::to_string(settings_.connect_wait_ms) + " ms"};
                lock.unlock();
                core::print("❌ Cầu nối MT5: không có Expert Advisor nào kết nối tới " + where(port_) + " trong " +
                            std::to_string(settings_.connect_wait_ms) +
                            " ms — kiểm tra SolvaneBridge đang chạy trên một biểu đồ, địa chỉ đã được cho phép và "
                            "khóa trùng nhau.");
                return false;
            }
        }
        const auto result = call("initialize", Json::object());
        if (result) {
            if (!result->is_boolean()) {
                fail(bp::RES_E_INTERNAL_FAIL, "malformed answer to initialize: expected true or false");
                return false;
            }
            std::lock_guard lock(mutex_);
            // A plain false from the Advisor is final: it is returned without another round.
            attached_ = result->get<bool>();
            if (!attached_) last_error_ = LastError{bp::RES_E_INTERNAL_FAIL_INIT, "the Expert Advisor's terminal refused"};
            return attached_;
        }
        // The Advisor went away before it answered (its terminal restarting): wait for the next one.
        const int code = last_error().code;
        // Only errors of the connection lead to another round. A timeout, a malformed answer or an
        // error reported by the Advisor ends the attempt at once.
        if (code != bp::RES_E_INTERNAL_FAIL_RECEIVE && code != bp::RES_E_INTERNAL_FAIL_CONNECT &&
            code != bp::RES_E_INTERNAL_FAIL_SEND)
            return false;
        if (Steady::now() >= deadline) return false;
    }
}

// Detaches before telling the Advisor, so new operations are refused straight away. The answer is
// ignored and the connection stays open, so a later initialize() can use the same session.
void BridgeTerminal::shutdown() {
    bool was_attached = false;
    {
        std::lock_guard lock(mutex_);
        was_attached = attached_;
        attached_ = false;
    }
    if (was_attached) call("shutdown", Json::object());
}

std::optional<mt5::TerminalInfo> BridgeTerminal::terminal_info() {
    return typed<mt5::TerminalInfo>("terminal_info", Json::object());
}
std::optional<mt5::AccountInfo> BridgeTerminal::account_info() {
    return typed<mt5::AccountInfo>("account_info", Json::object());
}
std::optional<std::vector<mt5::SymbolInfo>> BridgeTerminal::symbols_get() {
    return typed<std::vector<mt5::SymbolInfo>>("symbols_get", Json::object());
}
std::optional<mt5::SymbolInfo> BridgeTerminal::symbol_info(const std::string& symbol) {
    return typed<mt5::SymbolInfo>("symbol_info", Json{{"symbol", symbol}});
}
// False covers both a refusal by the terminal and a failed call; last_error() tells them apart, as
// a refusal leaves the code for success.
bool BridgeTerminal::symbol_select(const std::string& symbol, bool enable) {
    return typed<bool>("symbol_select", Json{{"symbol", symbol}, {"enable", enable}}).value_or(false);
}
std::optional<mt5::Tick> BridgeTerminal::symbol_info_tick(const std::string& symbol) {
    return typed<mt5::Tick>("symbol_info_tick", Json{{"symbol", symbol}});
}
std::optional<std::vector<mt5::Rate>> BridgeTerminal::copy_rates_from_pos(const std::string& symbol, int timeframe,
                                                                          int start, int count) {
    return typed<std::vector<mt5::Rate>>(
        "copy_rates_from_pos", Json{{"symbol", symbol}, {"timeframe", timeframe}, {"start", start}, {"count", count}});
}
std::optional<double> BridgeTerminal::order_calc_margin(int type, const std::string& symbol, double volume, double price) {
    return typed<double>("order_calc_margin",
                         Json{{"type", type}, {"symbol", symbol}, {"volume", volume}, {"price", price}});
}
std::optional<mt5::OrderSendResult> BridgeTerminal::order_send(const mt5::TradeRequest& request) {
    // Drops the lost-answer flag; a caller that must know whether the order may have gone through
    // needs order_send_outcome().
    return order_send_outcome(request).result;
}
// An empty result with answer_lost set means the order may have been carried out, as after a
// timeout, so sending it again could place it twice. An empty result without the flag means it was
// not sent or the Advisor answered with an error.
mt5::SendOutcome BridgeTerminal::order_send_outcome(const mt5::TradeRequest& request) {
    mt5::SendOutcome outcome;
    outcome.result = typed<mt5::OrderSendResult>("order_send", Json{{"request", bp::to_json(request)}}, &outcome.answer_lost);
    return outcome;
}
std::optional<std::vector<mt5::TradeOrder>> BridgeTerminal::orders_get(std::uint64_t ticket) {
    return typed<std::vector<mt5::TradeOrder>>("orders_get", Json{{"ticket", ticket}});
}
std::optional<std::vector<mt5::TradePosition>> BridgeTerminal::positions_get(std::uint64_t ticket) {
    return typed<std::vector<mt5::TradePosition>>("positions_get", Json{{"ticket", ticket}});
}
std::optional<std::vector<mt5::TradeDeal>> BridgeTerminal::history_deals_get(std::uint64_t position) {
    return typed<std::vector<mt5::TradeDeal>>("history_deals_get", Json{{"position", position}});
}

LastError BridgeTerminal::last_error() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::optional<AdvisorInfo> BridgeTerminal::advisor() const {
    std::lock_guard lock(mutex_);
    // A session can stay stored after its connection has ended, until it is replaced, so its alive
    // flag is checked as well.
    if (!session_ || !session_->alive) return std::nullopt;
    return session_->info;
}

int BridgeTerminal::sessions_accepted() const {
    std::lock_guard lock(mutex_);
    return sessions_accepted_;
}

int BridgeTerminal::peers_refused() const {
    std::lock_guard lock(mutex_);
    return peers_refused_;
}

// Stops taking Advisors and drops the current one. The session is moved out under the lock but
// released at the end of the function, outside it, where its destructor can join the reader. Peers
// that say hello from now on are turned away until terminal_started().
void BridgeTerminal::terminal_ended() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        session = std::move(session_);
    }
    if (session) session->socket.shut_down();
    changed_.notify_all();
}

// Only lifts the bar on new sessions; the Advisor has to connect by itself, and initialize() is
// what waits for it.
void BridgeTerminal::terminal_started() {
    std::lock_guard lock(mutex_);
    accepting_ = true;
}

}  // namespace solvane::bridge_terminal
