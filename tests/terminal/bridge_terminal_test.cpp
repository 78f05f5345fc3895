// The bridge against the simulated terminal: the same operations, scenarios and refusals answered
// by the simulated terminal directly and through BridgeTerminal over loopback to the reference
// peer must be identical; and the bridge's own failures (no Advisor, a wrong key, a peer that
// vanishes, is slow or sends malformed lines, a restart of the terminal).
#include "terminal/bridge_terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>

#include "sim/market.h"
#include "sim/sim_terminal.h"
#include "support/bridged_terminal.h"
#include "support/environment.h"
#include "support/portable.h"
#include "support/terminal_transcript.h"
#include "terminal/bridge_peer.h"
#include "terminal/mt5_data.h"
#include "terminal/terminal_processes.h"

namespace solvane::bridge_terminal {
namespace {

namespace bp = bridge_protocol;
using solvane::testing::BridgedTerminal;
using solvane::testing::kBridgeTestKey;
using solvane::testing::text;

// Rounds to two decimals, so prices offset from a quote stay on a 0.01 grid: 2650.126 becomes
// 265012.6, rounds to 265013 and gives 2650.13.
double cents(double price) { return std::round(price * 100) / 100; }

// Fills the fields the tests share; a caller then sets the position or order number, or replaces a
// field, on the returned value. Filling depends on the action: RETURN for a pending order, IOC for
// everything else, including stop changes and removals.
mt5::TradeRequest request(int action, const std::string& symbol, int type, double volume, double price = 0,
                          double sl = 0, double tp = 0) {
    mt5::TradeRequest r;
    r.action = action;
    r.symbol = symbol;
    r.type = type;
    r.volume = volume;
    r.price = price;
    r.sl = sl;
    r.tp = tp;
    r.deviation = 20;
    r.magic = 194920250722;
    r.comment = "Solvane TP1";
    r.type_filling = action == mt5::TRADE_ACTION_PENDING ? mt5::ORDER_FILLING_RETURN : mt5::ORDER_FILLING_IOC;
    return r;
}

// Every operation of the terminal, accepted requests and refusals, a position and a pending order
// followed for twenty minutes, a detach and a second attach: one line per answer.
std::vector<std::string> contract_transcript(mt5::Terminal& t, core::ManualClock& clock, const std::string& gold) {
    using namespace mt5;
    // Both the direct and the bridged run build this list, and entries are compared by index, so
    // the steps below may branch only on what the terminal answered.
    std::vector<std::string> out;
    const auto note = [&](const std::string& what, const std::string& answer) { out.push_back(what + " = " + answer); };
    note("terminal_info before initialize", text(t.terminal_info()));
    note("tick before initialize", text(t.symbol_info_tick(gold)));
    note("orders before initialize", text(t.orders_get(0)));
    note("initialize", text(t.initialize()));
    note("terminal_info", text(t.terminal_info()));
    note("account_info", text(t.account_info()));
    note("symbols_get", text(t.symbols_get()));
    note("symbol_info", text(t.symbol_info(gold)));
    note("symbol_info of an unknown symbol", text(t.symbol_info("NOSUCH")));
    note("symbol_select", text(t.symbol_select(gold, true)));
    note("symbol_select of an unknown symbol", text(t.symbol_select("NOSUCH", true)));
    const auto tick = t.symbol_info_tick(gold);
    note("tick", text(tick));
    for (const int tf : {TIMEFRAME_M1, TIMEFRAME_M5, TIMEFRAME_M15, TIMEFRAME_H1, TIMEFRAME_H4, TIMEFRAME_D1})
        note("500 closed bars of " + std::to_string(tf), text(t.copy_rates_from_pos(gold, tf, 1, 500)));
    note("the forming M5 bar", text(t.copy_rates_from_pos(gold, TIMEFRAME_M5, 0, 1)));
    note("bars of an unknown timeframe", text(t.copy_rates_from_pos(gold, 7, 0, 10)));
    note("bars of an unknown symbol", text(t.copy_rates_from_pos("NOSUCH", TIMEFRAME_M1, 0, 10)));
    // No quote means no prices for the requests below, so the list ends here with 21 entries
    // instead of the full 54.
    if (!tick) return out;
    const double bid = tick->bid, ask = tick->ask;
    note("margin", text(t.order_calc_margin(ORDER_TYPE_BUY, gold, 0.01, ask)));
    note("margin of an unknown symbol", text(t.order_calc_margin(ORDER_TYPE_BUY, "NOSUCH", 0.01, ask)));

    const auto send = [&](const std::string& what, const TradeRequest& r) {
        const auto result = t.order_send(r);
        note(what, text(result));
        return result;
    };
    const auto market = send("market buy", request(TRADE_ACTION_DEAL, gold, ORDER_TYPE_BUY, 0.1, ask, cents(bid - 5), cents(bid + 5)));
    // Entry 3 below the ask, stop-loss 3 further down and take-profit 4 above the ask: an ask of
    // 2650.20 gives 2647.20, 2644.20 and 2654.20.
    const auto limit = send("buy limit", request(TRADE_ACTION_PENDING, gold, ORDER_TYPE_BUY_LIMIT, 0.05, cents(ask - 3),
                                                 cents(ask - 6), cents(ask + 4)));
    // The requests from here to the stray removal are built to be refused. No particular code is
    // expected; what counts is that both routes give the same answer.
    send("volume below the minimum", request(TRADE_ACTION_DEAL, gold, ORDER_TYPE_BUY, 0.001, ask));
    send("stop-loss above the bid", request(TRADE_ACTION_DEAL, gold, ORDER_TYPE_BUY, 0.1, ask, cents(bid + 1)));
    auto returned = request(TRADE_ACTION_DEAL, gold, ORDER_TYPE_SELL, 0.1, bid);
    returned.type_filling = ORDER_FILLING_RETURN;
    send("RETURN for a market order", returned);
    send("buy limit above the ask", request(TRADE_ACTION_PENDING, gold, ORDER_TYPE_BUY_LIMIT, 0.05, cents(ask + 1)));
    send("not enough money", request(TRADE_ACTION_DEAL, gold, ORDER_TYPE_BUY, 150, ask));
    send("unknown symbol", request(TRADE_ACTION_DEAL, "NOSUCH", ORDER_TYPE_BUY, 0.1, ask));
    auto stray = request(TRADE_ACTION_REMOVE, gold, 0, 0);
    stray.order = 999999;
    send("remove an unknown order", stray);

    // A refused order leaves its number at 0. Queries with 0 ask for everything, as in the "all"
    // lines below, so the transcript still continues and stays comparable when a broker accepts
    // nothing.
    const std::uint64_t position = market && market->retcode == TRADE_RETCODE_DONE ? market->order : 0;
    const std::uint64_t pending = limit && limit->retcode == TRADE_RETCODE_DONE ? limit->order : 0;
    note("orders_get all", text(t.orders_get(0)));
    note("orders_get pending", text(t.orders_get(pending)));
    note("orders_get unknown", text(t.orders_get(999999)));
    note("positions_get all", text(t.positions_get(0)));
    note("positions_get position", text(t.positions_get(position)));
    note("positions_get unknown", text(t.positions_get(999999)));
    note("deals of the position", text(t.history_deals_get(position)));

    // Moves the manual clock by 1200 seconds. The quote is read again afterwards because the stops
    // and prices that follow are offsets from the current market.
    clock.advance(20 * 60);
    const auto later = t.symbol_info_tick(gold);
    note("tick 20 minutes later", text(later));
    note("positions 20 minutes later", text(t.positions_get(0)));
    if (later) {
        auto sltp = request(TRADE_ACTION_SLTP, gold, 0, 0, 0, cents(later->bid - 8), cents(later->bid + 8));
        sltp.position = position;
        send("stops of the position moved", sltp);
        send("stops of the position unchanged", sltp);
        auto modify = request(TRADE_ACTION_MODIFY, gold, 0, 0, cents(later->ask - 4), cents(later->ask - 7),
                              cents(later->ask + 4));
        modify.order = pending;
        send("pending order moved", modify);
        note("the moved order", text(t.orders_get(pending)));
        auto remove = request(TRADE_ACTION_REMOVE, gold, 0, 0);
        remove.order = pending;
        send("pending order removed", remove);
        // A sell of the same 0.1 volume at the bid offsets the buy; the position number set on the
        // next line ties it to the position it closes.
        auto close = request(TRADE_ACTION_DEAL, gold, ORDER_TYPE_SELL, 0.1, later->bid);
        close.position = position;
        send("position closed", close);
    }
    note("deals of the position at the end", text(t.history_deals_get(position)));
    note("every deal", text(t.history_deals_get(0)));
    note("account at the end", text(t.account_info()));

    t.shutdown();
    note("terminal_info after shutdown", text(t.terminal_info()));
    note("account after shutdown", text(t.account_info()));
    note("initialize again", text(t.initialize()));
    note("terminal_info again", text(t.terminal_info()));
    return out;
}

class BridgeContract : public ::testing::Test {
protected:
    void SetUp() override {
        scoped = std::make_unique<core::ScopedClock>(clock);
        sink = std::make_unique<core::ScopedPrintSink>(output);
    }
    core::UtcTime start = core::make_utc(2026, 12, 15, 10, 0, 30);  // Tuesday, the market open
    std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>(start, std::chrono::hours{7});
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    // These two are declared after the clock and sink they are built from, so they are destroyed
    // first, members going in reverse order.
    std::unique_ptr<core::ScopedClock> scoped;
    std::unique_ptr<core::ScopedPrintSink> sink;
};

TEST_F(BridgeContract, TheSameOperationsGiveTheSameAnswersDirectlyAndOverTheBridge) {
    const struct {
        const char* name;
        sim::SimSettings settings;
    } brokers[] = {
        {"default broker", {}},
        {"suffixed gold, a stops level of 50 points, IOC only",
         [] {
             sim::SimSettings s;
             s.symbols = {"XAUUSDm", "EURUSD"};
             s.stops_level = 50;
             s.filling_mode = mt5::SYMBOL_FILLING_IOC;
             return s;
         }()},
        {"feed stopped 30 minutes ago",
         [] {
             sim::SimSettings s;
             s.feed_stopped_minutes = 30;
             return s;
         }()},
    };
    for (const auto& broker : brokers) {
        SCOPED_TRACE(broker.name);
        clock->set_utc(start);
        // Every call makes a new market and a new terminal. The transcript trades and changes the
        // account, so one terminal shared by both runs would show the first run's deals to the
        // second.
        const auto make = [&] { return std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), broker.settings); };
        auto direct = make();
        auto served = make();
        const std::string gold = broker.settings.symbols.front();
        const auto expected = contract_transcript(*direct, *clock, gold);

