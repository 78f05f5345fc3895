/*
 * Keeps one simulated trading account and moves it through time. match_to walks the minute bars up
 * to a given moment, and for each bar match_bar replays the stops, stop-outs and pending triggers
 * in the order in which the minute's path reaches them. send answers a trade request at the
 * current quote but does no matching, so the account must already be matched up to that time. Both
 * routes book fills through open_position and close_position, which change positions, deals and
 * balance together. Prices are held in points, volumes in steps and money in cents; to_text and
 * from_text turn the account into JSON and back.
 */
#include "sim/broker_book.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/numfmt.h"

namespace solvane::sim::broker {
namespace {

using namespace mt5;

// Rounds toward minus infinity, where C++ division truncates toward zero: floor_div(-1, 1000) is 0
// - 1 = -1, while floor_div(1, 1000) stays 0. The correction applies only when there is a
// remainder and the signs differ.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Covers market and pending types alike, so a triggered order and a market deal share one test of
// direction. Whatever is not listed counts as a sell, so the caller has to refuse unknown types
// first.
bool buys(int order_type) {
    return order_type == ORDER_TYPE_BUY || order_type == ORDER_TYPE_BUY_LIMIT || order_type == ORDER_TYPE_BUY_STOP;
}

bool is_long(const Position& p) { return p.type == POSITION_TYPE_BUY; }

// A magic number of 0 marks a deal as placed by hand, any other value as placed by a program.
int request_reason(std::uint64_t magic) { return magic != 0 ? DEAL_REASON_EXPERT : DEAL_REASON_CLIENT; }

// A code without a text of its own reads "Rejected", so a result always has a comment.
const char* retcode_comment(int retcode) {
    switch (retcode) {
        case TRADE_RETCODE_DONE: return "Request executed";
        case TRADE_RETCODE_INVALID: return "Invalid request";
        case TRADE_RETCODE_INVALID_VOLUME: return "Invalid volume";
        case TRADE_RETCODE_INVALID_PRICE: return "Invalid price";
        case TRADE_RETCODE_INVALID_STOPS: return "Invalid stops";
        case TRADE_RETCODE_MARKET_CLOSED: return "Market closed";
        case TRADE_RETCODE_NO_MONEY: return "No money";
        case TRADE_RETCODE_PRICE_OFF: return "No prices";
        case TRADE_RETCODE_INVALID_EXPIRATION: return "Invalid expiration";
        case TRADE_RETCODE_NO_CHANGES: return "No changes";
        case TRADE_RETCODE_INVALID_FILL: return "Unsupported filling mode";
        case TRADE_RETCODE_INVALID_CLOSE_VOLUME: return "Invalid close volume";
        default: return "Rejected";
    }
}

// A request's price in whole points: nothing when it is negative, not a number or off the grid.
std::optional<std::int64_t> grid_points(double value, double point) {
    // The finite check has to be there besides the sign check: a comparison with NaN is false, so
    // NaN would pass `value < 0`.
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    const double points = value / point;
    const double whole = std::round(points);
    // The division leaves a tiny error, so a quotient within a millionth of a whole number counts
    // as on the grid: 2650.15 at a point of 0.01 becomes 265015, while 2650.155 lies half a point
    // off and is refused. The cap of 9e15 stays below 2^53, where a double still holds each whole
    // number exactly, and keeps the cast in range.
    if (std::fabs(points - whole) > 1e-6 || whole > 9e15) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// A request's volume in whole steps: nothing when it is not a positive multiple of the step.
std::optional<std::int64_t> volume_steps(double volume, double step) {
    const auto steps = grid_points(volume, step);
    // Zero is a valid answer of grid_points, because a stop price of 0 means "none", but a volume
    // of zero steps is no volume.
    if (!steps || *steps <= 0) return std::nullopt;
    return steps;
}

// A market deal may fill only as the symbol allows; a pending order may also wait (RETURN).
bool filling_allowed(int filling, int symbol_flags, bool pending) {
    // FOK and IOC each need their own flag in the symbol's filling mode. RETURN needs no flag but
    // is refused for a market deal, and an unknown filling value falls through to false.
    if (filling == ORDER_FILLING_FOK) return (symbol_flags & SYMBOL_FILLING_FOK) != 0;
    if (filling == ORDER_FILLING_IOC) return (symbol_flags & SYMBOL_FILLING_IOC) != 0;
    return pending && filling == ORDER_FILLING_RETURN;
}

// The last moment a terminal reports (3000-12-31 23:59:59), in server seconds: no time of the
// account lies outside 1970 to then, which keeps every sum of times and every product of a time by
// 1000 inside 64 bits.
constexpr std::int64_t kLastSecond = 32535215999;
// The highest price the account holds, in points: keeps every product of a price by a volume and a
// money rate far inside 64 bits.
constexpr std::int64_t kMaxPricePoints = 10'000'000'000;

// When a pending order of `type_time` placed at `now` expires (server seconds; 0 = never);
// nothing when the time policy is unknown or the expiration is not in the future.
std::optional<std::int64_t> expiration_for(int type_time, std::int64_t requested, std::int64_t now) {
    // `requested` and the result are in seconds, `now` in milliseconds. The range is checked
    // before the policy is looked at, so even a GTC request is refused when it carries a negative
    // expiration.
    if (requested < 0 || requested > kLastSecond) return std::nullopt;
    // The first second of the next day. A time exactly at midnight gives the following midnight,
    // not itself, so an order for a day lives through the whole of it.
    const auto day_end = [](std::int64_t seconds) { return (floor_div(seconds, kDay) + 1) * kDay; };
    std::int64_t expiration = 0;
    switch (type_time) {
        case ORDER_TIME_GTC: return 0;
        // Ignores the requested time and needs no check against `now`, because the next midnight
        // is always later.
        case ORDER_TIME_DAY: return day_end(floor_div(now, 1000));
        case ORDER_TIME_SPECIFIED: expiration = requested; break;
        case ORDER_TIME_SPECIFIED_DAY: expiration = day_end(requested); break;
        default: return std::nullopt;
    }
    // An expiration equal to `now` is already over, which is the same boundary that expire uses.
    if (expiration * 1000 <= now) return std::nullopt;
    return expiration;
}

// Works out the whole-number limits and the money rate that the rest of the class calculates with.
// A step or point of zero or less is replaced first, since both are divisors here and in
// grid_points.
Spec make_spec(const SymbolInfo& info, bool priced) {
    Spec spec;
    spec.info = info;
    spec.priced = priced;
    if (spec.info.volume_step <= 0) spec.info.volume_step = 0.01;
    if (spec.info.point <= 0) spec.info.point = kGoldPoint;
    const double step = spec.info.volume_step;
    // The small allowance absorbs division error before rounding: a quotient a hair above 7 would
    // otherwise be lifted to 8 and forbid the true minimum. The limit is at least one step, and
    // max_units below is never under min_units.
    spec.min_units = std::max<std::int64_t>(1, std::llround(std::ceil(info.volume_min / step - 1e-9)));
    spec.max_units = std::max(spec.min_units, static_cast<std::int64_t>(std::floor(info.volume_max / step + 1e-9)));
    // Cents gained when the price moves one point on one volume step. With a point of 0.01, a step
    // of 0.01 and a contract of 100 this is 0.01 * 0.01 * 100 * 100 = 1 cent.
    double cents = spec.info.point * step * info.trade_contract_size * 100.0;
    // Snaps a rate that is whole except for floating-point error, so that the error is not
    // multiplied by large prices and volumes later.
    if (std::fabs(cents - std::round(cents)) < 1e-9 * std::max(1.0, cents)) cents = std::round(cents);
    spec.cents_per_point_unit = cents;
    return spec;
}

double money(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

}  // namespace

// One thing that happens at a step of a minute's path. Kinds in the order they are handled at
// the same step: a stop-loss or take-profit, the stop-out, a pending order's trigger.
struct Book::Event {
    // A step of -1 means "no event". `ticket` is the position for kind 0 and the order for kind 2;
    // a stop-out leaves it 0, because the position to close is picked when the event is handled.
    // `take_profit` has a meaning for kind 0 alone.
    std::int64_t step = -1;
    int kind = 0;
    std::uint64_t ticket = 0;
    bool take_profit = false;
    // Orders events by step, then kind, then ticket, so the outcome of a minute does not depend on
    // the order of the lists. An empty `other` loses to anything. Two events that are equal in all
    // three are not before each other, so the one considered first stays.
    bool before(const Event& other) const {
        if (other.step < 0) return true;
        if (step != other.step) return step < other.step;
        if (kind != other.kind) return kind < other.kind;
        return ticket < other.ticket;
    }
};

Book::Book(M1Source& market, const BrokerSettings& settings) : market_(market), settings_(settings) {
    // The leverage is a divisor in margin_of and calc_margin.
    if (settings_.leverage < 1) throw std::invalid_argument("the leverage must be 1 or more");
    // Orders, positions and deals hold pointers to these specs, so the list must not be grown or
    // reordered once the account is in use.
    specs_.reserve(settings_.symbols.size());
    for (const auto& symbol : settings_.symbols) specs_.push_back(make_spec(symbol.info, symbol.priced));
    // The first priced symbol sets the point in which quotes and minute paths are measured.
    // Without a priced symbol point_ keeps its initial value.
    for (const auto& spec : specs_) {
        if (spec.priced) {
            point_ = spec.info.point;
            break;
        }
    }
    account_ = fresh_account();
}

Account Book::fresh_account() const {
    Account account;
    account.login = settings_.login;
    account.currency = settings_.currency;
    // Rounded and not truncated, so an opening balance of 10000.50 becomes 1000050 cents even when
    // the product falls a hair short.
    account.balance = std::llround(settings_.opening_balance * 100.0);
    return account;
}

// Searches the configured symbols alone and gives null for others. New deals and pending orders
// look their symbol up here and not in spec(), so a symbol known just from a stored account cannot
// be traded.
const Spec* Book::offered(const std::string& symbol) const {
    for (const auto& spec : specs_)
        if (spec.info.name == symbol) return &spec;
    return nullptr;
}

// Finds a spec for a name in any case: a configured one, one made earlier, or a new unpriced one.
// from_text relies on this to read records of symbols that are no longer configured. The records
// keep the address of the result, so unlisted_ must not move its elements when it grows.
const Spec& Book::spec(const std::string& symbol) const {
    if (const Spec* spec = offered(symbol)) return *spec;
    for (const auto& spec : unlisted_)
        if (spec.info.name == symbol) return spec;
    return unlisted_.emplace_back(make_spec(simulated_symbol(symbol), false));
}

// ---- Money ----------------------------------------------------------------------------------

std::int64_t Book::profit(const Position& p, std::int64_t bid, std::int64_t spread) const {
    // A long is valued at the bid it would close at, a short at the ask, which is bid + spread. At
    // 1 cent per point and step, a long of 10 steps from 200000 at a bid of 200150 has 150 * 10 =
    // 1500 cents. A short of 10 from 200000 at a bid of 199900 and a spread of 20 has (200000 -
    // 199920) * 10 = 800. Unpriced positions count as 0.
    if (!p.spec->priced) return 0;
    const std::int64_t diff = is_long(p) ? bid - p.price_open : p.price_open - (bid + spread);
    return std::llround(static_cast<double>(diff) * static_cast<double>(p.volume) * p.spec->cents_per_point_unit);
}

// Adds amounts already rounded to cents, so the sum agrees with the profits of the single
// positions. exposure() does not round, which is why its result needs a margin of error.
std::int64_t Book::floating(std::int64_t bid, std::int64_t spread) const {
    std::int64_t sum = 0;
    for (const auto& p : account_.positions) sum += profit(p, bid, spread);
    return sum;
}

std::int64_t Book::margin_of(const Spec& spec, std::int64_t volume, std::int64_t price) const {
    // The position's full value in cents divided by the leverage: 10 steps at 200000 points, 1
    // cent per point and step and leverage 100 give 2000000 / 100 = 20000 cents.
    return std::llround(static_cast<double>(volume) * static_cast<double>(price) * spec.cents_per_point_unit /
                        settings_.leverage);
}

// Uses each opening price, so the margin in use does not move with the market, and includes
// unpriced positions.
std::int64_t Book::margin() const {
    std::int64_t sum = 0;
    for (const auto& p : account_.positions) sum += margin_of(*p.spec, p.volume, p.price_open);
    return sum;
}

bool Book::below_stop_out(std::int64_t equity, std::int64_t margin) const {
    // Compares equity / margin * 100 with the level without dividing. At a level of 50 and a
    // margin of 10000 cents, an equity of 4999 is below and one of 5000 is not. With no margin in
    // use there is nothing to stop out.
    return margin > 0 && static_cast<double>(equity) * 100.0 < settings_.stop_out_level * static_cast<double>(margin);
}

// ---- Matching -------------------------------------------------------------------------------

Book::Exposure Book::exposure() const {
    // Writes equity as a straight line in the bid: base + slope * bid - short_volume * spread. A
    // long adds its money per point to the slope and a short subtracts it, so opposite positions
    // of equal size cancel out. match_bar can then test a whole minute with one calculation
    // instead of a sum over the positions for each step.
    Exposure e;
    for (const auto& p : account_.positions) {
        e.margin += margin_of(*p.spec, p.volume, p.price_open);
        // Comes after the margin is added: an unpriced position still ties up margin, but its
        // profit does not vary with the bid.
        if (!p.spec->priced) continue;
        ++e.priced;
        const double money_per_point = static_cast<double>(p.volume) * p.spec->cents_per_point_unit;
        if (is_long(p)) {
            e.slope += money_per_point;
            e.base -= money_per_point * static_cast<double>(p.price_open);
        } else {
            e.slope -= money_per_point;
            e.base += money_per_point * static_cast<double>(p.price_open);
            e.short_volume += money_per_point;
        }
    }
    e.base += static_cast<double>(account_.balance);
    return e;
}

// Whether a bar could change anything at all. Unpriced orders and positions never trigger, so an
// account that holds just those needs no market data.
bool Book::has_live() const {
    for (const auto& o : account_.orders)
        if (o.spec->priced) return true;
    for (const auto& p : account_.positions)
        if (p.spec->priced) return true;
    return false;
}

bool Book::match_to(std::int64_t now) {
    Account& a = account_;
    // Time moves forward only: a second call for the same or an earlier moment does nothing, so no
    // stretch of a bar is matched twice.
    if (now <= a.matched_until) return false;
    bool changed = false;
    if (has_live()) {
        const std::int64_t from = a.matched_until;
        // The span of days is cut to what the market has, so a long gap before the first or after
        // the last day costs no reads. When the market names no last day, the day of `now` is the
        // end.
        std::int64_t first_day = std::max(floor_div(from, kDayMs), market_.first_day());
        std::int64_t last_day = floor_div(now, kDayMs);
        if (const auto last = market_.last_day()) last_day = std::min(last_day, *last);
        // Requests handled since the last call may have changed the positions or the balance, so a
        // cached exposure from then cannot be used.
        exposure_.reset();
        for (std::int64_t day = first_day; day <= last_day && has_live(); ++day) {
            const auto bars = market_.day_bars(day);
            // Minutes that ended by `from` were matched before.
            auto bar = std::lower_bound(bars.begin(), bars.end(), from, [](const mt5::Rate& r, std::int64_t t) {
                // Bars are in time order, so this condition holds for a front part of the list, as
                // lower_bound needs. A bar that `from` falls inside is not skipped; match_bar
                // takes it up again from the step of that moment.
                return r.time * 1000 + kMinuteMs <= t;
            });
            for (; bar != bars.end() && bar->time * 1000 <= now; ++bar) {
                // Computed once and reused from bar to bar while nothing happens. match_bar drops
                // it at each event, because both the positions and the balance in it are then out
                // of date.
                if (!exposure_) exposure_ = exposure();
                if (match_bar(*bar, from, now)) {
                    changed = true;
                    if (!has_live()) break;
                }
            }
        }
    }
    // Comes after the bars, so an order that was reached before its expiration has already been
    // filled and is not dropped here. It also runs when no bar was read, which lets unpriced
    // orders expire too.
    changed |= expire(now);
    a.matched_until = now;
    return changed;
}

bool Book::expire(std::int64_t now) {
    auto& orders = account_.orders;
    // Removes expired orders without a deal and keeps the others in their sequence. An expiration
    // of 0 stands for "never".
    const auto gone = std::remove_if(orders.begin(), orders.end(),
                                     [&](const Order& o) { return o.expiration != 0 && o.expiration * 1000 <= now; });
    if (gone == orders.end()) return false;
    orders.erase(gone, orders.end());
    return true;
}

bool Book::match_bar(const mt5::Rate& bar, std::int64_t from, std::int64_t now) {
    // Replays one minute as a path of bids. Each round finds the earliest event from the cursor
    // on, carries it out and searches again, since a fill changes the margin, the balance and the
    // set of levels to watch. The loop ends because each event takes away a position or an order,
    // and an order can turn into a position once at most.
    const MinutePath path(bar, point_);
    const std::int64_t bar_ms = bar.time * 1000;
    const std::int64_t spread = bar.spread;
    // Starts at the step of `from` when this bar was partly matched by an earlier call, and at the
    // beginning otherwise.
    const std::int64_t first = from > bar_ms ? path.step_at(from - bar_ms) : 0;
    // A minute still running at `now` is replayed just as far as it has got, so no fill comes from
    // prices later than `now`.
    const std::int64_t last = now - bar_ms >= kMinuteMs ? path.steps() : path.step_at(now - bar_ms);
    const auto first_step = [&](const Trigger& t, std::int64_t from_step, std::int64_t to_step) {
        return t.below ? path.first_at_or_below(t.level, from_step, to_step)
                       : path.first_at_or_above(t.level, from_step, to_step);
    };
    // A level outside the minute's range is not reached in it.
    const std::int64_t low = path.low(), high = path.high();
    // A cheap test against the minute's range that saves the search along the path for the many
    // levels that are far away.
    const auto reachable = [&](const Trigger& t) { return t.below ? t.level >= low : t.level <= high; };
    bool changed = false;
    std::int64_t cursor = first;
    for (;;) {
        Event next;
        const auto consider = [&](const Event& e) {
            // A negative step means that the level was not reached in the searched part.
            if (e.step >= 0 && e.before(next)) next = e;
        };
        for (const auto& p : account_.positions) {
            if (!p.spec->priced) continue;
            const bool long_side = is_long(p);
            if (p.sl != 0) {
                // The path holds bids, so a short's level is moved by the spread: it closes at the
                // ask, and ask >= sl is the same as bid >= sl - spread. A short's stop at 200500
                // with a spread of 20 triggers at a bid of 200480.
                const Trigger t = long_side ? Trigger{p.sl, true} : Trigger{p.sl - spread, false};
                if (reachable(t)) consider({first_step(t, cursor, last), 0, p.ticket, false});
            }
            if (p.tp != 0) {
                const Trigger t = long_side ? Trigger{p.tp, false} : Trigger{p.tp - spread, true};
                // Same kind and ticket as the stop-loss above, so if both are reached at one step
                // the stop-loss, considered first, wins.
                if (reachable(t)) consider({first_step(t, cursor, last), 0, p.ticket, true});
            }
        }
        if (!account_.positions.empty()) {
            // The cached value is there until the first event of the minute; after that it is
            // worked out anew in each round.
            const Exposure e = exposure_ ? *exposure_ : exposure();
            // The lowest equity of the minute, give or take a cent a position, is safely above the stop-out.
            const double worst = e.base + e.slope * static_cast<double>(e.slope > 0 ? low : high) -
                                 e.short_volume * static_cast<double>(spread);
            const double slack = static_cast<double>(e.priced + 1);
            // The costly search runs only when even this lowest equity, less the rounding slack,
            // could be under the stop-out level.
            if (e.priced > 0 && (worst - slack) * 100.0 < settings_.stop_out_level * static_cast<double>(e.margin))
                consider({stop_out_step(path, spread, cursor, last, e), 1, 0, false});
        }
        for (const auto& o : account_.orders) {
            if (!o.spec->priced) continue;
            std::int64_t until = last;
            if (o.expiration != 0) {
                const std::int64_t expiry_ms = o.expiration * 1000;
                // An order that ran out before this minute began is still in the list until expire
                // runs, so it has to be passed over here.
                if (expiry_ms <= bar_ms) continue;
                // Within its last minute an order may trigger up to one millisecond before it
                // expires, and no later.
                if (expiry_ms < bar_ms + kMinuteMs) until = std::min(until, path.step_at(expiry_ms - 1 - bar_ms));
            }
            Trigger t;
            switch (o.type) {
                case ORDER_TYPE_BUY_LIMIT: t = {o.price - spread, true}; break;   // ask <= price
                case ORDER_TYPE_SELL_LIMIT: t = {o.price, false}; break;          // bid >= price
                case ORDER_TYPE_BUY_STOP: t = {o.price - spread, false}; break;   // ask >= price
                case ORDER_TYPE_SELL_STOP: t = {o.price, true}; break;            // bid <= price
                default: continue;
            }
            if (reachable(t)) consider({first_step(t, cursor, until), 2, o.ticket, false});
        }
        // No event is left between the cursor and the end of the stretch.
        if (next.step < 0) break;

        changed = true;
        exposure_.reset();
        // The search resumes at the same step, not the next one, so several events at one price
        // are all handled. It also means that a position just opened is held against its own stops
        // at once.
        cursor = next.step;
        const std::int64_t bid = path.price(next.step);
        const std::int64_t ask = bid + spread;
        // A step can begin before `from`; the later of the two keeps a fill from being dated
        // earlier than the moment up to which the account was already matched.
        const std::int64_t time = std::max(bar_ms + path.first_ms(next.step), from);
        auto& positions = account_.positions;
        if (next.kind == 0) {
            const auto it = std::find_if(positions.begin(), positions.end(),
                                         [&](const Position& p) { return p.ticket == next.ticket; });
            const Position& p = *it;
            // The level goes into the comment, while the fill is at the path's price. If the first
            // bid at or under a long's stop of 200000 is 199950, the comment shows the stop and
            // the deal is booked at 199950.
            const std::int64_t level = next.take_profit ? p.tp : p.sl;
            const std::string comment = std::string(next.take_profit ? "[tp " : "[sl ") +
                                        core::format_fixed(from_points(level, p.spec->info.point), p.spec->info.digits) +
                                        "]";
            // The comment is built before this call, because closing the full volume erases the
            // position that `p` refers to.
            close_position(static_cast<std::size_t>(it - positions.begin()), p.volume, is_long(p) ? bid : ask,
                           next.take_profit ? DEAL_REASON_TP : DEAL_REASON_SL, p.magic, comment, time);
        } else if (next.kind == 1) {
            // Closes one position for each event. The next round works out the margin level again
            // and closes another if it is still too low.
            const std::int64_t equity = account_.balance + floating(bid, spread);
            const std::int64_t used = margin();
            // The list's size stands for "none chosen yet". A priced position is certain to be
            // found and `used` to be above zero, because stop_out_step reports no step otherwise.
            std::size_t worst = positions.size();
            for (std::size_t i = 0; i < positions.size(); ++i) {
                if (!positions[i].spec->priced) continue;
                if (worst == positions.size() || profit(positions[i], bid, spread) < profit(positions[worst], bid, spread))
                    worst = i;  // the most losing; on a tie the older ticket (positions are kept in opening order)
            }
            const Position& p = positions[worst];
            // The margin level at the moment of closing, before the close changes it: an equity of
            // 4990 cents on a margin of 10000 reads "[so 49.90%]".
            const std::string comment =
                "[so " + core::format_fixed(static_cast<double>(equity) / static_cast<double>(used) * 100.0, 2) + "%]";
            close_position(worst, p.volume, is_long(p) ? bid : ask, DEAL_REASON_SO, p.magic, comment, time);
        } else {
            auto& orders = account_.orders;
            const auto it =
                std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.ticket == next.ticket; });
            // A copy, because the erase below invalidates the element and its fields are still
            // needed to open the position.
            const Order o = *it;
            orders.erase(it);
            const std::int64_t price = buys(o.type) ? ask : bid;
            // The margin was checked when the order was placed, but nothing was set aside for it,
            // so it is checked again against the account as it stands at the trigger.
            const std::int64_t free = account_.balance + floating(bid, spread) - margin();
            // Without the free margin for its position the order is removed without a deal.
            if (margin_of(*o.spec, o.volume, price) <= free)
                open_position(*o.spec, o.symbol, o.type, o.volume, price, o.sl, o.tp, o.ticket, o.magic, o.comment, time,
                              request_reason(o.magic));
        }
    }
    return changed;
}

// The first step in [from, to] at which the margin level is below the stop-out level. Inside a
// minute the spread is fixed and equity is linear in the bid, so the levels where it crosses are
// found directly and checked against the exact count.
std::int64_t Book::stop_out_step(const MinutePath& path, std::int64_t spread, std::int64_t from, std::int64_t to,
                                 const Exposure& exposure) const {
    const std::int64_t used = exposure.margin;
    const double slope = exposure.slope;
    if (used <= 0 || exposure.priced == 0) return -1;
    // The deciding test uses the rounded cents of floating(), the same amounts that closing a
    // position would book, and not the straight-line estimate.
    const auto stopped = [&](std::int64_t bid) { return below_stop_out(account_.balance + floating(bid, spread), used); };
    const std::int64_t bid0 = path.price(from);
    // Longs and shorts of equal weight cancel out, so equity is the same at each bid of the
    // minute, and the answer for the first step holds for all of them.
    if (slope == 0) return stopped(bid0) ? from : -1;
    // The equity in cents at which the margin level equals the stop-out level: at a level of 50
    // and a margin of 20000 it is 10000.
    const double target = settings_.stop_out_level * static_cast<double>(used) / 100.0;
    const double equity0 = static_cast<double>(account_.balance + floating(bid0, spread));
    // The clamp keeps the quotient castable to an integer when the slope is very small.
    const double x = std::clamp((target - equity0) / slope, -1e15, 1e15);  // bid - bid0 where equity meets the target
    if (slope > 0) {  // a falling bid stops out: every bid at or below `level`
        // The test is strict, so the bid that meets the target exactly is not yet a stop-out. With
        // an equity of 50000, a target of 10000 and a slope of 10, x is -4000 and the level is
        // bid0 - 4001.
        std::int64_t level = bid0 + static_cast<std::int64_t>(std::ceil(x)) - 1;
        // Corrects the estimate for the rounding of single positions: first down until the level
        // really stops out, then up to the highest bid that still does.
        for (int i = 0; i < 4 && !stopped(level); ++i) --level;
        for (int i = 0; i < 4 && stopped(level + 1); ++i) ++level;
        return path.first_at_or_below(level, from, to);
    }
    // The mirror case, with net shorts: for a slope of -10 and the same amounts x is 4000, so the
    // level is bid0 + 4001. The two loops below adjust it in the opposite directions.
    std::int64_t level = bid0 + static_cast<std::int64_t>(std::floor(x)) + 1;  // a rising bid: at or above
    for (int i = 0; i < 4 && !stopped(level); ++i) ++level;
    for (int i = 0; i < 4 && stopped(level - 1); ++i) --level;
    return path.first_at_or_above(level, from, to);
}

// ---- Fills ----------------------------------------------------------------------------------

void Book::open_position(const Spec& spec, const std::string& symbol, int order_type, std::int64_t volume,
                         std::int64_t price, std::int64_t sl, std::int64_t tp, std::uint64_t order_ticket,
                         std::uint64_t magic, const std::string& comment, std::int64_t time_msc, int reason) {
    // Books the position and its opening deal together. Margin, stops and volume are not checked
    // here; the callers do that before.
    const bool buy = buys(order_type);
    Position p;
    // The position takes over the ticket of the order that opened it, and the deal carries the
    // same number as position_id. A pending order therefore keeps its number when it becomes a
    // position.
    p.ticket = order_ticket;
    p.symbol = symbol;
    p.spec = &spec;
    p.type = buy ? POSITION_TYPE_BUY : POSITION_TYPE_SELL;
    p.volume = volume;
    p.price_open = price;
    p.sl = sl;
    p.tp = tp;
    p.time_msc = time_msc;
    p.magic = magic;
    p.comment = comment;
    account_.positions.push_back(p);

    Deal d;
    d.ticket = account_.next_deal++;
    d.order = order_ticket;
    d.time_msc = time_msc;
    d.type = buy ? DEAL_TYPE_BUY : DEAL_TYPE_SELL;
    d.entry = DEAL_ENTRY_IN;
    d.reason = reason;
    d.position_id = order_ticket;
    d.symbol = symbol;
    d.spec = &spec;
    d.volume = volume;
    d.price = price;
    d.magic = magic;
    d.comment = comment;
    d.sl = sl;
    d.tp = tp;
    d.commission = commission(spec, volume);
    // The commission is a negative amount or zero, so it is added and not subtracted.
    account_.balance += d.commission;
    account_.deals.push_back(d);
}

std::int64_t Book::commission(const Spec& spec, std::int64_t volume) const {
    if (settings_.commission_per_lot == 0.0) return 0;
    // Charged for each deal, so a position pays when it opens and again when it closes. At 3.5 a
    // lot, 10 steps of 0.01 lot cost 3.5 * 0.1 * 100 = 35 cents, returned as -35.
    return -std::llround(settings_.commission_per_lot * from_points(volume, spec.info.volume_step) * 100.0);
}

Deal& Book::close_position(std::size_t index, std::int64_t volume, std::int64_t price, int reason, std::uint64_t magic,
                           const std::string& comment, std::int64_t time_msc) {
    // `p` refers into the list, and erasing invalidates it. The deal must therefore be filled in
    // completely before the position is removed.
    Position& p = account_.positions[index];
    const std::int64_t diff = is_long(p) ? price - p.price_open : p.price_open - price;
    Deal d;
    d.ticket = account_.next_deal++;
    // The closing order is never listed, but it uses up an order ticket. That is why from_text
    // counts the deals' order numbers too when it checks next_order.
    d.order = account_.next_order++;  // the closing order
    d.time_msc = time_msc;
    // The deal goes the opposite way to the position: closing a long is a sell.
    d.type = is_long(p) ? DEAL_TYPE_SELL : DEAL_TYPE_BUY;
    d.entry = DEAL_ENTRY_OUT;
    d.reason = reason;
    d.position_id = p.ticket;
    d.symbol = p.symbol;
    d.spec = p.spec;
    d.volume = volume;
    d.price = price;
    d.profit = std::llround(static_cast<double>(diff) * static_cast<double>(volume) * p.spec->cents_per_point_unit);
    d.magic = magic;
    d.comment = comment;
    d.sl = p.sl;
    d.tp = p.tp;
    d.commission = commission(*p.spec, volume);
    // Floating profit becomes balance here. For a partial close this is the profit of the closed
    // part alone.
    account_.balance += d.profit + d.commission;
    // A partial close reduces the volume and leaves the ticket, opening price and stops as they
    // are: closing 4 of 10 steps leaves 6 and their share of the margin.
    if (volume >= p.volume)
        account_.positions.erase(account_.positions.begin() + static_cast<std::ptrdiff_t>(index));
    else
        p.volume -= volume;
    account_.deals.push_back(d);
    // The reference is good until the next deal is added to the list.
    return account_.deals.back();
}

// ---- Requests -------------------------------------------------------------------------------

namespace {

// Gathers what a result should report. Until the quote is set, results carry no bid or ask, so an
// early refusal shows none while a later one shows the prices it was judged by.
struct Context {
    std::optional<Quote> quote;
    OrderSendResult result(int retcode, double point) const {
        OrderSendResult r;
        r.retcode = retcode;
        r.comment = retcode_comment(retcode);
        if (quote) {
            r.bid = from_points(quote->bid, point);
            r.ask = from_points(quote->ask, point);
        }
        return r;
    }
};

// The distance a price must keep from another: the stops level, and strictly away at level 0.
std::int64_t min_distance(const Spec& spec) { return std::max(spec.info.trade_stops_level, 1); }

}  // namespace

// Picks the handler by action; a deal that names a position is a close, not an opening. The flag
// in the answer is true only when the request changed the account.
Book::Answer Book::send(const TradeRequest& request, std::int64_t now) {
    switch (request.action) {
        case TRADE_ACTION_DEAL: return request.position != 0 ? close(request, now) : deal(request, now);
        case TRADE_ACTION_PENDING: return pending(request, now);
        case TRADE_ACTION_SLTP: return sltp(request, now);
        case TRADE_ACTION_MODIFY: return modify(request, now);
        case TRADE_ACTION_REMOVE: return remove(request, now);
        default: {
            Answer a;
            a.result = Context{}.result(TRADE_RETCODE_INVALID, point_);
            return a;
        }
    }
}

Book::Answer Book::deal(const TradeRequest& request, std::int64_t now) {
    Context c;
    // Holds `c` by reference, so a refusal after the quote is known includes it. The checks run in
    // a fixed order, so a request with several faults gets the code of the first, and the account
    // is untouched until the last check has passed.
    const auto refuse = [&](int code) { return Answer{c.result(code, point_), false}; };
    const Spec* spec = offered(request.symbol);
    if (!spec) return refuse(TRADE_RETCODE_INVALID);
    if (!spec->priced) return refuse(TRADE_RETCODE_PRICE_OFF);
    if (!market_open(market_, now)) return refuse(TRADE_RETCODE_MARKET_CLOSED);
    c.quote = quote_at(market_, now, point_);
    if (!c.quote) return refuse(TRADE_RETCODE_PRICE_OFF);
    if (request.type != ORDER_TYPE_BUY && request.type != ORDER_TYPE_SELL) return refuse(TRADE_RETCODE_INVALID);
    if (!filling_allowed(request.type_filling, spec->info.filling_mode, false)) return refuse(TRADE_RETCODE_INVALID_FILL);
    const auto volume = volume_steps(request.volume, spec->info.volume_step);
    if (!volume || *volume < spec->min_units || *volume > spec->max_units) return refuse(TRADE_RETCODE_INVALID_VOLUME);
    const auto sl = grid_points(request.sl, spec->info.point);
    const auto tp = grid_points(request.tp, spec->info.point);
    if (!sl || !tp) return refuse(TRADE_RETCODE_INVALID_STOPS);
    const bool buy = request.type == ORDER_TYPE_BUY;
    const std::int64_t bid = c.quote->bid, ask = c.quote->ask, d = min_distance(*spec);
    // A long's stops are measured from the bid it closes at, a short's from the ask.
    if (buy && ((*sl != 0 && bid - *sl < d) || (*tp != 0 && *tp - bid < d))) return refuse(TRADE_RETCODE_INVALID_STOPS);
    // With an ask of 200020 and a distance of 1, a short's stop-loss may be 200021 or higher and
    // its take-profit 200019 or lower.
    if (!buy && ((*sl != 0 && *sl - ask < d) || (*tp != 0 && ask - *tp < d))) return refuse(TRADE_RETCODE_INVALID_STOPS);
    const std::int64_t price = buy ? ask : bid;
    // Equity less the margin in use. A deal that needs exactly the free margin is accepted.
    const std::int64_t free = account_.balance + floating(bid, ask - bid) - margin();
    if (margin_of(*spec, *volume, price) > free) return refuse(TRADE_RETCODE_NO_MONEY);

    const std::uint64_t ticket = account_.next_order++;
    open_position(*spec, request.symbol, request.type, *volume, price, *sl, *tp, ticket, request.magic, request.comment,
                  now, request_reason(request.magic));
    Answer a{c.result(TRADE_RETCODE_DONE, point_), true};
    a.result.order = ticket;
    // open_position has just added the deal, so it is the last one in the list.
    a.result.deal = account_.deals.back().ticket;
    a.result.volume = from_points(*volume, spec->info.volume_step);
    a.result.price = from_points(price, spec->info.point);
    return a;
}

Book::Answer Book::close(const TradeRequest& request, std::int64_t now) {
    Context c;
    const auto refuse = [&](int code) { return Answer{c.result(code, point_), false}; };
    if (!market_open(market_, now)) return refuse(TRADE_RETCODE_MARKET_CLOSED);
    auto& positions = account_.positions;
    const auto it = std::find_if(positions.begin(), positions.end(),
                                 [&](const Position& p) { return p.ticket == request.position; });
    if (it == positions.end()) return refuse(TRADE_RETCODE_INVALID);
    const Position& p = *it;
    // The spec comes from the position and not from the request, so the request may leave the
    // symbol empty.
    const Spec& spec = *p.spec;
    if (!spec.priced) return refuse(TRADE_RETCODE_PRICE_OFF);
    c.quote = quote_at(market_, now, point_);
    if (!c.quote) return refuse(TRADE_RETCODE_PRICE_OFF);
    if (!request.symbol.empty() && request.symbol != p.symbol) return refuse(TRADE_RETCODE_INVALID);
    // Closing a long is a sell, closing a short a buy.
    if (request.type != (is_long(p) ? ORDER_TYPE_SELL : ORDER_TYPE_BUY)) return refuse(TRADE_RETCODE_INVALID);
    if (!filling_allowed(request.type_filling, spec.info.filling_mode, false)) return refuse(TRADE_RETCODE_INVALID_FILL);
    const auto volume = volume_steps(request.volume, spec.info.volume_step);
    if (!volume || *volume < spec.min_units || *volume > spec.max_units) return refuse(TRADE_RETCODE_INVALID_VOLUME);
    if (*volume > p.volume) return refuse(TRADE_RETCODE_INVALID_CLOSE_VOLUME);

    const std::int64_t price = is_long(p) ? c.quote->bid : c.quote->ask;
    // From here on the answer reads from the deal, because `p` and `it` may no longer be valid.
    // `spec` still is, since it lives outside the list of positions.
    const Deal& d = close_position(static_cast<std::size_t>(it - positions.begin()), *volume, price,
                                   request_reason(request.magic), request.magic, request.comment, now);
    Answer a{c.result(TRADE_RETCODE_DONE, point_), true};
    a.result.order = d.order;
    a.result.deal = d.ticket;
    a.result.volume = from_points(d.volume, spec.info.volume_step);
    a.result.price = from_points(d.price, spec.info.point);
    return a;
}

namespace {

// Where a pending order of `type` may wait at `price`: below the ask for a buy limit, above the
// bid for a sell limit, above the ask for a buy stop, below the bid for a sell stop.
bool pending_price_ok(int type, std::int64_t price, const Quote& q, std::int64_t d) {
    // Keeps an order on the side where it has to wait. With an ask of 200020 and a distance of 1,
    // a buy limit at 200019 is accepted, while one at 200020 would be reached at once and is
    // refused.
    switch (type) {
        case ORDER_TYPE_BUY_LIMIT: return q.ask - price >= d;
        case ORDER_TYPE_SELL_LIMIT: return price - q.bid >= d;
        case ORDER_TYPE_BUY_STOP: return price - q.ask >= d;
        case ORDER_TYPE_SELL_STOP: return q.bid - price >= d;
        default: return false;
    }
}

// A pending order's stops are measured from its price.
bool pending_stops_ok(int type, std::int64_t price, std::int64_t sl, std::int64_t tp, std::int64_t d) {
    // A buy needs its stop-loss below its price and its take-profit above, a sell the reverse; 0
    // means that the stop is not set.
    if (buys(type)) return (sl == 0 || price - sl >= d) && (tp == 0 || tp - price >= d);
    return (sl == 0 || sl - price >= d) && (tp == 0 || price - tp >= d);
}

}  // namespace

Book::Answer Book::pending(const TradeRequest& request, std::int64_t now) {
    Context c;
    const auto refuse = [&](int code) { return Answer{c.result(code, point_), false}; };
    const Spec* spec = offered(request.symbol);
    if (!spec) return refuse(TRADE_RETCODE_INVALID);
    if (!spec->priced) return refuse(TRADE_RETCODE_PRICE_OFF);
    if (!market_open(market_, now)) return refuse(TRADE_RETCODE_MARKET_CLOSED);
    c.quote = quote_at(market_, now, point_);
    if (!c.quote) return refuse(TRADE_RETCODE_PRICE_OFF);
    // Relies on the four pending types having consecutive values from BUY_LIMIT to SELL_STOP.
    // Market types lie below them and the stop-limit types above, and both are refused.
    if (request.type < ORDER_TYPE_BUY_LIMIT || request.type > ORDER_TYPE_SELL_STOP) return refuse(TRADE_RETCODE_INVALID);
    if (!filling_allowed(request.type_filling, spec->info.filling_mode, true)) return refuse(TRADE_RETCODE_INVALID_FILL);
    const auto volume = volume_steps(request.volume, spec->info.volume_step);
    if (!volume || *volume < spec->min_units || *volume > spec->max_units) return refuse(TRADE_RETCODE_INVALID_VOLUME);
    const std::int64_t d = min_distance(*spec);
    const auto price = grid_points(request.price, spec->info.point);
    if (!price || *price <= 0 || !pending_price_ok(request.type, *price, *c.quote, d))
        return refuse(TRADE_RETCODE_INVALID_PRICE);
    const auto sl = grid_points(request.sl, spec->info.point);
    const auto tp = grid_points(request.tp, spec->info.point);
    if (!sl || !tp || !pending_stops_ok(request.type, *price, *sl, *tp, d)) return refuse(TRADE_RETCODE_INVALID_STOPS);
    const auto expiration = expiration_for(request.type_time, request.expiration, now);
    if (!expiration) return refuse(TRADE_RETCODE_INVALID_EXPIRATION);
    // Checks that the order could be paid for if it filled at its own price now. This reserves
    // nothing: several orders can each pass against the same free margin, and each is tested again
    // when it triggers.
    const std::int64_t free = account_.balance + floating(c.quote->bid, c.quote->ask - c.quote->bid) - margin();
    if (margin_of(*spec, *volume, *price) > free) return refuse(TRADE_RETCODE_NO_MONEY);

    Order o;
    o.ticket = account_.next_order++;
    o.symbol = request.symbol;
    o.spec = spec;
    o.type = request.type;
    o.volume_initial = o.volume = *volume;
    o.price = *price;
    o.sl = *sl;
    o.tp = *tp;
    o.type_time = request.type_time;
    o.type_filling = request.type_filling;
    o.time_setup_msc = now;
    // 0 stands for an order that never expires.
    o.expiration = *expiration;
    o.magic = request.magic;
    o.comment = request.comment;
    account_.orders.push_back(o);
    Answer a{c.result(TRADE_RETCODE_DONE, point_), true};
    a.result.order = o.ticket;
    a.result.volume = from_points(o.volume, spec->info.volume_step);
    a.result.price = from_points(o.price, spec->info.point);
    return a;
}

Book::Answer Book::sltp(const TradeRequest& request, std::int64_t now) {
    Context c;
    const auto refuse = [&](int code) { return Answer{c.result(code, point_), false}; };
    if (!market_open(market_, now)) return refuse(TRADE_RETCODE_MARKET_CLOSED);
    const auto it = std::find_if(account_.positions.begin(), account_.positions.end(),
                                 [&](const Position& p) { return p.ticket == request.position; });
    if (it == account_.positions.end()) return refuse(TRADE_RETCODE_INVALID);
    Position& p = *it;
    if (!p.spec->priced) return refuse(TRADE_RETCODE_PRICE_OFF);
    c.quote = quote_at(market_, now, point_);
    if (!c.quote) return refuse(TRADE_RETCODE_PRICE_OFF);
    // The request replaces both stops together, so to change one it must repeat the other; a 0
    // removes that stop.
    const auto sl = grid_points(request.sl, p.spec->info.point);
    const auto tp = grid_points(request.tp, p.spec->info.point);
    if (!sl || !tp) return refuse(TRADE_RETCODE_INVALID_STOPS);
    // Comes before the distance check, so repeating the present stops answers "No changes" even
    // when the price has since come too close to them.
    if (*sl == p.sl && *tp == p.tp) return refuse(TRADE_RETCODE_NO_CHANGES);
    const std::int64_t bid = c.quote->bid, ask = c.quote->ask, d = min_distance(*p.spec);
    const bool ok = is_long(p) ? (*sl == 0 || bid - *sl >= d) && (*tp == 0 || *tp - bid >= d)
                               : (*sl == 0 || *sl - ask >= d) && (*tp == 0 || ask - *tp >= d);
    if (!ok) return refuse(TRADE_RETCODE_INVALID_STOPS);
    p.sl = *sl;
    p.tp = *tp;
    Answer a{c.result(TRADE_RETCODE_DONE, point_), true};
    a.result.order = 0;
    return a;
}

Book::Answer Book::modify(const TradeRequest& request, std::int64_t now) {
    Context c;
    const auto refuse = [&](int code) { return Answer{c.result(code, point_), false}; };
    if (!market_open(market_, now)) return refuse(TRADE_RETCODE_MARKET_CLOSED);
    const auto it = std::find_if(account_.orders.begin(), account_.orders.end(),
                                 [&](const Order& o) { return o.ticket == request.order; });
    if (it == account_.orders.end()) return refuse(TRADE_RETCODE_INVALID);
    Order& o = *it;
    if (!o.spec->priced) return refuse(TRADE_RETCODE_PRICE_OFF);
    c.quote = quote_at(market_, now, point_);
    if (!c.quote) return refuse(TRADE_RETCODE_PRICE_OFF);
    const auto price = grid_points(request.price, o.spec->info.point);
    if (!price || *price <= 0) return refuse(TRADE_RETCODE_INVALID_PRICE);
    const auto sl = grid_points(request.sl, o.spec->info.point);
    const auto tp = grid_points(request.tp, o.spec->info.point);
    if (!sl || !tp) return refuse(TRADE_RETCODE_INVALID_STOPS);
    // Worked out here for the comparison below, but a bad expiration is not refused until the
    // prices have been checked. For a day order it is taken from `now`, so sending the same
    // request on a later day counts as a change.
    const auto expiration = expiration_for(request.type_time, request.expiration, now);
    if (*price == o.price && *sl == o.sl && *tp == o.tp && request.type_time == o.type_time &&
        expiration.value_or(-1) == o.expiration)
        return refuse(TRADE_RETCODE_NO_CHANGES);
    const std::int64_t d = min_distance(*o.spec);
    if (!pending_price_ok(o.type, *price, *c.quote, d)) return refuse(TRADE_RETCODE_INVALID_PRICE);
    if (!pending_stops_ok(o.type, *price, *sl, *tp, d)) return refuse(TRADE_RETCODE_INVALID_STOPS);
    if (!expiration) return refuse(TRADE_RETCODE_INVALID_EXPIRATION);
    // Price, stops and lifetime are replaced; ticket, volume, filling, magic and comment stay as
    // they were placed.
    o.price = *price;
    o.sl = *sl;
    o.tp = *tp;
    o.type_time = request.type_time;
    o.expiration = *expiration;
    Answer a{c.result(TRADE_RETCODE_DONE, point_), true};
    a.result.order = o.ticket;
    a.result.volume = from_points(o.volume, o.spec->info.volume_step);
    a.result.price = from_points(o.price, o.spec->info.point);
    return a;
}

Book::Answer Book::remove(const TradeRequest& request, std::int64_t now) {
    Context c;
    if (!market_open(market_, now)) return {c.result(TRADE_RETCODE_MARKET_CLOSED, point_), false};
    auto& orders = account_.orders;
    const auto it = std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.ticket == request.order; });
    if (it == orders.end()) return {c.result(TRADE_RETCODE_INVALID, point_), false};
    // Taken just for the bid and ask in the answer. Removing needs no price, so a missing quote or
    // an unpriced symbol does not prevent it.
    c.quote = quote_at(market_, now, point_);
    Answer a{c.result(TRADE_RETCODE_DONE, point_), true};
    a.result.order = it->ticket;
    orders.erase(it);
    return a;
}

