// The signal pipeline of the scan cycle.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "analysis/analysis_engine.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "planning/entry_optimizer.h"
#include "planning/signal_builder.h"
#include "planning/signal_filters.h"
#include "planning/sl_optimizer.h"
#include "planning/tp_optimizer.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scan/signal_pipeline.h"
#include "scoring/ai_engine.h"
#include "scoring/confidence_engine.h"
#include "scoring/probability_engine_v2.h"
#include "scoring/signal_quality.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"
#include "terminal/multi_timeframe_scalp.h"

namespace solvane::auto_signal_runner_scalp {
namespace {

using core::Json;
using module_score::BuySell;
using module_score::Number;

// An analysis record and its bar count; a number that is not one is written as null.
void write_json(core::JsonLine& out, const analysis_engine::TimeframeAnalysis& a, std::size_t bars) {
    out.begin_object();
    out.member("close", a.close).member("ema20", a.ema20).member("ema50", a.ema50);
    out.member("rsi14", a.rsi14).member("atr14", a.atr14).member("adx14", a.adx14);
    out.member("trend", a.trend).member("bos", a.bos).member("choch", a.choch);
    out.member("orderblock", a.orderblock).member("fvg", a.fvg).member("liquidity", a.liquidity);
    out.member("premium", a.premium).member("bars", bars);
    out.end_object();
}

// What the scan keeps from one cycle to the next: storage its bars and tables reuse, and the
// analyses of timeframes whose bars have not changed. One per scanning thread.
struct ScanState {
    // Index i holds the bars of SCALP_TIMEFRAMES[i], and the same index selects its slot in the
    // analysis cache, so the order must agree throughout.
    std::array<mt5_data::LoadedBars, 4> frames;
    // Kept apart from the M1 bars in frames: these are loaded again after the vote, while the
    // vote's analysis still belongs to the earlier load.
    mt5_data::LoadedBars entry_m1;
    // Still holds the last table built until the current cycle builds its own, so it is read only
    // through the prepared() helper in _scan_new_signal.
    analysis_frame::AnalysisFrame prepared;
    analysis_engine::AnalysisCache analyses;
    std::size_t kept_cursor = 0;  // where the last kept scan was found (SharedScans::find)
};

// One state per thread lets scans run side by side without a lock. A reference to it must not be
// handed to another thread.
ScanState& scan_state() {
    thread_local ScanState state;
    return state;
}

// In the checking mode: the prepared entry table against prepare_m5 on a copy of the bars.
void check_prepared(const analysis_frame::AnalysisFrame& prepared, core::BarView bars) {
    core::BarFrame copy;
    bars.copy_to(copy);
    const auto expected = entry_optimizer::prepare_m5(copy);
    // Compares bits because == would call two NaN values different; it also tells 0.0 from -0.0.
    // The test for empty vectors keeps possibly null pointers away from memcmp.
    const auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b) {  // NaN equals NaN
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    };
    const bool same = prepared.bars.time == expected.bars.time && same_bits(prepared.bars.open, expected.bars.open) &&
                      same_bits(prepared.bars.high, expected.bars.high) && same_bits(prepared.bars.low, expected.bars.low) &&
                      same_bits(prepared.bars.close, expected.bars.close) && prepared.bars.spread == expected.bars.spread &&
                      prepared.SwingHigh == expected.SwingHigh && prepared.SwingLow == expected.SwingLow &&
                      prepared.BullOB == expected.BullOB && prepared.BearOB == expected.BearOB &&
                      prepared.Zone == expected.Zone;
    if (!same) analysis_engine::check_failed("the prepared M1 table differs from prepare_m5 on the same bars");
}

// An entry component score counted in favour of the chosen direction.
template <typename Score>
BuySell _directional(Score score, const std::string& direction) {
    // A score of 70 becomes buy 70, sell 30 for BUY and buy 30, sell 70 for SELL, so the chosen
    // side receives the component's score. The 100 is cast to the score's own type, so
    // whole-number scores stay whole.
    const Number s(score);
    const Number rest(static_cast<Score>(100) - score);
    return direction == "BUY" ? BuySell{s, rest} : BuySell{rest, s};
}

// Overwrites the pair in place, which keeps the order of the modules; a module not in the list yet
// goes to the end.
void replace_score(module_score::ModuleScores& scores, const std::string& module, BuySell pair) {
    for (auto& [key, value] : scores) {
        if (key == module) {
            value = pair;
            return;
        }
    }
    scores.emplace_back(module, pair);
}

// For the outcomes that report no figures: probability, confidence and quality stay empty and so
// are left out of the JSON.
ScanResult with_direction(const char* status, const std::string& direction) {
    ScanResult r = ScanResult::of(status);
    r.direction = direction;
    return r;
}

// Guards only the pointer below. What the table holds is guarded by the table's own mutex.
std::mutex g_shared_scans_mutex;
std::shared_ptr<SharedScans> g_shared_scans;

// Returns its own shared_ptr, so a scan keeps the table alive to its end even when share_scans
// installs another meanwhile.
std::shared_ptr<SharedScans> installed_scans() {
    std::lock_guard lock(g_shared_scans_mutex);
    return g_shared_scans;
}

// Where loaded bars lie; nothing for bars held as a copy.
std::optional<BarsPlace> place_of(const mt5_data::LoadedBars& loaded) {
    // Bars are recognised by their address, not by their content. A copy has no holder to keep its
    // memory from being reused, so its address could later stand for other bars and is not
    // accepted as a key.
    if (!loaded.holder) return std::nullopt;
    return BarsPlace{loaded.holder.get(), loaded.bars.close.data(), loaded.bars.size()};
}

// All or nothing: one timeframe held as a copy means that this scan neither looks up nor keeps
// anything in the shared table.
std::optional<SharedScans::Frames> places_of(const std::array<mt5_data::LoadedBars, 4>& frames) {
    SharedScans::Frames places;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto place = place_of(frames[i]);
        if (!place) return std::nullopt;
        places[i] = *place;
    }
    return places;
}