        // The first run moved the clock 20 minutes ahead; both runs must start at the same moment
        // for their quotes and times to match.
        clock->set_utc(start);
        BridgedTerminal bridged(served);
        const auto got = contract_transcript(*bridged.bridge, *clock, gold);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
        // Keeps two equally short lists from passing as a match: more than 40 entries can only
        // come from a run that got its first quote.
        EXPECT_GT(expected.size(), 40u);
    }
    EXPECT_TRUE(output->lines().empty()) << "a working bridge prints nothing";
}

// ---- Failures --------------------------------------------------------------------------------

// A peer written by hand, to misbehave: it says hello and then does what the test tells it.
class RawPeer {
public:
    // Something must already be listening on the port, because the result of connecting is
    // dereferenced directly. The hello goes out in the constructor, so the first line read from a
    // new peer is the bridge's reply to it.
    RawPeer(std::uint16_t port, const std::string& key) : socket_(*bridge_socket::connect_loopback(port)), reader_(socket_, 1 << 20) {
        bp::Hello hello{key, "raw", "0", bp::PROTOCOL_VERSION, 7, "test"};
        socket_.send_all(bp::to_line(bp::hello_json(hello)));
    }
    // The next line, or "<closed>" / "<timeout>".
    std::string line(int timeout_ms = 2000) {
        const auto got = reader_.read_line_within(timeout_ms);
        switch (got.status) {
            case bridge_socket::LineReader::Status::line: return got.line;
            case bridge_socket::LineReader::Status::closed: return "<closed>";
            default: return "<timeout>";
        }
    }
    // The next request's id (after checking its operation).
    std::uint64_t request(const std::string& op) {
        // The returned id is needed to answer, since the bridge matches answers to requests by it.
        // A test can also hold it back and answer late.
        const auto message = bp::parse_line(line());
        EXPECT_EQ(message.at("op"), op);
        return message.at("id").get<std::uint64_t>();
    }
    // Sends the text as it is. A caller must add the newline itself, which lets tests send broken
    // lines that to_line would not build.
    void send(const std::string& text) { socket_.send_all(text); }
    void answer(std::uint64_t id, const bp::Json& result) { send(bp::to_line(bp::answer_json(id, result))); }
    void close() { socket_.close(); }

private:
    // reader_ is built from socket_, so socket_ has to be declared first: members are initialised
    // in declaration order.
    bridge_socket::Socket socket_;
    bridge_socket::LineReader reader_;
};

