/*
 * Runs the account command line in-process against a fake terminal and checks the exit status, the
 * text on the two output streams and the trade requests the terminal recorded. A test first puts
 * symbols, orders, positions, deals and a scripted answer into the terminal, then calls run_tool,
 * then reads out, err and terminal->sent. The streams are emptied at each run, while recorded
 * requests pile up until a test clears them. Status 0 stands for a finished command, 2 for an
 * unusable command line, and 3 for a terminal that refused, failed or had nothing to act on.
 */
#include "execution/account_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "support/environment.h"

namespace solvane::account_report {
namespace {

using solvane::testing::FakeTerminal;

// Server clock two hours ahead of the fixture's 2026-12-15 02:00 UTC.
constexpr std::int64_t kServerNow = 1'797'307'200;  // 2026-12-15 04:00:00 on the server clock

class AccountTool : public solvane::testing::TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
        // Bid and ask differ, so the expected prices show which side was used: a buy goes out at
        // the ask 2651.45, a sell at the bid 2651.2.
        terminal->tick = mt5::Tick{kServerNow, 2651.2, 2651.45};
        mt5::AccountInfo account;
        account.login = 10000001;
        account.currency = "USD";
        account.leverage = 500;
        account.balance = 10000.0;
        // The figures agree with each other: equity is 10000.0 + 12.5, free margin is 10012.5 -
        // 106.03 = 9906.47, and the level is 10012.5 / 106.03 as a percentage, 9443.08.
        account.equity = 10012.5;
        account.profit = 12.5;
        account.margin = 106.03;
        account.margin_free = 9906.47;
        account.margin_level = 9443.08;
        terminal->account = account;
    }

    // Both buffers are emptied first, so they can be compared whole afterwards; a test must read
    // them before its next run.
    int run_tool(std::vector<std::string> args) {
        out.str("");
        err.str("");
        return run(args, out, err);
    }

    // Makes the terminal give this same result to each request until another script is set. The
    // values are captured by copy because the script runs after this function has returned. An
    // order, deal, volume or price left at 0 counts as not reported: the text leaves it out and
    // the JSON shows null.
    void answer(int retcode, std::string comment, std::uint64_t order = 0, std::uint64_t deal = 0, double volume = 0,
                double price = 0) {
        terminal->send_script = [=](const mt5::TradeRequest&) {
            mt5::OrderSendResult r;
            r.retcode = retcode;
            r.comment = comment;
            r.order = order;
            r.deal = deal;
            r.volume = volume;
            r.price = price;
            return std::optional<mt5::OrderSendResult>(r);
        };
    }

    // Placed two minutes before server time and expiring an hour after it, which the layout test
    // shows as 03:58:00 and 05:00:00. Its expiry and filling mode differ from what a new order
    // gets, so a modify request that rebuilt them instead of copying them would fail the
    // comparison.
    static mt5::TradeOrder pending() {
        mt5::TradeOrder o;
        o.ticket = 1000004;
        o.symbol = "XAUUSD";
        o.type = mt5::ORDER_TYPE_BUY_LIMIT;
        o.volume_initial = o.volume_current = 0.02;
        o.price_open = 2650.0;
        o.sl = 2645.5;
        o.tp = 2672.5;
        o.type_time = mt5::ORDER_TIME_SPECIFIED;
        o.type_filling = mt5::ORDER_FILLING_RETURN;
        o.time_setup = kServerNow - 120;
        o.time_expiration = kServerNow + 3600;
        o.magic = 194920250722ULL;
        o.comment = "ZQ Veri VAD TP2";
        return o;
    }
    // Has no take profit, so that level shows as a dash in the table and as null in the JSON. The
    // profit fits the prices: 2653.7 - 2651.45 = 2.25, times 0.05 lots of 100 units, gives 11.25.
    static mt5::TradePosition position() {
        mt5::TradePosition p;
        p.ticket = 1000005;
        p.symbol = "XAUUSD";
        p.type = mt5::POSITION_TYPE_SELL;
        p.volume = 0.05;
        p.price_open = 2653.7;
        p.sl = 2658.0;
        p.price_current = 2651.45;
        p.profit = 11.25;
        p.time = kServerNow - 45;
        p.comment = "solvane-account";
        return p;
    }

    std::ostringstream out, err;
};