// ---- Reports --------------------------------------------------------------------------------

AccountInfo Book::account_info(std::int64_t now) const {
    const auto q = quote_at(market_, now, point_);
    // Without a quote the floating profit reads 0 and the equity equals the balance.
    const std::int64_t profit = q ? floating(q->bid, q->ask - q->bid) : 0;
    const std::int64_t equity = account_.balance + profit;
    const std::int64_t used = margin();
    AccountInfo info;
    info.login = account_.login;
    info.balance = money(account_.balance);
    info.equity = money(equity);
    info.margin = money(used);
    info.margin_free = money(equity - used);
    info.leverage = settings_.leverage;
    info.currency = account_.currency;
    info.profit = money(profit);
    // With no margin in use the level is reported as 0, which here means "none" and not a level
    // under the stop-out.
    info.margin_level = used > 0 ? static_cast<double>(equity) / static_cast<double>(used) * 100.0 : 0.0;
    info.margin_mode = ACCOUNT_MARGIN_MODE_RETAIL_HEDGING;
    info.margin_so_so = settings_.stop_out_level;
    return info;
}

std::vector<TradeOrder> Book::orders(std::uint64_t ticket) const {
    std::vector<TradeOrder> out;
    for (const auto& o : account_.orders) {
        // A ticket of 0 selects every order; an unknown ticket gives an empty list.
        if (ticket != 0 && o.ticket != ticket) continue;
        const auto& info = o.spec->info;
        TradeOrder t;
        t.ticket = o.ticket;
        t.symbol = o.symbol;
        t.type = o.type;
        t.volume_initial = from_points(o.volume_initial, info.volume_step);
        t.volume_current = from_points(o.volume, info.volume_step);
        t.price_open = from_points(o.price, info.point);
        t.sl = from_points(o.sl, info.point);
        t.tp = from_points(o.tp, info.point);
        t.type_time = o.type_time;
        t.type_filling = o.type_filling;
        t.time_setup = floor_div(o.time_setup_msc, 1000);
        t.time_expiration = o.expiration;
        t.magic = o.magic;
        t.comment = o.comment;
        out.push_back(t);
    }
    return out;
}