class BridgeFailures : public BridgeContract {
protected:
    // Port 0 lets the system choose a free port, which tests read back through port().
    std::shared_ptr<BridgeTerminal> bridge(int timeout_ms = 5000, int connect_wait_ms = 5000, int hello_timeout_ms = 2000) {
        return std::make_shared<BridgeTerminal>(
            BridgeSettings{0, kBridgeTestKey, timeout_ms, connect_wait_ms, hello_timeout_ms});
    }
    // A raw peer welcomed and attached.
    std::unique_ptr<RawPeer> attached(BridgeTerminal& terminal) {
        auto peer = std::make_unique<RawPeer>(terminal.port(), kBridgeTestKey);
        EXPECT_EQ(bp::parse_line(peer->line()).at("type"), "welcome");
        // initialize() blocks until the peer answers, so it runs on another thread while this one
        // plays the peer. The welcome is read before that, or it would be taken for the request.
        // Later tests split their calls the same way.
        auto init = std::async(std::launch::async, [&] { return terminal.initialize(); });
        peer->answer(peer->request("initialize"), true);
        EXPECT_TRUE(init.get());
        return peer;
    }
    static bp::Json terminal_info_json() { return bp::to_json(mt5::TerminalInfo{true, true, "C:\\MT5", "real"}); }
};

