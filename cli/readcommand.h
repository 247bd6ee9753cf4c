#pragma once

#include "jsontext.h"

struct SettingsSnapshot;

// The settings as read --json and backup write them, in the documented order.
JsonObject settingsObject(const SettingsSnapshot &snapshot);