// Steps 1-3 on the loaded bars: their analyses (`m1` receives the M1 one) and the combined vote,
// taken from `shared` when it holds the vote of the same labels (and kept there otherwise).
std::shared_ptr<const SharedScans::Vote> decide_vote(ScanState& state, PipelineTrace* trace,
                                                     analysis_engine::TimeframeAnalysis& m1, SharedScans* shared) {
    constexpr auto& keys = multi_timeframe_scalp::SCALP_TIMEFRAMES;
    std::array<const analysis_engine::TimeframeAnalysis*, keys.size()> analyses{};
    for (std::size_t i = 0; i < keys.size(); ++i)
        analyses[i] = &state.analyses.analyze(i, state.frames[i].bars, config::SWING_LENGTH, state.frames[i].holder);
    if (trace) {
        auto out = trace->record("analyses");
        out.begin_object();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            out.key(keys[i]);
            write_json(out, *analyses[i], state.frames[i].bars.size());
        }
        out.end_object();
    }

    // 3. The combined vote.
    auto vote = std::make_shared<SharedScans::Vote>();
    // Becomes the key under which the vote is shared. It holds the labels alone, so scans with
    // different prices but the same labels find the same vote.
    std::string labels;
    module_score::LabelMap bos, choch, ob, fvg, liquidity, premium;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const char* key = keys[i];
        const auto& a = *analyses[i];
        vote->trend.emplace_back(key, a.trend);
        bos.emplace_back(key, a.bos);
        choch.emplace_back(key, a.choch);
        ob.emplace_back(key, a.orderblock);
        fvg.emplace_back(key, a.fvg);
        liquidity.emplace_back(key, a.liquidity);
        premium.emplace_back(key, a.premium);
        for (const std::string* label : {&a.trend, &a.bos, &a.choch, &a.orderblock, &a.fvg, &a.liquidity, &a.premium}) {
            // The zero character marks where a label ends; without it "AB" followed by "C" would
            // give the same key as "A" followed by "BC".
            labels += *label;
            labels.push_back('\0');
        }
    }
    // M1 is the last timeframe. Its analysis is copied, because the cached one belongs to this
    // thread's state while the copy may be kept for other scans. This comes before the early
    // return below: a shared vote has equal labels but not equal numbers, so m1 must come from
    // these bars.
    m1 = *analyses[keys.size() - 1];
    if (shared)
        if (auto kept = shared->find_vote(labels)) return kept;
    // The trend labels are read from the vote itself because they are kept with it; the other
    // label maps are needed only for this calculation.
    vote->base = ai_engine::calculate_ai_probability(vote->trend, bos, choch, ob, fvg, liquidity, premium);
    // _scan_new_signal passes no shared table when it has a trace, so the early return above
    // cannot skip this record.
    if (trace) {
        auto out = trace->record("base");
        ai_engine::write_json(out, vote->base);
    }
    if (shared) {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<std::string>().swap(vote->base.reason);  // made again for a signal
        // Packing changes the vote, so it has to happen before keep_vote, after which other
        // threads may read it without a lock.
        vote->pack_hits();
        shared->keep_vote(labels, vote);
    }
    // The scan goes on with its own vote whether or not the table took it.
    return vote;
}

}  // namespace