TEST_F(BridgeFailures, WithoutAnAdvisorEveryCallFailsClearlyAndInitializeGivesUpAfterItsWait) {
    auto terminal = bridge(5000, 30);
    // With no peer, an ordinary call fails without printing a line; initialize() waits its 30 ms,
    // and its failure is the single line counted below. The two are told apart by their codes,
    // FAIL_CONNECT and FAIL_INIT.
    EXPECT_FALSE(terminal->terminal_info());
    EXPECT_EQ(terminal->last_error().code, bp::RES_E_INTERNAL_FAIL_CONNECT);
    EXPECT_FALSE(terminal->initialize());
    EXPECT_EQ(terminal->last_error().code, bp::RES_E_INTERNAL_FAIL_INIT);
    ASSERT_EQ(output->lines().size(), 1u);
    EXPECT_EQ(output->lines()[0], "❌ Cầu nối MT5: không có Expert Advisor nào kết nối tới 127.0.0.1:" +
                                      std::to_string(terminal->port()) +
                                      " trong 30 ms — kiểm tra SolvaneBridge đang chạy trên một biểu đồ, địa chỉ đã "
                                      "được cho phép và khóa trùng nhau.");
    EXPECT_FALSE(terminal->symbol_select("XAUUSD", true));
    EXPECT_FALSE(terminal->order_send(mt5::TradeRequest{}));
}

