#pragma once
// Questions about the layout of the open database file, asked before the
// upgrade creates or alters something, so that each change is made only
// where the file lacks it and a step can run again after a failure.
// Each question runs one query on the shared connection and throws
// SQLiteException when it fails. Safe from any thread.

#include <string>
#include <vector>

// True when the file holds a table of that name.
[[nodiscard]] bool TableExists(const std::string& table);
// The table's column names in column order; empty for a missing table.
[[nodiscard]] std::vector<std::string> ColumnNames(const std::string& table);
[[nodiscard]] bool ColumnExists(const std::string& table, const std::string& column);
// The declared type of the column, lower-cased; empty when there is none.
[[nodiscard]] std::string ColumnType(const std::string& table, const std::string& column);
