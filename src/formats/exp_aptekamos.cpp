/*
 * Holds one column list, built on the first call and returned by reference after that.
 */
#include "formats/exp_aptekamos.h"

namespace qen {

const std::vector<TDbfField>& ExpAptekaMosFields() {
  static const std::vector<TDbfField> fields = {
      {"DRUG_ID", 'N', 6, 0}, {"ORG_ID", 'N', 6, 0}, {"PRICE", 'N', 13, 2}, {"PREORDER", 'N', 1, 0}, {"QTTY", 'N', 11, 2},
  };
  return fields;
}

}  // namespace qen
