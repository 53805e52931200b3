// The receiver's folder and the program's own folders against a full disk,
// a kill at any moment and links planted by whoever else can write there.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>

#include "config/targets.h"
#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/process_info.h"
#include "delivery/delivery.h"
#include "export/entry_files.h"
#include "formats/dbf.h"
#include "formats/text_writer.h"
#include "platform/file_handles.h"
#include "shell/metrics.h"
#include "support/export_harness.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// What the file-system calls of this process do to files below folder
// while armed: fail writes as a full disk does, end the process before the
// die_at-th call that changes something there (as a kill would), or run a
// hook once when our code locks a file there or first writes to one.
struct Injection {
  std::string folder;  // resolved, ends with "/"
  bool full_disk = false;
  long die_at = 0;
  long changes = 0;
  std::function<void()> at_lock, at_first_write;
};
Injection g_fault;
std::atomic<bool> g_armed{false};

std::string FdPath(int fd) {
  char buf[PATH_MAX];
  const std::string link = fd == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool Below(const std::string& path) { return g_armed && (path + "/").rfind(g_fault.folder, 0) == 0; }
bool FdBelow(int fd) { return g_armed && Below(FdPath(fd)); }
bool AtBelow(int dir, const char* name) {
  return g_armed && Below(name[0] == '/' ? std::string(name) : FdPath(dir) + "/" + name);
}

// A change below the folder is about to happen.
void Changing() {
  if (g_fault.die_at > 0 && ++g_fault.changes >= g_fault.die_at) _exit(87);
}

void RunOnce(std::function<void()>& hook) {
  if (!hook) return;
  auto run = std::move(hook);
  hook = nullptr;
  run();
}

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (FdBelow(fd)) {
    RunOnce(g_fault.at_first_write);
    Changing();
    if (g_fault.full_disk) {
      errno = ENOSPC;
      return -1;
    }
  }
  return real(fd, buf, n);
}

extern "C" int fsync(int fd) {
  static auto real = Real<int (*)(int)>("fsync");
  if (FdBelow(fd)) Changing();
  return real(fd);
}

extern "C" int flock(int fd, int op) noexcept {
  static auto real = Real<int (*)(int, int) noexcept>("flock");
  if (FdBelow(fd)) RunOnce(g_fault.at_lock);
  return real(fd, op);
}

extern "C" int unlinkat(int dir, const char* name, int flags) noexcept {
  static auto real = Real<int (*)(int, const char*, int) noexcept>("unlinkat");
  if (AtBelow(dir, name)) Changing();
  return real(dir, name, flags);
}

extern "C" int unlink(const char* name) noexcept {
  static auto real = Real<int (*)(const char*) noexcept>("unlink");
  if (AtBelow(AT_FDCWD, name)) Changing();
  return real(name);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  static auto real = Real<int (*)(int, const char*, int, const char*) noexcept>("renameat");
  if (AtBelow(from_dir, from)) Changing();
  return real(from_dir, from, to_dir, to);
}

namespace {

// Arms the injection for the folder until the object goes.
class Armed {
 public:
  explicit Armed(const std::string& folder, Injection how = {}) {
    char resolved[PATH_MAX];
    g_fault = std::move(how);
    g_fault.folder = std::string(realpath(folder.c_str(), resolved) ? resolved : folder.c_str()) + "/";
    g_armed = true;
  }
  ~Armed() {
    g_armed = false;
    g_fault = {};
  }
};

constexpr int kPL = 1;

bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegular(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every entry of folder, hidden ones too.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  platform::UniqueDir d(opendir(folder.c_str()));
  if (!d) return names;
  while (dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Puts a link to target at the temporary of ours in folder, as someone who
// can write the folder would, swapping it for the file we made.
void SwapTemporaryForLink(const std::string& folder, const std::string& target) {
  for (const auto& name : Entries(folder)) {
    if (name.rfind(".~qen.", 0) != 0) continue;
    ASSERT_EQ(::unlink((folder + name).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (folder + name).c_str()), 0);
    return;
  }
  FAIL() << "no temporary in " << folder;
}

// The local destination of PoiskLek, which keeps a folder per department.
std::unique_ptr<Destination> LocalDestination(TParam& params, const std::string& out_path) {
  params.Targets[kPL].OutPath = out_path;
  return MakeDestination(DeliveryOf(params, kPL));
}

}  // namespace

TEST(FaultReceiverFolder, AFullDiskLeavesTheDepartmentItsPreviousFile) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  h.Settings("[PL]\nOUTPATH=" + h.out() + "\nOUTFNAME=\\spravka.sst\n[PL_CLIENTS]\n1\n", "PRICEPROPID=50\nK_QNT=2\n");
  const std::string folder = h.out() + "1/";
  ForceFolder(folder);
  test::WriteFile(folder + "spravka.sst", "yesterday");
  test::WriteFile(folder + "older.sst", "the day before");

  std::string result;
  {
    Armed full(h.out(), {.full_disk = true});
    result = h.Run(kPL);
  }
  EXPECT_NE(result.find("Ошибка копирования файла"), std::string::npos) << result;
  EXPECT_NE(result.find("[" + std::to_string(ENOSPC) + "]"), std::string::npos) << result;
  EXPECT_EQ(test::ReadFile(folder + "spravka.sst"), "yesterday");
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"older.sst", "spravka.sst"}));

  // With room again the folder holds the new file alone.
  EXPECT_EQ(h.Run(kPL), "");
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"spravka.sst"});
  EXPECT_EQ(test::ReadFile(folder + "spravka.sst").rfind("[HEADER]\r\n", 0), 0u);
}