// Entry 100, stop-loss 98, TP1 106 and TP2 110 give risk 2, rewards 6 and 10 and a ratio of 10 / 2
// = 5.0; the ratio rests on TP2 alone. Distances are absolute, so BUY and SELL use the same
// formula. With entry equal to the stop-loss the ratio keeps its initial value, as there is
// nothing to divide by.
RiskFigures _risk_figures(double entry, double sl, const tp_optimizer::TakeProfits& tp) {
    RiskFigures f;
    f.risk = std::fabs(entry - sl);
    f.reward_tp1 = std::fabs(tp.tp1 - entry);
    f.reward_tp2 = std::fabs(tp.tp2 - entry);
    if (f.risk != 0) f.risk_reward = core::round_to(f.reward_tp2 / f.risk, 2);
    return f;
}

// The form for callers that already have bars and votes: it wraps them as the callables the other
// overload wants. The captures by reference hold because the gates run before this call returns.
std::optional<ScanResult> _apply_signal_gates(const ScanResult& base, const core::BarFrame& m1,
                                              const std::vector<module_score::ModuleHit>& hits, double sl,
                                              PipelineTrace* trace) {
    const std::string direction = base.direction.value_or("");
    return _apply_signal_gates(
        base, [&] { return signal_filters::trend_ma_filter_passed(direction, m1); },
        [&]() -> const std::vector<module_score::ModuleHit>& { return hits; }, sl, trace);
}

// The first gate that fails decides the status and ends the check; nothing returned means that all
// were passed. The trend filter and the votes come as callables, so a signal that fails a
// probability limit does not pay for computing or unpacking them.
std::optional<ScanResult> _apply_signal_gates(const ScanResult& base, const std::function<bool()>& trend_ok_now,
                                              const std::function<const std::vector<module_score::ModuleHit>&()>& hits,
                                              double sl, PipelineTrace* trace) {
    const std::string direction = base.direction.value_or("");
    const double prob = base.probability.value_or(0.0);
    ScanResult result = base;
    // Both limits are themselves allowed: 65.0 and 90.0 pass, 64.9 and 90.1 are refused.
    if (prob < MIN_PROBABILITY) {
        core::print("Chưa đạt chuẩn gửi tín hiệu (Probability < ngưỡng).");
        result.status = scan::STATUS_BELOW_THRESHOLD;
        return result;
    }
    if (prob > MAX_PROBABILITY) {
        core::print("⚠️  Probability=" + core::format_real(prob) + "% vượt ngưỡng an toàn " +
                    std::to_string(MAX_PROBABILITY) + "% — bỏ qua tín hiệu này.");
        result.status = scan::STATUS_FILTERED_MAX_PROBABILITY;
        return result;
    }
    const bool trend_ok = trend_ok_now();
    // Recorded only once this gate is reached, so the missing key shows in a replay that a
    // probability limit stopped the signal.
    if (trace) trace->record("trend_ma").value(trend_ok);
    if (!trend_ok) {
        core::print("⚠️  Không đạt bộ lọc xu hướng SMA20 (M1) — bỏ qua tín hiệu này.");
        result.status = scan::STATUS_FILTERED_TREND_MA;
        return result;
    }
    const bool consensus_ok = signal_filters::m5_consensus_passed(direction, hits());
    if (trace) trace->record("m5_consensus").value(consensus_ok);
    if (!consensus_ok) {
        core::print("⚠️  Không đủ đồng thuận đa module (BOS/CHoCH/FVG/Trend) khung nhanh nhất — bỏ qua tín hiệu này.");
        result.status = scan::STATUS_FILTERED_M5_CONSENSUS;
        return result;
    }
    const auto bid = mt5_data::get_current_price();
    if (trace) trace->record("bid").value(bid);
    // The price may have moved since the bars were loaded. With a BUY stop at 98.00 a bid of 98.00
    // or lower discards the signal; for a SELL it is a bid at or above the stop. When no bid is to
    // be had, this gate is passed over.
    if (bid && ((direction == "BUY" && *bid <= sl) || (direction == "SELL" && *bid >= sl))) {
        core::print("⚠️  Giá hiện tại (" + core::format_real(*bid) + ") đã vượt qua SL (" + core::format_real(sl) +
                    ") — có thể do dữ liệu nến bị đơ/cache cũ. Hủy tín hiệu này, chờ quét lại.");
        // Unlike the refusals above, this result carries the direction only, without probability,
        // confidence and quality.
        return with_direction(scan::STATUS_STALE_SIGNAL_DISCARDED, direction);
    }
    return std::nullopt;
}

