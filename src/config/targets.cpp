#include "config/targets.h"

#include "core/codepage.h"

namespace qen {
namespace {

using K = ClientListKind;

const std::array<TargetInfo, kTargetCount> kTargets = {{
    {0, "AM", "АптекаМос", "Экспорт в АптекаМос", "AM_Clients", K::Lines},
    {1, "PL", "ПоискЛекарств", "Экспорт в ПоискЛекарств", "PL_Clients", K::Keys},
    {2, "LMDBF", "ЛекМос DBF", "Экспорт в ЛекМос", "LM_Clients", K::Keys},
    {3, "IL", "ИнфоЛек", "Экспорт в ИнфоЛек", "IL_Clients", K::Keys},
    {4, "LP", "ЛекПрайс", "Экспорт в ЛекПрайс", "LP_Clients", K::Lines},
    {5, "MDV", "МДВ", "Экспорт в МДВ", "MDV_Clients", K::Lines},
    {6, "WEBAPT", "QENWEB п/л предзаказа", "Экспорт в WEBAPT", "", K::None},
    {7, "SITECSV", "SITECSV", "Экспорт на сайт CSV", "", K::None},
    {8, "PharmInfo", "ФармИнфо", "Экспорт PHARMINFO", "", K::None},
    {9, "TZCSV", "TZCSV", "Экспорт TZCSV", "", K::None},
    {10, "SM", "СправМедика", "СправМедика", "SM_Clients", K::Lines},
    {11, "LMSST", "ЛекМос SST", "ЛекМос SST", "LMSST_Clients", K::Keys},
    {12, "MPRICE", "Мониторинг цен", "Мониторинг цен", "MPRICE_Clients", K::Keys},
    {13, "2Gis", "2Gis", "2Gis", "ToGIS_Clients", K::Keys},
    {14, "InetClt", "Интернет-Клиент", "Интернет-Клиент", "InetClt_Clients", K::Keys},
    {15, "RusApteka", "RusApteka", "Русаптека", "RusApteka_Clients", K::Keys},
    {16, "LekarstvaPlus", "Лекарства Плюс", "LekPlus", "LekPlus_Clients", K::Lines},
    {17, "APTEKARSK", "Аптекарск", "act_Aptekarsk", "Aptekarsk_Clients", K::Keys},
    {18, "VEKPHARMA", "ВекФарма", "act_VekPharma", "VekPharma_Clients", K::Keys},
    {19, "AptekiSU", "Apteki.su", "act_AptekiSU", "AptekiSU_Clients", K::Keys},
    {20, "PharmIndex", "ФармИндекс", "ФармИндекс", "PharmIndex_Clients", K::Keys},
    {21, "RosPharm", "РосФарм", "РосФарм", "RosPharm_Clients", K::Lines},
    {22, "CFI", "ЦФИ", "ЦФИ", "CFI_Clients", K::Lines},
    {23, "LekVApteke", "LekVApteke", "LekVApteke", "LekVApteke_Clients", K::Lines},
    {24, "ProTabletky", "ПроТаблетки", "ПроТаблетки", "ProTabletky_Clients", K::Keys},
    {25, "PoAptekam", "ПоАптекам", "ПоАптекам", "PoAptekam_Clients", K::Lines},
    {26, "MedYar", "МедЯр", "МедЯр", "MedYar_Clients", K::Lines},
    {27, "ePharma2", "ePharma2", "ePharma2", "ePharma2_Clients", K::Keys},
    {28, "ZNAHAR", "Знахарь", "Знахарь", "ZNAHAR_Clients", K::Lines},
    {29, "LekMosCSV", "ЛекМосCSV", "ЛекМос CSV", "LekMosCSV_Clients", K::Keys},
    {30, "Standart", "Типовая", "Типовая", "Standart_Clients", K::Lines},
    {31, "S009", "009", "009", "S009_Clients", K::Lines},
    {32, "GVInfo", "ЖНВЛП Инфо", "ЖНВЛС Инфо", "GVInfo_Clients", K::Lines},
    {33, "TSS003", "ТСС003", "ТСС003", "TSS003_Clients", K::Lines},
    {34, "LecOnLine", "LecOnLine", "LecOnLine", "LecOnLine_Clients", K::Lines},
    {35, "AnalitNet", "АналитНет", "АналитНет", "AnalitNet_Clients", K::Lines},
    {36, "AMMY", "ЭКМИ", "ЭКМИ", "AMMY_Clients", K::Keys},
    {37, "APT_RU", "Аптека.ру", "Аптека.ру", "APT_RU_Clients", K::Lines},
    {38, "APT_PEOPLE", "Аптека для людей", "Аптека для людей", "APT_PEOPLE_Clients", K::Keys},
    {39, "PRA", "Справка PRA", "Справка PRA", "PRA_Clients", K::Lines},
    {40, "MYAPT", "МояАптека", "МояАптека Новосиб.", "MYAPT_Clients", K::Keys},
    {41, "MYAPTEXP", "МояАптека.Экспорт", "МояАптека Новосиб. Экспорт", "MYAPTEXP_Clients", K::Keys},
    {42, "PriceVA", "ПрайсВА", "ПрайсВА", "PRICEVA_Clients", K::Lines},
    {43, "VLek", "Ваше лекарство", "Ваше лекарство", "VLEK_Clients", K::Lines},
    {44, "NearApt", "Ближайшая аптека", "Ближайшая аптека", "NearApt_Clients", K::Lines},
}};

const std::array<int, 31> kBlockA = {0,  1,  2,  11, 3,  4,  5,  10, 15, 16, 19, 20, 21, 22, 23, 24,
                                     25, 26, 28, 29, 31, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44};
const std::array<int, 14> kBlockB = {30, 12, 32, 13, 14, 8, 6, 7, 9, 17, 18, 27, 40, 41};
const std::array<const char*, 7> kDays = {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"};

}  // namespace

const TargetInfo& Target(int index) { return kTargets.at(static_cast<size_t>(index)); }
std::string TargetCode(int index) { return Target(index).code; }
std::string TargetName(int index) { return Target(index).name; }

int FindTargetByCode(std::string_view code) {
  for (const auto& t : kTargets)
    if (SameTextI(t.code, code)) return t.index;
  return -1;
}

const std::array<int, 31>& MenuBlockA() { return kBlockA; }
const std::array<int, 14>& MenuBlockB() { return kBlockB; }
const std::array<const char*, 7>& DayNames() { return kDays; }

}  // namespace qen