TEST_F(BridgeFailures, APeerWithoutTheKeyIsDroppedAtOnceAndTheKeyIsNeverShown) {
    auto terminal = bridge(5000, 5000, 200);  // the silent peer is dropped after this
    const struct {
        const char* name;
        std::string first_line;
    } peers[] = {
        {"wrong key", bp::to_line(bp::hello_json({"test-key-0123456789abcdeX", "raw", "0", 1, 7, "x"}))},
        {"key cut short", bp::to_line(bp::hello_json({"test-key-01234", "raw", "0", 1, 7, "x"}))},
        {"no hello but a request", bp::to_line(bp::request_json(1, "terminal_info", bp::Json::object()))},
        {"garbage", "GET / HTTP/1.1\r\n"},
        {"silence", ""},
    };
    for (const auto& p : peers) {
        auto socket = *bridge_socket::connect_loopback(terminal->port());
        if (!p.first_line.empty()) socket.send_all(p.first_line);
        bridge_socket::LineReader reader(socket, 4096);
        // Closed as the very first status means the bridge sent no line before dropping the peer,
        // so a refused peer is not told why. The silent one gives nothing to judge and is ended
        // only by the 200 ms hello limit.
        EXPECT_EQ(reader.read_line_within(2000).status, bridge_socket::LineReader::Status::closed) << p.name;
    }
    EXPECT_EQ(terminal->sessions_accepted(), 0);
    EXPECT_EQ(terminal->peers_refused(), 5);
    for (const auto& line : output->lines()) {
        // The keys offered start with "test-key", so searching for that prefix also catches a key
        // printed only in part.
        EXPECT_EQ(line.find("test-key"), std::string::npos) << line;
        EXPECT_EQ(line.rfind("⚠️ Cầu nối MT5: đã ngắt một kết nối tới 127.0.0.1:", 0), 0u) << line;
    }
    EXPECT_EQ(output->lines().size(), 5u);
    // The right key still gets in.
    auto peer = attached(*terminal);
    EXPECT_EQ(terminal->sessions_accepted(), 1);
    EXPECT_EQ(terminal->advisor()->account, 7);
}