TEST_F(AccountTool, BadArgumentsGiveOneMessageAndTheUsage) {
    // Number parsing must use the whole word, so 0.01x and 12a are refused. Lots must be above 0,
    // while a level may be 0 but not negative, since 0 removes it in modify.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"buy"}, "buy needs --lots"},
        {{"buy", "--lots", "abc"}, "--lots needs a number, got 'abc'"},
        {{"buy", "--lots", "0.01x"}, "--lots needs a number, got '0.01x'"},
        {{"sell", "--lots", "0"}, "--lots must be above 0"},
        {{"buy", "--lots", "0.01", "--price", "2650"}, "--price does not apply to buy"},
        {{"buy", "--lots", "0.01", "--lots", "0.02"}, "--lots is given twice"},
        {{"buy", "--lots", "0.01", "now"}, "unexpected argument 'now'"},
        {{"sell-stop", "--lots", "0.01"}, "sell-stop needs --price"},
        {{"buy-limit", "--price", "2650"}, "buy-limit needs --lots"},
        {{"buy-limit", "--price", "2650", "--lots", "0.01", "--sl", "-1"}, "--sl must not be negative"},
        {{"modify", "1000004"}, "modify needs --sl or --tp (0 removes one)"},
        {{"modify", "1000004", "--sl", "2648", "--symbol", "XAUUSD"}, "--symbol does not apply to modify"},
        {{"cancel"}, "cancel needs a TICKET"},
        {{"close", "12a"}, "TICKET must be a whole number above 0, got '12a'"},
        {{"close", "0"}, "TICKET must be a whole number above 0, got '0'"},
        {{"close", "7", "--tp", "2660"}, "--tp does not apply to close"},
        {{"--sl", "2600"}, "--lots, --price, --sl and --tp need a command (buy, sell-limit, modify, ...)"},
        {{"flatten"}, "unknown command 'flatten'"},
        {{"--verbose"}, "unknown option '--verbose'"},
        {{"buy", "--lots"}, "--lots needs a value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_tool(c.args), 2) << c.message;
        EXPECT_EQ(err.str(), "solvane-account: " + std::string(c.message) + "\n" + USAGE);
        EXPECT_EQ(out.str(), "");
    }
    // Arguments are judged before the terminal is contacted, so a typing mistake neither connects
    // nor trades. Nothing resets the counts between rows, so they cover the whole loop.
    EXPECT_EQ(terminal->initialize_calls, 0);
    EXPECT_TRUE(terminal->sent.empty());

    EXPECT_EQ(run_tool({"--help"}), 0);
    EXPECT_EQ(out.str(), USAGE);
}

