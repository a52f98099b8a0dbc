/*
 * Returns the one process-wide UpdateManifest, created on the first call.
 */
#include "update/check/update_manifest.h"

namespace update {

UpdateManifest& GetUpdateManifest() {
  static UpdateManifest manifest;
  return manifest;
}

}  // namespace update
