// СправМедика, 009 and Типовая end to end against the fixture database:
// one file per client entry, with price-list goods when preorder is on.
#include <gtest/gtest.h>

#include "core/codepage.h"
#include "core/format.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {
constexpr int kSM = 10;
constexpr int kStandart = 30;
constexpr int kS009 = 31;

// Preorder with the rules 100=5, 500=2 and default 1; special price 50.
const char* const kPreorderOn = "[PZAK]\nDEF_PZAK_QNT=1\n[PZAK_QNT]\n100=5\n500=2\n";
}  // namespace

TEST(ExportSM, SingleClientStockLines) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[SM]\nOUTPATH=" + h.out() + "\nOUTFNAME=sm.txt\n[SM_CLIENTS]\n3=А7\n", "K_QNT=10\n");
  EXPECT_EQ(h.Run(kSM), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"sm.txt"});  // one client: the name unchanged
  // Department 3, name order; the price is the discount price with two
  // decimals and a point, the quantity in packs times K_QNT.
  const std::string expected =
      "TYP|APTEKA|PREPARAT|PROIZV|STRANA|CENA|OST|SROK|HREF|EAN\r\n"
      "остатки|А7|Аспирин таб. 500мг №10|Байер|Германия|84.00|30|31.12.2035||4008500001010\r\n"
      "остатки|А7|Йод р-р спирт. 5% 25мл|Тульская ФФ|Россия|21.00|20|30.11.2035||4607000000099\r\n"
      "остатки|А7|Капли д\\глаз 10мл|ОАО \"Татхимфарм\"|Россия|142.50|30|30.06.2035||4601234000044\r\n";
  std::string file = test::ReadFile(h.out() + "sm.txt");
  EXPECT_EQ(file.substr(0, Utf8ToCp1251(expected).size()), Utf8ToCp1251(expected));  // ANSI
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "sm.txt"));
  EXPECT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6], "остатки|А7|Цитрамон П таб. №10|Фармстандарт|Россия|30.00|80|||4603456000110");  // no expiry date
  EXPECT_NE(h.Log().find(" А7 выгружено записей :  7\r\n"), std::string::npos);
}

TEST(ExportSM, ClientsLabelsAndWarnings) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // Three clients: departments 1 and 2 labelled А3, department 6 without
  // stock, department 3 without a label (its node, 7, labels it).
  h.Settings("[SM]\nOUTPATH=" + h.out() + "\nOUTFNAME=sm.txt\n[SM_CLIENTS]\n1,2=А3\n6=А6\n3=\n");
  const std::string warning =
      "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :\rНет данных для выгрузки для А6 для ИС СправМедика";
  EXPECT_EQ(h.Run(kSM), warning);
  EXPECT_EQ(test::FolderFiles(h.out()), (std::vector<std::string>{"7_sm.txt", "А3_sm.txt"}));
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "А3_sm.txt"));
  // Lot 102 holds half a pack: rounded to the even neighbour, 0.
  EXPECT_TRUE(
      test::HasLine(lines, "остатки|А3|Аспирин таб. 500мг №10|Байер|Германия|99.00|0|30.06.2036||4008500001010"));
  EXPECT_TRUE(
      test::HasLine(lines, "остатки|А3|Аспирин таб. 500мг №10|Байер|Германия|90.00|2|31.12.2035||4008500001010"));
  // Both departments' lots of one expiry date make one line.
  EXPECT_TRUE(test::HasLine(
      lines, "остатки|А3|Витамин \"C\" драже №50|Валента «Фарм»|Россия|44.00|20|31.03.2035||4602565000033"));
  EXPECT_EQ(test::CrLfLines(test::ReadAnsiFile(h.out() + "7_sm.txt"))[1].rfind("остатки|7|", 0), 0u);
  EXPECT_NE(h.Log().find(warning), std::string::npos);
}

