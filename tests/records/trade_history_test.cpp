#include "records/trade_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "core/files.h"
#include "support/environment.h"

namespace solvane::trade_history {
namespace {

// No terminal tick: closed_at comes from the system clock, 2026-12-15 02:00 UTC = 09:00 GMT+7.
class History : public solvane::testing::TerminalTest {
protected:
    static std::string file() { return core::read_file(HISTORY_FILE).value_or("<no file>"); }
    static void write(const std::string& content) { core::write_file_atomic(HISTORY_FILE, content); }

    static core::Json meta() {
        return core::json_parse(R"({"probability": 78.4, "confidence": 71.0, "quality_tier": "A",
            "reasons": ["H1 xu hướng tăng", "M5 phá vỡ cấu trúc \"BOS\""],
            "hits": [{"module": "trend", "tf": "H1", "direction": "BUY", "weight": 3},
                     {"module": "bos", "tf": "M5", "direction": "BUY", "weight": 1.5}]})");
    }
    // One leg whose pips tell it apart.
    static TradeLegRecord leg(double pips) {
        return record_leg("XAUUSD", "BUY", 2650.0, 2645.5, 2663.5, "2026-12-15T08:30:00", core::Json::object(), "tp1",
                          "CLOSED_OTHER", "WIN", pips);
    }
    static std::vector<double> pips_of(const std::vector<TradeLegRecord>& records) {
        std::vector<double> out;
        for (const auto& r : records) out.push_back(r.pips);
        return out;
    }
};

bool is_uuid4(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (id[i] == '-')) return false;
        if (!dash && std::string("0123456789abcdef").find(id[i]) == std::string::npos) return false;
    }
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST_F(History, ALegIsAppendedAsOneExactLine) {
    // A TP1 leg closed at its stop-loss: still hit_tp1, no tp2; weighted pips are what the caller passes.
    const TradeLegRecord r = record_leg("XAUUSD", "BUY", 2650.0, 2645.5, 2663.5, "2026-12-15T08:30:00", meta(), "tp1",
                                        "SL_HIT", "LOSS", -12.3, -6.15);
    EXPECT_TRUE(is_uuid4(r.id)) << r.id;
    EXPECT_EQ(file(),
              "{\"id\": \"" + r.id +
                  "\", \"symbol\": \"XAUUSD\", \"direction\": \"BUY\", \"entry_price\": 2650.0, \"sl\": 2645.5, "
                  "\"tp1\": 2663.5, \"tp2\": null, \"tp3\": null, \"opened_at\": \"2026-12-15T08:30:00\", "
                  "\"closed_at\": \"2026-12-15T09:00:00\", \"probability\": 78.4, \"confidence\": 71.0, "
                  "\"quality_tier\": \"A\", \"reasons\": [\"H1 xu hướng tăng\", \"M5 phá vỡ cấu trúc \\\"BOS\\\"\"], "
                  "\"hits\": [{\"module\": \"trend\", \"tf\": \"H1\", \"direction\": \"BUY\", \"weight\": 3}, "
                  "{\"module\": \"bos\", \"tf\": \"M5\", \"direction\": \"BUY\", \"weight\": 1.5}], \"hit_tp1\": true, "
                  "\"leg\": \"tp1\", \"close_reason\": \"SL_HIT\", \"result\": \"LOSS\", \"pips\": -12.3, "
                  "\"weighted_pips\": -6.15, \"source\": \"real\"}\n");
    EXPECT_TRUE(r.hit_tp1);
    EXPECT_EQ(r.tp1, 2663.5);
    EXPECT_FALSE(r.tp2);
    EXPECT_FALSE(r.tp3);
    EXPECT_EQ(r.weighted_pips, -6.15);
    EXPECT_EQ(load_history(), std::vector<TradeLegRecord>{r});
}


