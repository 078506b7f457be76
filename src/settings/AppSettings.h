// The settings service: 35 values initialised from fixed defaults, "Settings.xml" and preset
// files in one small XML format, and the places those files live. Load is all or nothing: an
// unknown name, another element, a value that does not convert or a malformed document leave
// every value as it was. Save never leaves a half-written file behind.
//
// The settings file and the preset folder are taken from the program folder only when they exist
// there and that folder is writable; otherwise they live in the per-user application-data folder.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <array>
#include <string>

#include "settings/ISettings.h"

class AppSettings : public SettingsSignals, public ISettings {
    Q_OBJECT
    Q_INTERFACES(ISettings)

public:
    enum Kind : int { KindDouble = 0, KindFloat = 1, KindInt = 2, KindColor = 3, KindBool = 4, KindText = 5, KindNone = 6 };

    // `programFolder` empty: the folder of the executable.
    explicit AppSettings(const QString& programFolder = QString(), QObject* parent = nullptr);

    bool Init(IGlobalObjects* globals) override;
    SettingsSignals* GetQObject() override { return this; }
    bool GetValue(int index, QVariant& value) override;
    bool SetValue(int index, const QVariant& value) override;
    bool GetDefaultValue(int index, QVariant& value) override;
    void GetFillHolesModes(int index, QList<QPair<QVariant, QString>>& modes) override;
    const QString* GetKeyNames() override;
    QString GetPath(int kind) override;
    bool Save(const QString& file, int first, int end) override;
    bool Load(const QString& file, int first, int end) override;

    static Kind kindOf(int index);
    // The text a value is written with (before XML escaping).
    static QString valueText(int index, const QVariant& value);
    // Converts a file's text for `index`; an invalid variant when it does not convert.
    static QVariant parseValue(int index, const QString& text);
    // The whole file text for settings first to end-1 of `values`.
    static QByteArray documentText(const std::array<QVariant, SettingCount>& values, int first, int end);

    static const char* const kFileName;      // "Settings.xml"
    static const char* const kPresetFolder;  // "preset"
    static const char* const kManualFolder;  // "manual"
    static const char* const kPresetSuffix;  // "xml"

signals:

private:
    QString programFolder() const;
    QString dataFolder() const;

    IGlobalObjects* globals_ = nullptr;
    std::array<QVariant, SettingCount> values_;
    bool dirty_ = false;
    std::string freeText_;
    QString programFolder_;
};

// The factory the registry uses: a new instance with all defaults.
ISettings* createAppSettings();