TEST_F(BridgeFailures, SilentDrippingAndGarbageConnectionsAheadOfTheAdvisorNeverKeepItOut) {
    // Hellos get a minute and requests three seconds: only reading hellos side by side and holding
    // a bounded number of them lets the Advisor in behind these connections within its wait.
    auto terminal = std::make_shared<BridgeTerminal>(BridgeSettings{0, kBridgeTestKey, 3000, 3000, 60000, 8});
    using Status = bridge_socket::LineReader::Status;
    std::vector<bridge_socket::Socket> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(*bridge_socket::connect_loopback(terminal->port()));
    // Ten silent connections, eight held: the two that waited longest were dropped.
    for (int i = 0; i < 2; ++i) {
        bridge_socket::LineReader reader(idle[i], 4096);
        // The 5 s read limit is far below the 60 s a hello may take, so a close seen here comes
        // from the limit of eight, not from a hello running out of time.
        EXPECT_EQ(reader.read_line_within(5000).status, Status::closed) << "connection " << i;
    }
    // A connection that sends a hello a byte at a time and never finishes it, and one of garbage.
    auto drip = *bridge_socket::connect_loopback(terminal->port());
    const std::string hello = bp::to_line(bp::hello_json({kBridgeTestKey, "drip", "0", bp::PROTOCOL_VERSION, 7, "x"}));
    std::size_t dripped = 0;
    // Each call sends the next byte of a hello with the right key. Five calls are made in all, and
    // the check on dripped below confirms the line was never finished, so this connection can't be
    // the session that gets accepted.
    const auto drip_a_byte = [&] { drip.send_all(hello.substr(dripped++, 1)); };
    drip_a_byte();
    auto garbage = *bridge_socket::connect_loopback(terminal->port());
    // The first line is complete, so it can be judged and refused at once, without waiting out the
    // hello limit.
    garbage.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    drip_a_byte();
    {
        bridge_socket::LineReader reader(garbage, 4096);
        EXPECT_EQ(reader.read_line_within(5000).status, Status::closed) << "garbage is dropped at once";
    }
    drip_a_byte();

    auto served = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), sim::SimSettings{});
    bridge_peer::BridgePeer peer(served, bridge_peer::PeerSettings{terminal->port(), kBridgeTestKey, 2, 5000});
    // run() occupies its thread until stop() is called. From here on the checks are EXPECTs, which
    // carry on after a failure: an early return would destroy a joinable std::thread and end the
    // program.
    std::thread runner([&] { peer.run(); });
    drip_a_byte();
    const bool connected = terminal->initialize();
    drip_a_byte();
    EXPECT_TRUE(connected) << terminal->last_error().text;
    EXPECT_TRUE(terminal->terminal_info());
    EXPECT_EQ(terminal->sessions_accepted(), 1);
    EXPECT_EQ(terminal->advisor()->advisor, "solvane-bridge-peer");
    // Two silent ones and the garbage (the Advisor may have made room too). A dropped connection is
    // counted by its own reading thread once it sees its socket shut down, which takes a moment where
    // the system does not wake a waiting read at once (Wine): it is waited for, within a bound.
    for (int i = 0; i < 250 && terminal->peers_refused() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above waits at most 250 times 20 ms, 5 s in all, and ends early once three are
    // counted. More than three is allowed because making room can drop further connections.
    EXPECT_GE(terminal->peers_refused(), 3);
    EXPECT_LT(dripped, hello.size());
    const auto& lines = output->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "⚠️ Cầu nối MT5: đã ngắt một kết nối tới 127.0.0.1:" + std::to_string(terminal->port()) +
                            " — quá 8 kết nối đang chờ lời chào, kết nối chờ lâu nhất bị ngắt."),
              lines.end());
    peer.stop();
    runner.join();
}

TEST_F(BridgeFailures, APeerThatVanishesMidRequestFailsTheRequestAtOnce) {
    auto terminal = bridge(10000);  // far longer than the test: an answer-less wait would show as a timeout code
    auto peer = attached(*terminal);
    auto pending = std::async(std::launch::async, [&] { return terminal->terminal_info(); });
    // Reading the request before closing makes sure it is already in flight. A close before it was
    // sent could show up as no connection, FAIL_CONNECT, instead of a lost answer, FAIL_RECEIVE.
    peer->request("terminal_info");
    peer->close();
    EXPECT_FALSE(pending.get());
    EXPECT_EQ(terminal->last_error().code, bp::RES_E_INTERNAL_FAIL_RECEIVE);
    // Afterwards, no Advisor: failures without waiting.
    EXPECT_FALSE(terminal->account_info());
    EXPECT_EQ(terminal->last_error().code, bp::RES_E_INTERNAL_FAIL_CONNECT);
    EXPECT_EQ(output->lines().back(), "⚠️ Cầu nối MT5: mất kết nối với Expert Advisor giữa lúc terminal_info.");
}

TEST_F(BridgeFailures, ASlowPeerHitsTheTimeoutAndItsLateAnswerIsNotTakenForTheNextOne) {
    auto terminal = bridge(250);  // short, yet long enough for the hand-written peer to answer the initialize
    auto peer = attached(*terminal);
    auto slow = std::async(std::launch::async, [&] { return terminal->terminal_info(); });
    // The id is kept and the request left unanswered, so get() below returns only once the 250 ms
    // have run out.
    const auto late_id = peer->request("terminal_info");
    EXPECT_FALSE(slow.get());
    EXPECT_EQ(terminal->last_error().code, bp::RES_E_INTERNAL_FAIL_TIMEOUT);
    EXPECT_EQ(output->lines().back(), "⚠️ Cầu nối MT5: Expert Advisor không trả lời terminal_info trong 250 ms.");

    // The late answer arrives while the next request waits: only the next one's own answer counts.
    auto next = std::async(std::launch::async, [&] { return terminal->account_info(); });
    // Waits until the second request is under way, so the late answer is the first one the bridge
    // reads for it. It carries the old id and must be skipped; taken as the answer, it would be
    // terminal info with no login of 42.
    const auto next_id = peer->request("account_info");
    peer->answer(late_id, terminal_info_json());
    mt5::AccountInfo account;
    account.login = 42;
    peer->answer(next_id, bp::to_json(account));
    const auto got = next.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->login, 42);
}

