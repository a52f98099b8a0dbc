#pragma once
// The suite's skin: which theme the user chose, and the header text colour
// that theme sets for the updater's windows.
#include <string>

namespace update {

struct ProductProfile;

// Appends the chosen theme's Name + "/Feedback/" to skinFolder and
// Name + "/theme.xml" to themeFilePath, as skinConfigPath's CurrentId says.
void ApplyChosenTheme(ProductProfile& profile);

// Fills headerForeColorText and headerForeColor from themeFilePath; the three
// components become 255 unless the text gives all three.
void ReadHeaderForeColor(ProductProfile& profile);

}  // namespace update
