// A finished run's row, read from its folder: counts of any size, and the folders that cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "optimize/results.h"
#include "support/environment.h"

namespace solvane::optimize {
namespace {

namespace fs = std::filesystem;

// The counts lie past the 32-bit limit of about 2.1 billion. The win rate fits them with undecided
// trades left out: 600 of 900 billion is 66.7, not 60.
const std::string kSummary =
    R"({"overall": {"trades": 1000000000000, "wins": 600000000000, "losses": 300000000000, "win_rate": 66.7, "pips": 12.5}, "profit": 3.5,
        "profit_factor": 1.2, "max_drawdown_money": 2.0, "average_r": null, "longest_losing_streak": 4})";
// Agrees with the summary: 20.5 minus 17.0 is the profit of 3.5, which takes 10000 to 10003.5.
const std::string kBalance = R"({"opening_balance": 10000, "gross_profit": 20.5, "gross_loss": 17.0,
                                 "balance": [["2026-12-11T09:05:00", 10003.5]]})";

class RunRow : public ::testing::Test {
protected:
    // An empty argument leaves that file unwritten, which is how a case asks for a missing file.
    // Each stream is a temporary, so its text is flushed and closed before the next statement
    // reads the folder.
    void lay(const std::string& summary, const std::string& balance) const {
        fs::create_directories(workdir.path() / "runs/0001");
        if (!summary.empty()) std::ofstream(workdir.path() / "runs/0001/summary.json") << summary;
        if (!balance.empty()) std::ofstream(workdir.path() / "runs/0001/balance.json") << balance;
    }
    testing::TempWorkdir workdir;
    // The id must match the folder name that lay() writes to.
    PlannedRun run{"0001", {}, {}, {}, 0, ""};
};

TEST_F(RunRow, CountsPast32BitsAreReadAsTheyAre) {
    lay(kSummary, kBalance);
    const Row row = read_row(workdir.path(), run);
    EXPECT_EQ(row.legs, 1'000'000'000'000);
    EXPECT_EQ(row.wins, 600'000'000'000);
    EXPECT_EQ(row.losses, 300'000'000'000);
    const std::string csv = results_csv(Plan{}, {row});
    // The leading line break ties the id to the start of a line, and the last comma shows that
    // 66.7 ends its field.
    EXPECT_NE(csv.find("\n0001,1000000000000,66.7,"), std::string::npos) << csv;
    EXPECT_FALSE(damage(workdir.path(), run));
}

TEST_F(RunRow, ADamagedFolderIsToldWithItsFile) {
    std::string text_trades = kSummary;
    // The number has 13 digits. Putting a quoted word in its place keeps the JSON valid, so this
    // case tests a wrong type and not a parse error.
    text_trades.replace(text_trades.find("1000000000000"), 13, "\"many\"");
    const struct {
        std::string summary, balance, says;
    } cases[] = {
        {"{\"overall\": ", kBalance, "summary.json: invalid JSON"},
        {text_trades, kBalance, "summary.json: "},
        {R"({"overall": {}})", kBalance, "summary.json: "},
        {kSummary, "", "balance.json: it is missing"},
        {kSummary, R"({"opening_balance": 1})", "balance.json: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary + " / " + c.balance);
        // Clears only runs, so the folders set aside under damaged pile up from case to case.
        fs::remove_all(workdir.path() / "runs");
        lay(c.summary, c.balance);
        const auto why = damage(workdir.path(), run);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find((workdir.path() / "runs/0001").string() + "/" + c.says), std::string::npos) << *why;
        // Set aside whole, out of the runs; a second one beside the first.
        const fs::path aside = set_aside(workdir.path(), "0001");
        EXPECT_FALSE(fs::exists(workdir.path() / "runs/0001"));
        EXPECT_TRUE(fs::exists(aside / (c.summary.empty() ? "balance.json" : "summary.json")));
    }
    // Five cases set aside the same id, so the last one carries the suffix 5 and has not replaced
    // an earlier folder.
    EXPECT_TRUE(fs::exists(workdir.path() / "damaged/0001-5"));
}

}  // namespace
}  // namespace solvane::optimize