std::vector<TradePosition> Book::positions(std::uint64_t ticket, std::int64_t now) const {
    std::vector<TradePosition> out;
    std::optional<Quote> q;
    for (const auto& p : account_.positions) {
        if (ticket != 0 && p.ticket != ticket) continue;
        // Asked for when the first priced position comes up, then shared by the rest, so all are
        // valued at one price and a list without priced positions needs no market data.
        if (!q && p.spec->priced) q = quote_at(market_, now, point_);
        const auto& info = p.spec->info;
        TradePosition t;
        t.ticket = p.ticket;
        t.symbol = p.symbol;
        t.type = p.type;
        t.volume = from_points(p.volume, info.volume_step);
        t.price_open = from_points(p.price_open, info.point);
        t.sl = from_points(p.sl, info.point);
        t.tp = from_points(p.tp, info.point);
        const bool live = p.spec->priced && q;
        // A position that cannot be valued is shown at its opening price with a profit of 0.
        t.price_current = from_points(live ? (is_long(p) ? q->bid : q->ask) : p.price_open, info.point);
        t.profit = live ? money(profit(p, q->bid, q->ask - q->bid)) : 0.0;
        t.time = floor_div(p.time_msc, 1000);
        t.magic = p.magic;
        t.comment = p.comment;
        out.push_back(t);
    }
    return out;
}

