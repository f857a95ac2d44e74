// Reading a phone's content providers through the `content query` command of its shell, so
// that no value the phone holds can move another value into the wrong column.
//
// The command prints one line a row, "Row: N col=value, col=value", N counting from 0. A
// NULL prints as the word NULL (like the text "NULL"), a BLOB as the word BLOB, and values
// are not escaped: a name may hold ", ", "=", a line break or even "Row: 3". So a provider
// table is read column by column:
//   - one query of its key columns (integers only, `_id` or the like first), which fixes the
//     rows and their order;
//   - per free-text column, one query of the keys and that column last; row N's value runs
//     from "Row: N <its keys>, col=" to the same anchor of row N+1 (or the end). Where a
//     value holds another row's anchor, that anchor occurs twice: the two rows it may end
//     or start are read again on their own (`--where` on their keys), where the value runs
//     to the end of the output;
//   - a value printed NULL or BLOB is looked up again with `--where "col IS NULL"` or
//     `typeof(col)='blob'`: only then is it a NULL (a BLOB is kept as NULL, its bytes cannot
//     be printed).
// Failures print "Error while accessing provider:..." (on the shell's error stream, which may
// reach us mixed with the output) and still end with status 0; an empty result prints "No
// result found.". A phone older than Android 7 runs the command on a terminal, which turns
// every LF into CR LF; that is undone before parsing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core {

// One word quoted for the phone's shell (a plain word stays as it is).
std::string shellQuoted(const std::string& word);

// The output of one `content query`: what it printed (standard output and error), or nothing
// when the command could not run to its end (not started, failed, ended by the idle rule or
// a cancel).
using ContentQueryRunner =
    std::function<std::optional<std::string>(const std::vector<std::string>& args)>;

// A provider table to read: its URI, its key columns (integers), its free-text columns, the
// sort that fixes the rows' order, and an optional selection of the rows.
struct ProviderTableSpec {
    std::string uri;
    std::vector<std::string> keys;
    std::vector<std::string> texts;
    std::string sort;
};

// What was read: the keys' then the texts' values for each row; nothing stands for NULL.
struct ProviderTable {
    std::vector<std::string> columns; // the keys, then the free-text columns
    std::size_t keyCount = 0;
    std::vector<std::vector<std::optional<std::string>>> rows;
    // Why the table could not be read; empty when it was.
    std::string error;
    // The rows changed between the queries (a sync ran meanwhile): reading again may do.
    bool changed = false;
    bool ok() const { return error.empty(); }
    // The column's index, or -1.
    int column(const std::string& name) const;
};

// The output with a terminal's CR LF turned back into LF (exactly: the terminal only ever
// puts a CR before each LF).
std::string undoTerminal(const std::string& output);

// The failure a query's output reports ("Error while accessing provider:..." or another
// error line of the command), or empty.
std::string queryFailure(const std::string& output);

// Parses the output of a query of key columns only: each row's values (nothing for NULL);
// false with `error` when a line is not a row of exactly those columns with integer or NULL
// values.
bool parseKeyRows(const std::string& output, const std::vector<std::string>& keys,
                  std::vector<std::vector<std::optional<std::string>>>& rows, std::string& error);

// The result of parsing a query of the keys and one free-text column.
struct TextColumnParse {
    std::vector<std::string> values; // one a row, as printed
    // Rows whose value cannot be told from the output (an anchor bounding it occurs twice):
    // they are read again one by one.
    std::vector<std::size_t> uncertain;
    std::string error; // not the rows the keys named
};
// `keyTexts`: each row's keys as printed ("_id=5, deleted=0"), in order.
TextColumnParse parseTextColumn(const std::string& output, const std::vector<std::string>& keyTexts,
                                const std::string& column);

// Reads a whole table through `run` (with the terminal's CR LF undone when `terminal`). A
// table whose rows changed while it was read is read again, `attempts` times in all.
ProviderTable readProviderTable(const ContentQueryRunner& run, const ProviderTableSpec& spec,
                                bool terminal, int attempts = 3);

} // namespace core