TEST_F(BridgeFailures, AMalformedLineIsOneClearErrorAndTheConnectionSurvives) {
    auto terminal = bridge(5000);
    auto peer = attached(*terminal);
    // The cases break the answer at different depths: text that isn't JSON, arrays nested 40 deep,
    // a result lacking a field and an answer lacking "ok". The first two give no parsed id to
    // match, yet the waiting request must fail with FAIL rather than sit until its timeout.
    const struct {
        const char* name;
        std::function<void(RawPeer&, std::uint64_t)> answer;
        const char* error;
    } cases[] = {
        {"not JSON", [](RawPeer& p, std::uint64_t) { p.send("{\"id\": 2, \"ok\": tru\n"); }, "not JSON"},
        {"too deep", [](RawPeer& p, std::uint64_t) { p.send(std::string(40, '[') + "\n"); }, "nested deeper"},
        {"a result without its fields",
         [](RawPeer& p, std::uint64_t id) { p.answer(id, bp::Json{{"connected", true}}); }, "'trade_allowed'"},
        {"an answer without ok", [](RawPeer& p, std::uint64_t id) { p.send(bp::to_line(bp::Json{{"id", id}})); }, "'ok'"},
    };
    for (const auto& c : cases) {
        output->clear();
        auto pending = std::async(std::launch::async, [&] { return terminal->terminal_info(); });
        // The request is read while the arguments are evaluated, so it has arrived before the
        // broken answer goes out.
        c.answer(*peer, peer->request("terminal_info"));
        EXPECT_FALSE(pending.get()) << c.name;
        const auto error = terminal->last_error();
        EXPECT_EQ(error.code, bp::RES_E_INTERNAL_FAIL) << c.name;
        EXPECT_NE(error.text.find(c.error), std::string::npos) << c.name << ": " << error.text;
        ASSERT_EQ(output->lines().size(), 1u) << c.name;
        EXPECT_EQ(output->lines()[0].rfind("⚠️ Cầu nối MT5: Expert Advisor trả lời terminal_info", 0), 0u);

        // This uses the same peer with no new attach, so an answer here can only come over the
        // connection that carried the broken line.
        auto good = std::async(std::launch::async, [&] { return terminal->terminal_info(); });
        peer->answer(peer->request("terminal_info"), terminal_info_json());
        EXPECT_TRUE(good.get()) << c.name << ": the connection survives";
    }
    // The Advisor's own error answer is a result-less answer with its code and text, nothing printed.
    output->clear();
    auto refused = std::async(std::launch::async, [&] { return terminal->symbol_info("NOSUCH"); });
    peer->send(bp::to_line(bp::error_json(peer->request("symbol_info"), bp::RES_E_NOT_FOUND, "SymbolInfo: 4301")));
    EXPECT_FALSE(refused.get());
    EXPECT_EQ(terminal->last_error().code, bp::RES_E_NOT_FOUND);
    EXPECT_EQ(terminal->last_error().text, "SymbolInfo: 4301");
    EXPECT_TRUE(output->lines().empty());
}

