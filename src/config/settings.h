#pragma once
// The settings record: everything ReadSettings takes from the settings file
// (qenexport.ini beside the executable). Only ReadSettings writes it.
#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/targets.h"
#include "core/delivery_record.h"
#include "core/installation.h"

namespace qen {

class IniFile;

// Lines of a client list or rule section: "name=value" or bare keys.
using StringList = std::vector<std::string>;
std::string ListName(const std::string& line);   // text before the first "=" (whole line without one)
std::string ListValue(const std::string& line);  // text after the first "=" (empty without one)

// One value per target, by target index, sized to the target table. (A
// deque: its bools are real bools that a reader can take by reference.)
template <class T>
class PerTarget {
 public:
  PerTarget() : values_(static_cast<size_t>(TargetCount())) {}
  T& operator[](int t) { return values_.at(static_cast<size_t>(t)); }
  const T& operator[](int t) const { return values_.at(static_cast<size_t>(t)); }
  int size() const { return static_cast<int>(values_.size()); }
  auto begin() { return values_.begin(); }
  auto end() { return values_.end(); }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

 private:
  std::deque<T> values_;
};

// The settings only one target has, as a struct of the target's own file;
// its declaration's read_own fills it. Asking for another type than the
// one stored raises std::bad_any_cast.
class OwnSettings {
 public:
  // The stored settings, created empty when none are stored yet.
  template <class T>
  T& Get() {
    if (!value_.has_value()) value_ = T{};
    return std::any_cast<T&>(value_);
  }
  // Before the first reading: an empty T, as the record starts.
  template <class T>
  const T& Get() const {
    static const T kEmpty{};
    return value_.has_value() ? std::any_cast<const T&>(value_) : kEmpty;
  }
  // An own key's value as the reading gave it (its default when absent),
  // for code that cannot see the target's struct; null when read_own did
  // not read the key.
  const std::string* KeyText(const std::string& key) const {
    auto it = key_texts_.find(key);
    return it == key_texts_.end() ? nullptr : &it->second;
  }

 private:
  friend class TargetKeys;
  std::any value_;
  std::map<std::string, std::string> key_texts_;
};

// One target's part of the settings record: its section's common keys, its
// schedule and its client list.
struct TargetSettings {
  std::string OutPath;
  std::string OutFileName;
  std::string RunTime;
  TFTPParam FTP;
  std::string IDPropSite;
  bool DiscFitDateOn = false;
  bool DiscOff = false;
  bool PZAKOn = false;
  // [<CODE>] RetryMinutes: a delivery that failed for a reason that may
  // pass is tried again for this long (0: not at all).
  int RetryMinutes = 0;
  // [<CODE>] MinRowsPercent: a run with fewer rows than this share of its
  // usual count is held back, not delivered (0: never).
  int MinRowsPercent = 0;
  // [<code>] DeadlineTime as a minute of the day (-1: none): a "late" alert
  // when nothing was delivered by then since the day's first scheduled run.
  int DeadlineMinute = -1;
  // The client list (section code + "_CLIENTS"); empty for a target without one.
  StringList Clients;
  OwnSettings own;
};

// The keys of one target's section, for its declaration's read_own.
class TargetKeys {
 public:
  // With own given, every value read is also kept there (OwnSettings::KeyText).
  TargetKeys(const IniFile& ini, std::string section, OwnSettings* own = nullptr)
      : ini_(ini), section_(std::move(section)), own_(own) {}
  std::string String(const std::string& key, const std::string& def) const;
  int64_t Integer(const std::string& key, int64_t def) const;
  // A yes/no key: yes only when its value in upper case is "ДА".
  bool Yes(const std::string& key, const std::string& def) const;

 private:
  void Keep(const std::string& key, const std::string& text) const;

  const IniFile& ini_;
  std::string section_;
  OwnSettings* own_;
};

struct TParam {
  std::string UserName;
  std::string Password;
  std::string ExCludeProps;
  int16_t PricePropId = 0;
  int16_t K_QNT = 0;
  bool DiscFitDateOnAll = false;
  int16_t DEF_PZAK_QNT = 0;
  std::string PZAK_SUPPLIER_List;
  bool USE_SUPPLIER_LIST = false;
  int16_t MONTH_COUNT_SROKGODN = 0;
  bool PZAK_CNTRL_STOCK = false;
  StringList DF_VALUE;
  StringList PZAK_QNT;
  // [PARAM] ПОТОКОВ_ВЫГРУЗКИ: how many targets of one request (-run with a
  // list, one minute of the schedule) are exported at the same time.
  int ExportThreads = 1;
  // [PARAM] CatchUpMinutes: at start or after the computer slept, a
  // scheduled run missed within this many minutes runs at once (0: never).
  int CatchUpMinutes = 0;
  // One record per target, by target index.
  PerTarget<TargetSettings> Targets;
};

}  // namespace qen

namespace qen {

// What ReadSettings needs around it: the record it fills, the enabled state
// of each target's tray action, the temporary folder, a database test and
// the tray state.
struct SettingsContext {
  TParam& params;
  PerTarget<bool>& enabled;
  std::string& tmp_dir;
  // Opens and closes the database with the given login; raises on failure.
  std::function<void(const std::string& user, const std::string& password)> test_database;
  // Tray states while reading: "initialising" and "ready".
  std::function<void(bool initialising)> tray_state;
  // The installation read at start: its DefaultPassword stands in for an
  // absent [PARAM] PASSWORD. None: QenDB.ini of the settings folder.
  const InstallationSettings* installation = nullptr;
  // The sections the program reads besides ([Notify], [Metrics]), handed
  // the same reading of the file once it is read.
  std::function<void(const IniFile& ini)> read_more;
};

// Where target t's files go, as its settings give it: the record a
// destination is made from (delivery/delivery.h).
DeliveryRecord DeliveryOf(const TParam& params, int t);

// Reads the settings file into ctx.params; returns "" or the error text
// "Ошибка инициализации : ...". Never raises for what it reports.
std::string ReadSettings(SettingsContext& ctx);

// The settings file: the executable's name with ".ini", in the settings
// folder (platform::ConfigDir: beside the executable unless told otherwise).
std::string SettingsFileName();
// Run-time list as stored: commas added at both ends, blanks removed.
std::string NormalizeRunTime(const std::string& value);
// "hh:mm" or "h:mm" (blanks around allowed) as a minute of the day
// 0..1439; nullopt for anything else.
std::optional<int> MinuteOfDay(std::string_view text);
// [<code>] DeadlineTime of target t as the settings file has it: its minute
// of the day, -1 when the key is empty or absent, nullopt when it is not a
// time of day.
std::optional<int> ReadDeadlineMinute(const IniFile& ini, int t);

// Checks of settings values that go into SQL text. Each raises Error naming
// the setting and the value when the value is not what it claims to be.
void CheckIdList(const std::string& setting, const std::string& value);      // "1,2,3", at most kMaxIdListValues
inline constexpr size_t kMaxIdListValues = 1500;
void CheckNumber(const std::string& setting, const std::string& value);      // "10" or "12.5"
void CheckRuleList(const std::string& setting, const StringList& lines);     // number=number lines
// A settings value that becomes a file name or an archive member: not
// empty, no "/" or "\", not "." or "..".
bool IsPlainFileName(std::string_view name);
void CheckFileNamePart(const std::string& setting, const std::string& name);
// A settings value that names a place below a folder: one or more parts
// separated by "/" or "\", none of them "." or "..", and not absolute (no
// separator in front). Nothing it names can lie outside that folder.
bool IsRelativeSubPath(std::string_view path);

}  // namespace qen
