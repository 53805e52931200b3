// МояАптека and МояАптека.Экспорт end to end: semicolon-separated files
// with a header line, the export's five files in sub-folders of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "core/files.h"
#include "core/format.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"

using namespace qen;
using qen::test::ExportHarness;

namespace {
// The numbers by which h.Run and h.Status address the two exports.
constexpr int kMyApt = 40;
constexpr int kMyAptExp = 41;

// The 23 column names of the stock file. ExportTZ.csv of the first export and the ETZ file of the
// second both open with this line.
const std::string kStockHeader =
    "Юр_лицо;Отдел_ИД;Отдел_Наименование;Код_товара;Наименование_товара;Вид_товара;Фармгруппа;Код_аналога;"
    "Штрих-код;Поставщик;Кол-во;Производитель;Номер_накланой;Дата_накладной;Цена_Производителя;"
    "Цена_поставщика_с_НДС;Цена_розничная;Наценка_аптеки;Сумма_закупки_с_НДС;Серия;Срок_годности;Цена_реестра;"
    "ШК_Производителя";

// The one file of a folder, which must match the pattern.
// The name of the first folder inside folder; empty when there is none.
std::string FirstSubFolder(const std::string& folder) {
  // With an error code the iterator does not throw for a missing folder; the loop then has nothing
  // to visit and the result is empty. The order of a directory listing is unspecified, so the
  // answer is definite only where there is a single sub-folder, as with the month folders here.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_directory()) return e.path().filename().string();
  return {};
}

// Returns the full path of the file. The folder must end with a slash, because the name is simply
// appended, and the pattern has to match the whole name.
std::string OnlyFile(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> files = test::FolderFiles(folder);
  EXPECT_EQ(files.size(), 1u) << folder;
  // ASSERT cannot be used in a function that returns a value, so the function leaves by hand. The
  // made-up name lets the caller go on and fail on its content checks instead of indexing an empty
  // list.
  if (files.size() != 1) return folder + "(none)";
  EXPECT_TRUE(std::regex_match(files[0], std::regex(pattern))) << files[0];
  return folder + files[0];
}

// The stock lines of departments 3 and 4 (the query has no order).
const std::vector<std::string> kStock34 = {
    "ООО \"Здоровье\";3;Аптека 7, торговый зал;1;Аспирин таб. 500мг №10;Таблетки;НПВС;6;103;ЗАО \"Протек\";3;Байер;"
    "ПР-104;20.02.2024;61;79,2;105;32,58;237,6;AS103;31.12.2035;;4008500001010",
    "ООО \"Здоровье\";3;Аптека 7, торговый зал;4;Капли д\\глаз 10мл;Капли;;;401;ЗАО \"Протек\";3;ОАО \"Татхимфарм\";"
    "ПР-104;20.02.2024;90;110;150;36,36;330;KG401;30.06.2035;;4601234000044",
    "ИП Петров А.А.;4;Аптека 7, оптика;5;Эналаприл таб. 10мг №20;Таблетки;Ингибиторы АПФ;;502;СИА Интернешнл;2;KRKA;"
    "СИ-305;05.02.2024;50;52,8;62;17,42;105,6;EN502;31.05.2035;50;3838989000055",
};
}  // namespace

TEST(ExportMyApt, StockOfTheListedDepartments) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  h.Settings("[MYAPT]\nOUTPATH=" + h.out() + "\n[MYAPT_CLIENTS]\n3\n4\n");
  EXPECT_EQ(h.Run(kMyApt), "");
  EXPECT_EQ(test::FolderFiles(h.out()), std::vector<std::string>{"ExportTZ.csv"});
  std::vector<std::string> lines = test::CrLfLines(test::ReadAnsiFile(h.out() + "ExportTZ.csv"));
  // The header and nine records, the number the log gives at the end of this test.
  ASSERT_EQ(lines.size(), 10u);  // seven lots of department 3, two of department 4
  EXPECT_EQ(lines[0], kStockHeader);
  // 23 fields in every line: the ";" inside Нурофен's name is written as ",".
  for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 22) << line;
  // Looked up by content since the order is not fixed. The derived columns can be checked by hand:
  // Аспирин is bought at 79,2 and sold at 105, a markup of 25,8 / 79,2 = 32,58 percent, and three
  // packs cost 3 * 79,2 = 237,6.
  for (const auto& expected : kStock34)
    EXPECT_TRUE(test::HasLine(lines, expected)) << expected;
  const std::string log = h.Log();
  EXPECT_NE(log.find(" Отделы :  3,4\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Выгрузка данных завершена успешно : " + h.out() + "ExportTZ.csv\r\n"), std::string::npos);
  EXPECT_NE(log.find("  выгружено записей :  9\r\n"), std::string::npos);
}