// Each step either returns the status that ends the scan or goes on to the next. Work found in the
// shared table replaces only calculation; the point size, the bid and the order placement are
// asked for anew in each scan that reaches them.
ScanResult _scan_new_signal(PipelineTrace* trace) {
    auto record = [&](const char* key, const auto& value) {
        if (trace) trace->record(key).value(value);
    };
    ScanState& state = scan_state();
    // With a trace, or in the checking mode, every scan works everything out.
    const auto shared = trace || analysis_engine::checking_mode() ? nullptr : installed_scans();

    // 1-3. Bars of every timeframe, their analyses and the combined vote.
    multi_timeframe_scalp::load_all_timeframes_scalp(state.frames);
    // Taken after the load, since the places describe where the bars just loaded lie.
    const auto frames = shared ? places_of(state.frames) : std::nullopt;
    std::shared_ptr<const SharedScans::Decided> decided = frames ? shared->find(*frames, state.kept_cursor) : nullptr;
    if (!decided) {
        // Changed only until shared->keep hands it to other threads. decide_vote fills m1 through
        // the reference, so vote and analysis come from the same bars.
        auto fresh = std::make_shared<SharedScans::Decided>();
        fresh->vote = decide_vote(state, trace, fresh->m1, frames ? shared.get() : nullptr);
        if (frames) {
            std::array<std::shared_ptr<const void>, 4> holders;
            // The table holds on to the bars behind its keys. If they were freed, other bars could
            // be loaded at the same address and match an old key.
            for (std::size_t i = 0; i < holders.size(); ++i) holders[i] = state.frames[i].holder;
            shared->keep(*frames, holders, fresh);
        }
        // Also covers a table that is full or already holds these frames: this scan then works
        // with its own result.
        decided = std::move(fresh);
    }
    // This reference and the next point into the vote; decided stays alive to the end of the
    // function and keeps them valid.
    const ai_engine::BaseProbability& base = decided->vote->base;
    const module_score::LabelMap& trend = decided->vote->trend;
    const std::string direction = base.recommendation;

    // 4.
    if (direction != "BUY" && direction != "SELL") {
        core::print("Không có setup rõ ràng.");
        return ScanResult::of(scan::STATUS_NO_SETUP);
    }

    // 5. The entry on freshly loaded M1 bars.
    mt5_data::load_bars("M1", state.entry_m1);
    const analysis_engine::TimeframeAnalysis& m1_analysis = decided->m1;  // "M1"
    // The prepared entry table, built when first asked.
    bool prepared_built = false;
    // Runs at most once per cycle, and not at all when a kept entry supplies candidate, stop-loss
    // and trend verdict. It must be called only after the entry bars are loaded, because it builds
    // from state.entry_m1.
    const auto prepared = [&]() -> const analysis_frame::AnalysisFrame& {
        if (!prepared_built) {
            entry_optimizer::prepare_m5_into(state.prepared, state.entry_m1.bars);
            if (analysis_engine::checking_mode()) check_prepared(state.prepared, state.entry_m1.bars);
            prepared_built = true;
        }
        return state.prepared;
    };
    // An entry is kept inside its Decided, so without shared frames there is no place to look it
    // up or keep it.
    const std::optional<BarsPlace> m1_place = frames ? place_of(state.entry_m1) : std::nullopt;
    std::optional<SharedScans::Entry> kept = m1_place ? shared->find_entry(*decided, *m1_place) : std::nullopt;
    std::optional<entry_optimizer::EntryCandidate> best;
    double spread = 0;
    if (kept) {
        best = kept->best;
        spread = kept->spread;
    } else {
        // Takes the fresh entry bars together with the analysis made for the vote, and looks only
        // in the direction the vote chose.
        const auto candidates = entry_optimizer::find_entry_candidates(prepared(), direction, m1_analysis);
        best = entry_optimizer::pick_best_entry(candidates);
        if (trace) {
            auto list = trace->record("candidates");
            entry_optimizer::write_json(list, candidates);
            auto out = trace->record("entry");
            if (best) entry_optimizer::write_json(out, *best);
            else out.null();
        }
        const core::BarFrame& m1 = prepared().bars;  // a copy of the loaded bars
        // The spread is that of the newest bar, in the unit the bars use; with no spread column it
        // is 0.
        spread = m1.spread.empty() ? 0.0 : static_cast<double>(m1.spread.back());
    }
    if (!best) {
        if (m1_place && !kept) {
            // Keeps the failure too, so that the next scan on the same bars does not search again.
            // Only m1 is set; the missing candidate ends that scan here before it needs the other
            // fields.
            SharedScans::Entry none;
            none.m1 = *m1_place;
            shared->keep_entry(*decided, state.entry_m1.holder, none);
        }
        core::print("Không tìm thấy vùng Entry phù hợp.");
        return with_direction(scan::STATUS_NO_ENTRY, direction);
    }

    // 6-8. Spread, stop-loss, take-profits and the risk figures.
    const double point = mt5_data::get_point_size();
    record("spread", spread);
    record("point", point);
    const double entry = best->entry_price;
    double sl = 0;
    // The kept stop-loss was computed with the point size of that time, while the current one is
    // asked from the terminal in this scan. It is reused only when both are the same to the last
    // bit; otherwise it is worked out afresh and the kept entry stays as it was.
    if (kept && std::bit_cast<std::uint64_t>(kept->point) == std::bit_cast<std::uint64_t>(point)) {
        sl = kept->sl;
    } else {
        sl = sl_optimizer::optimize_sl_scalp_swing(direction, entry, m1_analysis.atr14, prepared(), spread,
                                                   sl_optimizer::MIN_SL_ATR_MULT, sl_optimizer::MAX_SL_ATR_MULT,
                                                   sl_optimizer::SCALP_SPREAD_BUFFER_MULT, point);
    }
    // Empty means not worked out yet; the trend gate then does it when it gets that far.
    std::optional<bool> trend_ok;
    if (kept) trend_ok = kept->trend_ok;
    if (m1_place && !kept) {
        // Worked out ahead of its gate because the entry is kept complete: a later scan can then
        // pass that gate without building the table.
        trend_ok = signal_filters::trend_ma_filter_passed(direction, prepared().bars);
        shared->keep_entry(*decided, state.entry_m1.holder,
                           SharedScans::Entry{*m1_place, best, spread, *trend_ok, point, sl});
    }
    const auto tp = tp_optimizer::optimize_tp(direction, entry, sl);
    record("sl", sl);
    record("tp1", tp.tp1);
    record("tp2", tp.tp2);
    record("tp3", tp.tp3);
    // Uses the stop-loss and targets just chosen; the sum of both rewards and the risk also go
    // into the refusal message below.
    const RiskFigures figures = _risk_figures(entry, sl, tp);
    record("risk_reward", figures.risk_reward);
    const std::optional<double> risk_reward = figures.risk_reward;

    // 9.
    if (figures.poor()) {
        core::print("⚠️  Tổng lợi nhuận kỳ vọng TP1+TP2 (≈" + core::format_fixed(figures.reward_tp1 + figures.reward_tp2, 2) +
                    ") chưa đạt rủi ro (SL≈" + core::format_fixed(figures.risk, 2) + ") — bỏ qua setup này, chờ quét lại.");
        // Ends before any scoring, so this result has a direction but no probability.
        return with_direction(scan::STATUS_POOR_RISK_REWARD, direction);
    }

    // 10. Entry component scores replace four module scores.
    auto adjusted = base.module_scores;
    // Works on a copy of the scores, since the vote may be shared with other scans. Modules not
    // named here keep the score of the combined vote.
    replace_score(adjusted, "ob", _directional(best->ob_score, direction));
    replace_score(adjusted, "fvg", _directional(best->fvg_score, direction));
    replace_score(adjusted, "liquidity", _directional(best->liquidity_score, direction));
    replace_score(adjusted, "premium", _directional(best->discount_score, direction));
    if (trace) {
        auto out = trace->record("module_scores_adjusted");
        module_score::write_json(out, adjusted);
    }

    // 11-12. Probability v2, confidence and quality.
    const auto probability = probability_engine_v2::calculate_probability_v2(adjusted, direction, best->entry_score,
                                                                            risk_reward, base.trend_alignment);
    const double confidence = confidence_engine::calculate_confidence(best->entry_score, risk_reward, trend, direction);
    // Both sides are calculated, but only the chosen one is graded, compared with the limits and
    // reported.
    const double prob = direction == "BUY" ? probability.buy_probability : probability.sell_probability;
    const auto quality = signal_quality::classify_quality(prob, confidence);
    if (trace) {
        trace->record("probability").begin_object()
            .member("buy_probability", probability.buy_probability)
            .member("sell_probability", probability.sell_probability)
            .end_object();
        record("confidence", confidence);
        auto out = trace->record("quality");
        signal_quality::write_json(out, quality);
    }
    if (core::prints_kept())
        core::print("[SCALP M1] Direction=" + direction + " Probability=" + core::format_real(prob) +
                    "% Confidence=" + core::format_real(confidence) + "% Quality=" + quality.tier);
    // The status is provisional: a failing gate or one of the last steps replaces it. Starting
    // from a refusal means that no result claims a signal before one was sent.
    ScanResult result = with_direction(scan::STATUS_BELOW_THRESHOLD, direction);
    result.probability = prob;
    result.confidence = confidence;
    result.quality = quality.tier;

    // 13-17. Thresholds, filters and the live bid.
    const auto trend_filter = [&] {
        // A kept verdict is used when there is one; otherwise the filter runs now, which may build
        // the entry table first.
        return trend_ok ? *trend_ok : signal_filters::trend_ma_filter_passed(direction, prepared().bars);
    };
    // A kept vote's votes may be packed, and it holds no reason texts (see SharedScans::Vote).
    std::vector<module_score::ModuleHit> unpacked;
    // The reference returned may point into unpacked, so that vector must outlive each use of it.
    // A second call refills it with the same votes.
    const auto hits = [&]() -> const std::vector<module_score::ModuleHit>& { return decided->vote->hits(unpacked); };
    if (auto refused = _apply_signal_gates(result, trend_filter, hits, sl, trace)) return *refused;

    // 18. The signal and its message.
    const auto& votes = hits();
    // The vote has one reason text for each of its hits when it was made in this scan without
    // sharing. A shared one was stripped of its texts, so the counts differ and the texts are made
    // again from the votes.
    const auto signal = signal_builder::build_signal(
        direction, config::SYMBOL.get(), *best, sl, tp, probability, confidence, quality,
        base.reason.size() == votes.size() ? base.reason : ai_engine::reasons_of(votes), votes);
    const std::string message = signal_builder::format_signal_message(signal);
    if (trace) {
        trace->signal.clear();
        core::JsonLine out(trace->signal);
        signal_builder::write_json(out, signal);
        trace->message = message;
    }

    // 19. Auto-trading off: announce only.
    if (!mt5_trading::AUTO_TRADE_ENABLED) {
        // The flag marks this text as the trade signal itself for those who listen to notices.
        send_telegram_text(message, true);
        core::print("✅ Đã gửi tín hiệu mới (Auto-trade đang tắt).");
        result.status = scan::STATUS_SIGNAL_SENT;
        return result;
    }

    // 20. Auto-trading on: the order group starts with its limit order.
    const auto started = real_order_manager::start_new_signal(signal);
    // Sent before the outcome is looked at: what became of the replaced group holds whether or not
    // the new order was placed.
    for (const auto& text : started.texts) send_telegram_text(text);  // the group it replaced
    // An unknown outcome is kept apart from a refusal, as the order may exist. Both give the same
    // status, so only the printed line tells them apart.
    if (!started.ok && started.reason == "place_unknown") {
        core::print("⚠️  Chưa rõ lệnh chờ thật (Limit TP2) đã được đặt hay chưa: " + started.comment.value_or("") +
                    " — chưa gửi tín hiệu; chu kỳ sau sẽ tra lại trên MT5, theo dõi và gửi tín hiệu nếu lệnh có ở đó.");
        result.status = scan::STATUS_PLACE_FAILED;
        return result;
    }
    if (!started.ok) {
        // The comment is preferred because it says more; without one the reason code is shown, and
        // without either the text stays empty.
        const std::string detail = started.comment ? *started.comment : started.reason.value_or("");
        core::print("❌ Đặt lệnh chờ thật thất bại: " + detail + " — không gửi tín hiệu, chờ quét lại chu kỳ sau.");
        result.status = scan::STATUS_PLACE_FAILED;
        return result;
    }
    // The price reported for the order, or the planned entry when none was reported.
    const std::string limit_price = core::format_real(started.limit_price.value_or(entry));
    // Announced only after the order was accepted, so followers get no signal for a trade that was
    // not opened. The confirmation that follows is an ordinary text, not marked as a signal.
    send_telegram_text(message, true);
    send_telegram_text("✅ *" + config::SYMBOL.get() + "* — Lệnh Limit đã được đặt tại giá " + limit_price + ".");
    core::print("✅ Đã đặt lệnh chờ thật (Limit TP2) tại " + limit_price + ", đã gửi tín hiệu, bắt đầu theo dõi.");
    result.status = scan::STATUS_SIGNAL_SENT;
    return result;
}

