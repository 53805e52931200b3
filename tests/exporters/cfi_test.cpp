// ЦФИ end to end against the fixture database: one windows-1251 XML price
// document for the listed departments, checked byte for byte and with
// xmllint; the service's password never reaches the log or a result text.
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/files.h"
#include "core/paths.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {

// Runs export target 22 through an ExportHarness and checks what the run leaves behind: the
// returned text, the delivered document, the log and the recorded status. CfiSettings assembles
// the settings text given to the harness before Run, and XPath queries the finished document
// through xmllint. An empty result means success; a failure starts with kErrorPrefix, followed by
// the reason. One test compares a document delivered to a folder, one covers two departments
// delivered by FTP, and the last goes through settings that must fail.
constexpr int kCFI = 22;
// The trailing blank is part of the text: the reason follows it directly.
const std::string kErrorPrefix = "Ошибка выгрузки данных в \"ЦФИ\" ";
// Contains Cyrillic letters and an ampersand, so in the document it goes through both the code
// page conversion and the XML escaping.
const std::string kPassword = "Cfi-пароль&9q";
const std::string kLogin = "ООО \"Аптека\" & Ко";

// [CFI] keys with the service's login data, then the client list.
std::string CfiSettings(const std::string& out_keys, const std::string& clients) {
  // out_keys comes without a final line break, which is added here, while clients brings its own.
  // An empty clients leaves [CFI_CLIENTS] without entries.
  return "[CFI]\n" + out_keys + "\nЛогин=" + kLogin + "\nПароль=" + kPassword + "\n[CFI_CLIENTS]\n" + clients;
}

// xmllint's answer to an XPath expression on the file (with its exit status).
std::string XPath(const std::string& file, const std::string& expression) {
  std::string out;
  // Both values stand in single quotes for the shell, so neither may contain one; double quotes
  // pass unchanged.
  int rc = test::RunCommand("xmllint --xpath '" + expression + "' '" + file + "'", &out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  // Status and text share one string so that a single comparison covers both: "0:A100" means
  // xmllint succeeded and printed A100.
  return std::to_string(rc) + ":" + out;
}

}  // namespace