std::vector<TradeDeal> Book::deals(std::uint64_t position) const {
    std::vector<TradeDeal> out;
    for (const auto& d : account_.deals) {
        // Filters by position and not by deal ticket, so one call gives a position's opening deal
        // together with its partial and final closes.
        if (position != 0 && d.position_id != position) continue;
        const auto& info = d.spec->info;
        TradeDeal t;
        t.ticket = d.ticket;
        t.order = d.order;
        t.position_id = d.position_id;
        t.symbol = d.symbol;
        t.type = d.type;
        t.entry = d.entry;
        t.reason = d.reason;
        t.volume = from_points(d.volume, info.volume_step);
        t.price = from_points(d.price, info.point);
        t.profit = money(d.profit);
        t.commission = money(d.commission);
        t.time = floor_div(d.time_msc, 1000);
        t.magic = d.magic;
        t.comment = d.comment;
        t.time_msc = d.time_msc;
        t.sl = from_points(d.sl, info.point);
        t.tp = from_points(d.tp, info.point);
        out.push_back(t);
    }
    return out;
}

std::optional<double> Book::calc_margin(const std::string& symbol, double volume, double price) const {
    const Spec* spec = offered(symbol);
    if (!spec || !std::isfinite(volume) || !std::isfinite(price) || volume < 0 || price < 0) return std::nullopt;
    // Not held to the grid or to the volume limits, unlike a request: this is an estimate, rounded
    // once at the end. 0.1 lot at 2000.00 is 10 steps * 200000 points * 1 cent / 100 = 20000
    // cents, returned as 200.00.
    const double steps = volume / spec->info.volume_step;
    const double points = price / spec->info.point;
    return money(std::llround(steps * points * spec->cents_per_point_unit / settings_.leverage));
}

