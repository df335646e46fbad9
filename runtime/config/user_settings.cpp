#include "runtime/config/user_settings.h"
UserSettings user_settings_load(const std::filesystem::path&) { return UserSettings{}; }