TEST(ExportSM, PreorderGoodsMixedInByName) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    std::string target_keys;
    bool preorder_lines;
  };
  for (const Case& c : {Case{"", true}, Case{"ПРЕДЗАКАЗ=НЕТ\n", false}}) {
    ExportHarness h;
    h.Settings(
        "[SM]\nOUTPATH=" + h.out() + "\nOUTFNAME=sm.txt\n" + c.target_keys + "[SM_CLIENTS]\n3=А7\n" + kPreorderOn,
        "PRICEPROPID=50\n");
    EXPECT_EQ(h.Run(kSM), "");
    std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "sm.txt"));
    const std::vector<std::string> preorder = {
        // In stock at the pharmacy too: the preorder part has never been
        // told the department, so the service gets every price-list good.
        "остатки|А7|Аспирин таб. 500мг №10 (на заказ)|Байер|Германия|95.00|5|30.06.2035||4008500001010",
        // The special price wins over the price-list price.
        "остатки|А7|Парацетамол таб. 500мг №10 (на заказ)|Фармстандарт|Россия|99.90|2|30.06.2035||4603456000066",
        "остатки|А7|Арбидол капс. 100мг №10 (на заказ)|Фармстандарт|Россия|250.00|2|31.03.2035||4603456000134",
        "остатки|А7|Кагоцел таб. 12мг №10 (на заказ)|Фармстандарт|Россия|140.00|2|31.01.2035||4603456000141",
    };
    for (const auto& line : preorder) EXPECT_EQ(test::HasLine(lines, line), c.preorder_lines) << line;
    EXPECT_EQ(lines.size(), c.preorder_lines ? 12u : 8u);
    // Name order: the stock line of Аспирин comes right before its preorder line.
    if (c.preorder_lines) {
      EXPECT_EQ(lines[3].rfind("остатки|А7|Аспирин таб. 500мг №10 (на заказ)|", 0), 0u);
    }
  }
}

TEST(ExportSM, Checks) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  const std::string prefix = "Ошибка выгрузки данных в \"СправМедика\" ";
  struct Case {
    std::string settings;
    std::string result;
  };
  const Case cases[] = {
      {"[SM]\nOUTFNAME=sm.txt\n[SM_CLIENTS]\n3=А7\n", prefix + "Не задан путь выгрузки для ИС СправМедика\r"},
      {"[SM]\nOUTPATH=" + out.path() + "\n[SM_CLIENTS]\n3=А7\n",
       prefix + "Не задан файл выгрузки для ИС СправМедика\r"},
      {"[SM]\nOUTPATH=" + out.path() + "\nOUTFNAME=sm.txt\n",
       prefix + "Не задан ни один отдел выгрузки для ИС СправМедика\r"},
      {"[SM]\nOUTPATH=" + out.path() + "\nOUTFNAME=sm.txt\n[SM_CLIENTS]\n3=../А7\n1=А3\n",
       prefix + "Недопустимое имя файла в параметре SM_CLIENTS : \"../А7_sm.txt\"\r"},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings);
    EXPECT_EQ(h.Run(kSM), c.result);
  }
  EXPECT_TRUE(test::FolderFiles(out.path()).empty());
}

TEST(ExportS009, KeyBlockAndRecords) {
  if (!test::FixtureAvailable()) return;
  const test::RunClock clock;
  ExportHarness h;
  h.Settings("[S009]\nOUTPATH=" + h.out() + "\nСКИДКА=Скидка 5%\n[S009_CLIENTS]\nC7#K77=3\n");
  EXPECT_EQ(h.Run(kS009), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"C7.TXT"});
  std::string bytes = test::ReadFile(h.out() + "C7.TXT");
  ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");  // UTF-8 with byte-order mark
  std::vector<std::string> lines = test::CrLfLines(bytes.substr(3));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Версия=2.0");
  EXPECT_EQ(lines[1], "КодКлиента=C7");
  EXPECT_EQ(lines[2], "КлючКлиента=K77");
  EXPECT_EQ(lines[3], "ДатаФормирования=" + clock.Either("dd.mm.yy", lines[3].substr(lines[3].find('=') + 1)));
  ASSERT_EQ(lines[4].size(), std::string("ВремяФормирования=hh.nn.ss").size());
  EXPECT_EQ(lines[4].substr(0, lines[4].size() - 8), "ВремяФормирования=");
  EXPECT_EQ(lines[4][lines[4].size() - 3], '.');
  // Stock records in product order: a discount gives cs and the share sk;
  // without one cs is the price and sk 0.00; no GTIN, no gtin=.
  EXPECT_EQ(lines[5],
            "cd=1##n=Аспирин таб. 500мг №10##i=Байер##shk=4008500001010##gd=31.12.35##dp=20.02.24##"
            "kl=ЗАО \"Протек\"##k=3##c=105##skd=Скидка 5%##cs=84.00##sk=0.20");
  EXPECT_EQ(lines[7],
            "cd=4##n=Капли д\\глаз 10мл##i=ОАО \"Татхимфарм\"##shk=4601234000044##gd=30.06.35##dp=20.02.24##"
            "kl=ЗАО \"Протек\"##k=3##c=150##skd=Скидка 5%##cs=142.50##sk=0.05");
  EXPECT_EQ(lines[9],
            "cd=9##n=Йод р-р спирт. 5% 25мл##i=Тульская ФФ##shk=4607000000099##gd=30.11.35##dp=20.02.24##"
            "kl=ЗАО \"Протек\"##k=2##c=21##skd=Скидка 5%##cs=21.00##sk=0.00");
  std::string log = h.Log();
  EXPECT_NE(log.find(" Отделы :  3\r\n"), std::string::npos);
  EXPECT_NE(log.find("  выгружено записей :  7\r\n"), std::string::npos);
}

