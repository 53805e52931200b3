// -check: what a run needs, tried without exporting. The statements it
// prepares are those a real run executes; each kind of fault gives its line;
// a correct installation is all OK and nothing of the check stays behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "config/targets.h"
#include "db/query.h"
#include "delivery/delivery.h"
#include "shell/preflight.h"
#include "support/export_harness.h"
#include "support/ftp_server.h"
#include "support/program_process.h"
#include "support/query_capture.h"
#include "support/secure_delivery_fixture.h"

using namespace qen;

namespace {

using Texts = std::map<std::string, std::set<std::string>>;  // by target code

bool FolderEmpty(const std::string& folder) { return std::filesystem::is_empty(folder); }

// Texts with the time of the run in them (documents closed since) compare
// without it.
std::string WithoutTime(const std::string& text) {
  static const std::regex time("'\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d'");
  return std::regex_replace(text, time, "'<time>'");
}

}  // namespace

// Every text a run of the demo settings executes is prepared by the check
// (whose queries return nothing), for every target, and the check adds none;
// and what it finds wrong, the run meets.
TEST(Preflight, PreparesWhatARunExecutes) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  Texts executed, prepared;
  for (const auto& s : test::RunEveryTarget(h, 0)) executed[s.code].insert(WithoutTime(s.text));

  test::TempDir work;
  std::string code;
  TQuery::SetOpenObserver([&](const TQuery& q) { prepared[code].insert(WithoutTime(q.ExpandedSQL())); });
  std::map<std::string, std::string> reasons;
  for (int t = 0; t < TargetCount(); ++t) {
    code = TargetCode(t);
    reasons[code] = CheckTarget(h.form(), t, work.path());
  }
  TQuery::SetOpenObserver(nullptr);
  EXPECT_FALSE(TQuery::PrepareOnly());
  for (int t = 0; t < TargetCount(); ++t) {
    code = TargetCode(t);
    EXPECT_EQ(prepared[code], executed[code]) << code;
    // A fault the check finds is the one the run meets (the demo names a
    // pharmacy node the fixture lacks). Faults in the rows themselves, such
    // as a value too wide for its field, are beyond a check that reads none.
    if (!reasons[code].empty()) {
      EXPECT_NE(h.Status(t).find(reasons[code]), std::string::npos) << code << ": " << reasons[code];
    }
  }
}

