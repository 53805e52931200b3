#pragma once
// The table ExpAptekaMos: AptekaMos and LekMos DBF write the same layout.
#include <vector>

#include "formats/dbf.h"

namespace qen {

const std::vector<TDbfField>& ExpAptekaMosFields();

}  // namespace qen
