// The boundary to the MetaTrader 5 client library: the operations, result fields and constants
// the system uses, behind our own interface. The installed implementation is the simulated
// terminal by default; a bridge to a real terminal can take its place.
// Numeric constants are the terminal's publicly documented values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bar_frame.h"

namespace solvane::mt5 {

// Timeframes.
inline constexpr int TIMEFRAME_M1 = 1;
inline constexpr int TIMEFRAME_M5 = 5;
inline constexpr int TIMEFRAME_M15 = 15;
inline constexpr int TIMEFRAME_M30 = 30;
inline constexpr int TIMEFRAME_H1 = 16385;
inline constexpr int TIMEFRAME_H4 = 16388;
inline constexpr int TIMEFRAME_D1 = 16408;

// Order types.
inline constexpr int ORDER_TYPE_BUY = 0;
inline constexpr int ORDER_TYPE_SELL = 1;
inline constexpr int ORDER_TYPE_BUY_LIMIT = 2;
inline constexpr int ORDER_TYPE_SELL_LIMIT = 3;
inline constexpr int ORDER_TYPE_BUY_STOP = 4;
inline constexpr int ORDER_TYPE_SELL_STOP = 5;

// Trade actions.
inline constexpr int TRADE_ACTION_DEAL = 1;
inline constexpr int TRADE_ACTION_PENDING = 5;
inline constexpr int TRADE_ACTION_SLTP = 6;
inline constexpr int TRADE_ACTION_MODIFY = 7;
inline constexpr int TRADE_ACTION_REMOVE = 8;
inline constexpr int TRADE_ACTION_CLOSE_BY = 10;

// Filling and time policies.
inline constexpr int ORDER_FILLING_FOK = 0;
inline constexpr int ORDER_FILLING_IOC = 1;
inline constexpr int ORDER_FILLING_RETURN = 2;
inline constexpr int ORDER_TIME_GTC = 0;
inline constexpr int ORDER_TIME_DAY = 1;
inline constexpr int ORDER_TIME_SPECIFIED = 2;
inline constexpr int ORDER_TIME_SPECIFIED_DAY = 3;
// A symbol's allowed filling modes (bit flags of SymbolInfo::filling_mode).
inline constexpr int SYMBOL_FILLING_FOK = 1;
inline constexpr int SYMBOL_FILLING_IOC = 2;
inline constexpr int ACCOUNT_MARGIN_MODE_RETAIL_NETTING = 0;
inline constexpr int ACCOUNT_MARGIN_MODE_EXCHANGE = 1;
inline constexpr int ACCOUNT_MARGIN_MODE_RETAIL_HEDGING = 2;

// Positions and deals.
inline constexpr int POSITION_TYPE_BUY = 0;
inline constexpr int POSITION_TYPE_SELL = 1;
inline constexpr int DEAL_TYPE_BUY = 0;
inline constexpr int DEAL_TYPE_SELL = 1;
inline constexpr int DEAL_ENTRY_IN = 0;
inline constexpr int DEAL_ENTRY_OUT = 1;
inline constexpr int DEAL_ENTRY_INOUT = 2;
inline constexpr int DEAL_ENTRY_OUT_BY = 3;
inline constexpr int DEAL_REASON_CLIENT = 0;
inline constexpr int DEAL_REASON_MOBILE = 1;
inline constexpr int DEAL_REASON_WEB = 2;
inline constexpr int DEAL_REASON_EXPERT = 3;
inline constexpr int DEAL_REASON_SL = 4;
inline constexpr int DEAL_REASON_TP = 5;
inline constexpr int DEAL_REASON_SO = 6;

// Trade server return codes.
inline constexpr int TRADE_RETCODE_REQUOTE = 10004;
inline constexpr int TRADE_RETCODE_REJECT = 10006;
inline constexpr int TRADE_RETCODE_CANCEL = 10007;
inline constexpr int TRADE_RETCODE_PLACED = 10008;
inline constexpr int TRADE_RETCODE_DONE = 10009;
inline constexpr int TRADE_RETCODE_DONE_PARTIAL = 10010;
inline constexpr int TRADE_RETCODE_ERROR = 10011;
inline constexpr int TRADE_RETCODE_TIMEOUT = 10012;
inline constexpr int TRADE_RETCODE_INVALID = 10013;
inline constexpr int TRADE_RETCODE_INVALID_VOLUME = 10014;
inline constexpr int TRADE_RETCODE_INVALID_PRICE = 10015;
inline constexpr int TRADE_RETCODE_INVALID_STOPS = 10016;
inline constexpr int TRADE_RETCODE_TRADE_DISABLED = 10017;
inline constexpr int TRADE_RETCODE_MARKET_CLOSED = 10018;
inline constexpr int TRADE_RETCODE_NO_MONEY = 10019;
inline constexpr int TRADE_RETCODE_PRICE_CHANGED = 10020;
inline constexpr int TRADE_RETCODE_PRICE_OFF = 10021;
inline constexpr int TRADE_RETCODE_INVALID_EXPIRATION = 10022;
inline constexpr int TRADE_RETCODE_ORDER_CHANGED = 10023;
inline constexpr int TRADE_RETCODE_TOO_MANY_REQUESTS = 10024;
inline constexpr int TRADE_RETCODE_NO_CHANGES = 10025;
inline constexpr int TRADE_RETCODE_SERVER_DISABLES_AT = 10026;
inline constexpr int TRADE_RETCODE_CLIENT_DISABLES_AT = 10027;
inline constexpr int TRADE_RETCODE_LOCKED = 10028;
inline constexpr int TRADE_RETCODE_FROZEN = 10029;
inline constexpr int TRADE_RETCODE_INVALID_FILL = 10030;
inline constexpr int TRADE_RETCODE_CONNECTION = 10031;
inline constexpr int TRADE_RETCODE_ONLY_REAL = 10032;
inline constexpr int TRADE_RETCODE_LIMIT_ORDERS = 10033;
inline constexpr int TRADE_RETCODE_LIMIT_VOLUME = 10034;
inline constexpr int TRADE_RETCODE_INVALID_ORDER = 10035;
inline constexpr int TRADE_RETCODE_POSITION_CLOSED = 10036;
inline constexpr int TRADE_RETCODE_INVALID_CLOSE_VOLUME = 10038;
inline constexpr int TRADE_RETCODE_CLOSE_ORDER_EXIST = 10039;
inline constexpr int TRADE_RETCODE_LIMIT_POSITIONS = 10040;

struct TerminalInfo {
    bool connected = false;
    bool trade_allowed = false;
    std::string path;  // installation folder
    std::string name;
};

struct AccountInfo {
    std::int64_t login = 0;
    double balance = 0;
    double equity = 0;
    double margin = 0;
    double margin_free = 0;
    int leverage = 0;
    std::string currency;
    double profit = 0;        // floating profit of the open positions
    double margin_level = 0;  // equity / margin x 100; 0 without margin
    int margin_mode = ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
    double margin_so_so = 0;  // stop-out level, percent
};

struct SymbolInfo {
    std::string name;
    double point = 0;
    int digits = 0;
    double volume_min = 0;
    double volume_max = 0;
    double volume_step = 0;
    double trade_contract_size = 0;
    int filling_mode = SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC;  // SYMBOL_FILLING_* flags
    int trade_stops_level = 0;                                   // points
};

struct Tick {
    std::int64_t time = 0;  // seconds since 1970 on the trade server's clock
    double bid = 0;
    double ask = 0;
    double last = 0;
    std::int64_t time_msc = 0;
};

struct Rate {
    std::int64_t time = 0;  // bar opening time, seconds since 1970 on the trade server's clock
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    std::int64_t tick_volume = 0;
    std::int32_t spread = 0;  // points
    std::int64_t real_volume = 0;
};

struct TradeRequest {
    int action = 0;
    std::string symbol;
    double volume = 0;
    int type = 0;
    double price = 0;
    double sl = 0;
    double tp = 0;
    int deviation = 0;
    std::uint64_t magic = 0;
    std::string comment;
    int type_time = ORDER_TIME_GTC;
    int type_filling = ORDER_FILLING_FOK;
    std::int64_t expiration = 0;
    std::uint64_t order = 0;     // ticket of a pending order (remove, modify)
    std::uint64_t position = 0;  // ticket of a position (close, stop-loss change)
};

struct OrderSendResult {
    int retcode = 0;
    std::uint64_t deal = 0;
    std::uint64_t order = 0;
    double volume = 0;
    double price = 0;
    double bid = 0;
    double ask = 0;
    std::string comment;
};

// What became of one trade request: the terminal's result, or none. Without a result,
// `answer_lost` says whether the request may have reached the trade server all the same (it left
// and its answer never came back: a timeout, a connection that ended after it was sent, an answer
// that could not be read). Such a request is unknown, not failed: the order or change it asked
// for may exist; only looking at the terminal tells.
struct SendOutcome {
    std::optional<OrderSendResult> result;
    bool answer_lost = false;
};

struct TradeOrder {
    std::uint64_t ticket = 0;
    std::string symbol;
    int type = 0;
    double volume_initial = 0;
    double volume_current = 0;
    double price_open = 0;
    double sl = 0;
    double tp = 0;
    int type_time = ORDER_TIME_GTC;
    int type_filling = ORDER_FILLING_FOK;
    std::int64_t time_setup = 0;
    std::int64_t time_expiration = 0;
    std::uint64_t magic = 0;
    std::string comment;
};

struct TradePosition {
    std::uint64_t ticket = 0;
    std::string symbol;
    int type = 0;
    double volume = 0;
    double price_open = 0;
    double sl = 0;
    double tp = 0;
    double price_current = 0;
    double profit = 0;
    std::int64_t time = 0;
    std::uint64_t magic = 0;
    std::string comment;
};

struct TradeDeal {
    std::uint64_t ticket = 0;
    std::uint64_t order = 0;
    std::uint64_t position_id = 0;
    std::string symbol;
    int type = 0;
    int entry = 0;
    int reason = 0;
    double volume = 0;
    double price = 0;
    double profit = 0;
    std::int64_t time = 0;
    std::uint64_t magic = 0;
    std::string comment;
    std::int64_t time_msc = 0;
    double commission = 0;
    double swap = 0;
    double sl = 0;  // entry deals: the order's; exit deals: the position's
    double tp = 0;
};

// One terminal connection. Every call is synchronous; an absent result (or an empty
// sequence) means the terminal could not answer. Implementations may throw on a broken
// library; callers that must not fail swallow that.
// orders_get, positions_get and history_deals_get with ticket (or position) 0 list everything:
// every pending order, every open position, every deal of the account's history.
// Bars a terminal keeps as columns, read in place: valid, and unchanged, while `holder` is kept.
struct RateColumns {
    core::BarView bars;
    std::shared_ptr<const void> holder;
};

// `rates` as columns in `frame`, whose storage is reused.
void copy_rates(const std::vector<Rate>& rates, core::BarFrame& frame);
core::BarFrame to_columns(const std::vector<Rate>& rates);

class Terminal {
public:
    virtual ~Terminal() = default;
    // Holds the account for the calling thread until the token goes: what it reads and what it
    // then sends form one step, which no other program's request comes between. Nothing from a
    // terminal that cannot hold it.
    virtual std::shared_ptr<void> hold_account() { return nullptr; }
    // The bars copy_rates_from_pos gives for the same arguments, as columns the terminal keeps
    // (time, open, high, low, close, spread), or nothing when it keeps none for them: then
    // copy_rates_from_pos is asked. A terminal that keeps them answers both alike.
    virtual std::optional<RateColumns> rate_columns_from_pos(const std::string& /*symbol*/, int /*timeframe*/,
                                                             int /*start*/, int /*count*/) {
        return std::nullopt;
    }
    virtual bool initialize() = 0;
    virtual void shutdown() = 0;
    virtual std::optional<TerminalInfo> terminal_info() = 0;
    virtual std::optional<AccountInfo> account_info() = 0;
    virtual std::optional<std::vector<SymbolInfo>> symbols_get() = 0;
    virtual std::optional<SymbolInfo> symbol_info(const std::string& symbol) = 0;
    virtual bool symbol_select(const std::string& symbol, bool enable) = 0;
    virtual std::optional<Tick> symbol_info_tick(const std::string& symbol) = 0;
    virtual std::optional<std::vector<Rate>> copy_rates_from_pos(const std::string& symbol, int timeframe, int start,
                                                                 int count) = 0;
    virtual std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price) = 0;
    virtual std::optional<OrderSendResult> order_send(const TradeRequest& request) = 0;
    // order_send, telling a request that never left (or was refused before it reached the trade
    // server) from one whose answer was lost. A terminal that cannot lose an answer (a library call
    // in the same process) has no more to tell than order_send.
    virtual SendOutcome order_send_outcome(const TradeRequest& request) { return SendOutcome{order_send(request), false}; }
    virtual std::optional<std::vector<TradeOrder>> orders_get(std::uint64_t ticket) = 0;
    virtual std::optional<std::vector<TradePosition>> positions_get(std::uint64_t ticket) = 0;
    virtual std::optional<std::vector<TradeDeal>> history_deals_get(std::uint64_t position) = 0;
};

