#pragma once
// The fixed targets: code (settings section and key stem), display name,
// client list, tray menu block, the target's own settings and its exporter.
// Each target is one TargetRecord in its exporter's file; RegisterTargets
// (exporters/registry.h), called from main, hands every record to this
// table. A target is known by its index 0..count-1, which follows from the
// ranks of the records.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

class TargetKeys;
struct TargetSettings;
// The run's environment (export/skeleton.h): the table only keeps the
// exporter that takes it.
struct ExportEnv;

// A target's exporter (DOExport<Target>): "" or the run's error text.
using ExporterFn = std::string (*)(ExportEnv& env);

enum class ClientListKind { None, Keys, Lines };

// The two target blocks of the tray menu, top to bottom.
enum class MenuBlock { A, B };

struct TargetTraits {
  // Where the target stands in every ordered list: the reading and logging
  // of the settings, the scheduler, -status, -run's lookup. Unique; the
  // target's index is its position among all ranks.
  int rank;
  const char* code;
  const char* name;
  // What the target is, in one line, and what it delivers ("DBF",
  // "CSV ;", "ZIP of XML"): for --list-targets.
  const char* description = "";
  const char* output_format = "";
  ClientListKind clients = ClientListKind::None;
  // Name of the list in the settings record, where it is not code +
  // "_Clients" (the table fills that in for a target with a list).
  const char* clients_name = "";
  MenuBlock menu_block = MenuBlock::A;
  int menu_place = 0;  // order inside the block (unique there)
  // OUTFNAME when the settings leave it empty: the moment of reading
  // ("dd_mm_yyyy__hh_nn") + this extension. Null: stays empty.
  const char* default_file_ext = nullptr;
  // Its queries carry the expiry price rules and the cut-off.
  bool price_rules = false;
  // Every department's file goes out under the one name OUTFNAME, so the
  // receiver keeps only the last department's (-check says so).
  bool one_file_name = false;
  // The target's own keys of its section, read after the common keys and
  // the client list while its OUTPATH is set.
  void (*read_own)(const TargetKeys& keys, TargetSettings& target) = nullptr;
  // Its line in the summary ReadSettings logs after "***", while the
  // target is enabled.
  void (*log_own)(const TargetSettings& target) = nullptr;
};

struct TargetInfo : TargetTraits {
  int index;
  ExporterFn exporter;
};

// One target: its traits and its exporter, declared together at namespace
// scope of the exporter's file (a constant: nothing happens until
// DeclareTarget hands it to the table). It stands for the target's index
// wherever an index is expected, once the table is built.
class TargetRecord {
 public:
  TargetRecord(const TargetTraits& traits, ExporterFn exporter) : traits_(traits), exporter_(exporter) {}
  TargetRecord(const TargetRecord&) = delete;
  TargetRecord& operator=(const TargetRecord&) = delete;

  const TargetTraits& traits() const { return traits_; }
  ExporterFn exporter() const { return exporter_; }
  // Ends the program for a record that was never declared.
  int index() const;
  operator int() const { return index(); }

 private:
  friend struct TargetTable;
  TargetTraits traits_;
  ExporterFn exporter_;
  mutable int index_ = -1;  // set once, when the table is built
};

// Adds a record to the table (RegisterTargets does it for every target); a
// second record of a code or a rank, or one after the table was first read,
// ends the program.
void DeclareTarget(const TargetRecord& record);

// The number of targets.
int TargetCount();
// The exporter of target t, or nullptr outside the table.
ExporterFn FindExporter(int t);
const TargetInfo& Target(int index);
std::string TargetCode(int index);
std::string TargetName(int index);
// Index of a code (case-insensitive), -1 when unknown.
int FindTargetByCode(std::string_view code);

// What a client list of that kind holds, for messages ("коды отделов").
std::string ClientListKindText(ClientListKind kind);
// What is wrong with the shape of target t's client list (its section's
// entries as name=value lines), naming the kind it needs; empty when the
// list suits the target or it has none.
std::string ClientListKindProblem(int t, const std::vector<std::string>& lines);
// Up to three codes closest to a mistyped one, closest first (letter case
// ignored); none when nothing is near.
std::vector<std::string> ClosestTargetCodes(std::string_view code);

// The target indexes of a tray menu block, top to bottom.
const std::vector<int>& MenuBlockTargets(MenuBlock block);

// Day names, Sunday first; entry d-1 for day of week d (1 = Sunday).
const std::array<const char*, 7>& DayNames();

}  // namespace qen