TEST(FaultReceiverFolder, AKillAtAnyMomentLeavesThePreviousOrTheNewFile) {
  test::TempDir work, out;
  test::WriteFile(work / "spravka.sst", "today's file");
  const std::string folder = out / "4/";
  bool completed = false;
  for (long k = 1; k <= 100 && !completed; ++k) {
    SCOPED_TRACE("killed before change " + std::to_string(k));
    ClearFolder(folder, true);
    ForceFolder(folder + "leftover");
    test::WriteFile(folder + "spravka.sst", "yesterday's file");
    test::WriteFile(folder + "older.sst", "x");
    test::WriteFile(folder + "leftover/a.txt", "x");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TParam params;
      auto destination = LocalDestination(params, out.path());
      Armed kill(out.path(), {.die_at = k});
      try {
        destination->ReplaceFolderContents(work / "spravka.sst", "4/spravka.sst");
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 87 || code == 0) << "the copy failed: " << code;
    completed = code == 0;

    ASSERT_TRUE(IsRegular(folder + "spravka.sst"));
    const std::string content = test::ReadFile(folder + "spravka.sst");
    EXPECT_TRUE(content == "yesterday's file" || content == "today's file") << content;
    if (completed) {
      EXPECT_EQ(Entries(folder), std::vector<std::string>{"spravka.sst"});
    }
  }
  EXPECT_TRUE(completed);
}

TEST(FaultReceiverFolder, ATemporarySwappedForALinkIsNeitherFollowedNorDelivered) {
  enum Moment { kAtLock, kAtFirstWrite };
  for (Moment moment : {kAtLock, kAtFirstWrite}) {
    SCOPED_TRACE(moment == kAtLock ? "swapped when the temporary is locked" : "swapped at the first write");
    test::TempDir work, out, elsewhere;
    test::WriteFile(work / "price.csv", "today");
    test::WriteFile(out / "price.csv", "yesterday");
    test::WriteFile(elsewhere / "victim", "keep");
    TParam params;
    auto destination = LocalDestination(params, out.path());
    Injection how;
    auto swap = [&] { SwapTemporaryForLink(out.path(), elsewhere / "victim"); };
    (moment == kAtLock ? how.at_lock : how.at_first_write) = swap;
    {
      Armed race(out.path(), std::move(how));
      EXPECT_THROW(destination->Deliver(work / "price.csv", ""), Error);
    }
    EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "keep");
    EXPECT_TRUE(IsRegular(out / "price.csv"));
    EXPECT_EQ(test::ReadFile(out / "price.csv"), "yesterday");
    EXPECT_EQ(Entries(out.path()), std::vector<std::string>{"price.csv"});
  }
}

