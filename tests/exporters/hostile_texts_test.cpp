// Every text export read back as its receiver reads it, from a copy of the
// fixture whose names, addresses, codes and comments carry line breaks,
// the separators, quotes, tab, NUL, ESC, a section marker and 5,000
// characters (tests/fixtures/hostile.sql): each file must hold exactly the
// records the plain fixture gives, each record the fields of its format.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/targets.h"
#include "core/format.h"
#include "exporters/pharmacy_db.h"
#include "support/export_harness.h"

using namespace qen;

namespace {

// One export to check: the settings that make it run, and how its files are to be read. kind,
// separator and head go to the Python reader as command line arguments, while fields and texts are
// judged by the test itself.
struct ReadBack {
  const char* code;
  std::string settings;  // @OUT@ is the output folder
  std::string params;    // lines for [PARAM]
  // How tests/exporters/read_text_files.py reads the files.
  const char* kind;
  // A character for the delimited kinds, with the word tab standing for a tab. The xml entries put
  // the name of the record's element here, such as ST, and the json entry leaves it empty.
  const char* separator;
  // 1 for formats such as 2Gis whose files open with a header line.
  int head;
  // Fields of every record: the first entry whose text is part of the
  // file's path, "" for any file.
  std::vector<std::pair<const char*, int>> fields;
  // Some file carries text from the database (not only numbers).
  bool texts = true;
};

// Turns preorder on, so that goods offered by suppliers but not in stock can add rows. It opens
// with a section header of its own, so it has to come after the last key of the section it is
// appended to.
const char* const kPreorder = "[PZAK]\nDEF_PZAK_QNT=1\n[PZAK_QNT]\n100=5\n500=2\n";

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. A field count includes the empty field after a closing separator: an MPRICE record ends
// in "name;" and counts 17, an LMSST row ends in "; " and counts 11. MYAPTEXP needs MYAPTEXPOUTDT
// because a first run finds no closed orders and would write no OrderItems file.
const std::vector<ReadBack>& Targets() {
  static const std::vector<ReadBack> targets = {
      {"2Gis", "[2Gis]\nOUTPATH=@OUT@\n", "", "csv", ";", 1, {{"", 5}}},
      {"LMSST",
       "[LMSST]\nOUTPATH=@OUT@\nOUTFNAME=lm.sst\n[LMSST_CLIENTS]\n3\n" + std::string(kPreorder), "", "sst", ";", 0,
       {{"", 11}}},
      {"PL", "[PL]\nOUTPATH=@OUT@\nOUTFNAME=\\spravka.sst\n[PL_CLIENTS]\n1\n3\n" + std::string(kPreorder),
       "PRICEPROPID=50\n", "sst", ";", 0, {{"", 21}}},
      {"TZCSV", "[TZCSV]\nOUTPATH=@OUT@\n", "", "csvq", ",", 0, {{"", 14}}},
      {"MPRICE", "[MPRICE]\nOUTPATH=@OUT@\nOUTFNAME=mprice.csv\nДЕЛИТЬ_ПО_ОТДЕЛАМ=Да\n", "", "csvq", ";", 1,
       {{"", 17}}},
      {"MYAPT", "[MYAPT]\nOUTPATH=@OUT@\n[MYAPT_CLIENTS]\n1\n3\n4\n", "", "csv", ";", 1, {{"", 23}}},
      {"MYAPTEXP",
       "[MYAPTEXP]\nOUTPATH=@OUT@\n[MYAPTEXP_CLIENTS]\n1\n3\n4\n[Результат]\nMYAPTEXPOUTDT=05.03.2024 10:00:00\n", "",
       "csv", ";", 1, {{"ETZ_", 23}, {"Props_", 7}, {"Price_", 12}, {"OrderItems_", 11}, {"AP_", 23}}},
      // A label from the settings and numbers.
      {"LecOnLine", "[LecOnLine]\nOUTPATH=@OUT@\n[LecOnLine_CLIENTS]\nA;12=1,2\nB7=3\n", "", "csv", ";", 0, {{"", 4}},
       false},
      {"LekVApteke", "[LekVApteke]\nOUTPATH=@OUT@\n[LekVApteke_CLIENTS]\n1,2=v12.csv\n3=v3.csv\n", "", "csv", ";", 0,
       {{"", 8}}},
      {"LekMosCSV", "[LekMosCSV]\nOUTPATH=@OUT@\n[LekMosCSV_CLIENTS]\n1\n3\n", "", "csv", "tab", 0, {{"", 4}}, false},
      {"PharmInfo", "[PharmInfo]\nOUTPATH=@OUT@\nOUTFNAME=pharm.csv\n", "", "csv", ";", 0, {{"", 7}}},
      {"MedYar", "[MedYar]\nOUTPATH=@OUT@\nOUTFNAME=stock.txt\n[MedYar_CLIENTS]\n1,3=A|1#B|2\n", "", "csv", "|", 0,
       {{"", 9}}},
      {"RosPharm", "[RosPharm]\nOUTPATH=@OUT@\n[RosPharm_CLIENTS]\nr1=1\nr3=3\n", "PRICEPROPID=50\n", "csv", ";", 1,
       {{"", 6}}},
      {"PRA", "[PRA]\nOUTPATH=@OUT@\n[PRA_CLIENTS]\napt3#secret=1\napt7=3,4\n", "", "pra", "tab", 0, {{"", 11}}},
      {"PriceVA", "[PriceVA]\nOUTPATH=@OUT@\nКОД_GRP=62\nСПЕЦЦЕНА=63\n[PriceVA_CLIENTS]\napt3=1,2\napt7=3,4\n", "",
       "csv", ";", 1, {{"", 11}}},
      {"VLek", "[VLek]\nOUTPATH=@OUT@\n[VLek_CLIENTS]\nv1=1\nv3=3\n", "", "csv", ";", 0, {{"", 5}}},
      // The pharmacy's label is its node's name when the entry gives none.
      {"SM", "[SM]\nOUTPATH=@OUT@\nOUTFNAME=sm.txt\n[SM_CLIENTS]\n1,3=\n" + std::string(kPreorder), "", "csv", "|",
       1, {{"", 10}}},
      {"S009", "[S009]\nOUTPATH=@OUT@\nСКИДКА=Скидка ## 5%\n[S009_CLIENTS]\nC7#K77=1,3\n" + std::string(kPreorder),
       "PRICEPROPID=50\n", "s009", "#", 5, {{"", 5}}},
      {"Standart", "[Standart]\nOUTPATH=@OUT@\n[Standart_CLIENTS]\nst1=1\nst3=3\n" + std::string(kPreorder),
       "PRICEPROPID=50\n", "csv", ";", 1, {{"", 11}}},
      {"APTEKARSK", "[APTEKARSK]\nOUTPATH=@OUT@\nOUTFNAME=a.csv\n[APTEKARSK_CLIENTS]\n1\n3\n", "", "csv", ";", 0,
       {{"", 9}}},
      {"GVInfo", "[GVInfo]\nOUTPATH=@OUT@\n[GVInfo_CLIENTS]\nmain=1,3\n", "", "csv", ";", 1, {{"", 9}}},
      {"APT_RU", "[APT_RU]\nOUTPATH=@OUT@\n[APT_RU_CLIENTS]\nru.csv=1,3\n", "", "csv", ";", 0, {{"", 7}}},
      {"RusApteka", "[RusApteka]\nOUTPATH=@OUT@\nOUTFNAME=rus.csv\n[RusApteka_CLIENTS]\n1\n3\n", "", "csv", ";", 0,
       {{"", 13}}},
      {"VEKPHARMA", "[VEKPHARMA]\nOUTPATH=@OUT@\nOUTFNAME=vek.txt\n[VEKPHARMA_CLIENTS]\n1\n3\n", "", "csv", ";", 0,
       {{"", 4}}},
      {"ProTabletky", "[ProTabletky]\nOUTPATH=@OUT@\nOUTFNAME=pt.csv\n", "", "csv", ";", 1, {{"", 8}}},
      {"NearApt",
       "[NearApt]\nOUTPATH=@OUT@\n[NearApt_CLIENTS]\n30003#ООО Здоровье#Аптека №3#ул. Ленина,\t3#9-21#+7 000##0=1,2\n"
       "30007#ООО; Здоровье#Аптека №7#ул. Садовая, 7#круглосуточно#+7 001#+7 002#1=3,4\n",
       "", "csv", ";", 1, {{"pharmacies", 8}, {"products", 6}, {"count", 5}}},
      {"SITECSV",
       "[SITECSV]\nOUTPATH=@OUT@\nOUTFNAME=site.csv\nИД_СВОЙСТВА_САЙТ=30\nИД_СВОЙСТВА_КАРТИНКА=21\n" +
           std::string(kPreorder),
       "PRICEPROPID=50\n", "csvq", ";", 1, {{"", 10}}},
      {"ZNAHAR", "[ZNAHAR]\nOUTPATH=@OUT@\n[ZNAHAR_CLIENTS]\napt31=3,1\n", "PRICEPROPID=50\n", "json", "", 0, {{"", 7}}},
      {"WEBAPT", "[WEBAPT]\nOUTPATH=@OUT@\nOUTFNAME=price.xml\n" + std::string(kPreorder), "PRICEPROPID=50\n", "xml",
       "ST", 0, {{"", 26}}},
      {"CFI",
       "[CFI]\nOUTPATH=@OUT@\nOUTFNAME=price.xml\nЛогин=l\nПароль=p\nИД_СВОЙСТВА_САЙТ=20\n[CFI_CLIENTS]\n3=A100\n", "",
       "xml", "ТоварнаяПозиция", 0, {{"", 7}}},
  };
  return targets;
}

// What the reader reports about one file. The counts stay text, so an error message in records can
// be compared and printed like a number.
struct FileShape {
  std::string path;     // digits masked: names may carry the time of the run
  std::string records;  // or the reader's error
  std::string fields;
  bool hostile;         // holds text from tests/fixtures/hostile.sql
};

// Keeps the length and replaces each digit, so names made at different minutes still agree.
// Numbered files become alike too: mprice_1.csv and mprice_2.csv both turn into mprice_#.csv, and
// the test then tells them apart by position.
std::string MaskDigits(std::string text) {
  for (char& c : text)
    if (std::isdigit(static_cast<unsigned char>(c))) c = '#';
  return text;
}

// Runs the target against the database the harness finds and reads back
// what it delivered.
std::vector<FileShape> RunAndRead(const ReadBack& c, const std::string& what) {
  // The harness has to outlive the call of the reader, which works on files in its output folder.
  test::ExportHarness h;
  h.Settings(ReplaceAll(c.settings, "@OUT@", h.out()), c.params);
  EXPECT_EQ(h.Run(FindTargetByCode(c.code)), "") << c.code << " from " << what;
  std::string out;
  // The single quotes keep separators such as ; | and # from being taken as shell syntax. A
  // separator or path that itself held a single quote would break the command.
  const int rc = test::RunCommand("/usr/bin/python3 '" + std::string(QEN_SOURCE_DIR) +
                                      "/tests/exporters/read_text_files.py' " + c.kind + " '" + c.separator + "' " +
                                      std::to_string(c.head) + " '" + h.out() + "'",
                                  &out);
  EXPECT_EQ(rc, 0) << out;
  std::vector<FileShape> shapes;
  // One output line describes one file in four tab-separated cells: path, records, fields and the
  // word hostile when its text was found.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> parts;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) parts.push_back(cell);
    // getline yields no cell after a trailing tab, so a line may give fewer than four. Padding
    // keeps parts[3] valid, and an empty cell there means not hostile.
    parts.resize(4);
    shapes.push_back({MaskDigits(parts[0]), parts[1], parts[2], parts[3] == "hostile"});
  }
  return shapes;
}

