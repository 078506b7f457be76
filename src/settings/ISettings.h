// The 35 indexed processing and view settings as the rest of the program sees them, with ranged
// load and save of the settings file and of presets. Out-of-range indices make the getters and
// setters return false and touch nothing; a failed load changes nothing.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QtPlugin>

#include "settings/SettingsSignals.h"

class IGlobalObjects;

// The index is a setting's identity everywhere in the program.
enum SettingIndex : int {
    SettingPresetName = 0,
    SettingFrontSurfaceColor = 1,
    SettingBackSurfaceColor = 2,
    SettingScreenBkColor = 3,
    SettingIsoSurfaceResolution = 5,
    SettingFillHoles = 6,
    SettingMaxHoleRadius = 7,
    SettingSimplificationCoeff = 8,
    SettingSimplificationAbsolute = 9,
    SettingFilteringBySizeType = 10,
    SettingRemovePartsSmallerThan = 11,
    SettingTextureSize = 12,
    SettingBasementSides = 13,
    SettingBasementHeight = 14,
    SettingBasementRadius = 15,
    SettingBasementShift = 16,
    SettingRemoveTargets = 17,
    SettingTargetRadius = 18,
    SettingSharpness = 19,
    SettingRemeshLength = 20,
    // "Use" switch of stage k (0-10) is SettingUseFirstStage + k.
    SettingUseFirstStage = 22,
    SettingUseBasementCreation = 32,
    // One past the last stage switch (SettingUseFirstStage + the 12 stages).
    SettingStageSwitchEnd = 34,
    // What a preset holds: the processing values from the reconstruction's resolution on and the
    // stage switches, [SettingFirstPreset, SettingStageSwitchEnd).
    SettingFirstPreset = SettingIsoSurfaceResolution,
    SettingCount = 35,
    SettingFreeText = 36,
};

// Kinds of ISettings::GetPath.
enum SettingsPath : int {
    PathSettingsFile = 0,
    PathProgramFolder = 1,
    PathPresetTemplate = 2, // "<preset folder>/%3.xml": the caller replaces %3 with the name
    PathPresetFolder = 3,
    PathManualTemplate = 4, // "<manual folder>/%2.pdf": the caller replaces %2
    PathManualFolder = 5,
    // The files shipped with the program, read only: the program folder's "Settings.xml" and
    // "preset" folder when they exist there and the program folder cannot be written (an
    // installed program). Empty otherwise. What the user saves goes to kinds 0 and 3, which win.
    PathShippedSettingsFile = 6,
    PathShippedPresetFolder = 7,
};

class ISettings {
public:
    // Remembers the registry and loads settings 0-3 from the settings file; always true.
    virtual bool Init(IGlobalObjects* globals) = 0;
    // The signals the service emits; listeners connect to the members of SettingsSignals.
    virtual SettingsSignals* GetQObject() = 0;
    // 0-34 the current value, 36 the free text.
    virtual bool GetValue(int index, QVariant& value) = 0;
    // 0-34: stored unchanged in type; 36: stored as text.
    virtual bool SetValue(int index, const QVariant& value) = 0;
    virtual bool GetDefaultValue(int index, QVariant& value) = 0;
    virtual void GetFillHolesModes(int index, QList<QPair<QVariant, QString>>& modes) = 0;
    // The 35 keys in index order; empty for the unused indices 4, 21, 33 and 34.
    virtual const QString* GetKeyNames() = 0;
    virtual QString GetPath(int kind) = 0;
    // Writes settings first to end-1; an empty file name means the settings file.
    virtual bool Save(const QString& file, int first, int end) = 0;
    // Takes settings first to end-1 from the file; all or nothing.
    virtual bool Load(const QString& file, int first, int end) = 0;
    virtual ~ISettings() = default;
};
Q_DECLARE_INTERFACE(ISettings, "ISettings")