TEST_F(History, ALegLineTakesFromTheSignalSummaryOnlyWhatIsOfItsKind) {
    // What the summary holds goes into the line as the record's JSON form has it: numbers as written
    // (an integer stays one), a text, texts among the reasons, whole votes among the hits; anything
    // else is null or left out, and a summary that is not an object gives nulls and empty lists.
    const std::string none =
        "\"probability\": null, \"confidence\": null, \"quality_tier\": null, \"reasons\": [], \"hits\": []";
    const struct {
        const char* meta;
        std::string expected;
    } cases[] = {
        {R"({"probability": 80, "confidence": "high", "quality_tier": 2, "reasons": ["a", 1, null, "b\u0001"],
             "hits": [{"module": "fvg", "tf": "M1", "direction": "SELL", "weight": 2.0},
                      {"module": "fvg", "tf": "M1", "direction": "SELL"}, "vote",
                      {"module": "ob", "tf": "M5", "direction": "BUY", "weight": 1, "extra": true}]})",
         "\"probability\": 80, \"confidence\": null, \"quality_tier\": null, \"reasons\": [\"a\", \"b\\u0001\"], "
         "\"hits\": [{\"module\": \"fvg\", \"tf\": \"M1\", \"direction\": \"SELL\", \"weight\": 2.0}, "
         "{\"module\": \"ob\", \"tf\": \"M5\", \"direction\": \"BUY\", \"weight\": 1}]"},
        {R"({"reasons": "one", "hits": {"module": "trend"}})", none},
        {R"([78.4, "A"])", none},
        {"null", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        write("");
        const TradeLegRecord r = record_leg("XAUUSD", "SELL", 2652.0, 2656.5, 2629.5, "2026-12-15T08:30:00",
                                            core::json_parse(c.meta), "tp2", "TP2_HIT", "WIN", 22.5);
        EXPECT_EQ(file(), "{\"id\": \"" + r.id +
                              "\", \"symbol\": \"XAUUSD\", \"direction\": \"SELL\", \"entry_price\": 2652.0, "
                              "\"sl\": 2656.5, \"tp1\": null, \"tp2\": 2629.5, \"tp3\": null, "
                              "\"opened_at\": \"2026-12-15T08:30:00\", \"closed_at\": \"2026-12-15T09:00:00\", " +
                              c.expected +
                              ", \"hit_tp1\": false, \"leg\": \"tp2\", \"close_reason\": \"TP2_HIT\", \"result\": "
                              "\"WIN\", \"pips\": 22.5, \"weighted_pips\": 22.5, \"source\": \"real\"}\n");
        // The record given back is the one the file now holds.
        EXPECT_EQ(load_history(), std::vector<TradeLegRecord>{r});
    }
}
TEST_F(History, BothLegsOfAGroupShareOpenedAtAndCloseApart) {
    const TradeLegRecord tp1 = record_leg("XAUUSD", "SELL", 2652.0, 2656.5, 2638.5, "2026-12-15T08:30:00",
                                          core::Json::object(), "tp1", "TP1_HIT", "WIN", 135.0, 67.5);
    clock->advance(47 * 60);
    // A TP2 leg with no summary and no weighted pips: nulls, empty lists, weighted = pips.
    const TradeLegRecord tp2 = record_leg("XAUUSD", "SELL", 2652.0, 2656.5, 2629.5, "2026-12-15T08:30:00",
                                          core::Json::object(), "tp2", "TP2_HIT", "WIN", 23.5);
    EXPECT_EQ(tp1.opened_at, tp2.opened_at);
    EXPECT_EQ(tp1.closed_at, "2026-12-15T09:00:00");
    EXPECT_EQ(tp2.closed_at, "2026-12-15T09:47:00");
    EXPECT_NE(tp1.id, tp2.id);
    EXPECT_FALSE(tp2.hit_tp1);
    EXPECT_FALSE(tp2.tp1);
    EXPECT_EQ(tp2.tp2, 2629.5);
    EXPECT_EQ(tp2.weighted_pips, 23.5);
    EXPECT_FALSE(tp2.probability);
    EXPECT_FALSE(tp2.quality_tier);
    EXPECT_TRUE(tp2.reasons.empty());
    EXPECT_TRUE(tp2.hits.empty());
    EXPECT_NE(file().find("\"probability\": null, \"confidence\": null, \"quality_tier\": null, \"reasons\": [], "
                          "\"hits\": [], \"hit_tp1\": false, \"leg\": \"tp2\""),
              std::string::npos);
    EXPECT_EQ(load_history(), (std::vector<TradeLegRecord>{tp1, tp2}));
}

