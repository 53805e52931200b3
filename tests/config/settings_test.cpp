/*
 * Drives ReadSettings from ini files written into a temporary installation and checks the filled
 * parameters, the per-target switches, the returned error text and the log. A reading test creates
 * the TestInstall, writes QenDB.ini and qenexport.ini, starts the logger, calls Run on a fresh
 * Reading and then inspects the members of that record. The checks for SQL lists, numbers and file
 * names are called directly, without an installation. The last test holds the problem report
 * against the readers: the value a message says is used must equal the value that was really read.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/setting_checks.h"
#include "config/settings.h"
#include "config/targets.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/notify.h"
#include "support/test_support.h"

using namespace qen;
using qen::test::TestInstall;

namespace {

// ReadSettings around a fresh record, with the database test stubbed.
struct Reading {
  // The context built in Run is given these members, so whatever ReadSettings fills in stays here
  // for the test to look at afterwards.
  TParam params;
  PerTarget<bool> enabled{};
  std::string tmp_dir;
  std::string db_user, db_password;
  std::string error;
  std::string fail_db;  // message the stubbed database test raises

  std::string Run() {
    SettingsContext ctx{params, enabled, tmp_dir,
                        [this](const std::string& u, const std::string& p) {
                          // The credentials are stored before the possible throw, so a test can
                          // see which ones were tried even when the stub plays a failed
                          // connection.
                          db_user = u;
                          db_password = p;
                          if (!fail_db.empty()) throw Error(fail_db);
                        },
                        nullptr};
    // A failure comes back as text and not as an exception; an empty string means the reading
    // succeeded.
    error = ReadSettings(ctx);
    return error;
  }
};

}  // namespace

// A non-empty list ends up without spaces and with exactly one comma at both ends, also when the
// input already had them: "09:00, 14:30" becomes ",09:00,14:30,". The weekdays after # are kept,
// and an empty list stays empty without gaining commas.
TEST(Settings, NormalizeRunTime) {
  EXPECT_EQ(NormalizeRunTime(""), "");
  EXPECT_EQ(NormalizeRunTime("09:00, 14:30#Пн,Ср"), ",09:00,14:30#Пн,Ср,");
  EXPECT_EQ(NormalizeRunTime(",08:00, 13:30, #Пн,Ср,Пт,"), ",08:00,13:30,#Пн,Ср,Пт,");
}

TEST(Settings, DefaultsAndTargetsWithoutSection) {
  TestInstall inst;
  // With neither USERNAME nor PASSWORD in [PARAM], the user name falls back to a built-in one and
  // the password to DefaultPassword of this file.
  inst.WriteAnsi("QenDB.ini", "[Db]\nPath=x\nDefaultPassword=fallback\n");
  inst.WriteAnsi("qenexport.ini", "[PARAM]\n");
  TLogger::Init(3, false);
  Reading r;
  EXPECT_EQ(r.Run(), "");
  EXPECT_EQ(r.db_user, "TRV_USER");
  EXPECT_EQ(r.db_password, "fallback");
  EXPECT_EQ(r.tmp_dir, inst.app_data() + "QEN/qenexport/Tmp/");
  // No target has a section here, so none may be switched on.
  for (int i = 0; i < TargetCount(); ++i) EXPECT_FALSE(r.enabled[i]) << i;
  const TParam& p = r.params;
  EXPECT_EQ(p.K_QNT, 1);
  EXPECT_EQ(p.MONTH_COUNT_SROKGODN, 1);
  // The absent key reads as -1 and not as 0, so a missing quantity can be told from a real one.
  EXPECT_EQ(p.DEF_PZAK_QNT, -1);
  EXPECT_FALSE(p.DiscFitDateOnAll);
  std::string log = inst.ReadLog();
  EXPECT_NE(log.find(" Инициализация ...\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Не задан путь выгрузки для ИС АптекаМос\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Не задан путь выгрузки для ИС Ближайшая аптека\r\n"), std::string::npos);
  EXPECT_NE(log.find(" ***\r\n"), std::string::npos);
  EXPECT_NE(log.find("   Приоритет скидки по сроку годности : ОТКЛ\r\n"), std::string::npos);
  EXPECT_NE(log.find("   Предзаказ : ОТКЛ\r\n"), std::string::npos);
  // The supplier list line belongs to the preorder, which is off in this reading, so it must not
  // show up at all.
  EXPECT_EQ(log.find("Список поставщиков"), std::string::npos);
  EXPECT_NE(log.find(" Выполнено\r\n"), std::string::npos);
}

// One large settings file gives different targets different reasons to be on or off. The numbers
// index the target table, for example 0 is AM, 1 is PL, 5 is MDV and 22 is CFI, so a change in the
// order of targets breaks the expectations below.
TEST(Settings, TargetsSwitchesAndValues) {
  TestInstall inst;
  test::TempDir out;
  inst.WriteAnsi("QenDB.ini", "[Db]\nPath=x\n");
  // The keys are chosen in pairs of contrasts: FTP against ftp, "да" against "Да", a port that
  // overflows 16 bits against one that fits, and sections with and without a client list. Changing
  // one value usually moves an expectation about another target or the log.
  inst.WriteAnsi("qenexport.ini",
                 "[PARAM]\nUSERNAME=pharm\nPASSWORD=\"p w\"\nRUNTIME_AM=09:00, 14:30#Пн\nRUNTIME_PL=10:00\n"
                 "K_QNT=70000\nКОНТРОЛЬ_СРОКА_ГОДНОСТИ=3\nExcludeProps=4,5\nPRICEPROPID=40000\nDISC_FITDATE=2\n"
                 "[AM]\nOUTPATH=" + out.path() + "am\nПО_РАСПИСАНИЮ=да\nЦЕНА_БЕЗ_СКИДКИ=нет\n"
                 "ПРИОРИТЕТ_ЦЕНЫ_СО_СКИДКОЙ=нет\n"
                 "[AM_CLIENTS]\n101=1,2\n102=3\n"
                 "[PL]\nOUTPATH=FTP\nHost=ftp.example:2121\nPort=70000\nUser=u\nPass=secret\n"
                 "ПО_РАСПИСАНИЮ=нет\n[PL_CLIENTS]\n4=\n9\n"
                 "[LMDBF]\nВКЛ=нет\nOUTPATH=" + out.path() + "lm\n"
                 "[IL]\nOUTPATH=" + out.path() + "il\nПО_РАСПИСАНИЮ=Да\n"
                 "[LP]\nOUTPATH=" + out.path() + "lp\n[MDV]\nOUTPATH=FTP\nPort=40000\n"
                 "Protocol=sftp\nTlsVerify=нет\nCAFile=/ca.pem\nKeyFile=/id\nKeyPassphrase=k p\nKnownHosts=/kh\n"
                 "[WEBAPT]\nOUTPATH=" + out.path() + "web\n"
                 "[SITECSV]\nOUTPATH=" + out.path() + "site\nOUTFNAME=site.csv\nВИДТОВАРА_ИСКЛ=3,4\n"
                 "[PharmInfo]\nOUTPATH=" + out.path() + "pi\n"
                 "[CFI]\nOUTPATH=" + out.path() + "cfi\nЛогин=l\nПароль=pw\n[CFI_CLIENTS]\n1=2\n"
                 "[TZCSV]\nOUTPATH=ftp\n"
                 "[DF_VALUE]\n3=10\n6=5\n"
                 "[PZAK]\nDEF_PZAK_QNT=2\nUSE_SUPPLIER_LIST=Да\n[PZAK_QNT]\n100=5\n500=2\n"
                 "[PZAK_SUPPLIER]\na=5\nb=x\nc=7\nd=0\n[PZAK_PARAMS]\nКонтрольТЗ=да\n");
  TLogger::Init(3, false);
  Reading r;
  ASSERT_EQ(r.Run(), "");
  const TParam& p = r.params;
  EXPECT_EQ(r.db_user, "pharm");
  EXPECT_EQ(r.db_password, "p w");

  EXPECT_TRUE(r.enabled[0]);
  EXPECT_EQ(p.Targets[0].RunTime, ",09:00,14:30#Пн,");
  EXPECT_EQ(p.Targets[0].OutPath, out.path() + "am/");
  // The test never made this folder; the reading creates a missing output folder.
  EXPECT_TRUE(DirectoryExists(out.path() + "am"));
  EXPECT_TRUE(p.Targets[0].DiscOff);  // no priority of the discount price
  EXPECT_EQ(p.Targets[0].Clients, (StringList{"101=1,2", "102=3"}));

  EXPECT_TRUE(r.enabled[1]);  // lower-case "нет" counts as scheduled, and PL has a list
  EXPECT_EQ(p.Targets[1].OutPath, "FTP");
  EXPECT_EQ(p.Targets[1].FTP.FtpHost, "ftp.example:2121");
  EXPECT_EQ(p.Targets[1].FTP.FtpPort, 4464);  // low 16 bits of 70000
  // No folder key is given for PL, so this is the default remote folder.
  EXPECT_EQ(p.Targets[1].FTP.FtpDir, "\\");
  EXPECT_EQ(p.Targets[5].FTP.FtpPort, 40000);  // stays a usable port
  // Encrypted delivery keys: absent ones leave plain, verified FTP.
  EXPECT_EQ(p.Targets[1].FTP.Protocol, "");
  EXPECT_TRUE(p.Targets[1].FTP.TlsVerify);
  EXPECT_EQ(p.Targets[5].FTP.Protocol, "sftp");
  EXPECT_FALSE(p.Targets[5].FTP.TlsVerify);
  EXPECT_EQ(p.Targets[5].FTP.CAFile + p.Targets[5].FTP.KeyFile + p.Targets[5].FTP.KnownHosts, "/ca.pem/id/kh");
  EXPECT_EQ(p.Targets[5].FTP.KeyPassphrase, "k p");
  // "4=" with an empty value and "9" without an equals sign both come out as the bare client code.
  EXPECT_EQ(p.Targets[1].Clients, (StringList{"4", "9"}));

  EXPECT_FALSE(r.enabled[2]);  // switched off
  EXPECT_FALSE(r.enabled[3]);  // scheduled without a run-time list
  EXPECT_FALSE(r.enabled[4]);  // empty client list
  // The remaining targets have an output path and no ПО_РАСПИСАНИЮ key, and they are on. WEBAPT,
  // SITECSV, PharmInfo and TZCSV get by without a client section in this file, while CFI has one.
  EXPECT_TRUE(r.enabled[6]);
  EXPECT_TRUE(r.enabled[7]);
  EXPECT_TRUE(r.enabled[8]);
  EXPECT_TRUE(r.enabled[22]);
  EXPECT_TRUE(r.enabled[9]);
  EXPECT_EQ(p.Targets[9].OutPath, "ftp/");  // lower case is a folder, relative to the current folder
  // The relative path made the reading create a folder in the current directory, outside the
  // temporary ones, so the test has to remove it itself.
  ClearFolder("ftp", true);
  // The targets' own keys, as their declarations read them.
  const std::string* tzcsv_address = p.Targets[FindTargetByCode("TZCSV")].own.KeyText("АДРЕС");
  const std::string* cfi_password = p.Targets[FindTargetByCode("CFI")].own.KeyText("Пароль");
  // KeyText returns pointers, so the test must stop here if a key is not found, before they are
  // dereferenced below.
  ASSERT_TRUE(tzcsv_address && cfi_password);
  // АДРЕС is not in the file, so this is the default from the declaration of the target, whereas
  // the CFI password was given.
  EXPECT_EQ(*tzcsv_address, ",,,,,,,");
  EXPECT_EQ(*cfi_password, "pw");

  // Default file names carry the moment of reading.
  std::string stamp = FormatDateTime("dd_mm_yyyy__hh_nn", DateTime::Now());
  // Only the length and the extension are compared, never the stamp itself, so a minute that
  // passes between the reading and this point does no harm. The stamp has 17 characters, which
  // makes 21 with ".xml".
  EXPECT_EQ(p.Targets[6].OutFileName.size(), stamp.size() + 4);
  EXPECT_EQ(p.Targets[6].OutFileName.substr(p.Targets[6].OutFileName.size() - 4), ".xml");
  EXPECT_EQ(p.Targets[7].OutFileName, "site.csv");
  EXPECT_EQ(p.Targets[8].OutFileName.substr(stamp.size()), ".csv");
  EXPECT_EQ(p.Targets[22].OutFileName.substr(stamp.size()), ".xml");

  // These two show a 16-bit signed reading: 70000 - 65536 = 4464, and 40000 - 65536 = -25536. The
  // FTP port above keeps 40000, because it is read as unsigned.
  EXPECT_EQ(p.K_QNT, 4464);
  EXPECT_EQ(p.PricePropId, -25536);
  EXPECT_EQ(p.MONTH_COUNT_SROKGODN, 3);
  EXPECT_TRUE(p.DiscFitDateOnAll);
  EXPECT_EQ(p.DF_VALUE, (StringList{"3=10", "6=5"}));
  EXPECT_EQ(p.PZAK_QNT, (StringList{"100=5", "500=2"}));
  // Only the values are joined, in file order; "x" is no number and 0 is no supplier code, so both
  // are left out.
  EXPECT_EQ(p.PZAK_SUPPLIER_List, "5,7");
  EXPECT_TRUE(p.USE_SUPPLIER_LIST);
  EXPECT_TRUE(p.PZAK_CNTRL_STOCK);

  std::string log = inst.ReadLog();
  EXPECT_NE(log.find(" Не задан распорядок выгрузки для ИС ИнфоЛек\r\n"), std::string::npos);
  EXPECT_NE(log.find("   Приоритет скидки по сроку годности : ВКЛ \r\n"), std::string::npos);
  EXPECT_NE(log.find("   SITESVC Исключение видов товара : 3,4\r\n"), std::string::npos);
  EXPECT_NE(log.find("   Предзаказ : ВКЛ\r\n"), std::string::npos);
  EXPECT_NE(log.find("   Предзаказ. Список поставщиков : ВКЛ (5,7)\r\n"), std::string::npos);
  EXPECT_NE(log.find("   Предзаказ. Контроль ТЗ : ВКЛ \r\n"), std::string::npos);
  // This is the FTP password of PL, which must not reach the log.
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // SITECSV's own line stays between the common summary lines.
  const size_t stars = log.find(" ***\r\n"), priority = log.find("Приоритет скидки по сроку годности"),
               site = log.find("SITESVC"), preorder = log.find("   Предзаказ : ВКЛ");
  EXPECT_LT(stars, priority);
  EXPECT_LT(priority, site);
  EXPECT_LT(site, preorder);
}

TEST(Settings, ErrorsBecomeTheInitialisationText) {
  TestInstall inst;
  TLogger::Init(3, false);
  // The settings file has not been written yet, so this reading fails on its absence; the message
  // names the full path.
  Reading missing;
  EXPECT_EQ(missing.Run(), "Ошибка инициализации : Не найден файл конфигурации " + inst.settings_file());

  inst.WriteAnsi("qenexport.ini", "[PARAM]\n");
  Reading db;
  db.fail_db = "connection refused";
  EXPECT_EQ(db.Run(), "Ошибка инициализации : connection refused");
  // Neither reading in this test succeeded, yet the closing line is in the log: it is written
  // after a failure too.
  EXPECT_NE(inst.ReadLog().find(" Выполнено\r\n"), std::string::npos);
}

TEST(Settings, SqlValuesMustBeWhatTheyClaim) {
  struct Case { const char* value; bool ok; };
  // An accepted list has signed whole numbers with single commas between them. An empty list, an
  // empty item or any other text is refused, since the value becomes part of an SQL statement.
  const Case lists[] = {{"1", true}, {"12,15,31", true}, {"-1,2", true}, {"", false}, {"1,,2", false},
                        {"1,2)", false}, {"1 or 1=1", false}, {"1;drop", false}};
  for (const auto& c : lists) {
    if (c.ok) EXPECT_NO_THROW(CheckIdList("ExcludeProps", c.value)) << c.value;
    else EXPECT_THROW(CheckIdList("ExcludeProps", c.value), Error) << c.value;
  }
  // EXPECT_THROW would not show the message, so the exception is caught by hand; FAIL covers the
  // case where nothing is thrown.
  try {
    CheckIdList("ExcludeProps", "4) or (1=1");
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "Недопустимое значение параметра ExcludeProps : \"4) or (1=1\". Ожидается список целых чисел через запятую");
  }
  EXPECT_NO_THROW(CheckRuleList("DF_VALUE", {"3=10", "6=12.5"}));
  EXPECT_THROW(CheckRuleList("DF_VALUE", {"12=7,5"}), Error);  // would split the SQL argument
  EXPECT_THROW(CheckRuleList("DF_VALUE", {"3=10", "6=5)+1"}), Error);
  // Empty names, the two dot folders and both kinds of slash are refused, so a name from a client
  // list cannot lead out of the output folder. Spaces and Cyrillic letters remain allowed.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"})
    EXPECT_THROW(CheckFileNamePart("LP_CLIENTS", bad), Error) << bad;
  EXPECT_NO_THROW(CheckFileNamePart("LP_CLIENTS", "прайс 1.dbf"));
  EXPECT_NO_THROW(CheckNumber("PZAK_QNT", "100.50"));
  // A decimal point is accepted, but the exponent form is not.
  EXPECT_THROW(CheckNumber("PZAK_QNT", "1e3"), Error);
}

// A numeric value that makes no sense is read as it always was, and what the
// check says is used is what the reader produced; the reading logs it once.
TEST(Settings, NumericValuesThatMakeNoSenseAreSaidWithWhatIsUsed) {
  // Looked up by code, so this test does not depend on the place of the target in the table.
  const int gis = FindTargetByCode("2Gis");
  // What the readers made of the files.
  struct Read {
    // Only references are kept; the record is built for a single call while the objects it refers
    // to are still alive in the loop.
    const TParam& params;
    const IniFile& settings;
    const InstallationSettings& installation;
  };
  struct Case {
    const char* settings;  // lines of the settings file after [PARAM]
    const char* qendb;     // lines of QenDB.ini's [Db]
    const char* text;      // the one problem; empty: none
    // Fetches the value in use from the reader's result. It may be null only where text is empty,
    // because the loop leaves such a case before calling it.
    std::function<int64_t(const Read&)> used;
  };
  auto k_qnt = [](const Read& r) -> int64_t { return r.params.K_QNT; };
  auto threads = [](const Read& r) -> int64_t { return r.params.ExportThreads; };
  auto catch_up = [](const Read& r) -> int64_t { return r.params.CatchUpMinutes; };
  auto stall = [](const Read& r) -> int64_t { return r.installation.stall_timeout_seconds; };
  auto pages = [](const Read& r) -> int64_t { return r.installation.cache_pages; };
  auto timeout = [](const Read& r) -> int64_t { return ReadNotifySettings(r.settings).timeout_seconds; };
  auto retry = [gis](const Read& r) -> int64_t { return r.params.Targets[gis].RetryMinutes; };
  auto guard = [gis](const Read& r) -> int64_t { return r.params.Targets[gis].MinRowsPercent; };
  auto port = [gis](const Read& r) -> int64_t {
    const int p = r.params.Targets[gis].FTP.FtpPort;
    return p == 0 ? 21 : p;  // the client's reading of 0
  };
  // What happens to a bad number differs by key. K_QNT keeps 0 and -3 and wraps 70000 to 4464;
  // thread count, catch-up, retry, row guard and notify timeout go to the nearest limit;
  // StallTimeout returns to 300; CachePages=10 becomes 0 and not 50. Text that is no whole number
  // gives the default. A new row needs the policy of its own key.
  const Case cases[] = {
      {"K_QNT=0\n", "", "[PARAM] K_QNT=0 : допустимо 1..32767, используется 0", k_qnt},
      {"K_QNT=-3\n", "", "[PARAM] K_QNT=-3 : допустимо 1..32767, используется -3", k_qnt},
      {"K_QNT=70000\n", "", "[PARAM] K_QNT=70000 : допустимо 1..32767, используется 4464", k_qnt},
      {"K_QNT=abc\n", "", "[PARAM] K_QNT=abc : не целое число, используется 1", k_qnt},
      {"ПОТОКОВ_ВЫГРУЗКИ=-1\n", "", "[PARAM] ПОТОКОВ_ВЫГРУЗКИ=-1 : допустимо 1..16, используется 1", threads},
      {"ПОТОКОВ_ВЫГРУЗКИ=1000\n", "", "[PARAM] ПОТОКОВ_ВЫГРУЗКИ=1000 : допустимо 1..16, используется 16", threads},
      {"ПОТОКОВ_ВЫГРУЗКИ=1e20\n", "", "[PARAM] ПОТОКОВ_ВЫГРУЗКИ=1e20 : не целое число, используется 1", threads},
      {"CatchUpMinutes=5000\n", "", "[PARAM] CatchUpMinutes=5000 : допустимо 0..1440, используется 1440", catch_up},
      {"", "StallTimeout=-5\n", "QenDB.ini [Db] StallTimeout=-5 : допустимо 1..86400, используется 300", stall},
      {"", "StallTimeout=0\n", "QenDB.ini [Db] StallTimeout=0 : допустимо 1..86400, используется 300", stall},
      {"", "StallTimeout=abc\n", "QenDB.ini [Db] StallTimeout=abc : не целое число, используется 300", stall},
      {"", "CachePages=10\n", "QenDB.ini [Db] CachePages=10 : допустимо 0 или 50..1000000, используется 0", pages},
      {"", "CachePages=много\n", "QenDB.ini [Db] CachePages=много : не целое число, используется 0", pages},
      {"[2Gis]\nOUTPATH=FTP\nRetryMinutes=20000\n", "", "[2Gis] RetryMinutes=20000 : допустимо 0..10080, используется 10080", retry},
      {"[2Gis]\nOUTPATH=FTP\nMinRowsPercent=150\n", "", "[2Gis] MinRowsPercent=150 : допустимо 0..100, используется 100", guard},
      {"[2Gis]\nOUTPATH=FTP\nMinRowsPercent=-5\n", "", "[2Gis] MinRowsPercent=-5 : допустимо 0..100, используется 0", guard},
      {"[2Gis]\nOUTPATH=FTP\nPort=70000\n[2Gis_CLIENTS]\n1\n", "",
       "[2Gis] Port=70000 : допустимо 1..65535, используется 4464", port},
      {"[2Gis]\nOUTPATH=FTP\nPort=0\n[2Gis_CLIENTS]\n1\n", "", "[2Gis] Port=0 : допустимо 1..65535, используется 21",
       port},
      {"[Notify]\nTimeout=99\n", "", "[Notify] Timeout=99 : допустимо 1..30, используется 30", timeout},
      // Values within their range, and empty ones, are no problem.
      {"K_QNT=2\nПОТОКОВ_ВЫГРУЗКИ=\n[2Gis]\nOUTPATH=FTP\nPort=2121\n", "StallTimeout=60\nCachePages=0\n", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + std::string(c.qendb));
    // A new installation for each case gives it a log of its own, without which the check for a
    // single warning would count lines of earlier cases.
    TestInstall inst;
    inst.WriteAnsi("QenDB.ini", std::string("[Db]\nPath=x\n") + c.qendb);
    inst.WriteAnsi("qenexport.ini", std::string("[PARAM]\n") + c.settings);
    TLogger::Init(3, false);
    Reading r;
    ASSERT_EQ(r.Run(), "");
    // The same files are opened again, because the problem check works on the ini files and not on
    // the parameters already read.
    const IniFile ini(inst.settings_file());
    const InstallationSettings installation = ReadInstallation(inst.dir());
    const auto problems = SettingProblems(ini, IniFile(inst.dir() + "QenDB.ini"));
    const std::string log = inst.ReadLog();
    if (!*c.text) {
      // The streamed part is evaluated only when the expectation fails, so problems[0] is not
      // touched while the list is empty.
      EXPECT_TRUE(problems.empty()) << problems[0].Full();
      EXPECT_EQ(log.find("Предупреждение"), std::string::npos) << log;
      continue;
    }
    // Must be an assertion: the lines below index the first problem.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Full(), c.text);
    EXPECT_FALSE(problems[0].warning);
    const std::string text = c.text;
    // The text ends with the value in use, so cutting after the last space of "используется 4464"
    // leaves "4464", which must equal what the reader produced. Message and reader therefore
    // cannot drift apart unnoticed.
    EXPECT_EQ(std::to_string(c.used({r.params, ini, installation})), text.substr(text.rfind(' ') + 1));
    const std::string line = "Предупреждение: " + text + "\r\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // The first and the last occurrence coincide only if the line was logged exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
  }
}
