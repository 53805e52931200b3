#pragma once
// The program's SQL texts. They live in sql/<CODE>.sql (one file per target,
// common.sql for the shared ones, fragments.sql for blocks several texts
// share) and are compiled into the program; the query check and the tests
// read the same files.
//
// A file holds statements (or parts of statements the exporters join). Each
// one starts after a line "-- name: <name>" and ends before a line holding
// only ";"; its text is the lines in between, joined by line feeds, exactly
// as sent. Inside a text, a line "-- include: <fragment>" stands for the
// lines of that statement of fragments.sql. Outside texts, lines that are
// empty or begin with "--" are comments.
#include <string>
#include <string_view>
#include <vector>

namespace qen {

struct EmbeddedQueryFile {
  std::string_view name;  // the file name without ".sql"
  std::string_view bytes;
};
// The sql/ files as the build found them (generated).
const std::vector<EmbeddedQueryFile>& EmbeddedQueryFiles();

struct QueryTextEntry {
  std::string file;  // without ".sql"
  std::string name;
  std::string text;  // fragments put in
};

// The texts of one file; fragments are not yet put in. Raises Error on a
// malformed file (a text not ended, a line outside a text, a name twice).
std::vector<QueryTextEntry> ParseQueryFile(std::string_view file, std::string_view bytes);
// Puts the fragments in (every line "-- include: <name>"); raises Error on
// an unknown fragment.
void IncludeFragments(std::vector<QueryTextEntry>& texts, const std::vector<QueryTextEntry>& fragments);

// Every embedded text, fragments put in, in file and then file order.
const std::vector<QueryTextEntry>& AllQueryTexts();
// The text called `name` of sql/<file>.sql; raises Error when there is none.
// The pointer stays valid for the life of the program.
const char* QueryText(std::string_view file, std::string_view name);

}  // namespace qen
