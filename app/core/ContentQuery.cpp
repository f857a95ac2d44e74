/*
 * Reads an Android content provider table from the text `content query` prints, where a value
 * cannot be told apart from what follows it. The key columns, which must be integers or NULL, are
 * read first and parsed strictly by parseKeyRows; each text column is then queried together with
 * the keys and cut apart by parseTextColumn at each row's known anchor "Row: N keys, column=".
 * Rows whose bounds are in doubt are queried alone, and printed NULL or BLOB words are checked
 * against a selection. readProviderTable repeats the whole read while a pass reports that the
 * table changed, up to the given attempts.
 */
#include "app/core/ContentQuery.h"

#include <map>
#include <set>

namespace core {
namespace {

constexpr const char* kNoResult = "No result found.";
constexpr const char* kProviderError = "Error while accessing provider:";

bool isInteger(const std::string& s) {
    // Accepts an optional leading minus followed by 1 to 18 digits; e.g. "-42" passes while "-",
    // "" and "1.5" fail.
    std::size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    // At most 18 digits: every such number fits a 64-bit integer.
    if (i == s.size() || s.size() - i > 18)
        return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

bool noResult(const std::string& output) {
    // The no-result line is accepted with or without its newline.
    return output == std::string(kNoResult) + "\n" || output == kNoResult;
}

std::string join(const std::vector<std::string>& words, const char* sep) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : sep) + w;
    return out;
}

std::string anchorOf(std::size_t row, const std::string& keys, const std::string& column) {
    // e.g. row 2, keys "_id=7", column "data1" gives "Row: 2 _id=7, data1="; with no keys it gives
    // "Row: 2 data1=".
    return "Row: " + std::to_string(row) + " " + keys + (keys.empty() ? "" : ", ") + column + "=";
}

// The selection that names one row by its keys.
std::string whereOf(const std::vector<std::string>& keys,
                    const std::vector<std::optional<std::string>>& row) {
    // A NULL key needs IS NULL because =NULL matches no row in SQL; key values passed isInteger,
    // so they go in unquoted.
    std::string out;
    for (std::size_t k = 0; k < keys.size(); ++k)
        out += (k ? " AND " : "") + keys[k] + (row[k] ? "=" + *row[k] : " IS NULL");
    return out;
}

std::string keyText(const std::vector<std::string>& keys,
                    const std::vector<std::optional<std::string>>& row) {
    // Yields the same "key=value, key=value" text the tool prints ahead of a row's text column,
    // NULL spelled out; it keys both the anchors and the NULL/BLOB sets.
    std::string out;
    for (std::size_t k = 0; k < keys.size(); ++k)
        out += (k ? ", " : "") + keys[k] + "=" + row[k].value_or("NULL");
    return out;
}

} // namespace

std::string shellQuoted(const std::string& word) {
    // Words made only of the listed characters stay bare; any other word, the empty one included,
    // is single-quoted with each ' written as '\'' so the shell closes the quote, adds a literal
    // quote and reopens it, e.g. it's becomes 'it'\''s'.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-./:=,@%+") == std::string::npos)
        return word;
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int ProviderTable::column(const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name)
            return int(i);
    return -1;
}

std::string undoTerminal(const std::string& output) {
    std::string out;
    out.reserve(output.size());
    // Drops only a CR that directly precedes an LF; a lone CR stays, e.g. "a\r\nb\r" becomes
    // "a\nb\r".
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')
            continue;
        out += output[i];
    }
    return out;
}

