#pragma once
// The 45 fixed targets: code (settings section and key stem), display name,
// client list and tray menu block. A target is known by its index 0..44.
#include <array>
#include <string>
#include <string_view>

namespace qen {

inline constexpr int kTargetCount = 45;

enum class ClientListKind { None, Keys, Lines };

struct TargetInfo {
  int index;
  const char* code;
  const char* name;
  const char* action_caption;
  const char* clients_name;  // name of the list in the settings record
  ClientListKind clients;
};

const TargetInfo& Target(int index);
std::string TargetCode(int index);
std::string TargetName(int index);
// Index of a code (case-insensitive), -1 when unknown.
int FindTargetByCode(std::string_view code);

// Tray menu blocks, top to bottom.
const std::array<int, 31>& MenuBlockA();
const std::array<int, 14>& MenuBlockB();

// Day names, Sunday first; entry d-1 for day of week d (1 = Sunday).
const std::array<const char*, 7>& DayNames();

}  // namespace qen
