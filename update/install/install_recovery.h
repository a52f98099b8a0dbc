#pragma once
// An incremental copy that was killed half way leaves the suite with some new
// and some old files. The next run finds its journal and backup folder and
// brings the suite back to one version before it does anything else.
#include <string>

namespace update {

struct ProductProfile;

// Puts right what an interrupted copy left in `installFolder` (ending with
// '/'): a copy in progress gets every original back; a copy that had finished
// gets its version recorded; then the backup folder and journal go. Logs what
// it did. 1 when the folder is consistent (also when nothing was left); 0
// when originals could not all be put back: they stay for the next try.
int RecoverInterruptedInstall(const std::string& installFolder);

// At start-up, for the updater's own folder. A run that is installing right
// now (it holds the profile's installing mutex) is left alone.
int RecoverInterruptedInstall(const ProductProfile& profile);

}  // namespace update
