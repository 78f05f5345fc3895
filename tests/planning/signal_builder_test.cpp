#include "planning/signal_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/json_form.h"

namespace solvane::signal_builder {
namespace {

using entry_optimizer::EntryCandidate;
using probability_engine_v2::ProbabilityV2;
using signal_quality::QualityGrade;
using tp_optimizer::TakeProfits;

class SignalBuilderTest : public ::testing::Test {
protected:
    // Local wall clock 14:05:30 (UTC+7).
    std::shared_ptr<core::ManualClock> clock =
        std::make_shared<core::ManualClock>(core::make_utc(2026, 3, 2, 7, 5, 30), std::chrono::hours{7});
    core::ScopedClock scoped_clock{clock};

    TradeSignal sell_signal() {
        return build_signal("SELL", "XAUUSDm", EntryCandidate{2351.37, 2350.92, 2351.37, 98.0, 50.0, 90, 75, 90, 81.4},
                            2353.10, TakeProfits{2346.10, 2342.00, 2340.99}, ProbabilityV2{27.6, 72.4}, 77.3,
                            QualityGrade{74.9, "C", "★★"}, {"M5: BOS giảm (+10)"},
                            {module_score::ModuleHit{"bos", "M5", "SELL", 10}});
    }
};

TEST_F(SignalBuilderTest, SellMessage) {
    const std::string expected = R"MSG(📈 *TÍN HIỆU GIAO DỊCH XAUUSDm*

🔴 SELL | XAUUSDm
💰 Vùng vào lệnh: 2350.92 - 2351.37
📌 Giá Sell Limit: 2351.37

🛑 Stop Loss: 2353.1

🎯 Take Profit
🥇 TP1: 2346.1
🥈 TP2: 2342.0
🥉 TP3: 2340.99

📊 Xác suất thắng lệnh Sell: 72.4%

⚠️ Lưu ý
• Chỉ vào lệnh trong vùng giá khuyến nghị.
• Quản lý rủi ro phù hợp với tài khoản.
• Có thể chốt một phần tại TP1 và dời SL về hòa vốn khi cần.

🕐 Time: 14:05)MSG";
    EXPECT_EQ(format_signal_message(sell_signal()), expected);
}

TEST_F(SignalBuilderTest, BuyMessageWithTimeAfterMidnight) {
    clock->set_local(core::make_local(2026, 3, 3, 0, 7, 59));
    const auto signal = build_signal("BUY", "XAUUSD", EntryCandidate{2350.0, 2349.85, 2350.0, 98.0, 50.0, 90, 95, 90, 85.4},
                                     2348.80, TakeProfits{2353.60, 2356.00, 2357.20}, ProbabilityV2{81.5, 18.5}, 80.2,
                                     QualityGrade{80.9, "B", "★★★"}, {});
    const std::string expected = R"MSG(📈 *TÍN HIỆU GIAO DỊCH XAUUSD*

🟢 BUY | XAUUSD
💰 Vùng vào lệnh: 2349.85 - 2350.0
📌 Giá Buy Limit: 2350.0

🛑 Stop Loss: 2348.8

🎯 Take Profit
🥇 TP1: 2353.6
🥈 TP2: 2356.0
🥉 TP3: 2357.2

📊 Xác suất thắng lệnh Buy: 81.5%

⚠️ Lưu ý
• Chỉ vào lệnh trong vùng giá khuyến nghị.
• Quản lý rủi ro phù hợp với tài khoản.
• Có thể chốt một phần tại TP1 và dời SL về hòa vốn khi cần.

🕐 Time: 00:07)MSG";
    EXPECT_EQ(format_signal_message(signal), expected);
}

TEST_F(SignalBuilderTest, RecordCopiesValuesAndStampsTheMinute) {
    const auto first = sell_signal();
    clock->advance(29);  // 14:05:59
    const auto second = sell_signal();
    EXPECT_EQ(first.time, "14:05");
    EXPECT_EQ(second, first);
    clock->advance(1);
    EXPECT_EQ(sell_signal().time, "14:06");

    EXPECT_EQ(core::json_inline(to_json(first)),
              "{\"symbol\": \"XAUUSDm\", \"direction\": \"SELL\", \"entry_price\": 2351.37, \"zone_low\": 2350.92, "
              "\"zone_high\": 2351.37, \"sl\": 2353.1, \"tp1\": 2346.1, \"tp2\": 2342.0, \"tp3\": 2340.99, "
              "\"buy_probability\": 27.6, \"sell_probability\": 72.4, \"confidence\": 77.3, \"quality_tier\": \"C\", "
              "\"quality_stars\": \"★★\", \"reasons\": [\"M5: BOS giảm (+10)\"], "
              "\"hits\": [{\"module\": \"bos\", \"tf\": \"M5\", \"direction\": \"SELL\", \"weight\": 10}], "
              "\"time\": \"14:05\"}");
}

TEST_F(SignalBuilderTest, SignalWithoutVotesCarriesAnEmptyHitList) {
    const auto signal = build_signal("BUY", "XAUUSD", EntryCandidate{}, 0.0, TakeProfits{}, ProbabilityV2{50.0, 50.0},
                                     50.0, QualityGrade{50.0, "D", "★"}, {});
    const auto json = to_json(signal);
    ASSERT_TRUE(json.contains("hits"));
    EXPECT_EQ(core::json_inline(json["hits"]), "[]");
    EXPECT_EQ(core::json_inline(json["reasons"]), "[]");
}

}  // namespace
}  // namespace solvane::signal_builder
