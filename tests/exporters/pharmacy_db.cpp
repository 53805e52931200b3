/*
 * Builds a throwaway Firebird database and fills it for tests that need rows of their own. The
 * constructor creates it, speeds up its writes, loads the schema and only then publishes its path
 * in the environment. Fixture scripts pass through ScriptStatements, which cuts them into single
 * statements, while direct SQL goes to the database as it is. AddBasics belongs before rows that
 * refer to its ids.
 */
#include "exporters/pharmacy_db.h"

#include <cctype>
#include <stdexcept>
#include <vector>

namespace qen::test {
namespace {

// The statements of an isql script: comments dropped, "set term" followed,
// other "set" commands and "commit" left out (every statement commits).
std::vector<std::string> ScriptStatements(const std::string& script) {
  std::vector<std::string> statements;
  std::string terminator = ";";
  std::string current;
  auto finish = [&] {
    size_t b = current.find_first_not_of(" \t\r\n");
    std::string s = b == std::string::npos ? "" : current.substr(b);
    current.clear();
    std::string lower;
    // Nine characters are the length of "set term ", enough for each prefix compared below. In
    // "set term ^ ;" the new terminator is the text from offset 9 to the next blank, "^".
    for (char c : s.substr(0, 9)) lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
    if (lower.rfind("set term ", 0) == 0) {
      size_t e = s.find_first_of(" \t\r\n", 9);
      terminator = s.substr(9, e == std::string::npos ? std::string::npos : e - 9);
    } else if (!s.empty() && lower.rfind("set ", 0) != 0 && lower.rfind("commit", 0) != 0) {
      statements.push_back(s);
    }
  };
  // Comments are looked for first, then quoted text, then the terminator, so a ";" inside a
  // comment or a literal does not end a statement.
  for (size_t i = 0; i < script.size();) {
    if (script.compare(i, 2, "/*") == 0) {
      size_t end = script.find("*/", i + 2);
      i = end == std::string::npos ? script.size() : end + 2;
    } else if (script.compare(i, 2, "--") == 0) {
      size_t end = script.find('\n', i);
      i = end == std::string::npos ? script.size() : end;
    } else if (script[i] == '\'') {
      // A doubled quote needs no case of its own: 'a''b' is copied as 'a' and then 'b', which
      // gives the same text back.
      size_t end = script.find('\'', i + 1);
      end = end == std::string::npos ? script.size() : end + 1;
      current += script.substr(i, end - i);
      i = end;
    } else if (script.compare(i, terminator.size(), terminator) == 0) {
      finish();
      i += terminator.size();
    } else {
      current.push_back(script[i++]);
    }
  }
  // The last statement may lack a terminator; a blank rest is dropped by finish.
  finish();
  return statements;
}

}  // namespace

PharmacyDb::PharmacyDb() {
  std::string why;
  auto server = TestServerFromEnv(&why);
  if (!server) throw std::runtime_error(why);
  db_ = std::make_unique<ScratchDb>(*server);
  // Without synchronous writes the schema and tens of thousands of rows go
  // in within seconds; the database is thrown away afterwards anyway.
  db_->Detach();
  {
    // gfix takes the login from these variables, which keeps the password off its command line.
    ScopedEnv user("ISC_USER", server->user);
    ScopedEnv password("ISC_PASSWORD", server->password);
    std::string output;
    if (RunCommand("gfix -write async " + server->server + "/" + server->port + ":" + db_->path(), &output) != 0)
      throw std::runtime_error("gfix: " + output);
  }
  ExecuteFixture("schema.sql");
  // Set last, so a failed schema load never publishes the path.
  path_env_ = std::make_unique<ScopedEnv>("QEN_TEST_FB_PATH", db_->path());
}

void PharmacyDb::ExecuteFixture(const std::string& name) {
  for (const auto& s : ScriptStatements(ReadFile(std::string(QEN_SOURCE_DIR) + "/tests/fixtures/" + name)))
    db_->Execute(s);
}

void PharmacyDb::AddBasics(const std::string& departments) {
  // Rows come before those that name them: COUNTRY before VENDOR, PARTNERS before PARTIES, NODES
  // and FIRMS before DEPARTMENT.
  Execute("insert into COUNTRY (COUNTRY_ID, COUNTRY_NAME) values (1, 'Россия')");
  Execute("insert into VENDOR (VENDOR_ID, VENDOR_NAME, COUNTRY_ID) values (1, 'Завод', 1)");
  Execute("insert into MEDKIND (KIND_ID, KIND_NAME) values (1, 'Таблетки')");
  Execute("insert into NODES (NODE_ID, NODE_NAME) values (1, 'Аптека')");
  Execute("insert into FIRMS (FIRM_ID, FIRM_NAME) values (1, 'Фирма')");
  Execute("insert into PARTNERS (PARTNER_ID, PARTNER_NAME, REG_CODE) values (1, 'Поставщик', '7700000001')");
  Execute("insert into PARTIES (PART_ID, PARTNER_ID, DOCDATE) values (1, 1, '2024-03-01')");
  Execute("insert into ORGANIZATION (SYSVERNO, PRED_ID, NODE_ID) values (1, 1, 1)");
  size_t pos = 0;
  // For "3,4" pos goes 0, 2, 4: departments 3 and 4 are added, then 4 exceeds the size 3.
  while (pos <= departments.size()) {
    size_t comma = departments.find(',', pos);
    if (comma == std::string::npos) comma = departments.size();
    const std::string id = departments.substr(pos, comma - pos);
    Execute("insert into DEPARTMENT (DEP_ID, DEP_NAME, NODE_ID, FIRM_ID) values (" + id + ", 'Отдел " + id + "', 1, 1)");
    pos = comma + 1;
  }
}

}  // namespace qen::test
