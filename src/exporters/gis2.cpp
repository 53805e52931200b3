// 2Gis: the lowest price of every product per pharmacy, one semicolon-
// separated file per pharmacy node.
#include <memory>

#include "core/error.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/fields.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/text_writer.h"

namespace qen {

// Query rows are cut into one file per run of equal node ids: DOExport2Gis watches NODE_ID, and
// each change makes NodeFile finish and deliver the current file and start the next. The rows
// therefore have to arrive grouped by node, since a node that came back would start its file name
// afresh. A setting decides whether the lowest price is taken before or after the discount.
std::string DOExport2Gis(ExportEnv& env);

namespace {

const TargetRecord k2Gis{
    {.rank = 13, .code = "2Gis", .name = "2Gis",
     .description = "Наименьшая цена каждого товара, файл на каждую аптеку", .output_format = "CSV ;",
     .clients = ClientListKind::Keys, .clients_name = "ToGIS_Clients", .menu_block = MenuBlock::B, .menu_place = 40},
    DOExport2Gis};

const char* const kSql2Gis = QueryText("2Gis", "qr2Gis");

// NODE_ID is marked not visible; the export reads it by its column index to split the files and
// name them.
const FieldList kFields2Gis = {
    {"MED_NAME", "name", true, 120},    {"RPRICE", "price", true, 2},     {"VENDOR_NAME", "vendor", true, 60},
    {"NODE_ID", "NODE_ID", false, 0},   {"NODE_NAME", "apteka", true, 60}, {"FADDR", "address", true, 120},
};

// The file of one pharmacy node, written as its rows arrive.
class NodeFile {
 public:
  NodeFile(ExportRun& run, const std::string& header) : run_(run), header_(header) {}

  void Start(int node) {
    node_ = node;
    count_ = 0;
    path_ = run_.TmpFile(std::to_string(node) + ".csv");
    writer_ = std::make_unique<TTextFileWriter>(path_);
    writer_->WriteLine(header_);
  }
  void Add(const std::string& line) {
    writer_->WriteLine(line);
    ++count_;
  }
  // A node ends: its file goes out; a node id of 0 or below only when it
  // is the last one.
  void Finish(bool last) {
    // The first change of node comes before any Start, when there is no file to finish.
    if (!writer_) return;
    // The writer is closed before the file is removed or delivered, so that the delivered file is
    // complete.
    writer_->Close();
    writer_.reset();
    if (node_ <= 0 && !last) {
      std::remove(path_.c_str());
      return;
    }
    run_.Deliver(path_);
    TLogger::LogStrTime("Аптека " + std::to_string(node_) + ".  Выгружено записей :  " + std::to_string(count_));
  }
  int node() const { return node_; }

 private:
  ExportRun& run_;
  std::string header_;
  int node_ = -1;
  // Counts data rows only; the header is not included.
  int64_t count_ = 0;
  std::string path_;
  std::unique_ptr<TTextFileWriter> writer_;
};

}  // namespace

std::string DOExport2Gis(ExportEnv& env) {
  return RunSkeleton(env, k2Gis, [](ExportRun& run) {
    const TParam& p = run.params();
    run.OpenDatabase();
    TQuery q(run.db(), "qr2Gis");
    q.SetSQL(kSql2Gis);
    // Both branches name the result RPRICE, so the field list serves either one. The left join on
    // 1 = 1 keeps stock rows for which the procedure returns nothing, and min skips their null
    // price.
    if (p.Targets[k2Gis].DiscOff) {
      TLogger::LogStrTime("   Выгрузка минимальной цены по товару");
      q.MacroByName("PRICE").SetValue(" ,min(I.RPRICE) as RPRICE ");
      q.MacroByName("FPRICE").Clear();
    } else {
      TLogger::LogStrTime("   Выгрузка минимальной цены со скидкой по товару");
      q.MacroByName("PRICE").SetValue(", min(PRD.DPRICE) as RPRICE ");
      q.MacroByName("FPRICE").SetValue(" left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1 ");
    }
    SetDepartmentClause(q, JoinDepartments(k2Gis, run.clients()));
    SetExcludeProps(q, p);
    q.Open();
    if (q.Eof()) throw Error("Нет данных для выгрузки");

    BoundFields fields(q, kFields2Gis);
    const int node_column = q.FieldIndex("NODE_ID");
    NodeFile file(run, fields.Header(";"));
    // Needed because a new NodeFile reports node -1: a first row with that id would look
    // unchanged, and Add would run without an open file.
    bool started = false;
    for (; !q.Eof(); q.Next()) {
      int node = static_cast<int16_t>(q.Field(node_column).AsInt());
      if (!started || node != file.node()) {
        file.Finish(false);
        file.Start(node);
        started = true;
      }
      file.Add(fields.Line(";"));
    }
    // No change of node follows the last row, so its file is finished here.
    file.Finish(true);
  });
}

void DeclareGis2Targets() {
  DeclareTarget(k2Gis);
}

}  // namespace qen
