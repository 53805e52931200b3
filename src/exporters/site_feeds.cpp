// Feeds for web sites, semicolon-separated UTF-8: Ближайшая аптека gets a
// pharmacy directory, a product directory and the stock per pharmacy;
// SITECSV gets the product catalogue of the preorder price list.
#include <map>

#include "core/codepage.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/fields.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/text_writer.h"

namespace qen {

std::string DOExportSITECSV(ExportEnv& env);
std::string DOExportNearApt(ExportEnv& env);

namespace {

// SITECSV's own keys: kinds of goods left out, and the property that
// names a product's image.
struct SiteCsvSettings {
  std::string MKListExcl;   // ВИДТОВАРА_ИСКЛ
  std::string IDPropImage;  // ИД_СВОЙСТВА_КАРТИНКА
};

void ReadSiteCsvSettings(const TargetKeys& keys, TargetSettings& target) {
  SiteCsvSettings& own = target.own.Get<SiteCsvSettings>();
  own.MKListExcl = keys.String("ВИДТОВАРА_ИСКЛ", "");
  own.IDPropImage = keys.String("ИД_СВОЙСТВА_КАРТИНКА", "");
}

void LogSiteCsvSettings(const TargetSettings& target) {
  const std::string& excluded = target.own.Get<SiteCsvSettings>().MKListExcl;
  TLogger::LogStrTime("  SITESVC Исключение видов товара : " + (excluded.empty() ? std::string("Нет") : excluded));
}

const TargetRecord kSiteCsv{
    {.rank = 7, .code = "SITECSV", .name = "SITECSV",
     .description = "Каталог товаров прайс-листа предзаказа для сайта", .output_format = "CSV ; UTF-8",
     .menu_block = MenuBlock::B, .menu_place = 80, .default_file_ext = ".csv", .read_own = ReadSiteCsvSettings,
     .log_own = LogSiteCsvSettings},
    DOExportSITECSV};

const TargetRecord kNearApt{
    {.rank = 44, .code = "NearApt", .name = "Ближайшая аптека",
     .description = "Справочник аптек, справочник товаров и остатки по аптекам", .output_format = "CSV ; UTF-8",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 310, .price_rules = true},
    DOExportNearApt};

const char* const kSqlNearApt = QueryText("NearApt", "qrNearApt");

// The tag says where a field goes: 1 the stock line, 2 the product line,
// any other tag both.
enum NearAptTag { kStockLine = 1, kProductLine = 2, kBothLines = 3 };

const FieldList kNearAptFields = {
    {"APT_ID", "APT_ID", true, 0, "", kStockLine},
    {"MED_ID", "MED_ID", true, 0, "", kBothLines},
    {"MED_NAME", "MED_NAME", true, 120, "", kProductLine},
    {"EGKCODE", "EGKCODE", true, 0, "", kProductLine},
    {"VENDOR_NAME", "VENDOR_NAME", true, 60, "", kProductLine},
    {"COUNTRY_NAME", "COUNTRY_NAME", true, 30, "", kProductLine},
    {"QTTY", "QTTY", true, 0, "", kStockLine},
    {"RPRICE", "RPRICE", true, 2, "", kStockLine},
    {"PRICE_ONLINE", "PRICE_ONLINE", true, 2, "", kStockLine},
    {"ONLINE", "ONLINE", true, 0, "", kProductLine},
};

const char* const kPharmaciesHeader = "pharmacy_id;title_org;title;address;workingHours;phone;phone_online;online";
const char* const kProductsHeader = "id_product;title;code_egk;producer;country;online";
const char* const kCountHeader = "pharmacy_id;id_product;count;price;price_online";

// The product lines, each once, sorted as text without regard to case.
// The separator sorts before every other character, so the lines sort
// value by value: 1; before 10; before 9;.
class ProductLines {
 public:
  void Add(const std::string& line) {
    std::string key = ReplaceAll(Utf8Upper(line), ";", std::string(1, '\x01'));
    lines_.emplace(std::move(key), line);
  }
  std::vector<std::string> WithHeader(const std::string& header) const {
    std::vector<std::string> out{header};
    out.reserve(lines_.size() + 1);
    for (const auto& [key, line] : lines_) out.push_back(line);
    return out;
  }

