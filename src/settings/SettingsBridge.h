// Reading settings as typed values for the processing stages. `settingToAny` keeps the value's
// own type (a float setting reads as float only), so a value stored with another type reads as
// missing; the converting getters convert and report success through `ok`.
#pragma once

#include <boost/any.hpp>
#include <string>

class ISettings;

// Empty when the index cannot be read or the value has a type other than bool, int, unsigned,
// double, float, text (UTF-8) or bytes.
boost::any settingToAny(ISettings* settings, unsigned index);

double getSettingDouble(ISettings* settings, int index, bool* ok = nullptr);
float getSettingFloat(ISettings* settings, int index, bool* ok = nullptr);
int getSettingInt(ISettings* settings, int index, bool* ok = nullptr);
// Succeeds only for a non-empty text.
std::string getSettingString(ISettings* settings, int index, bool* ok = nullptr);
