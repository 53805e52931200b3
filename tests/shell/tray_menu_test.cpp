// The tray menu as data and the commands behind it, without a screen: which
// items show, their captions, and what choosing them does.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/ini.h"
#include "core/log.h"
#include "shell/main_form.h"
#include "shell/tray_menu.h"
#include "shell_support.h"
#include "support/export_harness.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// Target numbers, used both as the tag of a menu item and as the index into form.Enabled, so they
// have to follow the order of the target table.
constexpr int kAM = 0, kPL = 1, k2Gis = 13;

// Tags come back in menu order, not sorted by number, so the vectors the tests compare with also
// check the order.
std::vector<int> VisibleTargets(const TMainForm& form) {
  std::vector<int> shown;
  for (const auto& item : TrayMenuItems(form))
    if (item.kind == TrayItemKind::Target && item.visible) shown.push_back(item.tag);
  return shown;
}

// Everything a command could have done, written down.
struct Recorder {
  std::vector<std::string> opened;
  int closed = 0;
  // Both callbacks capture this, so the Recorder must outlive the returned TrayCommands; the tests
  // declare r before commands, which are then destroyed first.
  TrayCommands Commands(TMainForm& form) {
    return TrayCommands(form, [this](const std::string& f) { opened.push_back(f); }, [this] { ++closed; });
  }
};

}  // namespace

TEST(TrayMenu, LayoutCaptionsAndImages) {
  TMainForm form;
  form.about_caption = "Выгрузка товарных запасов в ИС v 1.2.3.4 ";
  form.Enabled[k2Gis] = true;
  std::vector<TrayMenuItem> items = TrayMenuItems(form);
  // Around the two target blocks: about, init, log, exit and five separators.
  const size_t in_a = MenuBlockTargets(MenuBlock::A).size(), in_b = MenuBlockTargets(MenuBlock::B).size();
  ASSERT_EQ(in_a + in_b, static_cast<size_t>(TargetCount()));
  ASSERT_EQ(items.size(), 4u + 5u + in_a + in_b);
  // Four items precede block A, one separator follows each block, and another stands between log
  // and exit. With three targets in A and two in B, block_b would be 8, log 11 and exit 13, the
  // last of 14 items.
  const size_t block_a = 4, block_b = block_a + in_a + 1, log = block_b + in_b + 1, exit = log + 2;

  std::string shape;  // one letter per item: a(bout) -(separator) i(nit) t(arget) l(og) e(xit)
  // The kind's numeric value picks the letter, so this string has to match the order of the
  // TrayItemKind enumerators: value 3 gives 't'. Adding or moving an enumerator means changing it
  // and the expected shape.
  for (const auto& item : items) shape += "a-itle"[static_cast<int>(item.kind)];
  EXPECT_EQ(shape, "a-i-" + std::string(in_a, 't') + "-" + std::string(in_b, 't') + "-l-e");

  EXPECT_EQ(items[0].caption, form.about_caption);
  EXPECT_EQ(items[2].caption, "Реинициализация");
  EXPECT_EQ(items[2].image, kImageWaiting);
  EXPECT_EQ(items[log].caption, "Просмотр журнала");
  EXPECT_EQ(items[log].image, kImageLog);
  EXPECT_EQ(items[exit].caption, "Выход");
  EXPECT_EQ(items[exit].image, kImageExit);
  // Block A begins 0, 1, 2, 11, and 44 comes later in it; block B begins
  // 30, 12, ., 13, and 41 comes later in it (the whole order is the target
  // table's test). Captions are the target names, not the action captions.
  struct Slot {
    int target;
    const char* caption;
    size_t first, last;  // the block's items
  };
  // Gives items.size() for a target that has no item, which the ASSERT_LT below turns into a
  // failure before items[at] is read.
  auto position = [&](int target) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].kind == TrayItemKind::Target && items[i].tag == target) return i;
    return items.size();
  };
  const size_t a_end = block_a + in_a - 1, b_end = block_b + in_b - 1;
  // The about item sits at 0, so a target's place must be greater; from then on each slot must lie
  // after the previous one.
  size_t before = 0;
  // Equal first and last pin an exact place, a wider pair allows a range: 44 may be anywhere from
  // the fifth item of block A to its end. An empty caption skips the caption check.
  for (const Slot& s : {Slot{0, "АптекаМос", block_a, block_a}, Slot{1, "", block_a + 1, block_a + 1},
                        Slot{2, "", block_a + 2, block_a + 2}, Slot{11, "ЛекМос SST", block_a + 3, block_a + 3},
                        Slot{44, "Ближайшая аптека", block_a + 4, a_end}, Slot{30, "Типовая", block_b, block_b},
                        Slot{12, "Мониторинг цен", block_b + 1, block_b + 1}, Slot{13, "2Gis", block_b + 3, block_b + 3},
                        Slot{41, "МояАптека.Экспорт", block_b + 4, b_end}}) {
    const size_t at = position(s.target);
    ASSERT_LT(at, items.size()) << s.target;
    EXPECT_GE(at, s.first) << s.target;
    EXPECT_LE(at, s.last) << s.target;
    EXPECT_GT(at, before) << s.target;
    before = at;
    if (*s.caption) {
      EXPECT_EQ(items[at].caption, s.caption) << at;
    }
    EXPECT_EQ(items[at].image, kImageExport) << at;
  }
  // Only the enabled target shows; every other item always does.
  for (const auto& item : items)
    EXPECT_EQ(item.visible, item.kind != TrayItemKind::Target || item.tag == k2Gis) << item.caption;
}