TEST_F(AccountTool, EachCommandSendsOneRequestAsATradersOwn) {
    using namespace mt5;
    answer(TRADE_RETCODE_DONE, "Request executed", 1);
    // The broker names gold "XAUUSDm" and allows only IOC: found as the program finds it.
    terminal->symbols.clear();
    // The symbol's filling flags and the request's filling modes are numbered differently:
    // SYMBOL_FILLING_IOC must turn into ORDER_FILLING_IOC, the 1 in the table below, and
    // SYMBOL_FILLING_FOK into ORDER_FILLING_FOK. The second symbol shows that the mode is read
    // from the symbol traded.
    auto gold = FakeTerminal::gold("XAUUSDm");
    gold.filling_mode = SYMBOL_FILLING_IOC;
    terminal->symbols["XAUUSDm"] = gold;
    auto fok_only = FakeTerminal::gold("XAUEUR");
    fok_only.filling_mode = SYMBOL_FILLING_FOK;
    terminal->symbols["XAUEUR"] = fok_only;
    terminal->listing = std::vector<SymbolInfo>{gold, fok_only};
    auto order = pending();
    order.symbol = "XAUUSDm";
    terminal->orders[order.ticket] = {order};
    auto held = position();
    held.symbol = "XAUUSDm";
    terminal->positions[held.ticket] = {held};

    // A price, level or ticket of 0 means the request leaves that field unset. Closing the 0.05
    // sell shows how a row is derived: the request is a deal in the opposite direction, a buy, at
    // the ask 2651.45, for the position's full volume, with its ticket in the position field.
    // Modify picks its action by what the ticket is: 1000004 is an order and gives
    // TRADE_ACTION_MODIFY, 1000005 is a position and gives TRADE_ACTION_SLTP.
    const struct {
        std::vector<std::string> args;
        int action, type;
        std::string symbol;
        double volume, price, sl, tp;
        int type_time, type_filling;
        std::int64_t expiration;
        std::uint64_t order, position;
    } cases[] = {
        {{"buy", "--lots", "0.01"}, TRADE_ACTION_DEAL, ORDER_TYPE_BUY, "XAUUSDm", 0.01, 2651.45, 0, 0, 0, 1, 0, 0, 0},
        {{"sell", "--lots", "0.3", "--sl", "2660", "--tp", "2640.5"},
         TRADE_ACTION_DEAL, ORDER_TYPE_SELL, "XAUUSDm", 0.3, 2651.2, 2660, 2640.5, 0, 1, 0, 0, 0},
        {{"buy", "--lots", "0.01", "--symbol", "XAUEUR"},
         TRADE_ACTION_DEAL, ORDER_TYPE_BUY, "XAUEUR", 0.01, 2651.45, 0, 0, 0, ORDER_FILLING_FOK, 0, 0, 0},
        {{"buy-limit", "--price", "2650", "--lots", "0.02", "--sl", "2645.5", "--tp", "2672.5"},
         TRADE_ACTION_PENDING, ORDER_TYPE_BUY_LIMIT, "XAUUSDm", 0.02, 2650, 2645.5, 2672.5, ORDER_TIME_GTC, 1, 0, 0, 0},
        {{"sell-limit", "--price", "2655", "--lots", "0.02"},
         TRADE_ACTION_PENDING, ORDER_TYPE_SELL_LIMIT, "XAUUSDm", 0.02, 2655, 0, 0, ORDER_TIME_GTC, 1, 0, 0, 0},
        {{"buy-stop", "--price", "2655", "--lots", "0.02"},
         TRADE_ACTION_PENDING, ORDER_TYPE_BUY_STOP, "XAUUSDm", 0.02, 2655, 0, 0, ORDER_TIME_GTC, 1, 0, 0, 0},
        {{"sell-stop", "--price", "2645", "--lots", "0.02", "--json"},
         TRADE_ACTION_PENDING, ORDER_TYPE_SELL_STOP, "XAUUSDm", 0.02, 2645, 0, 0, ORDER_TIME_GTC, 1, 0, 0, 0},
        // A pending order keeps its price, time policy, expiry and filling; the untouched level stays.
        {{"modify", "1000004", "--sl", "2648"}, TRADE_ACTION_MODIFY, 0, "", 0, 2650, 2648, 2672.5,
         ORDER_TIME_SPECIFIED, ORDER_FILLING_RETURN, kServerNow + 3600, 1000004, 0},
        {{"modify", "#1000005", "--tp", "2640", "--sl", "0"}, TRADE_ACTION_SLTP, 0, "XAUUSDm", 0, 0, 0, 2640, 0, 0, 0,
         0, 1000005},
        {{"cancel", "1000004"}, TRADE_ACTION_REMOVE, 0, "", 0, 0, 0, 0, 0, 0, 0, 1000004, 0},
        {{"close", "1000005"}, TRADE_ACTION_DEAL, ORDER_TYPE_BUY, "XAUUSDm", 0.05, 2651.45, 0, 0, 0, 1, 0, 0, 1000005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        terminal->sent.clear();
        EXPECT_EQ(run_tool(c.args), 0) << err.str();
        ASSERT_EQ(terminal->sent.size(), 1u);
        const TradeRequest& r = terminal->sent.front();
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.symbol, c.symbol);
        EXPECT_EQ(r.volume, c.volume);
        EXPECT_EQ(r.price, c.price);
        EXPECT_EQ(r.sl, c.sl);
        EXPECT_EQ(r.tp, c.tp);
        EXPECT_EQ(r.type_time, c.type_time);
        EXPECT_EQ(r.type_filling, c.type_filling);
        EXPECT_EQ(r.expiration, c.expiration);
        EXPECT_EQ(r.order, c.order);
        EXPECT_EQ(r.position, c.position);
        EXPECT_EQ(r.deviation, 0);
        // Magic 0 is what an order placed by hand carries, so these requests do not look like an
        // expert's; the comment names their source.
        EXPECT_EQ(r.magic, 0u);
        EXPECT_EQ(r.comment, "solvane-account");
    }
    EXPECT_GE(terminal->initialize_calls, 1);
}

