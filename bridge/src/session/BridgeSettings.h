// Deployment settings of the trade bridge: the JSON file "settings.json"
// found beside the loaded library (or up to three folders above it), or
// the file named by the environment variable TARSEL_SETTINGS.
#ifndef ZELMAR_BRIDGESETTINGS_H
#define ZELMAR_BRIDGESETTINGS_H

#include <string>

std::string BridgeSettingText(const std::string& key, const std::string& def);
long BridgeSettingInt(const std::string& key, long def);
// Path of the settings file in use, "" when none is found.
std::string BridgeSettingsFile();

#endif
