// The department loop of the sectioned stock files over rows held in
// memory: what becomes a line, a warning or a delivered file, without a
// database.
#include <gtest/gtest.h>

#include <map>

#include "core/codepage.h"
#include "core/files.h"
#include "db/connection.h"
#include "export/sectioned_stock.h"
#include "export/skeleton.h"
#include "support/memory_rows.h"
#include "support/test_support.h"

using namespace qen;

namespace {

constexpr int kPL = 1;  // ПоискЛекарств

const std::vector<std::string> kColumns = {"MED_NAME", "VENDOR_NAME", "COUNTRY_NAME", "PPRICE", "PRICE", "QTTY"};

std::vector<Value> Row(const char* name, Value pprice, Value price, double qtty) {
  return {Value::Text(name), Value::Text("Завод"), Value::Text("Россия"), pprice, price, Value::Float(qtty)};
}

// Empty departments and failing rows are warned about and the loop goes
// on; prices take PPRICE when set and two decimals with a point; the
// quantity is rounded half to even, then multiplied by K_QNT.
TEST(SectionedStock, DepartmentsFromRowsInMemory) {
  test::TestInstall inst;
  TParam p;
  p.K_QNT = 3;
  p.Targets[kPL].Clients = {"1", "6", "3", "7"};
  std::map<int64_t, test::MemoryRows> departments;
  departments.emplace(1, test::MemoryRows("qrData", kColumns,
                                          {Row("Аспирин", Value::Null(), Value::Float(12.5), 2.5),
                                           Row("Йод «5%»", Value::Float(7), Value::Float(9), 3.5)}));
  departments.emplace(6, test::MemoryRows("qrData", kColumns));
  departments.emplace(3, test::MemoryRows("qrData", kColumns, {Row("Бинт", Value::Null(), Value::Text(""), 1)}));
  departments.emplace(7, test::MemoryRows("qrData", {"MED_NAME", "VENDOR_NAME", "COUNTRY_NAME", "PPRICE", "PRICE"},
                                          {{Value::Text("Вата"), Value::Text("З"), Value::Text("Р"), Value::Null(),
                                            Value::Float(1)}}));

  const std::string tmp = inst.dir() + "Tmp/";
  ForceFolder(tmp);
  TDbConnection db;
  ExportEnv env{p, tmp, db, nullptr, nullptr};
  ExportRun run(env, kPL);
  std::map<int64_t, std::string> delivered;
  SectionedStockLayout layout;
  layout.work_file = tmp + "spravka.sst";
  layout.row_line = [](const SectionedStockRow& r) {
    return r.name + "|" + r.vendor + "|" + r.country + "|" + r.price + "|" + std::to_string(r.quantity);
  };
  layout.deliver = [&](int64_t department, const std::string& file) { delivered[department] = test::ReadFile(file); };
  test::MemoryRows* current = nullptr;
  DepartmentRows rows{[&](int64_t department) -> Rows& {
                        current = &departments.at(department);
                        current->Rewind();
                        return *current;
                      },
                      [] {}};

  ExportSectionedStock(run, rows, layout);

  EXPECT_EQ(run.warnings(),
            "   ВНИМАНИЕ!\r\n   При выгрузке данных есть ошибки :"
            "\rНет данных для выгрузки для отдела ИД = 6 для ИС \"ПоискЛекарств\" "
            "\r Отдел ИД = 3 : Ошибка : \"\" is not a valid floating point value"
            "\r Отдел ИД = 7 : Ошибка : Не найдено поле QTTY в запросе qrData");
  ASSERT_EQ(delivered.size(), 1u);
  const std::string text = Cp1251ToUtf8(delivered[1]);
  const std::string head = "[HEADER]\r\n";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(text.substr(text.find("[BODY]")),
            "[BODY]\r\nАспирин|Завод|Россия|12.50|6\r\nЙод «5%»|Завод|Россия|7.00|12\r\n");
}

}  // namespace