TEST(ExportCfi, DocumentBytes) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // ИД_СВОЙСТВА_САЙТ=20 leaves two goods of department 3; without that key the FTP test below gets
  // nine items from departments 3 and 5.
  h.Settings(CfiSettings("OUTPATH=" + h.out() + "\nOUTFNAME=price.xml\nИД_СВОЙСТВА_САЙТ=20", "3=A100\n"));
  EXPECT_EQ(h.Run(kCFI), "");
  // The layout counts as well: CRLF line ends, two blanks of indent per level and a blank before
  // the slash of an empty element. Quotes stay as they are in element text, while the ampersand is
  // escaped.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
      "<ДокументПрайс Идентификатор=\"Пусто\">\r\n"
      "  <Заголовок>\r\n"
      "    <Логин>ООО \"Аптека\" &amp; Ко</Логин>\r\n"
      "    <Пароль>Cfi-пароль&amp;9q</Пароль>\r\n"
      "    <Версия_Клиента>Фармелон</Версия_Клиента>\r\n"
      "    <Серийный_Номер />\r\n"
      "  </Заголовок>\r\n"
      "  <ПрайсЛист>\r\n"
      "    <Аптека Код=\"A100\">\r\n"
      "      <ТоварнаяПозиция>\r\n"
      "        <КодТовара>1</КодТовара>\r\n"
      "        <Цена>105</Цена>\r\n"
      "        <Количество>3</Количество>\r\n"
      "        <СрокГодности>31.12.2035</СрокГодности>\r\n"
      "        <EAN13>4008500001010</EAN13>\r\n"
      "        <ИмяПреп>Аспирин таб. 500мг №10</ИмяПреп>\r\n"
      "        <Производитель>Байер</Производитель>\r\n"
      "      </ТоварнаяПозиция>\r\n"
      "      <ТоварнаяПозиция>\r\n"
      "        <КодТовара>2</КодТовара>\r\n"
      "        <Цена>260</Цена>\r\n"
      "        <Количество>2</Количество>\r\n"
      "        <СрокГодности>30.09.2035</СрокГодности>\r\n"
      "        <EAN13>5000158000022</EAN13>\r\n"
      "        <ИмяПреп>Нурофен; детский сусп. 100мл</ИмяПреп>\r\n"
      "        <Производитель>Рекитт Бенкизер</Производитель>\r\n"
      "      </ТоварнаяПозиция>\r\n"
      "    </Аптека>\r\n"
      "  </ПрайсЛист>\r\n"
      "</ДокументПрайс>\r\n";
  EXPECT_EQ(test::ReadFile(h.out() + "price.xml"), Utf8ToCp1251(expected));
  std::string lint;
  EXPECT_EQ(test::RunCommand("xmllint --noout '" + h.out() + "price.xml'", &lint), 0) << lint;
  // The parser has to undo both the escaping and the code page to give back the login as it was
  // set.
  EXPECT_EQ(XPath(h.out() + "price.xml", "string(//Логин)"), "0:" + kLogin);
  const std::string log = h.Log();
  EXPECT_NE(log.find("  Выгружено записей :  2\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "price.xml\r\n"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(h.Status(kCFI), "Выполнено");
}

// Several departments under one pharmacy element (the code of the first
// line), one item per stock line (a product in two lots twice), an empty
// element for a lot without expiry date; the default file name from the
// time the settings were read; delivery by FTP.
TEST(ExportCfi, DepartmentsTogetherByFtp) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer server;
  ExportHarness h;
  // The word FTP in OUTPATH selects delivery by FTP, and the server's port is known only at run
  // time. OUTFNAME is left out so that the default name is used.
  h.Settings(CfiSettings("OUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) + "\nUser=" +
                             test::FtpServer::kUser + "\nPass=" + test::FtpServer::kPassword,
                         "3=A100\n5=A200\n"));
  EXPECT_EQ(h.Run(kCFI), "");
  std::vector<std::string> files;
  ListFiles(server.root(), "*", files);
  // Must stop the test on a mismatch, because files[0] is read from here on.
  ASSERT_EQ(files.size(), 1u);
  // The name depends on the time of the run, so only its shape can be compared.
  EXPECT_TRUE(MatchesMask(files[0], "??_??_????__??_??.xml")) << files[0];
  const std::string file = server.root() + files[0];
  // The upload is a copy of the file written to the temporary folder, which is still there after
  // the run.
  EXPECT_EQ(test::ReadFile(file), test::ReadFile(h.form().TmpDir + files[0]));
  EXPECT_EQ(XPath(file, "count(/*/ПрайсЛист/Аптека/ТоварнаяПозиция)"), "0:9");
  EXPECT_EQ(XPath(file, "count(//Аптека)"), "0:1");
  // A200, the code of the second line, gives no element of its own.
  EXPECT_EQ(XPath(file, "string(//Аптека/@Код)"), "0:A100");
  EXPECT_EQ(XPath(file, "count(//ТоварнаяПозиция[КодТовара=1])"), "0:2");
  // Seven is the number of child elements per item, as in DocumentBytes; a second item for product
  // 3 would make it fourteen.
  EXPECT_EQ(XPath(file, "count(//ТоварнаяПозиция[КодТовара=3]/*)"), "0:7");
  EXPECT_EQ(XPath(file, "string(//ТоварнаяПозиция[КодТовара=3]/Количество)"), "0:100");
  EXPECT_EQ(XPath(file, "string(//ТоварнаяПозиция[КодТовара=11]/EAN13)"), "0:4603456000110");
  // Searched as text because string() in XPath gives "" for an empty element and for a missing one
  // alike.
  EXPECT_NE(Cp1251ToUtf8(test::ReadFile(file)).find("<КодТовара>11</КодТовара>\r\n"
                                                    "        <Цена>30</Цена>\r\n"
                                                    "        <Количество>8</Количество>\r\n"
                                                    "        <СрокГодности />\r\n"),
            std::string::npos);
  const std::string log = h.Log();
  EXPECT_NE(log.find("Выгрузка данных завершена успешно : FTP : " + files[0]), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  EXPECT_EQ(log.find(test::FtpServer::kPassword), std::string::npos);
}

TEST(ExportCfi, Errors) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer server;
  // Created before the cases because their settings texts already contain its path; the cases
  // share it.
  test::TempDir out;
  const std::string to_folder = "OUTPATH=" + out.path() + "\nOUTFNAME=price.xml";
  struct Case {
    std::string settings;
    std::string result_start;
  } cases[] = {
      {CfiSettings(to_folder, "6=A600\n"), kErrorPrefix + "Нет данных для выгрузки  "},
      {CfiSettings(to_folder, ""), kErrorPrefix + "Не задан ни один отдел выгрузки для ИС ЦФИ"},
      {CfiSettings("OUTFNAME=price.xml", "3=A100\n"), kErrorPrefix + "Не задан путь выгрузки для ИС ЦФИ"},
      {CfiSettings(to_folder, "3 or 1=A100\n"),
       kErrorPrefix + "Недопустимое значение параметра CFI_CLIENTS : \"3 or 1\". Ожидается список целых чисел через "
                      "запятую"},
      {CfiSettings("OUTPATH=" + out.path() + "\nOUTFNAME=..\\price.xml", "3=A100\n"),
       kErrorPrefix + "Недопустимое имя файла в параметре OUTFNAME : \"..\\price.xml\""},
      // The server lets this account read only: the upload is refused.
      {CfiSettings("OUTPATH=FTP\nOUTFNAME=price.xml\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) +
                       "\nUser=" + test::FtpServer::kReader + "\nPass=" + test::FtpServer::kReaderPassword,
                   "3=A100\n"),
       kErrorPrefix + "Ошибка выгрузки файла price.xml "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ExportHarness h;
    h.Settings(c.settings);
    const std::string result = h.Run(kCFI);
    // Compares the start alone, since details such as the reason for a refused upload may follow.
    EXPECT_EQ(result.rfind(c.result_start, 0), 0u) << result;
    // The explicit std::string gives both elements one type, which the braced list needs.
    for (const std::string& secret : {kPassword, std::string(test::FtpServer::kReaderPassword)}) {
      EXPECT_EQ(result.find(secret), std::string::npos);
      EXPECT_EQ(h.Log().find(secret), std::string::npos);
    }
  }
  // Checked once after the loop: no case may have left a file in the shared folder.
  std::vector<std::string> files;
  ListFiles(out.path(), "*", files);
  EXPECT_TRUE(files.empty());
}