TEST_F(History, SimulatedTradeLineHasNoLegAndNoWeightedPips) {
    const auto state = core::json_parse(R"({"symbol": "XAUUSD", "direction": "BUY", "entry_price": 2650.0,
        "sl": 2645.5, "tp1": 2663.5, "tp2": 2672.5, "tp3": 2677.0, "hit_tp1": true, "probability": 80})");
    const TradeLegRecord r = record_trade(state, CloseEvent{"TP2_HIT", 225.0});
    EXPECT_EQ(file(), "{\"id\": \"" + r.id +
                          "\", \"symbol\": \"XAUUSD\", \"direction\": \"BUY\", \"entry_price\": 2650.0, \"sl\": 2645.5, "
                          "\"tp1\": 2663.5, \"tp2\": 2672.5, \"tp3\": 2677.0, \"opened_at\": null, \"closed_at\": "
                          "\"2026-12-15T09:00:00\", \"probability\": 80, \"confidence\": null, \"quality_tier\": null, "
                          "\"reasons\": [], \"hits\": [], \"hit_tp1\": true, \"close_reason\": \"TP2_HIT\", "
                          "\"result\": \"WIN\", \"pips\": 225.0, \"source\": \"simulated\"}\n");
    EXPECT_EQ(record_trade(state, CloseEvent{"SL_HIT", -45.0}).result, "LOSS");
    const auto history = load_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_FALSE(history[0].leg);
    EXPECT_FALSE(history[0].weighted_pips);
    EXPECT_FALSE(history[0].opened_at);
}

TEST_F(History, NoFile) {
    EXPECT_TRUE(load_history().empty());
    EXPECT_EQ(delete_trades(std::vector<int>{0}), 0u);
    EXPECT_FALSE(delete_trade(0));
    EXPECT_FALSE(std::filesystem::exists(HISTORY_FILE));
    EXPECT_EQ(clear_all(), 0u);
    EXPECT_EQ(file(), "");
}

TEST_F(History, DeleteByPositionsKeepsEveryOtherLineAsItStood) {
    for (double pips : {1.0, 2.0, 3.0, 4.0}) leg(pips);
    // Lines written by hand or by an older writer stay exactly as they are (integer pips, spacing).
    std::string content = file();
    content.insert(0, "\n  \n");  // blank lines: no positions, gone at the next rewrite
    write(content);
    const std::vector<std::string> before = [&] {
        std::vector<std::string> out;
        for (std::size_t s = 4, e; (e = content.find('\n', s)) != std::string::npos; s = e + 1)
            out.push_back(content.substr(s, e - s + 1));
        return out;
    }();
    ASSERT_EQ(before.size(), 4u);

    EXPECT_EQ(delete_trades(std::vector<int>{}), 0u);
    EXPECT_EQ(file(), content) << "nothing to remove leaves the file byte for byte";

    EXPECT_EQ(delete_trades(std::vector<int>{2, 2, 5, -1, 99}), 1u);
    EXPECT_EQ(file(), before[0] + before[1] + before[3]);
    EXPECT_EQ(pips_of(load_history()), (std::vector<double>{1.0, 2.0, 4.0}));

    EXPECT_FALSE(delete_trade(3));
    EXPECT_FALSE(delete_trade(-1));
    EXPECT_TRUE(delete_trade(0));
    EXPECT_EQ(delete_trades(std::vector<int>{1, 0}), 2u);
    EXPECT_EQ(file(), "");
}

TEST_F(History, ReadingWithoutTextsGivesTheSameRecordsReadAPieceAtATime) {
    // Over a megabyte, so that lines run across the pieces the file is read in; a damaged line and a
    // blank one in the middle, and a last line without its line feed.
    record_leg("XAUUSD", "SELL", 2650.0, 2655.5, 2639.0, "2026-12-15T08:30:00", meta(), "tp2", "SL_HIT", "LOSS", -5.5);
    const std::string line = file();
    std::string content;
    for (int i = 0; i < 1200; ++i) content += line;
    content += "{\"id\": \"5b0c\", \"symbol\": \"XAU\n\n";
    for (int i = 0; i < 1200; ++i) content += line;
    content += line.substr(0, line.size() - 1);
    ASSERT_GT(content.size(), std::size_t{1} << 20);
    write(content);

    auto expected = load_history();
    ASSERT_EQ(expected.size(), 2401u);
    const auto damaged = lines();
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_NE(damaged[0].find("dòng 1201 bị hỏng"), std::string::npos) << damaged[0];
    for (auto& record : expected) {
        ASSERT_FALSE(record.reasons.empty());
        ASSERT_FALSE(record.hits.empty());
        record.reasons.clear();
        record.hits.clear();
    }
    EXPECT_EQ(load_history_without_texts(), expected);
    EXPECT_EQ(lines(), (std::vector<std::string>{damaged[0], damaged[0]}));

    std::filesystem::remove(HISTORY_FILE);
    EXPECT_TRUE(load_history_without_texts().empty());
}

