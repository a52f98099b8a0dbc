#pragma once
// Windows back end only: whether a user can see and answer windows at all.
namespace platform::windows {

// False under Wine's null display driver (headless test runs), where a menu
// or any other wait for the user would wait forever; true elsewhere.
bool UserCanSeeWindows();

}  // namespace platform::windows