// ---- The file form --------------------------------------------------------------------------

namespace {

// from_text accepts this number and no other, so raising it makes texts written before unreadable.
constexpr int kFormVersion = 1;

// The base of the readers below: each of them throws with the key's name, and from_text puts the
// list and index in front. The result refers into `j`, which must outlive it.
const core::Json& field(const core::Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) throw std::runtime_error(std::string("missing \"") + key + "\"");
    return j[key];
}

std::int64_t whole(const core::Json& j, const char* key) {
    const auto& v = field(j, key);
    // An unsigned value above INT64_MAX would turn negative in the conversion. A real such as 5.0
    // is refused too.
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX))
        throw std::runtime_error(std::string("\"") + key + "\" is not a whole number");
    return v.get<std::int64_t>();
}

std::uint64_t unsigned_whole(const core::Json& j, const char* key) {
    const auto& v = field(j, key);
    // Tried first so that tickets and magic numbers can use the full 64 bits, beyond what whole()
    // takes.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    throw std::runtime_error(std::string("\"") + key + "\" is not a whole number of 0 or more");
}

int small_whole(const core::Json& j, const char* key, int lo, int hi) {
    const std::int64_t v = whole(j, key);
    // Checked before the cast, which would otherwise cut a large value down to one that looks
    // valid.
    if (v < lo || v > hi) throw std::runtime_error(std::string("\"") + key + "\" is out of range");
    return static_cast<int>(v);
}

