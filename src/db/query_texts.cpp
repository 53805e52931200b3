/*
 * Turns the embedded SQL files into named texts and looks them up by file and name. The first
 * lookup parses every file, sets the texts of the fragments file apart, and replaces include lines
 * in the rest with them. The result is kept in a function-local static, so later lookups only
 * search it in order. Malformed input raises Error with the place, which makes that first lookup
 * the point where a bad file shows up.
 */
#include "db/query_texts.h"

#include <map>
#include <set>
#include <utility>

#include "core/error.h"

namespace qen {
namespace {

constexpr std::string_view kNameLine = "-- name: ";
constexpr std::string_view kIncludeLine = "-- include: ";
constexpr std::string_view kFragmentsFile = "fragments";

std::string Where(std::string_view file, int line) {
  return "sql/" + std::string(file) + ".sql, строка " + std::to_string(line);
}

}  // namespace

std::vector<QueryTextEntry> ParseQueryFile(std::string_view file, std::string_view bytes) {
  std::vector<QueryTextEntry> texts;
  std::set<std::string> names;
  bool inside = false;
  std::vector<std::string_view> lines;
  int number = 0, start = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (inside) {
      // Only a line that is exactly ";" ends a text; a semicolon at the end of a longer line stays
      // part of the SQL.
      if (line == ";") {
        std::string text;
        for (size_t i = 0; i < lines.size(); ++i) {
          if (i) text += '\n';
          text += lines[i];
        }
        texts.back().text = std::move(text);
        inside = false;
      } else {
        lines.push_back(line);
      }
    } else if (line.substr(0, kNameLine.size()) == kNameLine) {
      std::string name(line.substr(kNameLine.size()));
      // Names need to be unique within one file only, since the set is new for each call.
      if (name.empty() || !names.insert(name).second)
        throw Error("Имя текста запроса пусто или повторено: " + Where(file, number));
      texts.push_back({std::string(file), name, ""});
      lines.clear();
      inside = true;
      start = number;
    } else if (!line.empty() && line.substr(0, 2) != "--") {
      throw Error("Строка вне текста запроса: " + Where(file, number));
    }
  }
  // Reports the line of the unfinished text's name, not the end of the file.
  if (inside) throw Error("Текст запроса не закончен строкой \";\": " + Where(file, start));
  return texts;
}

void IncludeFragments(std::vector<QueryTextEntry>& texts, const std::vector<QueryTextEntry>& fragments) {
  for (auto& t : texts) {
    // A quick filter; whether a line really is an include is decided below, at the line's start.
    if (t.text.find(kIncludeLine) == std::string::npos) continue;
    std::string out;
    size_t pos = 0;
    // "<=" keeps a final line feed: for "a\n" (size 2) the pass at pos 2 adds the empty last line,
    // then pos becomes 3 and the loop ends.
    while (pos <= t.text.size()) {
      size_t end = t.text.find('\n', pos);
      if (end == std::string::npos) end = t.text.size();
      std::string_view line = std::string_view(t.text).substr(pos, end - pos);
      if (pos) out += '\n';
      if (line.substr(0, kIncludeLine.size()) == kIncludeLine) {
        std::string_view name = line.substr(kIncludeLine.size());
        const QueryTextEntry* found = nullptr;
        for (const auto& f : fragments)
          if (f.name == name) found = &f;
        if (!found)
          throw Error("Нет фрагмента " + std::string(name) + " для текста запроса " + t.name + " (sql/" + t.file + ".sql)");
        // Copied as it stands: include lines within a fragment are not expanded.
        out += found->text;
      } else {
        out += line;
      }
      pos = end + 1;
    }
    t.text = std::move(out);
  }
}

const std::vector<QueryTextEntry>& AllQueryTexts() {
  // If building throws, the static stays uninitialised and the next call tries again.
  static const std::vector<QueryTextEntry> all = [] {
    std::vector<QueryTextEntry> fragments, texts;
    for (const auto& f : EmbeddedQueryFiles()) {
      auto parsed = ParseQueryFile(f.name, f.bytes);
      auto& to = f.name == kFragmentsFile ? fragments : texts;
      for (auto& t : parsed) to.push_back(std::move(t));
    }
    IncludeFragments(texts, fragments);
    return texts;
  }();
  return all;
}

const char* QueryText(std::string_view file, std::string_view name) {
  // The pointer handed out points into the static list, which must therefore never change after it
  // is built.
  for (const auto& t : AllQueryTexts())
    if (t.file == file && t.name == name) return t.text.c_str();
  throw Error("Нет текста запроса " + std::string(name) + " в sql/" + std::string(file) + ".sql");
}

}  // namespace qen