// The first line of output is built from the request and the second from the answer. 10008, 10009
// and 10010 count as accepted, including a partial fill that reports 0.004 of the 0.01 asked. A
// refusal and a missing answer share status 3 and differ in the text only.
TEST_F(AccountTool, TheTerminalsAnswerAndTheExitStatus) {
    const struct {
        std::function<void()> script;
        int status;
        const char* answer;
    } cases[] = {
        {[&] { answer(10009, "Request executed", 1000006, 5000003, 0.01, 2651.45); }, 0,
         "accepted: 10009 done (Request executed), order #1000006, deal #5000003: 0.01 at 2651.45"},
        {[&] { answer(10010, "Request executed partially", 1000006, 5000003, 0.004, 2651.45); }, 0,
         "accepted: 10010 done partially (Request executed partially), order #1000006, deal #5000003: 0.004 at 2651.45"},
        {[&] { answer(10008, "Order placed", 1000007); }, 0, "accepted: 10008 placed (Order placed), order #1000007"},
        {[&] { answer(10019, "No money"); }, 3, "refused: 10019 no money (No money)"},
        {[&] { answer(10030, ""); }, 3, "refused: 10030 invalid fill"},
        {[&] { terminal->send_script = nullptr; }, 3, "no result: the terminal gave no answer"},
        {[&] {
             // An exception out of the send must not escape run: its text becomes the reason after
             // "no result", on out like the other answers, and err stays empty.
             terminal->send_script = [](const mt5::TradeRequest&) -> std::optional<mt5::OrderSendResult> {
                 throw std::runtime_error("pipe broken");
             };
         },
         3, "no result: pipe broken"},
        {[&] {
             terminal->send_script = [](const mt5::TradeRequest&) -> std::optional<mt5::OrderSendResult> {
                 throw std::runtime_error("cannot write sim_broker.json: No space left on device");
             };
         },
         3, "no result: cannot write sim_broker.json: No space left on device"},
    };
    for (const auto& c : cases) {
        c.script();
        EXPECT_EQ(run_tool({"buy", "--lots", "0.01", "--sl", "2645.5"}), c.status) << c.answer;
        EXPECT_EQ(out.str(), "buy 0.01 XAUUSD at market (ask 2651.45), sl 2645.50\n" + std::string(c.answer) + "\n");
        EXPECT_EQ(err.str(), "");
    }
    // A volume off the step reads as asked, not rounded to it.
    answer(10014, "Invalid volume");
    EXPECT_EQ(run_tool({"sell-limit", "--price", "2655", "--lots", "0.013"}), 3);
    EXPECT_EQ(out.str(), "sell limit 0.013 XAUUSD at 2655.00\nrefused: 10014 invalid volume (Invalid volume)\n");

    // So do prices off the symbol's digits.
    answer(10015, "Invalid price");
    EXPECT_EQ(run_tool({"buy-limit", "--price", "2650.005", "--lots", "0.02", "--sl", "2640.999"}), 3);
    EXPECT_EQ(out.str(), "buy limit 0.02 XAUUSD at 2650.005, sl 2640.999\nrefused: 10015 invalid price (Invalid price)\n");
    EXPECT_EQ(run_tool({"buy-limit", "--price", "2650.005", "--lots", "0.02", "--json"}), 3);
    // The comma and space after the number matter: without them a longer number beginning with
    // 2650.005 would match too.
    EXPECT_NE(out.str().find("\"price\": 2650.005, "), std::string::npos) << out.str();

    answer(10016, "Invalid stops");
    // A take profit of 2649 is on the wrong side of a buy limit at 2650, yet the request still
    // goes out: judging levels is left to the terminal, whose refusal is reported.
    EXPECT_EQ(run_tool({"buy-limit", "--price", "2650", "--lots", "0.02", "--tp", "2649", "--json"}), 3);
    // The request part shows what was asked, the rest what came back. An sl that was not given is
    // null, not 0, and so are the order, deal, volume and price the answer left at 0.
    EXPECT_EQ(out.str(),
              "{\"command\": \"buy-limit\", \"request\": {\"action\": \"pending\", \"symbol\": \"XAUUSD\", \"type\": "
              "\"buy limit\", \"volume\": 0.02, \"price\": 2650.0, \"sl\": null, \"tp\": 2649.0, \"magic\": 0, "
              "\"comment\": \"solvane-account\"}, \"sent\": true, \"accepted\": false, \"retcode\": 10016, "
              "\"retcode_text\": \"invalid stops\", \"comment\": \"Invalid stops\", \"order\": null, \"deal\": null, "
              "\"volume\": null, \"price\": null, \"error\": null}\n");
}