std::string text(const core::Json& j, const char* key) {
    const auto& v = field(j, key);
    if (!v.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return v.get<std::string>();
}

std::int64_t on_grid(const core::Json& j, const char* key, double grid) {
    const auto& v = field(j, key);
    if (!v.is_number()) throw std::runtime_error(std::string("\"") + key + "\" is not a number");
    // Turns the decimal in the text back into the whole units it was written from. Negative values
    // fail here as well.
    const auto points = grid_points(v.get<double>(), grid);
    if (!points) throw std::runtime_error(std::string("\"") + key + "\" is off its grid");
    return *points;
}

// A time of the account: seconds (or milliseconds) from 1970 to the last moment a terminal reports.
std::int64_t seconds_time(const core::Json& j, const char* key) {
    const std::int64_t v = whole(j, key);
    if (v < 0 || v > kLastSecond) throw std::runtime_error(std::string("\"") + key + "\" is out of range");
    return v;
}
std::int64_t millis_time(const core::Json& j, const char* key) {
    const std::int64_t v = whole(j, key);
    // The 999 admits the last millisecond of the last allowed second.
    if (v < 0 || v > kLastSecond * 1000 + 999) throw std::runtime_error(std::string("\"") + key + "\" is out of range");
    return v;
}

// A price on the symbol's grid, at most kMaxPricePoints; 0 only where it means "none".
std::int64_t price_points(const core::Json& j, const char* key, double point, bool zero_allowed) {
    const std::int64_t v = on_grid(j, key, point);
    if (v > kMaxPricePoints || (v == 0 && !zero_allowed))
        throw std::runtime_error(std::string("\"") + key + "\" is out of range");
    return v;
}

// A volume in steps within the symbol's limits; `at_least` is the smallest allowed.
std::int64_t volume_units(const core::Json& j, const char* key, const Spec& spec, std::int64_t at_least) {
    const std::int64_t v = on_grid(j, key, spec.info.volume_step);
    if (v < at_least || v > spec.max_units) throw std::runtime_error(std::string("\"") + key + "\" is out of range");
    return v;
}

std::int64_t cents(const core::Json& j, const char* key) {
    const auto& v = field(j, key);
    // Negative amounts are allowed, since a balance or profit can be below zero. The bound of 1e15
    // makes at most 1e17 cents, well inside 64 bits.
    if (!v.is_number() || !std::isfinite(v.get<double>()) || std::fabs(v.get<double>()) > 1e15)
        throw std::runtime_error(std::string("\"") + key + "\" is not an amount");
    return std::llround(v.get<double>() * 100.0);
}

// Top-level keys one per line, each record of a list on one line.
std::string form(const core::Json& root) {
    std::string out = "{\n";
    bool first = true;
    for (auto it = root.begin(); it != root.end(); ++it) {
        out += first ? "  " : ",\n  ";
        first = false;
        out += core::json_inline(it.key()) + ": ";
        // An empty list takes the other branch and is written inline as [].
        if (it->is_array() && !it->empty()) {
            out += "[\n";
            for (std::size_t i = 0; i < it->size(); ++i) out += (i ? ",\n    " : "    ") + core::json_inline((*it)[i]);
            out += "\n  ]";
        } else {
            out += core::json_inline(*it);
        }
    }
    return out + "\n}\n";
}

}  // namespace