TEST_F(BridgeFailures, ThePeerAnswersMalformedAndOverlongRequestsAndCarriesOn) {
    // A program written by hand, listening for the reference peer.
    auto listening = bridge_socket::listen_loopback(0);
    ASSERT_TRUE(listening.socket.is_open());
    solvane::testing::FakeTerminal served;
    served.info = mt5::TerminalInfo{true, true, "C:\\MT5", "fake"};
    // The deleter does nothing because served lives on the stack. It is declared before the peer,
    // so it is destroyed after it.
    bridge_peer::BridgePeer peer(std::shared_ptr<mt5::Terminal>(&served, [](auto*) {}),
                                 bridge_peer::PeerSettings{listening.socket.local_port(), kBridgeTestKey, 2, 2000});
    std::thread runner([&] { peer.run(); });
    auto connection = listening.socket.accept(2000);
    ASSERT_TRUE(connection);
    bridge_socket::LineReader reader(*connection, 1 << 20);
    const auto hello = bp::hello_from_json(bp::parse_line(reader.read_line_within(2000).line));
    EXPECT_EQ(hello.key, kBridgeTestKey);
    connection->send_all(bp::to_line(bp::welcome_json()));

    // One line out, one line back: this relies on the peer answering every line in order,
    // malformed ones included.
    const auto ask = [&](const std::string& line) {
        connection->send_all(line);
        return bp::parse_line(reader.read_line_within(2000).line);
    };
    const auto garbage = ask("}{ not json\n");
    // No id could be read from the line, so the answer carries null.
    EXPECT_TRUE(garbage.at("id").is_null());
    EXPECT_EQ(garbage.at("error").at("code"), bp::RES_E_INVALID_PARAMS);
    // Ten bytes over the limit. The peer has to discard up to the newline and stay in step; the
    // request with id 9 that follows gets its own answer, which shows it did.
    const auto overlong = ask(std::string(bp::MAX_REQUEST_BYTES + 10, 'x') + "\n");
    EXPECT_NE(overlong.at("error").at("text").get<std::string>().find("longer than"), std::string::npos);
    const auto info = ask(bp::to_line(bp::request_json(9, "terminal_info", bp::Json::object())));
    EXPECT_EQ(info.at("id"), 9);
    EXPECT_EQ(info.at("result").at("path"), "C:\\MT5");

    peer.stop();
    // The counters below are read after the join, when the peer's thread can no longer change
    // them.
    runner.join();
    // No initialize request was sent over the connection, so the one call is the peer attaching
    // the terminal by itself.
    EXPECT_EQ(served.initialize_calls, 1);
    EXPECT_EQ(served.shutdown_calls, 1) << "a connection that ends detaches the terminal";
}

TEST_F(BridgeFailures, ARestartOfTheTerminalDropsThePeerAndConnectingWaitsForItToComeBack) {
    auto served = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), sim::SimSettings{});
    BridgedTerminal bridged(served);
    // The mt5_data functions take no terminal, so they work on the installed one. Process control
    // is replaced as well, so that the restart goes through the bridge's peer instead of a process
    // on this machine.
    auto previous_terminal = mt5::set_terminal(bridged.bridge);
    auto previous_processes = process_control::set_process_control(
        std::make_shared<terminal_processes::PeerProcessControl>(bridged.bridge));
    solvane::testing::TempWorkdir workdir;

    ASSERT_TRUE(mt5_data::connect_mt5());
    const int before = bridged.bridge->sessions_accepted();
    EXPECT_TRUE(mt5_data::restart_mt5_terminal(10, true));
    EXPECT_EQ(bridged.bridge->sessions_accepted(), before + 1) << "the peer came back on a new connection";
    // Sleeps are added up by the manual clock, so the 13 seconds are recorded without the test
    // taking that long.
    EXPECT_EQ(clock->slept_total(), 13.0);
    EXPECT_TRUE(mt5_data::is_feed_fresh());
    EXPECT_EQ(output->lines().front(),
              "🔄 Khởi động lại MT5 (chủ động theo lịch trước khi quét) — sim:/solvane-terminal/terminal64.exe...");

    process_control::set_process_control(previous_processes);
    mt5::set_terminal(previous_terminal);
}

}  // namespace
}  // namespace solvane::bridge_terminal