// The path arrives with its digits masked, so the name parts in the table must not contain digits.
// The first match wins: an entry with "" fits any path and would hide those after it. A file that
// fits no entry gets -1, which cannot equal a real field count, so an unexpected file fails the
// test.
int ExpectedFields(const ReadBack& c, const std::string& path) {
  for (const auto& [part, fields] : c.fields)
    if (path.find(part) != std::string::npos) return fields;
  return -1;
}

// Holds the database with the hostile texts, built once for the suite and shared through static
// members.
class HostileTexts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The path is saved before PharmacyDb is created, because from then on the harness finds the
    // new database; the test needs the old path to get back to the plain fixture. Without the
    // variable hostile_ stays null.
    const char* fixture = std::getenv("QEN_TEST_FB_PATH");
    if (!fixture || !*fixture) return;
    fixture_path_ = fixture;
    hostile_ = new test::PharmacyDb;
    // The order matters: hostile.sql alters the rows that data.sql puts in.
    hostile_->ExecuteFixture("data.sql");
    hostile_->ExecuteFixture("hostile.sql");
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds when the set-up returned early.
    delete hostile_;
    hostile_ = nullptr;
  }

  static std::string fixture_path_;
  static test::PharmacyDb* hostile_;
};

std::string HostileTexts::fixture_path_;
test::PharmacyDb* HostileTexts::hostile_ = nullptr;

}  // namespace