TEST(ExportMyApt, NoRowsAndErrors) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out;
  struct Case {
    // The export to run, so that both can share one table.
    int t;
    std::string settings;
    std::string result;  // exact, or the start of it when it ends with "..."
  };
  const Case cases[] = {
      {kMyApt, "[MYAPT]\nOUTPATH=" + out.path() + "\n[MYAPT_CLIENTS]\n999\n", ""},  // no rows: logged, not an error
      {kMyApt, "[MYAPT_CLIENTS]\n1\n", "Ошибка выгрузки данных в \"МояАптека\" Не задан путь выгрузки для ИС МояАптека"},
      {kMyAptExp, "", "Ошибка выгрузки данных в \"МояАптека.Экспорт\" Не задан путь выгрузки для ИС МояАптека.Экспорт"},
      // An empty list leaves "in ()", which the database refuses.
      {kMyApt, "[MYAPT]\nOUTPATH=" + out.path() + "\n", "Ошибка выгрузки данных в \"МояАптека\" ..."},
  };
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings);
    const std::string result = h.Run(c.t);
    // The size test also protects the case whose expected result is empty: size() - 3 would wrap
    // round and substr would throw.
    if (c.result.size() > 3 && c.result.substr(c.result.size() - 3) == "...") {
      EXPECT_EQ(result.rfind(c.result.substr(0, c.result.size() - 3), 0), 0u) << result;
      // The database's own words are not fixed here, but something longer than the three dots must
      // follow the prefix.
      EXPECT_GT(result.size(), c.result.size()) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
  }
  // Neither the run without rows nor the refused query may leave a file behind.
  EXPECT_TRUE(test::FolderFiles(out.path()).empty());
}