TEST(ExportS009, PreorderRecords) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[S009]\nOUTPATH=" + h.out() + "\n[S009_CLIENTS]\nC7#K77=3\n" + kPreorderOn, "PRICEPROPID=50\n");
  EXPECT_EQ(h.Run(kS009), "");
  std::vector<std::string> lines = test::CrLfLines(test::ReadFile(h.out() + "C7.TXT").substr(3));
  // A preorder record has no receipt date and no GTIN; its sale price is
  // its price, so the share is 0.00; its quantity follows the rules.
  EXPECT_TRUE(test::HasLine(lines,
                            "cd=1##n=Аспирин таб. 500мг №10##i=Байер##shk=4008500001010##gd=30.06.35##"
                            "kl=ЗАО \"Протек\"##k=5##c=95##skd=##cs=95.00##sk=0.00"));
  // One record per supplier of a product.
  EXPECT_TRUE(test::HasLine(lines,
                            "cd=13##n=Арбидол капс. 100мг №10##i=Фармстандарт##shk=4603456000134##gd=31.03.35##"
                            "kl=ООО Катрен##k=2##c=280##skd=##cs=280.00##sk=0.00"));
  EXPECT_TRUE(test::HasLine(lines,
                            "cd=14##n=Кагоцел таб. 12мг №10##i=Фармстандарт##shk=4603456000141##gd=31.01.35##"
                            "kl=СИА Интернешнл##k=2##c=140##skd=##cs=140.00##sk=0.00"));
  EXPECT_EQ(lines.size(), 5u + 7u + 6u);  // key block, stock, preorder (P1, P6, P13 twice, P14 twice)
}

TEST(ExportS009, ClientWithoutKeyEndsTheRun) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[S009]\nOUTPATH=" + h.out() + "\n[S009_CLIENTS]\nA#1=3\nB=1\nC#3=1\n");
  EXPECT_EQ(h.Run(kS009), "Ошибка выгрузки данных в \"009\" Не задан ключ клиента");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"A.TXT"});  // the client before is delivered
}

TEST(ExportStandart, ZippedCsvPerClient) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[Standart]\nOUTPATH=" + h.out() + "\n[Standart_CLIENTS]\nst7=3\nst6=6\n", "PRICEPROPID=50\n");
  EXPECT_EQ(h.Run(kStandart), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"st7.zip"});  // department 6 has no stock
  test::TempDir unpacked;
  EXPECT_EQ(test::UnzipMembers(h.out() + "st7.zip", unpacked.path()), "st7.csv\n");
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(unpacked / "st7.csv"));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            "MED_ID;MED_NAME;VENDOR_NAME;COUNTRY_NAME;VENDORBARCODE;VALID_DATE;KIND_NAME;TK_NAME;TKR_NAME;QTTY;PRICE");
  EXPECT_EQ(lines[1],
            "1;Аспирин таб. 500мг №10;Байер;Германия;4008500001010;31.12.2035;Таблетки;Анальгетики;"
            "Лекарственные средства;3;84");
  EXPECT_EQ(lines[2],
            "2;Нурофен, детский сусп. 100мл;Рекитт Бенкизер;Великобритания;5000158000022;30.09.2035;"
            "Суспензия;Анальгетики;Лекарственные средства;2;260");
  EXPECT_EQ(lines[3], "4;Капли д\\глаз 10мл;ОАО \"Татхимфарм\";Россия;4601234000044;30.06.2035;Капли;;;3;142.5");
  std::string log = h.Log();
  EXPECT_NE(log.find(" Отделы :  6\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Нет данных для выгрузки  \r\n"), std::string::npos);
  EXPECT_NE(log.find("  выгружено записей :  7\r\n"), std::string::npos);
}