// Mixes address and count of each timeframe in turn, so the same places in another order will
// normally give another value. Built from addresses, the hash means something only within this run
// of the program.
std::size_t SharedScans::FramesHash::operator()(const Frames& frames) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    const auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 31;
    };
    for (const auto& place : frames) {
        mix(reinterpret_cast<std::uintptr_t>(place.holder));
        mix(reinterpret_cast<std::uintptr_t>(place.first));
        mix(place.count);
    }
    return static_cast<std::size_t>(h);
}

// Replaces the names in each vote by small indices into the scorer list and SCALP_TIMEFRAMES;
// hits() turns them back, so both lists must keep their order while packed votes exist. A name
// that is not found gives the list's size as index, which the test below takes as not packable.
void SharedScans::Vote::pack_hits() {
    constexpr auto& timeframes = multi_timeframe_scalp::SCALP_TIMEFRAMES;
    const auto scorers = ai_engine::scorers();
    std::vector<PackedHit> out;
    out.reserve(base.hits.size());
    for (const auto& hit : base.hits) {
        PackedHit p;
        p.scorer = static_cast<std::uint8_t>(
            std::find_if(scorers.begin(), scorers.end(), [&](const auto* s) { return s->module == hit.module; }) -
            scorers.begin());
        p.timeframe = static_cast<std::uint8_t>(
            std::find_if(timeframes.begin(), timeframes.end(), [&](const char* tf) { return hit.tf == tf; }) -
            timeframes.begin());
        p.buy = hit.direction == "BUY";
        p.weight = hit.weight;
        if (p.scorer == scorers.size() || p.timeframe == timeframes.size() || (!p.buy && hit.direction != "SELL"))
            return;  // a vote that cannot be packed: all are kept as they are
        out.push_back(p);
    }
    // Reached only when each vote was packed. Until here the vote is unchanged, so the early
    // return above leaves it whole.
    packed = std::move(out);
    std::vector<module_score::ModuleHit>().swap(base.hits);
    hits_packed = true;
}