// The five files, each in its sub-folder; the orders are those closed
// after the previous run of the export.
TEST(ExportMyAptExp, FiveSectionsIntoSubFolders) {
  if (!test::FixtureAvailable()) return;
  // Taken before the run, so that a month change during the run can be allowed for when the folder
  // name is compared.
  const test::RunClock clock;
  ExportHarness h;
  // MYAPTEXPOUTDT is the time of the previous run. It is compared with the closing time of an
  // order and not with the order date, which is why orders dated 04.03.2024 are still expected
  // below.
  h.Settings("[MYAPTEXP]\nOUTPATH=" + h.out() + "\n[MYAPTEXP_CLIENTS]\n1\n3\n4\n"
             "[Результат]\nMYAPTEXPOUTDT=05.03.2024 10:00:00\n");
  EXPECT_EQ(h.Run(kMyAptExp), "");
  // The month folder is named by the run itself. Its actual name is passed in so that Either can
  // settle between the start's month and the current one; the AP file further down uses the same
  // month.
  const std::string month = clock.Either("mm.yyyy", FirstSubFolder(h.out() + "ETZ/all/"));
  const std::string day = R"(\d\d\.\d\d\.\d{4})";

  std::vector<std::string> stock =
      test::CrLfLines(test::ReadAnsiFile(OnlyFile(h.out() + "ETZ/all/" + month + "/", "ETZ_" + day + R"(_\d\d-\d\d\.csv)")));
  // The header plus 10 + 7 + 2 lots.
  ASSERT_EQ(stock.size(), 20u);  // ten lots of department 1, seven of 3, two of 4
  EXPECT_EQ(stock[0], kStockHeader);
  for (const auto& expected : kStock34)
    EXPECT_TRUE(test::HasLine(stock, expected)) << expected;

  std::vector<std::string> props = test::CrLfLines(test::ReadAnsiFile(OnlyFile(h.out() + "Props/", "Props_" + day + R"(\.csv)")));
  ASSERT_EQ(props.size(), 22u);
  EXPECT_EQ(props[0],
            "Код товара;Наименование товара;Код свойства;Наименование св-ва;значение числовое;Значение текстовое;"
            "значение логическое");
  // Арбидол sorts before Аспирин although its code is higher. A numeric value alone does not set
  // the logical column: the price 250 leaves it 0, while property 20 with value 1 has 1 in both.
  // Text and date properties fill the text column and leave the numeric one empty.
  EXPECT_EQ(props[1], "13;Арбидол капс. 100мг №10;50;Спеццена;250;;0");  // by name, then property
  EXPECT_EQ(props[2], "1;Аспирин таб. 500мг №10;20;Выгружать на сайт;1;;1");
  EXPECT_EQ(props[3], "1;Аспирин таб. 500мг №10;21;Картинка;;aspirin.jpg;0");
  EXPECT_EQ(props[6], "1;Аспирин таб. 500мг №10;80;Дата регистрации;;15.01.2020;0");

  // The caret is escaped because the file name contains it literally. An offer not linked to a
  // product stays in the list with an empty product code. Supplier 1 has its prices lowered by a
  // tenth, 90 to 81 and 250 to 225, while supplier 2 keeps 240.
  EXPECT_EQ(test::ReadAnsiFile(OnlyFile(h.out() + "Old_Price_Store/", R"(Price_\d\d\^)" + day + R"(\.csv)")),
            "Код поставщика;Поставщик;Код товара;Наименование товара внешн.;Код товара внешн.;Цена исх;Цена очищен;"
            "Кол-во;Мин.партия;Дата Прайса;Производитель;Срок годности\r\n"
            "1;ЗАО \"Протек\";;Товар поставщика без привязки;10099;40;36;10;1;01.03.2024;Завод без привязки;31.01.2035\r\n"
            "1;ЗАО \"Протек\";1;Аспирин 500мг №10 (Протек);10001;90;81;100;1;01.03.2024;Байер;30.06.2035\r\n"
            "1;ЗАО \"Протек\";13;Арбидол 100мг №10 (Протек);10013;250;225;50;5;01.03.2024;Фармстандарт;31.03.2035\r\n"
            "2;ООО Катрен;13;Арбидол капс. 100мг (Катрен);20013;240;240;20;1;02.03.2024;Фармстандарт;31.03.2035\r\n");

  std::vector<std::string> orders =
      test::CrLfLines(test::ReadAnsiFile(OnlyFile(h.out() + "OrderItems/", "OrderItems_" + day + R"(\.csv)")));
  // Sorting starts at the second line so that the header stays in front. The rows then follow the
  // external code, 10001, 10013, 20013, since the text before it is the same.
  std::sort(orders.begin() + 1, orders.end());
  EXPECT_EQ(orders, (std::vector<std::string>{
                        "Юр_лицо;Внешний_Код;Внутренний_код;Наименование;Производитель;Кол-во;Цена;Сумма;Дата_Заявки;"
                        "Отдел;Поставщик",
                        "ООО \"Здоровье\";10001;1;Аспирин таб. 500мг №10;Байер;10;90;900;04.03.2024;Аптека 3, "
                        "торговый зал;ЗАО \"Протек\"",
                        "ООО \"Здоровье\";10013;13;Арбидол капс. 100мг №10;Фармстандарт;2;250;500;04.03.2024;Аптека "
                        "3, торговый зал;ЗАО \"Протек\"",
                        "ООО \"Здоровье\";20013;13;Арбидол капс. 100мг №10;Фармстандарт;1;240;240;05.03.2024;Аптека "
                        "7, торговый зал;ООО Катрен",
                    }));

  // Department 4 is among those listed but contributes no row here, so the file has three records.
  EXPECT_EQ(test::ReadAnsiFile(OnlyFile(h.out() + "AP/" + month + "/", "AP_" + day + R"(\.csv)")),
            "Группа отделов;Код товара;Название товара;МНН;Фирма-производитель;Вид товара;Фарм.группа;Статус;"
            "Изменение статуса;Примечание;Cкорость продаж шт/мес;Точка заказа шт;Макс запас шт;Не изменять до;"
            "Текущий запас шт;Текущий запас сумма закуп;Цена закупки средняя;Дней статистики;Дней дефектуры;"
            "Дней продаж;Продажи Число чеков;Продажи Кол-во шт;Продажи Сумма закупки;Мин запас\r\n"
            "Аптека 3, торговый зал;1;Аспирин таб. 500мг №10;Ацетилсалициловая кислота;Байер;Таблетки;НПВС;1;"
            "01.03.2024;Держать в наличии;12,5;5;30;01.04.2024;2,5;192,5;77;90;3;87;40;3080;2\r\n"
            "Аптека 3, торговый зал;2;Нурофен, детский сусп. 100мл;Ибупрофен;Рекитт Бенкизер;Суспензия;НПВС;2;"
            "15.02.2024;;3;1;6;;4;792;198;90;0;90;9;1782;1\r\n"
            "Аптека 7, торговый зал;1;Аспирин таб. 500мг №10;Ацетилсалициловая кислота;Байер;Таблетки;НПВС;1;"
            "01.03.2024;Акция, до конца месяца;8;3;20;31.03.2024;3;237,6;79,2;60;10;50;16;1267,2;1\r\n");

  const std::string log = h.Log();
  for (const char* line : {" Дата последней выгрузки :  10:00:00 05.03.2024\r\n", " Отделы :  1,3,4\r\n",
                           "    Свойства товаров\r\n", "    Прайс-листы\r\n", "    Заказы  с 10.00.00 05.03.2024\r\n",
                           "    AП \r\n", "  выгружено записей :  3\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // Matched only up to the colon, because the moment that follows changes with each run.
  EXPECT_NE(log.find("    Товарные запасы на : "), std::string::npos);
  // This run's end time is what the next run starts its orders from.
  EXPECT_EQ(h.Status(kMyAptExp), "Выполнено");
}

// A failing section costs only itself: without departments the stock,
// orders and AP sections fail, properties and price lists are written.
TEST(ExportMyAptExp, SectionErrorsAreCollected) {
  if (!test::FixtureAvailable()) return;
  ExportHarness h;
  // No [MYAPTEXP_CLIENTS] section is given, so the sections that filter by department have nothing
  // to filter with.
  h.Settings("[MYAPTEXP]\nOUTPATH=" + h.out() + "\n");
  const std::string result = h.Run(kMyAptExp);
  const std::string prefix = "Ошибка выгрузки данных в \"МояАптека.Экспорт\" ";
  const size_t stock = result.find(prefix + "Товарные запасы : ");
  const size_t orders = result.find(prefix + "Заказы : ");
  const size_t ap = result.find(prefix + "АП : ");
  // The stock error must open the result, and orders must come before AP: the messages are joined
  // in the order the sections run.
  EXPECT_EQ(stock, 0u) << result;
  EXPECT_NE(orders, std::string::npos);
  EXPECT_NE(ap, std::string::npos);
  EXPECT_LT(orders, ap);
  EXPECT_EQ(result.find("Свойства товаров"), std::string::npos);
  EXPECT_EQ(result.find("Прайс-листы"), std::string::npos);
  EXPECT_EQ(test::FolderFiles(h.out() + "Props/").size(), 1u);
  EXPECT_EQ(test::FolderFiles(h.out() + "Old_Price_Store/").size(), 1u);
  // A section that fails must not leave an empty folder behind either.
  EXPECT_FALSE(DirectoryExists(h.out() + "ETZ"));
}

// Over FTP the missing folders are created one below the other. A first
// run takes "now" as its previous run, so it finds no closed orders.
TEST(ExportMyAptExp, FirstRunByFtp) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer server;
  ExportHarness h;
  h.Settings("[MYAPTEXP]\nOUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(server.port()) +
             "\nUser=" + test::FtpServer::kUser + "\nPass=" + test::FtpServer::kPassword +
             "\nRemoteDir=\\exp\\\n[MYAPTEXP_CLIENTS]\n1\n3\n");
  // Made before the run, so that one of the target folders already exists while the others have to
  // be created.
  ForceFolder(server.root() + "exp/Props");  // an existing folder is used as it is
  const test::RunClock clock;
  EXPECT_EQ(h.Run(kMyAptExp), "");
  const std::string root = server.root() + "exp/";
  const std::string month = clock.Either("mm.yyyy", FirstSubFolder(root + "ETZ/all/"));
  EXPECT_EQ(test::FolderFiles(root + "ETZ/all/" + month).size(), 1u);
  EXPECT_EQ(test::FolderFiles(root + "Props").size(), 1u);
  EXPECT_EQ(test::FolderFiles(root + "Old_Price_Store").size(), 1u);
  EXPECT_EQ(test::FolderFiles(root + "AP/" + month).size(), 1u);
  // With no closed orders there is no file to send, and the folder for it is not created either.
  EXPECT_FALSE(DirectoryExists(root + "OrderItems"));
  const std::string log = h.Log();
  // Each level of a nested path is logged as it is created, so ETZ/all and its month folder give
  // three lines.
  for (const std::string& dir : std::vector<std::string>{"/exp/ETZ", "/exp/ETZ/all", "/exp/ETZ/all/" + month,
                                                          "/exp/Old_Price_Store", "/exp/AP", "/exp/AP/" + month})
    EXPECT_NE(log.find(" Создан каталог : " + dir + "\r\n"), std::string::npos) << dir;
  // Props was there already, so creating it must not be reported.
  EXPECT_EQ(log.find("Создан каталог : /exp/Props"), std::string::npos);
  EXPECT_NE(log.find("  Нет данных для выгрузки  \r\n"), std::string::npos);
  // The login uses the password from the settings, but the log must not show it.
  EXPECT_EQ(log.find(test::FtpServer::kPassword), std::string::npos);
}
