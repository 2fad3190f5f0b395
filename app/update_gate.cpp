/*
 * Reads the update flag from the ini file and opens the gate only when it equals the on value
 * exactly.
 */
#include "app/update_gate.h"

#include "app/ini_file.h"
#include "app/texts.h"

namespace vela {

bool updateGateOpen(const std::string& iniPath) {
  return readIniValue(iniPath, texts::kSection, texts::kUpdateFlagKey) == texts::kFlagOn;
}

}  // namespace vela