std::string queryFailure(const std::string& output) {
    const auto firstLine = [](const std::string& s, std::size_t from) {
        const auto end = s.find('\n', from);
        return s.substr(from, end == std::string::npos ? std::string::npos : end - from);
    };
    // An empty result means success: a no-result answer, or rows with no provider error line after
    // them; output not starting with row 0 fails with its first line.
    if (noResult(output))
        return std::string();
    if (output.rfind("Row: 0 ", 0) != 0)
        return output.empty() ? "the query printed nothing" : firstLine(output, 0);
    // An error after rows (the provider failed part-way) may come on the same stream; a
    // value cannot be told from it, so any such line fails the query.
    for (auto p = output.find(std::string("\n") + kProviderError); p != std::string::npos;
         p = output.find(std::string("\n") + kProviderError, p + 1))
        return firstLine(output, p + 1);
    return std::string();
}

bool parseKeyRows(const std::string& output, const std::vector<std::string>& keys,
                  std::vector<std::vector<std::optional<std::string>>>& rows, std::string& error) {
    // Each line must read "Row: n " with n counting from 0, then exactly the asked keys in order,
    // each an integer or NULL; e.g. keys {_id} accept "Row: 0 _id=12" and reject "Row: 0 _id=abc"
    // or a line for row 1 first.
    rows.clear();
    if (noResult(output))
        return true;
    if (output.empty() || output.back() != '\n') {
        error = "the rows end in the middle of a line";
        return false;
    }
    std::size_t pos = 0;
    for (std::size_t n = 0; pos < output.size(); ++n) {
        const auto end = output.find('\n', pos);
        const std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        const std::string head = "Row: " + std::to_string(n) + " ";
        if (line.rfind(head, 0) != 0) {
            error = "not row " + std::to_string(n) + ": " + line.substr(0, 80);
            return false;
        }
        std::vector<std::optional<std::string>> row;
        std::size_t at = head.size();
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::string name = (k ? ", " : "") + keys[k] + "=";
            if (line.compare(at, name.size(), name) != 0) {
                error = "row " + std::to_string(n) + " lacks " + keys[k];
                return false;
            }
            at += name.size();
            // The last key's value runs to the line end, so anything printed after it is part of
            // that value and must still pass isInteger.
            auto stop = k + 1 < keys.size() ? line.find(", ", at) : line.size();
            if (stop == std::string::npos)
                stop = line.size();
            const std::string value = line.substr(at, stop - at);
            at = stop;
            // NULL becomes an empty optional; every other value is kept as its digit text.
            if (value == "NULL")
                row.emplace_back();
            else if (isInteger(value))
                row.emplace_back(value);
            else {
                error = keys[k] + " of row " + std::to_string(n) + " is not a number";
                return false;
            }
        }
        if (at != line.size()) {
            error = "row " + std::to_string(n) + " has more columns than asked";
            return false;
        }
        rows.push_back(std::move(row));
    }
    return true;
}