TEST_F(AccountTool, NothingIsSentForATicketThatIsNotThere) {
    // The terminal would accept anything here, so a request sent by mistake would end in status 0
    // and be recorded in sent.
    answer(10009, "Request executed");
    terminal->orders[1000004] = {pending()};
    terminal->positions[1000005] = {position()};
    // A ticket is looked for among both orders and positions: 1000004 exists as an order and
    // 1000005 as a position, so the wrong command gets a hint at the right one.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"close", "42"}, "no open position #42: nothing sent"},
        {{"close", "1000004"}, "#1000004 is a pending order, not a position (use cancel): nothing sent"},
        {{"cancel", "1000005"}, "#1000005 is an open position, not a pending order (use close): nothing sent"},
        {{"cancel", "42"}, "no pending order #42: nothing sent"},
        {{"modify", "42", "--sl", "2600"}, "no pending order or open position #42: nothing sent"},
        {{"buy", "--lots", "0.01", "--symbol", "GOLD"}, "the terminal does not list the symbol 'GOLD': nothing sent"},
    };
    for (const auto& c : cases) {
        // Status 3 and no usage text: the command line is well formed, and it is the terminal's
        // state that stops it.
        EXPECT_EQ(run_tool(c.args), 3);
        EXPECT_EQ(err.str(), "solvane-account: " + std::string(c.message) + "\n");
        EXPECT_EQ(out.str(), "");
    }
    // Without a tick a market order has no price to go out at. With --json the reason goes into
    // the error field on out, beside a null request.
    terminal->tick.reset();
    EXPECT_EQ(run_tool({"sell", "--lots", "0.01", "--json"}), 3);
    EXPECT_EQ(out.str(),
              "{\"command\": \"sell\", \"request\": null, \"sent\": false, \"accepted\": false, \"retcode\": null, "
              "\"retcode_text\": null, \"comment\": null, \"order\": null, \"deal\": null, \"volume\": null, "
              "\"price\": null, \"error\": \"no price for XAUUSD: nothing sent\"}\n");
    EXPECT_TRUE(terminal->sent.empty());
}

TEST_F(AccountTool, AnUnreachableTerminalIsStatus3) {
    terminal->initialize_ok = false;
    EXPECT_EQ(run_tool({"--json"}), 3);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Không kết nối được MT5\nsolvane-account: the terminal cannot be reached\n");
    terminal->initialize_ok = true;
    terminal->listings_fail = true;
    EXPECT_EQ(run_tool({}), 3);
    EXPECT_EQ(err.str(), "solvane-account: the terminal did not give the account, its orders, positions or deals\n");
}

