#include "core/json_form.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/numfmt.h"

namespace solvane::core {
namespace {

void write_string(std::string& out, const std::string& text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the current run of characters written as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
    }
    out.append(text, run, text.size() - run);
    out.push_back('"');
}

void write_number(std::string& out, const Json& value) {
    if (value.is_number_integer()) {
        out += value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                          : std::to_string(value.get<std::int64_t>());
        return;
    }
    const double real = value.get<double>();
    if (std::isnan(real)) {
        out += "NaN";
    } else if (std::isinf(real)) {
        out += real > 0 ? "Infinity" : "-Infinity";
    } else {
        out += format_real(real);
    }
}

void write(std::string& out, const Json& value, int indent, int depth) {
    const bool pretty = indent > 0;
    auto newline = [&](int level) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level * indent), ' ');
    };
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) { out += "{}"; return; }
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write_string(out, it.key());
                out += ": ";
                write(out, it.value(), indent, depth + 1);
            }
            if (pretty) newline(depth);
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) { out += "[]"; return; }
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write(out, item, indent, depth + 1);
            }
            if (pretty) newline(depth);
            out.push_back(']');
            return;
        }
        case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: write_number(out, value); return;
        case Json::value_t::binary: throw std::logic_error("binary values have no JSON text form");
    }
}

}  // namespace

std::string json_inline(const Json& value) {
    std::string out;
    out.reserve(256);
    write(out, value, 0, 0);
    return out;
}

std::string json_indented(const Json& value, int indent) {
    std::string out;
    write(out, value, indent < 1 ? 1 : indent, 0);
    return out;
}

Json json_parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const Json::parse_error& e) {
        throw std::runtime_error(std::string("invalid JSON: ") + e.what());
    }
}

}  // namespace solvane::core