// The installed terminal. Calls through these functions are serialised: one terminal call
// at a time across threads.
std::shared_ptr<Terminal> set_terminal(std::shared_ptr<Terminal> terminal);  // returns the previous
std::shared_ptr<Terminal> installed_terminal();

bool initialize();
void shutdown();
std::optional<TerminalInfo> terminal_info();
std::optional<AccountInfo> account_info();
std::optional<std::vector<SymbolInfo>> symbols_get();
std::optional<SymbolInfo> symbol_info(const std::string& symbol);
bool symbol_select(const std::string& symbol, bool enable);
std::optional<Tick> symbol_info_tick(const std::string& symbol);
std::optional<std::vector<Rate>> copy_rates_from_pos(const std::string& symbol, int timeframe, int start, int count);
std::optional<RateColumns> rate_columns_from_pos(const std::string& symbol, int timeframe, int start, int count);
std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price);
std::optional<OrderSendResult> order_send(const TradeRequest& request);
SendOutcome order_send_outcome(const TradeRequest& request);
std::shared_ptr<void> hold_account();
std::optional<std::vector<TradeOrder>> orders_get(std::uint64_t ticket);
std::optional<std::vector<TradePosition>> positions_get(std::uint64_t ticket);
std::optional<std::vector<TradeDeal>> history_deals_get(std::uint64_t position);

// Seconds of one bar of a terminal timeframe (M1 60 .. D1 86400); 0 for an unknown one.
int timeframe_seconds(int timeframe);

}  // namespace solvane::mt5