// Returns the vote's own list when it is not packed, otherwise scratch filled afresh. The caller
// has to keep both the vote and scratch alive, and the next call with the same scratch overwrites
// the result.
const std::vector<module_score::ModuleHit>& SharedScans::Vote::hits(
    std::vector<module_score::ModuleHit>& scratch) const {
    if (!hits_packed) return base.hits;
    scratch.clear();
    scratch.reserve(packed.size());
    for (const auto& p : packed)
        scratch.push_back(module_score::ModuleHit{std::string(ai_engine::scorers()[p.scorer]->module),
                                                  multi_timeframe_scalp::SCALP_TIMEFRAMES[p.timeframe],
                                                  p.buy ? "BUY" : "SELL", p.weight});
    return scratch;
}

// Tries the next few kept scans from the cursor on before the map, as a thread repeating the same
// scans meets them in the order they were kept. With cursor 5 and ten scans kept it looks at 5 to
// 9; a match at 6 moves the cursor to 7. A miss leaves it alone, and a cursor beyond the end
// simply leads to the map.
std::shared_ptr<const SharedScans::Decided> SharedScans::find(const Frames& frames, std::size_t& cursor) const {
    constexpr std::size_t kLookAhead = 8;
    // Hashed before the lock is taken, to hold it for a shorter time.
    const std::size_t hash = FramesHash{}(frames);
    std::lock_guard lock(mutex_);
    for (std::size_t at = cursor, end = std::min(kept_.size(), cursor + kLookAhead); at < end; ++at) {
        // The hash sorts out most mismatches cheaply; the comparison of the frames decides, since
        // different frames may share a hash.
        if (kept_[at].hash == hash && kept_[at].frames == frames) {
            cursor = at + 1;
            return kept_[at].decided;
        }
    }
    const auto it = decided_.find(frames);
    if (it == decided_.end()) return nullptr;
    // Moves the cursor behind the scan found by the map, so the next search can succeed without
    // it.
    cursor = it->second + 1;
    return kept_[it->second].decided;
}