TEST_F(History, ADamagedLineIsReportedSkippedAndKept) {
    leg(1.0);
    leg(2.0);
    std::string content = file();
    const std::string good1 = content.substr(0, content.find('\n') + 1);
    const std::string good2 = content.substr(good1.size());
    const std::string torn = "{\"id\": \"5b0c\", \"symbol\": \"XAU";     // a line cut short
    const std::string odd_pips = R"({"id": "x", "symbol": "XAUUSD", "direction": "BUY", "entry_price": 1.0, "sl": 0.5, )"
                                 R"("closed_at": "2026-12-15T09:00:00", "hit_tp1": true, "close_reason": "TP1_HIT", )"
                                 R"("result": "WIN", "pips": "12", "source": "real"})";  // pips as a text: counts as 0
    write(good1 + torn + "\n\n" + odd_pips + "\n[1, 2]\n" + good2);

    EXPECT_EQ(pips_of(load_history()), (std::vector<double>{1.0, 0.0, 2.0}));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "⚠️  trade_history.jsonl dòng 2 bị hỏng (không phải một đối tượng JSON) — bỏ qua khi đọc, vẫn "
                           "giữ nguyên trong file.",
                           "⚠️  trade_history.jsonl dòng 5 bị hỏng (không phải một đối tượng JSON) — bỏ qua khi đọc, vẫn "
                           "giữ nguyên trong file.",
                       }));

    // Position 2 is the third record, not the damaged line before it.
    EXPECT_TRUE(delete_trade(2));
    EXPECT_EQ(file(), good1 + torn + "\n" + odd_pips + "\n[1, 2]\n");
    EXPECT_TRUE(delete_trade(0));
    EXPECT_EQ(file(), torn + "\n" + odd_pips + "\n[1, 2]\n");

    // A new line never runs into a last line that lost its line feed.
    write(torn);
    const TradeLegRecord r = leg(3.0);
    EXPECT_EQ(file().substr(0, torn.size() + 1), torn + "\n");
    EXPECT_EQ(load_history(), std::vector<TradeLegRecord>{r});

    // Clearing is the wish to empty the history: damaged lines go with it.
    EXPECT_EQ(clear_all(), 1u);
    EXPECT_EQ(file(), "");
}

// Older files, other tools and hand edits write lines without some keys: each is still a record,
// listed, counted and deletable by its position, its missing fields falling back.
TEST_F(History, ALineWithoutSomeKeysIsStillARecord) {
    const std::string full =
        R"({"id": "5b0c", "symbol": "XAUUSD", "direction": "BUY", "entry_price": 2650.0, "sl": 2645.5, )"
        R"("closed_at": "2026-12-15T09:00:00", "hit_tp1": true, "close_reason": "TP1_HIT", "result": "WIN", )"
        R"("pips": 12.5, "source": "real"})";
    const auto without = [&](const std::string& key) {
        std::string line = full;
        const auto at = line.find("\"" + key + "\": ");
        const auto end = line.find_first_of(",}", at);
        line.erase(at, end - at + (line[end] == ',' ? 2 : 0));
        if (line.size() > 2 && line.substr(line.size() - 3) == ", }") line.erase(line.size() - 3, 2);
        return line;
    };
    const std::string keys[] = {"closed_at", "result", "pips", "id", "hit_tp1", "source", "entry_price", "symbol"};
    std::string content;
    for (const auto& key : keys) content += without(key) + "\n";
    write(content);

    const auto records = load_history();
    ASSERT_EQ(records.size(), std::size(keys));
    EXPECT_TRUE(lines().empty());  // nothing reported damaged
    EXPECT_EQ(records[0].closed_at, "");
    EXPECT_EQ(records[1].result, "");
    EXPECT_EQ(records[2].pips, 0.0);
    EXPECT_EQ(records[3].id, "");
    EXPECT_FALSE(records[4].hit_tp1);
    EXPECT_EQ(records[5].source, "");
    EXPECT_FALSE(records[6].entry_price);
    EXPECT_EQ(records[7].symbol, "");
    EXPECT_EQ(records[7].pips, 12.5);

    // Deleting by position reaches them.
    EXPECT_TRUE(delete_trade(2));
    const auto after = load_history();
    ASSERT_EQ(after.size(), std::size(keys) - 1);
    EXPECT_EQ(after[2].id, "");  // the line without "id" moved up
}