 private:
  std::map<std::string, std::string> lines_;  // by sort key
};

const char* const kSqlSiteCsv = QueryText("SITECSV", "qrData");

const char* const kSqlSiteCsvUnion = QueryText("SITECSV", "qrData.union");

// How a SITECSV column is written; the field's tag holds it. The labels
// are the header.
enum SiteForm { kSiteBare, kSiteQuoted, kSitePrice };

const FieldList kSiteFields = {
    {"IE_XML_ID", "IE_XML_ID", true, 0, "", kSiteBare},
    {"IE_NAME", "IE_NAME", true, 0, "", kSiteQuoted},
    {"IP_PROP7", "IP_PROP7", true, 0, "", kSiteBare},
    {"TKB_Name", "CATEGORY", true, 0, "", kSiteQuoted},
    {"IP_PROP8", "IP_PROP8", true, 0, "", kSiteQuoted},
    {"IC_GROUP0", "IC_GROUP0", true, 0, "", kSiteQuoted},
    {"CR_PRICE_1_RUB", "CR_PRICE_1_RUB", true, 0, "", kSitePrice},
    {"VALUTE", "VALUTE", true, 0, "", kSiteQuoted},
    {"IMAGE", "IMAGE", true, 0, "", kSiteQuoted},
};

// A property id that goes into a parameter: one whole number.
int64_t SinglePropertyId(const std::string& setting, const std::string& value) {
  CheckIdList(setting, value);
  CheckNumber(setting, value);
  return TryStrToInt(Trim(value)).value_or(0);
}

}  // namespace

std::string DOExportNearApt(ExportEnv& env) {
  return RunSkeleton(env, kNearApt, [](ExportRun& run) {
    const TParam& p = run.params();
    run.CheckOutPath();
    TQuery q(run.db(), "qrNearApt");
    q.SetSQL(kSqlNearApt);
    ApplyExpiryPrices(q, p, kNearApt);
    std::vector<std::string> pharmacies{kPharmaciesHeader};
    run.OpenDatabase();

    // Every entry is a pharmacy: its name the directory line with "#"
    // between the columns, its value the pharmacy's departments. A ";" in
    // a column becomes a blank, as the service knows it.
    const TextFields values(';');
    std::string departments;
    for (const auto& line : run.clients()) {
      departments = AddDelim(departments, ",") + CheckedEntryDepartments(kNearApt, ListValue(line));
      pharmacies.push_back(ReplaceAll(values.Text(ReplaceAll(ListName(line), ";", " ")), "#", ";"));
    }
    // An empty list leaves empty brackets, which the server refuses.
    q.MacroByName("SDEPS").SetValue(" and ST.DEP_ID in (" + departments + ") ");
    TLogger::LogStrTime("Отделы :  " + departments);
    // Goods the chain keeps out of every export stay out of this feed too.
    SetExcludeProps(q, p);
    q.Open();
    if (q.Eof()) {
      TLogger::LogStrTime(" Нет данных для выгрузки  ");
      return;
    }

    BoundFields fields(q, kNearAptFields);
    ProductLines products;
    const std::string count_file = run.TmpFile("count.csv");
    TTextFileWriter count(count_file, TextEncoding::kUtf8Bom);
    count.WriteLine(kCountHeader);
    for (; !q.Eof(); q.Next()) {
      std::string stock_line, product_line;
      bool first_stock = true, first_product = true;
      for (size_t i = 0; i < fields.size(); ++i) {
        const int tag = fields.def(i).tag;
        const std::string value = values.Of(fields.value(i));
        if (tag != kProductLine) {
          stock_line += (first_stock ? "" : ";") + value;
          first_stock = false;
        }
        if (tag != kStockLine) {
          product_line += (first_product ? "" : ";") + value;
          first_product = false;
        }
      }
      products.Add(product_line);
      count.WriteLine(stock_line);
    }
    count.Close();

    const std::string pharmacies_file = run.TmpFile("pharmacies.csv");
    SaveUtf8List(pharmacies_file, pharmacies);
    run.Deliver(pharmacies_file);
    const std::string products_file = run.TmpFile("products.csv");
    SaveUtf8List(products_file, products.WithHeader(kProductsHeader));
    run.Deliver(products_file);
    run.Deliver(count_file);
    TLogger::LogStrTime(" выгружено записей :  " + std::to_string(q.RecordCount()));
  });
}

std::string DOExportSITECSV(ExportEnv& env) {
  return RunSkeleton(env, kSiteCsv, [](ExportRun& run) {
    const TParam& p = run.params();
    run.CheckOutPath(true);
    const std::string& file_name = p.Targets[kSiteCsv].OutFileName;
    CheckFileNamePart("OUTFNAME", file_name);
    // The site property adds the goods marked for the site; the image comes
    // from the image property, or, where none is set, from the site
    // property as it always has.
    const std::string& site_prop = p.Targets[kSiteCsv].IDPropSite;
    const SiteCsvSettings& own = p.Targets[kSiteCsv].own.Get<SiteCsvSettings>();
    const std::string& image_setting = own.IDPropImage.empty() ? site_prop : own.IDPropImage;
    const char* image_key = own.IDPropImage.empty() ? "ИД_СВОЙСТВА_САЙТ" : "ИД_СВОЙСТВА_КАРТИНКА";
    const int64_t site_id = site_prop.empty() ? 0 : SinglePropertyId("ИД_СВОЙСТВА_САЙТ", site_prop);
    const int64_t image_id = image_setting.empty() ? 0 : SinglePropertyId(image_key, image_setting);
    run.OpenDatabase();

    TQuery q(run.db(), "qrData");
    q.SetSQL(std::string(kSqlSiteCsv) + (site_prop.empty() ? "" : kSqlSiteCsvUnion) + "order by 6 desc");
    if (!image_setting.empty()) q.ParamByName("Iprop_id").SetInt(image_id);
    if (!p.ExCludeProps.empty()) {
      CheckIdList("ExcludeProps", p.ExCludeProps);
      q.MacroByName("EXCLUDEPROPSZ")
          .SetValue(" and ( not exists (select mp1.prop_id from medprops mp1 where mp1.med_id=cp.med_id and mp1.prop_id in (" +
                    p.ExCludeProps + ")))");
    }
    SetSupplierMacros(q, p);
    if (!own.MKListExcl.empty()) {
      CheckIdList("ВИДТОВАРА_ИСКЛ", own.MKListExcl);
      q.MacroByName("MK_EXCLUDE").SetValue(" and not (med.kind_id in (" + own.MKListExcl + ")) ");
    }
    q.ParamByName("Prop_Id").SetInt(p.PricePropId);
    if (TQueryParam* site = q.FindParam("SiteProp_id")) site->SetInt(site_id);
    q.Open();
    if (q.Eof()) throw Error("Нет данных для выгрузки  ");

    BoundFields fields(q, kSiteFields);
    BoundFields prices(q, {{"PPrice"}, {"Price"}});
    const std::string path = run.TmpFile(file_name);
    const TextFields values(';');
    TTextFileWriter out(path, TextEncoding::kUtf8Bom);
    out.WriteLine(fields.Header(";") + ";");
    for (; !q.Eof(); q.Next()) {
      const Value& special_price = prices.value(0);
      const Value& price = prices.value(1);
      if (special_price.IsNull() && price.IsNull()) continue;
      std::string line;
      for (size_t i = 0; i < fields.size(); ++i) {
        switch (fields.def(i).tag) {
          case kSiteBare: line += values.Of(fields.value(i)) + ";"; break;
          case kSitePrice:
            line += ReplaceAll((special_price.IsNull() ? price : special_price).AsText(), ",", ".") + ";";
            break;
          default: {
            std::string text = TextFields::Quoted(RemoveChars(Trim(fields.text(i)), "\""));
            line += text.empty() ? ";" : "\"" + text + "\";";
          }
        }
      }
      out.WriteLine(line);
    }
    out.Close();
    TLogger::LogStrTime(" выгружено записей :  " + std::to_string(q.RecordCount()));
    run.Deliver(path);
  });
}

void DeclareSiteFeedsTargets() {
  DeclareTarget(kSiteCsv);
  DeclareTarget(kNearApt);
}

}  // namespace qen