std::shared_ptr<const SharedScans::Vote> SharedScans::find_vote(const std::string& labels) const {
    std::lock_guard lock(mutex_);
    const auto it = votes_.find(labels);
    return it == votes_.end() ? nullptr : it->second;
}

// When the table is full the vote is simply not kept. If another thread kept the same labels
// first, emplace leaves that vote in place.
void SharedScans::keep_vote(const std::string& labels, std::shared_ptr<const Vote> vote) {
    std::lock_guard lock(mutex_);
    if (votes_.size() < max_entries_) votes_.emplace(labels, std::move(vote));
}

void SharedScans::keep(const Frames& frames, const std::array<std::shared_ptr<const void>, 4>& holders,
                       std::shared_ptr<const Decided> decided) {
    const std::size_t hash = FramesHash{}(frames);
    std::lock_guard lock(mutex_);
    if (decided_.size() >= max_entries_) return;
    // The map stores the position the scan is about to take in kept_, so this and the push_back
    // below must happen under one lock. Frames already present end the call with the first result
    // kept.
    if (!decided_.emplace(frames, kept_.size()).second) return;
    // Keyed by address, so bars used by many scans are held once.
    for (const auto& holder : holders) holders_.emplace(holder.get(), holder);
    kept_.push_back(Kept{hash, frames, std::move(decided)});
}