TEST(TrayMenu, AboutCaptionCarriesVersionAndSuffix) {
  for (const std::string suffix : {"", "_B2"}) {
    test::TestInstall inst;
    // The length is given because the text holds a NUL that would otherwise end it: 35 characters
    // plus the literal's own terminator make 36. The literal is split after \x7f since the E would
    // be read as another hex digit.
    test::WriteFile(inst.exe(), std::string("\x7f" "ELF...QEN-FILE-VERSION=1.2.3.4\0...", 36));
    inst.WriteAnsi("QenDB.ini", "[Exe]\nExeSuffix=" + suffix + "\n");
    TLogger::SetInstallation(ReadInstallation().exe_suffix, "");
    // With an empty suffix the caption still ends in the space after the version.
    EXPECT_EQ(AboutCaption(), "Выгрузка товарных запасов в ИС v 1.2.3.4 " + suffix);
  }
}

TEST(TrayMenu, ItemsFollowTheSettingsAndReinitialisation) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  test::FakeTray tray;
  h.form().SetTray(&tray);
  Recorder r;
  TrayCommands commands = r.Commands(h.form());
  const std::string am_on = "[AM]\nOUTPATH=" + h.out() + "am\n[AM_CLIENTS]\nАптека=1\n";
  const std::string gis_on = "[2Gis]\nOUTPATH=" + h.out() + "\n[2Gis_CLIENTS]\n1\n";

  // Switched on but without an output folder, or switched off: no item.
  // (A target without its client list is off as well.)
  h.Settings(am_on + "[2Gis]\nВКЛ=ДА\n[PL]\nВКЛ=НЕТ\nOUTPATH=" + h.out() + "\n");
  EXPECT_EQ(VisibleTargets(h.form()), std::vector<int>{kAM});

  tray.events.clear();
  // Writes the file directly, as h.Settings would read it too and here the reading must come from
  // RereadSettings. The login line that h.Settings adds is therefore written by hand.
  h.install().WriteAnsi("qenexport.ini", "[PARAM]\nUSERNAME=" + std::string(std::getenv("QEN_TEST_FB_USER")) +
                                             "\n[AM]\nВКЛ=НЕТ\n" + gis_on + "[PL]\nOUTPATH=" + h.out() +
                                             "\n[PL_CLIENTS]\n1\n");
  commands.RereadSettings();
  EXPECT_EQ(VisibleTargets(h.form()), (std::vector<int>{kPL, k2Gis}));
  EXPECT_EQ(tray.events,
            (std::vector<std::string>{"state Выгрузка товарных запасов в ИС. Инициализация.",
                                      "state Выгрузка товарных запасов в ИС. Готов.", "menu"}));

  // A broken settings file: the box, the log, and the program goes on with
  // what it had.
  tray.events.clear();
  std::remove(h.install().settings_file().c_str());
  commands.RereadSettings();
  const std::string error = "Ошибка инициализации : Не найден файл конфигурации " + h.install().settings_file();
  ASSERT_FALSE(tray.events.empty());
  EXPECT_EQ(tray.events.back(),
            "error/ok: Внимание! Ошибка инициализации ПО.\r\n Проверьте файл настройки.\r\n" + error);
  EXPECT_NE(h.Log().find(" " + error + "\r\n"), std::string::npos);
  EXPECT_EQ(VisibleTargets(h.form()), (std::vector<int>{kPL, k2Gis}));
}

