#include "update/install/version_record.h"

#include "base/codepage.h"
#include "platform/registry.h"
#include "update/base/update_log.h"

namespace update {

void WriteDisplayVersion(const std::string& version) {
  LogAcp("更改注册表新的版本号：", version);
  using namespace platform::registry;
  // Only a record the suite's setup made is updated; none is created.
  for (const char* key : {kVersionRecordKey, kVersionRecordKeyWow64})
    if (KeyExists(Hive::LocalMachine, key))
      WriteString(Hive::LocalMachine, key, "DisplayVersion", codepage::AcpToUtf8(version));
}

}  // namespace update