// Returns a copy: another thread may add an entry as soon as the lock is released, and the growing
// vector could move a referenced one.
std::optional<SharedScans::Entry> SharedScans::find_entry(const Decided& decided, const BarsPlace& m1) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : decided.entries)
        if (entry.m1 == m1) return entry;
    return std::nullopt;
}

// Changes the entries of a Decided that other threads already use, so they may be touched only
// under this mutex, here and in find_entry. The holder is stored for the same reason as in keep:
// the entry is recognised by the address of its bars.
void SharedScans::keep_entry(const Decided& decided, const std::shared_ptr<const void>& holder, Entry entry) {
    std::lock_guard lock(mutex_);
    if (decided.entries.size() >= 4) return;  // the entry bars are nearly always the same ones
    holders_.emplace(holder.get(), holder);
    decided.entries.push_back(std::move(entry));
}

// Counts the kept scans, not the votes or the entries.
std::size_t SharedScans::size() const {
    std::lock_guard lock(mutex_);
    return decided_.size();
}

// Installs the table for scans that start from now on and gives back the one before; a null
// pointer switches sharing off. A running scan keeps the table it began with. As the old table
// goes to the caller, it is not destroyed under the lock.
std::shared_ptr<SharedScans> share_scans(std::shared_ptr<SharedScans> shared) {
    std::lock_guard lock(g_shared_scans_mutex);
    std::swap(shared, g_shared_scans);
    return shared;
}

}  // namespace solvane::auto_signal_runner_scalp