// Writes the account that is passed in, not the Book's own. Points, steps and cents become
// decimals, and from_text recovers the whole units by way of each symbol's grid. Each record's
// spec pointer must therefore be valid.
std::string Book::to_text(const Account& a) const {
    core::Json root = core::Json::object();
    root["version"] = kFormVersion;
    root["login"] = a.login;
    root["currency"] = a.currency;
    root["balance"] = money(a.balance);
    root["matched_until_msc"] = a.matched_until;
    root["next_order"] = a.next_order;
    root["next_deal"] = a.next_deal;
    core::Json orders = core::Json::array();
    for (const auto& o : a.orders) {
        const auto& info = o.spec->info;
        orders.push_back({{"ticket", o.ticket},
                          {"symbol", o.symbol},
                          {"type", o.type},
                          {"volume_initial", from_points(o.volume_initial, info.volume_step)},
                          {"volume", from_points(o.volume, info.volume_step)},
                          {"price", from_points(o.price, info.point)},
                          {"sl", from_points(o.sl, info.point)},
                          {"tp", from_points(o.tp, info.point)},
                          {"type_time", o.type_time},
                          {"type_filling", o.type_filling},
                          {"time_setup_msc", o.time_setup_msc},
                          {"expiration", o.expiration},
                          {"magic", o.magic},
                          {"comment", o.comment}});
    }
    root["orders"] = orders;
    core::Json positions = core::Json::array();
    for (const auto& p : a.positions) {
        const auto& info = p.spec->info;
        positions.push_back({{"ticket", p.ticket},
                             {"symbol", p.symbol},
                             {"type", p.type},
                             {"volume", from_points(p.volume, info.volume_step)},
                             {"price_open", from_points(p.price_open, info.point)},
                             {"sl", from_points(p.sl, info.point)},
                             {"tp", from_points(p.tp, info.point)},
                             {"time_msc", p.time_msc},
                             {"magic", p.magic},
                             {"comment", p.comment}});
    }
    root["positions"] = positions;
    core::Json deals = core::Json::array();
    for (const auto& d : a.deals) {
        const auto& info = d.spec->info;
        deals.push_back({{"ticket", d.ticket},
                         {"order", d.order},
                         {"time_msc", d.time_msc},
                         {"type", d.type},
                         {"entry", d.entry},
                         {"reason", d.reason},
                         {"position_id", d.position_id},
                         {"symbol", d.symbol},
                         {"volume", from_points(d.volume, info.volume_step)},
                         {"price", from_points(d.price, info.point)},
                         {"profit", money(d.profit)},
                         {"magic", d.magic},
                         {"comment", d.comment},
                         {"sl", from_points(d.sl, info.point)},
                         {"tp", from_points(d.tp, info.point)}});
        // Left out when zero; from_text takes a missing member as no commission.
        if (d.commission != 0) deals.back()["commission"] = money(d.commission);
    }
    root["deals"] = deals;
    return form(root);
}