TextColumnParse parseTextColumn(const std::string& output, const std::vector<std::string>& keyTexts,
                                const std::string& column) {
    TextColumnParse out;
    const std::size_t n = keyTexts.size();
    // With no keys, any output other than the no-result line means rows were added after the keys
    // were read.
    if (n == 0) {
        if (!noResult(output))
            out.error = "rows appeared while the table was read";
        return out;
    }
    if (output.empty() || output.back() != '\n') {
        out.error = "the rows end in the middle of a line";
        return out;
    }
    if (n > 1) {
        // Each row's anchor must begin a line exactly once.
        std::vector<int> seen(n, 0);
        // Steps from line start to line start; the check at the loop's end stops on the last line,
        // where find would return npos.
        for (std::size_t p = 0; p < output.size(); p = output.find('\n', p) + 1) {
            if (output.compare(p, 5, "Row: ") == 0) {
                std::size_t digits = p + 5, end = digits;
                while (end < output.size() && output[end] >= '0' && output[end] <= '9')
                    ++end;
                // At most 9 digits are parsed, which keeps stoul within range; longer runs are not
                // anchors of any row.
                if (end > digits && end - digits < 10) {
                    const std::size_t row = std::stoul(output.substr(digits, end - digits));
                    if (row < n) {
                        const std::string a = anchorOf(row, keyTexts[row], column);
                        if (output.compare(p, a.size(), a) == 0)
                            ++seen[row];
                    }
                }
            }
            if (output.find('\n', p) == std::string::npos)
                break;
        }
        // A row's value is bounded by its own anchor and the next row's: where both occur
        // once, both lie where the rows begin. A twice-seen anchor leaves the two rows it
        // bounds in doubt.
        std::set<std::size_t> doubt;
        for (std::size_t row = 0; row < n; ++row) {
            if (seen[row] > 1) {
                if (row > 0)
                    doubt.insert(row - 1);
                doubt.insert(row);
            }
        }
        out.uncertain.assign(doubt.begin(), doubt.end());
    }
    std::string anchor = anchorOf(0, keyTexts[0], column);
    // Row 0's anchor must open the output, so any text printed before the rows fails.
    if (output.compare(0, anchor.size(), anchor) != 0) {
        out.error = "the rows are not those of the keys";
        return out;
    }
    std::size_t start = anchor.size();
    // Each value runs from the end of its anchor to the newline before the next row's anchor,
    // searched from there on; e.g. "Row: 0 _id=1, note=a\nb\nRow: 1 _id=2, note=c\n" gives "a\nb"
    // and "c", the last value losing only the final newline.
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 == n) {
            out.values.push_back(output.substr(start, output.size() - 1 - start));
            // A row the phone added after the keys were read would run on in the last value:
            // that value is read again on its own.
            if (out.values.back().find("\nRow: " + std::to_string(n) + " ") != std::string::npos &&
                (out.uncertain.empty() || out.uncertain.back() != i))
                out.uncertain.push_back(i);
            break;
        }
        const std::string next = "\n" + anchorOf(i + 1, keyTexts[i + 1], column);
        const auto at = output.find(next, start);
        // A missing next anchor clears every value found so far along with setting the error.
        if (at == std::string::npos) {
            out.error = "the rows are not those of the keys";
            out.values.clear();
            return out;
        }
        out.values.push_back(output.substr(start, at - start));
        start = at + next.size();
    }
    return out;
}