TEST_F(HostileTexts, EveryTextTargetKeepsOneRecordPerRow) {
  if (!test::FixtureAvailable()) return;
  ASSERT_NE(hostile_, nullptr);
  for (const ReadBack& c : Targets()) {
    std::vector<FileShape> plain;
    {
      // Points the harness at the plain fixture for this block only. The closing brace restores
      // the variable, and the second run then reads the hostile database; without the block both
      // runs would read the same data.
      test::ScopedEnv fixture("QEN_TEST_FB_PATH", fixture_path_);
      plain = RunAndRead(c, "the fixture");
    }
    const std::vector<FileShape> hostile = RunAndRead(c, "hostile texts");
    // These two checks use ASSERT because the loop below indexes both lists by i. A failure ends
    // the test, so the remaining targets are not run.
    ASSERT_FALSE(plain.empty()) << c.code;
    ASSERT_EQ(hostile.size(), plain.size()) << c.code;
    bool reached = false;
    for (size_t i = 0; i < plain.size(); ++i) {
      reached = reached || hostile[i].hostile;
      const std::string where = std::string(c.code) + " " + plain[i].path;
      EXPECT_EQ(hostile[i].path, plain[i].path) << where;
      EXPECT_EQ(hostile[i].records, plain[i].records) << where;
      // Two empty files would agree with each other, so a file without records is ruled out
      // separately.
      EXPECT_NE(plain[i].records, "0") << where;
      const std::string fields = std::to_string(ExpectedFields(c, plain[i].path));
      EXPECT_EQ(plain[i].fields, fields) << where << " from the fixture";
      EXPECT_EQ(hostile[i].fields, fields) << where << " from hostile texts";
    }
    // Works in both directions: an entry with texts set to false, such as LecOnLine, fails if
    // hostile text does turn up in its files.
    EXPECT_EQ(reached, c.texts) << c.code << ": the hostile texts did not reach its files";
  }
}