// A leg of a group is written once, however often it is recorded, and written again only once the
// file no longer holds it (the index follows changes made to the file from outside).
TEST_F(History, ALegOfAGroupIsWrittenOnce) {
    const auto once = [](const std::string& leg_name, double entry = 2650.0) {
        return record_leg_once("XAUUSD", "BUY", entry, 2645.5, 2663.5, "2026-12-15T08:30:00", core::Json::object(),
                               leg_name, "SL_HIT", "LOSS", -45.0);
    };
    ASSERT_TRUE(once("tp1"));
    EXPECT_FALSE(once("tp1"));
    EXPECT_TRUE(once("tp2"));             // the other leg of the group
    EXPECT_TRUE(once("tp1", 2651.0));     // another group
    EXPECT_EQ(load_history().size(), 3u);
    EXPECT_TRUE(has_leg("XAUUSD", "BUY", 2650.0, 2645.5, "2026-12-15T08:30:00", "tp2"));

    const std::string content = file();
    write(content.substr(content.find('\n') + 1));  // the first line removed by hand
    EXPECT_FALSE(has_leg("XAUUSD", "BUY", 2650.0, 2645.5, "2026-12-15T08:30:00", "tp1"));
    EXPECT_TRUE(once("tp1"));
    ASSERT_TRUE(delete_trade(2));
    EXPECT_TRUE(once("tp1"));
    EXPECT_EQ(load_history().size(), 3u);
}

