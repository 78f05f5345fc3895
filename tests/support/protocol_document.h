// The bridge protocol document (docs/bridge-protocol.md) read as data: its tables by heading, the
// kinds and accepted values they give, so that tests can hold the Advisor's source, the program's
// constants and the reference peer against it. Anything in a table that does not read as expected
// fails the test that reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_form.h"

namespace solvane::testing {

// A file of the source tree, whole.
inline std::string source_file(const std::string& relative) {
    std::ifstream in(std::string(SOLVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// `name` -> name; anything else as it stands.
inline std::string unquoted(const std::string& cell) {
    const std::string t = trimmed(cell);
    if (t.size() >= 2 && t.front() == '`' && t.back() == '`') return t.substr(1, t.size() - 2);
    return t;
}

// Every `name` in a cell, in order ("`symbol`, `enable`"); none for "—".
inline std::vector<std::string> quoted_names(const std::string& cell) {
    std::vector<std::string> out;
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
        const auto end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        out.push_back(cell.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return out;
}

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // The row whose first cell (unquoted) is `key`; ADD_FAILURE and an empty row when there is none.
    const std::vector<std::string>& row(const std::string& key) const {
        static const std::vector<std::string> none(8);
        for (const auto& r : rows)
            if (unquoted(r.at(0)) == key) return r;
        ADD_FAILURE() << "no row '" << key << "'";
        return none;
    }
};

class ProtocolDocument {
public:
    ProtocolDocument() : ProtocolDocument(source_file("docs/bridge-protocol.md")) {}
    explicit ProtocolDocument(const std::string& text) {
        std::istringstream in(text);
        std::string line, heading;
        bool in_table = false, in_code = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("```", 0) == 0) in_code = !in_code;
            if (in_code) continue;
            if (line.rfind("#", 0) == 0) {
                heading = trimmed(line);
                if (heading.rfind("#### ", 0) == 0) records_.push_back(heading.substr(5));
                in_table = false;
                continue;
            }
            if (line.rfind("|", 0) != 0) {
                in_table = false;
                continue;
            }
            std::vector<std::string> cells;
            std::size_t start = 1;
            for (std::size_t bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
                cells.push_back(trimmed(line.substr(start, bar - start)));
                start = bar + 1;
            }
            if (!in_table) {
                tables_[heading].push_back(Table{cells, {}});
                in_table = true;
            } else if (cells.empty() || cells[0].find("---") != 0) {
                EXPECT_EQ(cells.size(), tables_[heading].back().header.size()) << heading << ": " << line;
                tables_[heading].back().rows.push_back(cells);
            }
        }
    }
    // The `index`th table under the heading line `heading` (e.g. "### Arguments"), up to the next heading.
    const Table& table(const std::string& heading, std::size_t index = 0) const {
        static const Table none;
        const auto it = tables_.find(heading);
        if (it == tables_.end() || it->second.size() <= index) {
            ADD_FAILURE() << "no table " << index << " under '" << heading << "'";
            return none;
        }
        return it->second[index];
    }

    // The records, in the document's order: the "#### Name" headings (all under "### Records").
    const std::vector<std::string>& record_names() const { return records_; }

private:
    std::map<std::string, std::vector<Table>> tables_;
    std::vector<std::string> records_;
};

// The leading whole number of a cell ("2000 ms" -> 2000).
inline std::int64_t leading_number(const std::string& cell) {
    std::size_t used = 0;
    std::int64_t v = 0;
    try {
        v = std::stoll(cell, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0) ADD_FAILURE() << "not a number: '" << cell << "'";
    return v;
}

// What a table says a field or an argument accepts.
struct Accepted {
    enum class Form { any, range, one_of, zero_or_above, above_zero };
    Form form = Form::any;
    std::int64_t low = 0, high = 0;        // range
    std::vector<std::int64_t> choices;     // one_of
    std::set<std::int64_t> above_zero_when_action;  // "0 or above; above 0 when `action` is 1 or 5"
    bool operator==(const Accepted&) const = default;
};

inline std::vector<std::int64_t> number_list(const std::string& text) {
    // "1, 5, 6, 7, 8" or "1 or 5" or "6, 7, 8"
    std::vector<std::int64_t> out;
    std::string item;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "or") continue;
        if (!word.empty() && word.back() == ',') word.pop_back();
        out.push_back(leading_number(word));
    }
    return out;
}

// "any", "one of 1, 2 (...)", "0 to 8 (...)", "above 0", "0 or above; above 0 when `action` is 1 or 5".
inline Accepted accepted_values(const std::string& cell) {
    Accepted a;
    std::string main = cell, rest;
    if (const auto semicolon = cell.find(';'); semicolon != std::string::npos) {
        main = cell.substr(0, semicolon);
        rest = trimmed(cell.substr(semicolon + 1));
    }
    if (const auto note = main.find(" ("); note != std::string::npos) main = main.substr(0, note);
    main = trimmed(main);
    if (main == "any") {
        a.form = Accepted::Form::any;
    } else if (main.rfind("one of ", 0) == 0) {
        a.form = Accepted::Form::one_of;
        a.choices = number_list(main.substr(7));
    } else if (main == "above 0") {
        a.form = Accepted::Form::above_zero;
    } else if (main == "0 or above") {
        a.form = Accepted::Form::zero_or_above;
    } else if (const auto to = main.find(" to "); to != std::string::npos) {
        a.form = Accepted::Form::range;
        a.low = leading_number(main.substr(0, to));
        a.high = leading_number(main.substr(to + 4));
    } else {
        ADD_FAILURE() << "accepted values not understood: '" << cell << "'";
    }
    const std::string when = "above 0 when `action` is ";
    if (rest.rfind(when, 0) == 0) {
        std::string list = rest.substr(when.size());
        if (const auto note = list.find(" ("); note != std::string::npos) list = list.substr(0, note);
        for (const auto v : number_list(list)) a.above_zero_when_action.insert(v);
    } else if (!rest.empty()) {
        ADD_FAILURE() << "accepted values not understood after ';': '" << cell << "'";
    }
    return a;
}

// A record's fields and kinds ("int", "real", "text", "bool", "unsigned") from its table.
inline std::map<std::string, std::string> field_kinds(const Table& table) {
    std::map<std::string, std::string> out;
    for (const auto& r : table.rows) out[unquoted(r.at(0))] = r.at(1);
    return out;
}

// The kind of a value as the program writes it, in the document's words.
inline std::string kind_of(const core::Json& v) {
    if (v.is_boolean()) return "bool";
    if (v.is_number_unsigned()) return "unsigned";
    if (v.is_number_integer()) return "int";
    if (v.is_number_float()) return "real";
    if (v.is_string()) return "text";
    return "other";
}
inline std::map<std::string, std::string> kinds_of(const core::Json& record) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : record.items()) out[name] = kind_of(value);
    return out;
}

}  // namespace solvane::testing