TEST_F(AccountTool, TheAccountLaidOutForATrader) {
    terminal->orders[1000004] = {pending()};
    terminal->positions[1000005] = {position()};
    // Builds a deal from MT5's numeric codes: type 0 and 1 are buy and sell, type 2 is a balance
    // entry. Only trades get an order, position and symbol; the order number is the ticket less
    // 4000000, so deal 5000001 belongs to order 1000001. A balance entry keeps zeros there, shown
    // as dashes.
    auto deal = [](std::uint64_t ticket, std::int64_t time, int type, int entry, int reason, double volume, double price,
                   double profit, std::string comment) {
        mt5::TradeDeal d;
        d.ticket = ticket;
        d.order = type <= 1 ? ticket - 4000000 : 0;
        d.position_id = type <= 1 ? 1000005 : 0;
        d.symbol = type <= 1 ? "XAUUSD" : "";
        d.time = time;
        d.type = type;
        d.entry = entry;
        d.reason = reason;
        d.volume = volume;
        d.price = price;
        d.profit = profit;
        d.comment = std::move(comment);
        return d;
    };
    // Listed out of time order: shown oldest first.
    terminal->deals[1000005] = {deal(5000005, kServerNow - 45, 1, 0, 0, 0.05, 2653.7, 0, "solvane-account")};
    terminal->deals[1000001] = {deal(5000001, kServerNow - 900, 0, 0, 3, 0.01, 2640.1, 0, "ZQ Veri VAD TP1"),
                                deal(5000002, kServerNow - 600, 1, 1, 5, 0.01, 2648.35, 8.25, "ZQ Veri VAD đóng thủ công")};
    terminal->deals[0] = {deal(5000000, kServerNow - 86400, 2, 0, 0, 0, 0, 10000.0, "Deposit")};

    EXPECT_EQ(run_tool({}), 0) << err.str();
    // Compared as one text, so widths count: a column is as wide as its longest entry or heading,
    // and the last one has no trailing spaces. A gain carries a plus sign, a zero profit does not.
    EXPECT_EQ(out.str(),
              "Account 10000001  USD  leverage 1:500  |  XAUUSD  |  server time 2026-12-15 04:00:00\n"
              "\n"
              "  Balance       10000.00\n"
              "  Equity        10012.50\n"
              "  Floating P/L    +12.50\n"
              "  Margin          106.03\n"
              "  Free margin    9906.47\n"
              "  Margin level   9443.08%\n"
              "\n"
              "Pending orders: 1\n"
              "   Ticket  Placed               Type       Volume  Symbol    Price       SL       TP  Expires              Comment\n"
              "  1000004  2026-12-15 03:58:00  buy limit    0.02  XAUUSD  2650.00  2645.50  2672.50  2026-12-15 05:00:00  ZQ Veri VAD TP2\n"
              "\n"
              "Open positions: 1\n"
              "   Ticket  Opened               Type  Volume  Symbol     Open       SL  TP    Price  Profit  Comment\n"
              "  1000005  2026-12-15 03:59:15  sell    0.05  XAUUSD  2653.70  2658.00   -  2651.45  +11.25  solvane-account\n"
              "\n"
              "Last deals: 4 of 4\n"
              "  Time                    Deal    Order  Position  Type     Entry  Volume  Symbol    Price     Profit  Reason  Comment\n"
              "  2026-12-14 04:00:00  5000000        -         -  balance  -           -  -             -  +10000.00  -       Deposit\n"
              "  2026-12-15 03:45:00  5000001  1000001   1000005  buy      in       0.01  XAUUSD  2640.10       0.00  expert  ZQ Veri VAD TP1\n"
              "  2026-12-15 03:50:00  5000002  1000002   1000005  sell     out      0.01  XAUUSD  2648.35      +8.25  tp      ZQ Veri VAD đóng thủ công\n"
              "  2026-12-15 03:59:15  5000005  1000005   1000005  sell     in       0.05  XAUUSD  2653.70       0.00  client  solvane-account\n");

    EXPECT_EQ(run_tool({"--json"}), 0);
    const core::Json j = core::json_parse(out.str());
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_EQ(out.str().find('\n'), out.str().size() - 1) << "one object on one line";
    EXPECT_EQ(j["server_time"], "2026-12-15T04:00:00");
    EXPECT_EQ(j["account"]["margin_level"], 9443.08);
    EXPECT_EQ(j["orders"][0]["type"], "buy limit");
    EXPECT_EQ(j["orders"][0]["expiration"], "2026-12-15T05:00:00");
    EXPECT_EQ(j["positions"][0]["tp"], nullptr);
    EXPECT_EQ(j["positions"][0]["price_open"], 2653.7);
    EXPECT_EQ(j["deals"].size(), 4u);
    // Index 2 follows the time order: 5000000, 5000001, then 5000002. Its reason comes from the
    // deal's code 5, not from its comment, which speaks of a manual close.
    EXPECT_EQ(j["deals"][2]["reason"], "tp");
    EXPECT_EQ(j["deals_total"], 4);
}

TEST_F(AccountTool, OnlyTheLastTwentyDeals) {
    std::vector<mt5::TradeDeal> deals;
    for (int i = 0; i < 25; ++i) {
        mt5::TradeDeal d;
        // Tickets and times rise together, one deal a minute from 03:00:00 to 03:24:00, so the
        // newest twenty are 5000005 to 5000024.
        d.ticket = 5000000 + i;
        d.symbol = "XAUUSD";
        d.time = kServerNow - 3600 + i * 60;
        deals.push_back(d);
    }
    terminal->deals[1] = deals;
    EXPECT_EQ(run_tool({"--json"}), 0);
    const core::Json j = core::json_parse(out.str());
    // The total still counts all 25; only the list is cut, from the oldest end.
    EXPECT_EQ(j["deals_total"], 25);
    ASSERT_EQ(j["deals"].size(), 20u);
    EXPECT_EQ(j["deals"][0]["ticket"], 5000005);
    EXPECT_EQ(j["deals"][19]["ticket"], 5000024);
    EXPECT_EQ(run_tool({}), 0);
    EXPECT_NE(out.str().find("Last deals: 20 of 25\n"), std::string::npos);
}

}  // namespace
}  // namespace solvane::account_report