// Loading reads the lines the store writes by a shortcut of its own; every line, plain or odd,
// must come out as the general JSON reader reads it: the same record, or damaged (not an object).
TEST_F(History, EveryLineLoadsAsTheJsonReaderReadsIt) {
    const std::string base =
        R"({"id": "5b0c", "symbol": "XAUUSD", "direction": "BUY", "entry_price": 2650.0, "sl": 2645.5, )"
        R"("tp1": 2663.5, "tp2": null, "tp3": null, "opened_at": "2026-12-15T08:30:00", )"
        R"("closed_at": "2026-12-15T09:00:00", "probability": 78.4, "confidence": 71.0, "quality_tier": "A", )"
        R"("reasons": ["H1 xu hướng tăng", "M5 phá vỡ cấu trúc \"BOS\" \\ \/ \b\f\n\r\t"], )"
        R"("hits": [{"module": "trend", "tf": "H1", "direction": "BUY", "weight": 3}, )"
        R"({"module": "bos", "tf": "M5", "direction": "BUY", "weight": 1.5}], "hit_tp1": true, "leg": "tp1", )"
        R"("close_reason": "SL_HIT", "result": "LOSS", "pips": -12.3, "weighted_pips": -6.15, "source": "real"})";
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string line = base;
        const auto at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? line : line.replace(at, from.size(), to);
    };
    const std::string lines[] = {
        base,
        "  " + base + " \r",  // written on Windows
        "\xEF\xBB\xBF" + base,
        with(R"("entry_price": 2650.0, "sl": 2645.5)", R"("entry_price": 2650, "sl": -0)"),
        with(R"("pips": -12.3)", R"("pips": 123456789012345678901234567890)"),
        with(R"("pips": -12.3)", R"("pips": 1.5e-3)"),
        with(R"("pips": -12.3)", R"("pips": -0.0)"),
        with(R"("pips": -12.3)", R"("pips": 1e400)"),
        with(R"("pips": -12.3)", R"("pips": 1e-400)"),
        with(R"("pips": -12.3)", R"("pips": 01.5)"),
        with(R"("pips": -12.3)", R"("pips": 1.)"),
        with(R"("pips": -12.3)", R"("pips": .5)"),
        with(R"("pips": -12.3)", R"("pips": +1)"),
        with(R"("pips": -12.3)", R"("pips": "12")"),
        with(R"("pips": -12.3, )", ""),
        with(R"("id": "5b0c", )", ""),
        with(R"("hit_tp1": true)", R"("hit_tp1": 1)"),
        with(R"("tp1": 2663.5)", R"("tp1": true)"),
        with(R"("opened_at": "2026-12-15T08:30:00")", R"("opened_at": null)"),
        with(R"(, "leg": "tp1")", "") + "",
        with(R"("weighted_pips": -6.15, )", R"("weighted_pips": null, "note": "x", "n": 1.5, "flag": false, "z": null, )"),
        with(R"("weighted_pips": -6.15, )", R"("extra": {"a": [1, 2]}, )"),
        with(R"("weighted_pips": -6.15, )", R"("extra": [], )"),
        with(R"("source": "real")", R"("source": "real", "pips": 99.5)"),  // a key twice: the last counts
        with(R"({"id": "5b0c", "symbol": "XAUUSD", )", R"({"symbol": "XAUUSD", "id": "5b0c", )"),
        with("H1 xu hướng tăng", R"(caf\u00e9 \ud83d\ude00)"),
        with("H1 xu hướng tăng", "\xff"),
        with("H1 xu hướng tăng", "\xc0\xaf"),
        with("H1 xu hướng tăng", "\xed\xa0\x80"),
        with("H1 xu hướng tăng", "\xf4\x90\x80\x80"),
        with("H1 xu hướng tăng", "tab\there"),
        with("H1 xu hướng tăng", R"(\x)"),
        with(R"("reasons": [)", R"("reasons": [1, )"),
        with(R"("reasons": ["H1 xu hướng tăng", "M5 phá vỡ cấu trúc \"BOS\" \\ \/ \b\f\n\r\t"])", R"("reasons": [])"),
        with(R"("reasons": [)", R"("reasons": null, "r": [)"),
        with(R"("weight": 3})", R"("weight": 18446744073709551615})"),
        with(R"("weight": 3})", R"("weight": -7})"),
        with(R"("weight": 3})", R"("weight": 1e2})"),
        with(R"("weight": 3})", R"("weight": "3"})"),
        with(R"(, "weight": 3})", "}"),
        with(R"("weight": 3})", R"("weight": 3, "weight": 4})"),
        with(R"("weight": 3})", R"("weight": 3, "note": "x"})"),
        with(R"("hits": [)", R"("hits": [7, )"),
        with(R"("hits": [{"module": "trend", "tf": "H1", "direction": "BUY", "weight": 3}, )"
             R"({"module": "bos", "tf": "M5", "direction": "BUY", "weight": 1.5}])",
             R"("hits": null)"),
        base + " x",
        base + base,
        base.substr(0, base.size() - 1),
        "[1, 2]",
        "{}",
    };
    for (const std::string& line : lines) {
        std::vector<TradeLegRecord> expected;
        try {
            expected.push_back(trade_leg_from_json(core::json_parse(line)));
        } catch (const std::exception&) {
        }
        write(line + "\n");
        EXPECT_EQ(load_history(), expected) << line;
    }
}

TEST_F(History, AppendsRacingADeleteLoseNoLine) {
    for (int i = 0; i < 20; ++i) leg(-1.0);  // the lines the deleter takes away
    constexpr int kThreads = 4, kPerThread = 40, kDeletes = 20;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) leg(t * 1000 + i);
        });
    std::atomic<int> deleted{0};
    std::thread deleter([&] {
        for (int i = 0; i < kDeletes; ++i) {
            // The lowest record is always one of the first 20 while they last.
            if (delete_trade(0)) ++deleted;
            load_history();
        }
    });
    for (auto& w : writers) w.join();
    deleter.join();
    EXPECT_EQ(deleted.load(), kDeletes);

    const auto history = load_history();
    EXPECT_TRUE(lines().empty()) << "no line may be half written";
    std::set<double> pips;
    for (const auto& r : history)
        if (r.pips >= 0) pips.insert(r.pips);
    EXPECT_EQ(pips.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(history.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(History, IdsAreRandomVersion4Uuids) {
    std::set<std::string> ids;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = new_uuid4();
        ASSERT_TRUE(is_uuid4(id)) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2000u);
}

}  // namespace
}  // namespace solvane::trade_history