TEST(FaultReceiverFolder, ALinkWhereASubFolderBelongsIsRefused) {
  struct Case {
    const char* what;
    const char* real;  // a folder made below the output folder first
    const char* link;  // below the output folder, to elsewhere
    bool replace;      // the folder-per-department delivery, else a plain one
    const char* where;
  };
  const Case cases[] = {
      {"a sub-folder", "", "AP", false, "AP"},
      {"a deeper sub-folder", "A", "A/B", false, "A\\B"},
      {"a department's folder", "", "4", true, "4/spravka.sst"},
      {"a folder below a department's", "4", "4/sub", true, "4/sub/spravka.sst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir work, out, elsewhere;
    test::WriteFile(work / "spravka.sst", "today");
    test::WriteFile(elsewhere / "v.txt", "keep");
    if (*c.real) ForceFolder(out / c.real);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (out / c.link).c_str()), 0);
    TParam params;
    auto destination = LocalDestination(params, out.path());
    try {
      if (c.replace) {
        destination->ReplaceFolderContents(work / "spravka.sst", c.where);
      } else {
        destination->Deliver(work / "spravka.sst", c.where);
      }
      ADD_FAILURE() << "delivered through the link";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(out / c.link), std::string::npos) << e.what();
    }
    EXPECT_EQ(Entries(elsewhere.path()), std::vector<std::string>{"v.txt"});
    EXPECT_EQ(test::ReadFile(elsewhere / "v.txt"), "keep");
    EXPECT_TRUE(IsLink(out / c.link));
  }
}

// The administrator may make the output folder itself a link.
TEST(FaultReceiverFolder, AnOutputFolderGivenAsALinkIsFollowed) {
  test::TempDir work, out, elsewhere;
  test::WriteFile(work / "price.csv", "today");
  const std::string link = out / "to-elsewhere";
  ASSERT_EQ(symlink(elsewhere.path().c_str(), link.c_str()), 0);
  TParam params;
  LocalDestination(params, link + "/")->Deliver(work / "price.csv", "sub");
  EXPECT_EQ(test::ReadFile(elsewhere / "sub/price.csv"), "today");
}

TEST(FaultDataFolderLinks, TheLogIsNeverWrittenThroughALink) {
  test::TestInstall inst;
  test::TempDir elsewhere;
  test::WriteFile(elsewhere / "victim", "keep");
  const std::string log_dir = inst.app_data() + "QEN/qenexport/Log/";
  const std::string log = log_dir + "qenexport_" + FormatDateTime("yyyy_mm", DateTime::Now()) + ".log";
  ForceFolder(log_dir);
  ASSERT_EQ(symlink((elsewhere / "victim").c_str(), log.c_str()), 0);
  SetCommandLine({inst.exe()});
  TLogger::Init(3, false);

  TLogger::LogStr("Проверка журнала");

  EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "keep");
  EXPECT_TRUE(IsRegular(log));
  EXPECT_EQ(test::ReadFile(log), Utf8ToCp1251("Проверка журнала") + "\r\n");
}

TEST(FaultDataFolderLinks, FilesOfTheTemporaryFolderAreNeverWrittenThroughALink) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> create;
  };
  const Case cases[] = {
      {"text file", [](const std::string& p) { TTextFileWriter(p).Close(); }},
      {"UTF-8 text file", [](const std::string& p) { TTextFileWriter(p, TextEncoding::kUtf8Bom).Close(); }},
      {"DBF table",
       [](const std::string& p) {
         TDbfTable table("ExpTest");
         table.AddField("NAME", 'C', 10);
         table.CreateTable(p);
         table.Close();
       }},
      {"probe and update files", [](const std::string& p) { WriteFileBytes(p, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp, elsewhere;
    test::WriteFile(elsewhere / "victim", "keep");
    ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (tmp / "out.file").c_str()), 0);
    try {
      c.create(tmp / "out.file");
    } catch (const Error&) {
      // Refusing is as good as replacing the link.
    }
    EXPECT_EQ(test::ReadFile(elsewhere / "victim"), "keep");
  }
}

TEST(FaultDataFolderLinks, TheMetricsFileIsNotReadOrWrittenThroughALink) {
  test::TempDir dir, elsewhere;
  const std::string victim = elsewhere / "victim";
  // Shaped like our own samples, so that reading it back would carry it over.
  const std::string secret = "qenexport_last_run_rows{target=\"PL\",name=\"x\"} 424242\n";
  test::WriteFile(victim, secret);
  ASSERT_EQ(symlink(victim.c_str(), MetricsFileName(dir.path(), "").c_str()), 0);
  RunFacts facts;
  facts.t = 13;
  WriteMetricsFile(dir.path(), "", facts);
  EXPECT_EQ(test::ReadFile(victim), secret);
  const std::string written = test::ReadFile(MetricsFileName(dir.path(), ""));
  EXPECT_TRUE(IsRegular(MetricsFileName(dir.path(), "")));
  EXPECT_EQ(written.find("424242"), std::string::npos) << written;
}