// The real program: one -check per fault, the target's line says which.
TEST(PreflightProgram, EachFaultGivesItsLine) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer ftp;
  test::TempDir out, blocked, printed;
  test::WriteFile(blocked.path() + "file", "");
  const std::string host = "Host=127.0.0.1:" + std::to_string(ftp.port()) + "\n";
  const std::string user = std::string("User=") + test::FtpServer::kUser + "\n";
  const std::string pass = std::string("Pass=") + test::FtpServer::kPassword + "\n";
  struct Case {
    std::string what, code, settings, reason;
  };
  const Case cases[] = {
      {"output folder cannot be made", "2Gis", "[2Gis]\nOUTPATH=" + blocked.path() + "file/out\n",
       "Папка выгрузки " + blocked.path() + "file/out/ не существует"},
      {"output path is a file", "2Gis", "[2Gis]\nOUTPATH=" + blocked.path() + "file\n", "не является папкой"},
      {"no departments", "CFI", "[CFI]\nOUTPATH=" + out.path() + "\nOUTFNAME=cfi.xml\n",
       "Не задан ни один отдел выгрузки для ИС"},
      {"a department list that is no list of numbers", "CFI",
       "[CFI]\nOUTPATH=" + out.path() + "\nOUTFNAME=cfi.xml\n[CFI_CLIENTS]\n1 or 1=A100\n",
       "Недопустимое значение параметра CFI_CLIENTS : \"1 or 1\""},
      {"a bad file name", "CFI", "[CFI]\nOUTPATH=" + out.path() + "\nOUTFNAME=../cfi.xml\n[CFI_CLIENTS]\n1=A100\n",
       "Недопустимое имя файла в параметре OUTFNAME"},
      // Digits the settings check lets through, a number the database's SQL cannot read.
      {"a query that does not prepare", "PharmIndex",
       "[PharmIndex]\nOUTPATH=" + out.path() + "\nOUTFNAME=p.dbf\n[PharmIndex_CLIENTS]\n99999999999999999999999\n",
       "Запрос qrPharmIndex : Dynamic SQL Error"},
      {"FTP login refused", "2Gis", "[2Gis]\nOUTPATH=FTP\n" + host + user + "Pass=wrong\n", "Code : 530"},
      {"remote folder missing", "2Gis", "[2Gis]\nOUTPATH=FTP\n" + host + user + pass + "RemoteDir=/missing\n",
       "Code : 550"},
      {"remote folder not writable", "2Gis",
       "[2Gis]\nOUTPATH=FTP\n" + host + "User=" + test::FtpServer::kReader + "\nPass=" +
           test::FtpServer::kReaderPassword + "\n",
       "Code : 550"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Installation inst("_chk" + std::to_string(getpid()), false);
    // 2Gis with a department: without one it would also be warned about.
    inst.WriteSettings("[PZAK]\nDEF_PZAK_QNT=0\n[2Gis_CLIENTS]\n1\n", c.settings);
    const std::string stdout_file = printed / "check.out";
    test::Child check({QEN_PROGRAM, "-check=" + c.code}, inst.Environment(), stdout_file);
    ASSERT_EQ(check.Wait(60), 1) << test::ReadFile(stdout_file) << inst.Log();
    const std::string text = test::ReadFile(stdout_file);
    const int t = FindTargetByCode(c.code);
    const std::string line = c.code + "\t" + TargetName(t) + "\t";
    ASSERT_EQ(text.rfind(line, 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // The verdict, not the folder names of the encodings line (a random
    // temporary name may hold "OK").
    EXPECT_EQ(text.find("\tOK\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nПроверено ИС: 1, без ошибок: 0, с ошибками: 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(test::FtpServer::kPassword), std::string::npos);
    EXPECT_TRUE(FolderEmpty(inst.TempFolder()));
  }
  EXPECT_TRUE(FolderEmpty(out.path()));
  EXPECT_TRUE(FolderEmpty(ftp.root()));
}

// Switched-on targets only, local and FTP delivery: all OK, status 0, and
// the settings file, the output folders and the server as they were.
TEST(PreflightProgram, CorrectInstallationIsAllOk) {
  if (!test::FixtureAvailable()) return;
  test::FtpServer ftp;
  test::TempDir out, printed;
  test::Installation inst("_chk" + std::to_string(getpid()), false);
  inst.WriteSettings("", "[2Gis]\nOUTPATH=" + out.path() + "2Gis\n[2Gis_CLIENTS]\n1\n" +
                             "[CFI]\nOUTPATH=FTP\nHost=127.0.0.1\nPort=" + std::to_string(ftp.port()) +
                             "\nUser=" + test::FtpServer::kUser + "\nPass=" + test::FtpServer::kPassword +
                             "\nOUTFNAME=cfi.xml\n[CFI_CLIENTS]\n1=A100\n2=A100\n" +
                             "[PharmIndex]\nВКЛ=НЕТ\nOUTPATH=/nowhere\n");
  const std::string settings = test::ReadFile(inst.dir / "qenexport.ini");
  const std::string stdout_file = printed / "check.out";
  test::Child check({QEN_PROGRAM, "-check"}, inst.Environment(), stdout_file);
  ASSERT_EQ(check.Wait(60), 0) << test::ReadFile(stdout_file) << inst.Log();
  EXPECT_EQ(test::ReadFile(stdout_file), "2Gis\t" + TargetName(FindTargetByCode("2Gis")) + "\tOK\n" +
                                             "CFI\t" + TargetName(FindTargetByCode("CFI")) + "\tOK\n" +
                                             "Проверено ИС: 2, без ошибок: 2, с ошибками: 0\n" +
                                             "Кодировка файлов: " + inst.dir / "qenexport.ini" +
                                             " - Windows-1251, " + inst.dir / "QenDB.ini" + " - Windows-1251\n");
  EXPECT_EQ(test::ReadFile(inst.dir / "qenexport.ini"), settings);
  EXPECT_TRUE(FolderEmpty(out.path() + "2Gis"));
  EXPECT_TRUE(FolderEmpty(ftp.root()));
  EXPECT_TRUE(FolderEmpty(inst.TempFolder()));
}

// What a run would not call an error but leaves the administrator guessing:
// values that make no sense (errors: status 1), a password sent in the
// clear, a target left out for an empty client list, departments that
// overwrite each other's file (warnings).
TEST(PreflightProgram, SaysWhatSettingsLeaveToGuess) {
  if (!test::FixtureAvailable()) return;
  test::TempDir out, printed;
  test::Installation inst("_chk" + std::to_string(getpid()), false);
  inst.WriteQenDb(test::Env("QEN_TEST_FB_SERVER"), test::Env("QEN_TEST_FB_PORT"), "StallTimeout=-5\n");
  inst.WriteSettings("K_QNT=0\nПОТОКОВ_ВЫГРУЗКИ=1e20\n",
                     "[PZAK]\nDEF_PZAK_QNT=0\n[Notify]\nSmtpUrl=smtp://127.0.0.1:1\nUser=alert\nPass=Pw-1\n"
                     "SmtpTls=none\n[2Gis]\nOUTPATH=" + out.path() + "\n[LMSST]\nOUTPATH=" + out.path() +
                         "\nOUTFNAME=l.sst\n[LMSST_CLIENTS]\n1\n2\n");
  const std::string stdout_file = printed / "check.out";
  test::Child check({QEN_PROGRAM, "-check"}, inst.Environment(), stdout_file);
  ASSERT_EQ(check.Wait(60), 1) << test::ReadFile(stdout_file) << inst.Log();
  EXPECT_EQ(test::ReadFile(stdout_file),
            "[PARAM]\tK_QNT\tK_QNT=0 : допустимо 1..32767, используется 0\n"
            "[PARAM]\tПОТОКОВ_ВЫГРУЗКИ\tПОТОКОВ_ВЫГРУЗКИ=1e20 : не целое число, используется 1\n"
            "QenDB.ini [Db]\tStallTimeout\tStallTimeout=-5 : допустимо 1..86400, используется 300\n"
            "[Notify]\tSmtpTls\tПредупреждение: SmtpTls=none : пароль почты (User=alert) передаётся серверу без "
            "шифрования\n"
            "LMSST\tЛекМос SST\tПредупреждение: отделов в [LMSST_CLIENTS]: 2, файлы всех выгружаются под одним "
            "именем OUTFNAME=l.sst: у получателя остаётся только файл последнего отдела\n"
            "2Gis\t2Gis\tПредупреждение: ИС 2Gis выключена: пустой список [2Gis_CLIENTS], -run=ALL и расписание "
            "её пропускают\n"
            "Проверено ИС: 2, без ошибок: 2, с ошибками: 0, ошибок в настройках: 3, предупреждений: 3\n"
            "Кодировка файлов: " + inst.dir / "qenexport.ini" + " - Windows-1251, " + inst.dir / "QenDB.ini" +
                " - Windows-1251\n");
  EXPECT_EQ(test::ReadFile(stdout_file).find("Pw-1"), std::string::npos);
}

namespace {

using PreflightSecureProbe = test::SecureDeliveryTest;

// The probe over FTPS and SFTP: through, and nothing left on the server; a
// missing RemoteDir is named with the server's answer.
TEST_F(PreflightSecureProbe, FtpsAndSftp) {
  test::FtpsServer ftps;
  test::SftpServer sftp;
  const std::function<void()> uses[] = {[&] { UseFtps(ftps); }, [&] { UseSftp(sftp); }};
  const std::string roots[] = {ftps.root(), sftp.root()};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(roots[i]);
    uses[i]();  // RemoteDir: the server's folder
    EXPECT_NO_THROW(ProbeDelivery(DeliveryOf(*params_, kTarget), work_.path()));
    EXPECT_TRUE(FolderEmpty(roots[i]));
    Ftp().FtpDir = roots[i] + "missing";
    try {
      ProbeDelivery(DeliveryOf(*params_, kTarget), work_.path());
      ADD_FAILURE() << "a missing remote folder went through";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("FtpSetCurrentDirectory"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(FolderEmpty(work_.path()));
}

}  // namespace