// Builds a separate Account and returns it only when all of it has passed, so a bad text throws
// and leaves the Book's own account as it was. The checks restore what the rest of the class
// relies on: values on the grid, bounded prices and times, unique tickets, and counters above all
// used numbers.
Account Book::from_text(std::string_view content) const {
    const core::Json root = core::json_parse(content);
    if (!root.is_object()) throw std::runtime_error("not a JSON object");
    if (whole(root, "version") != kFormVersion) throw std::runtime_error("unknown \"version\"");
    Account a;
    a.login = whole(root, "login");
    a.currency = text(root, "currency");
    a.balance = cents(root, "balance");
    a.matched_until = millis_time(root, "matched_until_msc");
    a.next_order = unsigned_whole(root, "next_order");
    a.next_deal = unsigned_whole(root, "next_deal");
    const auto list = [&](const char* key) -> const core::Json& {
        const auto& v = field(root, key);
        if (!v.is_array()) throw std::runtime_error(std::string("\"") + key + "\" is not a list");
        return v;
    };
    // Adds the place to the message, as in: orders[2]: missing "price". Other exceptions caught
    // from a record become a runtime_error as well.
    const auto in = [](const char* key, std::size_t i, const std::exception& e) {
        return std::runtime_error(std::string(key) + "[" + std::to_string(i) + "]: " + e.what());
    };
    std::set<std::uint64_t> tickets;  // orders and positions share the order tickets
    std::uint64_t highest_order = 0, highest_deal = 0;
    const auto& orders = list("orders");
    for (std::size_t i = 0; i < orders.size(); ++i) {
        try {
            const auto& j = orders[i];
            Order o;
            o.ticket = unsigned_whole(j, "ticket");
            o.symbol = text(j, "symbol");
            // Has to come before the volumes and prices, because their grids and limits are taken
            // from the spec.
            o.spec = &spec(o.symbol);
            const auto& info = o.spec->info;
            o.type = small_whole(j, "type", ORDER_TYPE_BUY_LIMIT, ORDER_TYPE_SELL_STOP);
            // The initial volume must meet the symbol's minimum, while the current volume may be
            // as little as one step but no more than the initial one.
            o.volume_initial = volume_units(j, "volume_initial", *o.spec, o.spec->min_units);
            o.volume = volume_units(j, "volume", *o.spec, 1);
            if (o.volume > o.volume_initial) throw std::runtime_error("\"volume\" is out of range");
            o.price = price_points(j, "price", info.point, false);
            o.sl = price_points(j, "sl", info.point, true);
            o.tp = price_points(j, "tp", info.point, true);
            o.type_time = small_whole(j, "type_time", ORDER_TIME_GTC, ORDER_TIME_SPECIFIED_DAY);
            o.type_filling = small_whole(j, "type_filling", ORDER_FILLING_FOK, ORDER_FILLING_RETURN);
            o.time_setup_msc = millis_time(j, "time_setup_msc");
            o.expiration = seconds_time(j, "expiration");
            o.magic = unsigned_whole(j, "magic");
            o.comment = text(j, "comment");
            // Ticket 0 is refused together with repeats, because 0 means "no position" in a
            // request and "all" in the reports.
            if (o.ticket == 0 || !tickets.insert(o.ticket).second) throw std::runtime_error("repeated \"ticket\"");
            highest_order = std::max(highest_order, o.ticket);
            a.orders.push_back(std::move(o));
        } catch (const std::exception& e) {
            throw in("orders", i, e);
        }
    }
    const auto& positions = list("positions");
    for (std::size_t i = 0; i < positions.size(); ++i) {
        try {
            const auto& j = positions[i];
            Position p;
            p.ticket = unsigned_whole(j, "ticket");
            p.symbol = text(j, "symbol");
            p.spec = &spec(p.symbol);
            const auto& info = p.spec->info;
            p.type = small_whole(j, "type", POSITION_TYPE_BUY, POSITION_TYPE_SELL);
            // One step is enough here, since a partial close can leave less than the minimum
            // volume for an opening.
            p.volume = volume_units(j, "volume", *p.spec, 1);
            p.price_open = price_points(j, "price_open", info.point, false);
            p.sl = price_points(j, "sl", info.point, true);
            p.tp = price_points(j, "tp", info.point, true);
            p.time_msc = millis_time(j, "time_msc");
            p.magic = unsigned_whole(j, "magic");
            p.comment = text(j, "comment");
            if (p.ticket == 0 || !tickets.insert(p.ticket).second) throw std::runtime_error("repeated \"ticket\"");
            highest_order = std::max(highest_order, p.ticket);
            a.positions.push_back(std::move(p));
        } catch (const std::exception& e) {
            throw in("positions", i, e);
        }
    }
    const auto& deals = list("deals");
    // Deals are numbered by a counter of their own, so a deal may have the same number as an order
    // or position.
    std::set<std::uint64_t> deal_tickets;
    for (std::size_t i = 0; i < deals.size(); ++i) {
        try {
            const auto& j = deals[i];
            Deal d;
            d.ticket = unsigned_whole(j, "ticket");
            d.order = unsigned_whole(j, "order");
            d.time_msc = millis_time(j, "time_msc");
            d.type = small_whole(j, "type", DEAL_TYPE_BUY, DEAL_TYPE_SELL);
            d.entry = small_whole(j, "entry", DEAL_ENTRY_IN, DEAL_ENTRY_OUT_BY);
            d.reason = small_whole(j, "reason", DEAL_REASON_CLIENT, DEAL_REASON_SO);
            d.position_id = unsigned_whole(j, "position_id");
            d.symbol = text(j, "symbol");
            d.spec = &spec(d.symbol);
            const auto& info = d.spec->info;
            d.volume = volume_units(j, "volume", *d.spec, 1);
            d.price = price_points(j, "price", info.point, true);
            d.profit = cents(j, "profit");
            if (j.contains("commission")) {
                d.commission = cents(j, "commission");
                // A commission is a cost and is stored as a negative amount.
                if (d.commission > 0) throw std::runtime_error("\"commission\" is above 0");
            }
            d.magic = unsigned_whole(j, "magic");
            d.comment = text(j, "comment");
            d.sl = price_points(j, "sl", info.point, true);
            d.tp = price_points(j, "tp", info.point, true);
            if (d.ticket == 0 || !deal_tickets.insert(d.ticket).second) throw std::runtime_error("repeated \"ticket\"");
            highest_deal = std::max(highest_deal, d.ticket);
            // Includes closing orders, whose numbers appear nowhere but in their deals.
            highest_order = std::max(highest_order, d.order);
            a.deals.push_back(std::move(d));
        } catch (const std::exception& e) {
            throw in("deals", i, e);
        }
    }
    // The counters hand out the next number as it stands, so one at or below a used number would
    // give the same ticket twice. With no records at all they must still be at least 1, which
    // keeps 0 from being handed out.
    if (a.next_order <= highest_order) throw std::runtime_error("\"next_order\" is not above every order ticket");
    if (a.next_deal <= highest_deal) throw std::runtime_error("\"next_deal\" is not above every deal ticket");
    return a;
}

}  // namespace solvane::sim::broker
