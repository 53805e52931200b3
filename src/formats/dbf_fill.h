#pragma once
// Filling a DBF table from rows (a query) the common way: every query field goes
// into the table field of the same name, row by row.
#include <cstdint>
#include <string>

namespace qen {

class Rows;
class TDbfTable;

// Creates table at path (an existing file is replaced), copies every row of
// the open query from its current row on, closes the table and returns the
// number of records. A query field without a table field of that name
// fails ("<table>: Field '<NAME>' not found"); the table is closed on every
// path.
uint32_t FillDbfFromQuery(Rows& query, TDbfTable& table, const std::string& path);

}  // namespace qen