namespace {

ProviderTable readOnce(const ContentQueryRunner& run, const ProviderTableSpec& spec,
                       bool terminal) {
    ProviderTable table;
    table.columns = spec.keys;
    table.keyCount = spec.keys.size();
    table.columns.insert(table.columns.end(), spec.texts.begin(), spec.texts.end());
    // Runs one query; its output, or nothing with table.error set.
    auto query = [&](const std::vector<std::string>& projection,
                     const std::string& where) -> std::optional<std::string> {
        // The projection joins column names with ':', the separator `content query` takes.
        std::vector<std::string> args = {"--uri", spec.uri, "--projection", join(projection, ":")};
        if (!where.empty()) {
            args.push_back("--where");
            args.push_back(where);
        }
        if (!spec.sort.empty()) {
            args.push_back("--sort");
            args.push_back(spec.sort);
        }
        std::optional<std::string> out = run(args);
        if (!out) {
            table.error = spec.uri + ": the query did not finish";
            return std::nullopt;
        }
        // CR LF is undone before any parsing, so anchors and values compare byte for byte.
        if (terminal)
            *out = undoTerminal(*out);
        if (std::string why = queryFailure(*out); !why.empty()) {
            table.error = spec.uri + ": " + why;
            return std::nullopt;
        }
        return out;
    };
    // The keys of the rows a selection names.
    auto keysWhere = [&](const std::string& where) -> std::optional<std::set<std::string>> {
        const auto out = query(spec.keys, where);
        std::vector<std::vector<std::optional<std::string>>> rows;
        std::string why;
        if (!out)
            return std::nullopt;
        if (!parseKeyRows(*out, spec.keys, rows, why)) {
            table.error = spec.uri + ": " + why;
            return std::nullopt;
        }
        std::set<std::string> keys;
        for (const auto& r : rows)
            keys.insert(keyText(spec.keys, r));
        return keys;
    };

    // The keys alone fix the number, order and identity of the rows that every text column is
    // later matched against.
    const auto keyOutput = query(spec.keys, std::string());
    if (!keyOutput)
        return table;
    std::vector<std::vector<std::optional<std::string>>> keyRows;
    std::string why;
    if (!parseKeyRows(*keyOutput, spec.keys, keyRows, why)) {
        table.error = spec.uri + ": " + why;
        return table;
    }
    std::vector<std::string> keyTexts;
    for (const auto& r : keyRows)
        keyTexts.push_back(keyText(spec.keys, r));
    table.rows = keyRows;
    // A table with no rows is complete without any text queries.
    if (keyRows.empty())
        return table;

    // Each text column is its own query, projected with the keys so that each row's anchor carries
    // its key text.
    for (const std::string& column : spec.texts) {
        std::vector<std::string> projection = spec.keys;
        projection.push_back(column);
        const auto out = query(projection, std::string());
        if (!out)
            return table;
        TextColumnParse parsed = parseTextColumn(*out, keyTexts, column);
        if (!parsed.uncertain.empty()) {
            // A value holds another row's anchor. When that put the rows out of step, every
            // row is in doubt; each row in doubt is read alone, its value up to the end.
            std::vector<std::size_t> again = parsed.uncertain;
            if (!parsed.error.empty()) {
                again.clear();
                for (std::size_t i = 0; i < keyRows.size(); ++i)
                    again.push_back(i);
                parsed.error.clear();
                parsed.values.assign(keyRows.size(), std::string());
            }
            for (std::size_t i : again) {
                // Selecting by the row's keys returns that row alone, so parsing with one key
                // takes the value up to the end of the output.
                const auto one = query(projection, whereOf(spec.keys, keyRows[i]));
                if (!one)
                    return table;
                TextColumnParse single = parseTextColumn(*one, {keyTexts[i]}, column);
                if (!single.error.empty()) {
                    table.error = spec.uri + " " + column + ": " + single.error;
                    return table;
                }
                parsed.values[i] = single.values.at(0);
            }
        }
        // An error left here means the rows no longer match the keys; changed asks
        // readProviderTable to read the whole table again.
        if (!parsed.error.empty()) {
            table.error = spec.uri + " " + column + ": " + parsed.error;
            table.changed = true;
            return table;
        }
        // The words NULL and BLOB are what the column says only where a selection agrees.
        std::map<std::string, std::set<std::string>> words;
        // e.g. a value printed as NULL becomes an empty optional only if the "column IS NULL"
        // selection returns that row's keys; otherwise it stays the text "NULL".
        for (const char* word : {"NULL", "BLOB"}) {
            bool printed = false;
            for (const std::string& v : parsed.values)
                printed = printed || v == word;
            if (!printed)
                continue;
            const auto keys = keysWhere(std::string(word) == std::string("NULL")
                                            ? column + " IS NULL"
                                            : "typeof(" + column + ")='blob'");
            if (!keys)
                return table;
            words[word] = *keys;
        }
        for (std::size_t i = 0; i < keyRows.size(); ++i) {
            const std::string& v = parsed.values[i];
            const bool none = (v == "NULL" || v == "BLOB") && words[v].count(keyTexts[i]) > 0;
            table.rows[i].push_back(none ? std::nullopt : std::optional<std::string>(v));
        }
    }
    return table;
}

} // namespace

ProviderTable readProviderTable(const ContentQueryRunner& run, const ProviderTableSpec& spec,
                                bool terminal, int attempts) {
    ProviderTable table = readOnce(run, spec, terminal);
    // Only a pass that set changed is repeated; e.g. attempts 3 gives at most three reads, and the
    // last table is returned even if it still failed.
    for (int n = 1; n < attempts && table.changed; ++n)
        table = readOnce(run, spec, terminal);
    return table;
}

} // namespace core