TEST(TrayMenu, ATrayExportShowsItsBoxAfterThePause) {
  if (!test::FixtureAvailable()) return;
  struct Case {
    std::string clients;
    std::string box;
  };
  // Both cases export the same target and differ in the client list: 3 and 4 give data, 999 gives
  // none, so success and failure are held to the same order of events.
  const Case cases[] = {
      {"[2Gis_CLIENTS]\n3\n4\n", "info: В Справку \"2Gis\" данные выгружены успешно."},
      {"[2Gis_CLIENTS]\n999\n", "error/close: ОШИБКА выгрузки В Справку \"2Gis\" . См. лог."},
  };
  for (const auto& c : cases) {
    test::ExportHarness h;
    test::FakeTray tray;
    h.form().SetTray(&tray);
    // The harness leaves wait_after_run empty; this hook records the pause instead of sleeping,
    // which fixes its place between the waiting and the ready state.
    tray.AttachWait(h.form());
    Recorder r;
    TrayCommands commands = r.Commands(h.form());
    h.Settings("[2Gis]\nOUTPATH=" + h.out() + "\n" + c.clients);
    tray.events.clear();
    const std::vector<TrayMenuItem> items = TrayMenuItems(h.form());
    const auto item = std::find_if(items.begin(), items.end(), [](const TrayMenuItem& i) {
      return i.kind == TrayItemKind::Target && i.tag == k2Gis;
    });
    ASSERT_NE(item, items.end());
    commands.Execute(*item);
    EXPECT_EQ(tray.events, (std::vector<std::string>{"suspend", "state Выгрузка товарных запасов в ИС. Обработка.",
                                                     "resume", "state Выгрузка товарных запасов в ИС. Ожидание.",
                                                     "wait 5000", "state Выгрузка товарных запасов в ИС. Готов.",
                                                     c.box}));
    EXPECT_NE(h.Log().find(" ***Запуск индивидуальный 2Gis\r\n"), std::string::npos);
    // The box prefix tells the cases apart: an info box must go with a recorded success, the error
    // box with the exporter's message.
    EXPECT_EQ(h.Status(k2Gis), c.box.rfind("info", 0) == 0
                                   ? "Выполнено"
                                   : "Ошибка выгрузки данных в \"2Gis\" Нет данных для выгрузки");
  }
}

TEST(TrayMenu, ChosenItemsDoNothingWhileBusy) {
  test::TestInstall inst;
  inst.WriteAnsi("qenexport.ini", "[PARAM]\n");
  TLogger::Init(3, false);
  TLogger::LogStrTime("start");
  test::FakeTray tray;
  TMainForm form(&tray);
  form.Enabled[k2Gis] = true;
  Recorder r;
  TrayCommands commands = r.Commands(form);
  std::vector<TrayMenuItem> items = TrayMenuItems(form);
  // Goes through every item, hidden targets and Exit included, since Execute is called directly
  // and not through a displayed menu.
  auto choose_all = [&] {
    for (const auto& item : items) commands.Execute(item);
  };

  form.SetIsProcessing(true);  // an export runs
  form.wait_after_run = [&](int) { choose_all(); };  // and the pause after it
  choose_all();
  form.SetIsProcessing(false);
  EXPECT_TRUE(r.opened.empty());
  EXPECT_EQ(r.closed, 0);
  std::string log = inst.ReadLog();
  EXPECT_EQ(log.find("***Запуск индивидуальный"), std::string::npos);
  EXPECT_EQ(log.find("Инициализация"), std::string::npos);
  // FakeTray puts "info: ", "error/close: " or "error/ok: " before a box's text, so ": " marks a
  // message box among the events.
  EXPECT_EQ(std::count_if(tray.events.begin(), tray.events.end(),
                          [](const std::string& e) { return e.find(": ") != std::string::npos; }),
            0);

  // Idle: the log opens, Exit ends the loop, the about item does nothing.
  const size_t exit_item = items.size() - 1, log_item = exit_item - 2;
  commands.Execute(items[0]);
  commands.Execute(items[log_item]);
  commands.Execute(items[exit_item]);
  // Exactly one entry, although choose_all executed the same log item earlier: the attempt made
  // while busy left nothing behind.
  EXPECT_EQ(r.opened, std::vector<std::string>{TLogger::GetLogFile()});
  EXPECT_EQ(r.closed, 1);
}
