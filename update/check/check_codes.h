#pragma once
// The texts the updater and its server both append before hashing a request,
// so that each side can verify the other's check code. Never sent.
#include <string_view>

namespace update {

inline constexpr std::string_view kUpdateCheckSecret = "5678#ZXCV";
inline constexpr std::string_view kFeedbackCheckSecret = "^&*()HJKL";

}  // namespace update
