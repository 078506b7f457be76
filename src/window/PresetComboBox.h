// The processing presets box. A preset is a named set of the processing settings 5 to 33 kept
// in one XML file. Entry 0 ("Custom") stands for the values of the settings file itself; then
// come the factory presets (files named ".<number>.<name>.xml", listed in numeric order, bold)
// and the user's own. Picking an entry loads it into the settings service and records its name
// in setting 0. The user's files live in the user's preset folder; an installed program's
// read-only folder may ship further (factory) presets, which a user's file of the same name
// overrides. File failures are not reported: the next rebuild shows what is in the folders.
// GUI thread only.
#pragma once

#include <QComboBox>
#include <QStringList>

class IGlobalObjects;

class PresetComboBox : public QComboBox {
    Q_OBJECT

public:
    // The generated forms construct with a parent only and call init later.
    explicit PresetComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
    PresetComboBox(IGlobalObjects* globals, QWidget* parent);

    void init(IGlobalObjects* globals);
    // As wide as its texts of the moment (see the source).
    QSize minimumSizeHint() const override;
    // Whether the current preset has factory values to go back to.
    bool canRestoreDefault() const;
    // Whether a typed text may name a preset file.
    bool isValidPresetName(const QString& text) const;

    QString currentPresetName() const { return presetName_; }
    const QStringList& factoryNames() const { return factoryNames_; }
    const QStringList& fileBaseNames() const { return fileBaseNames_; }

signals:
    void presetChanged();

public slots:
    void presetIndexChanged(int index);
    void refreshList();
    void loadPreset();
    void loadCustomPreset();
    void loadDefaultPreset();
    void loadFactoryPreset();
    void loadStartupPreset();
    void savePreset();
    void deletePreset();

protected:
    void changeEvent(QEvent* event) override;

private:
    QString customText() const;
    // Where a save or a delete of `name` goes: the user's folder.
    QString userFile(const QString& name) const;
    // The file a preset is read from: the user's when it exists, else a shipped one.
    QString readFile(const QString& name) const;
    int findEntry(const QString& text) const;

    IGlobalObjects* globals_ = nullptr;
    QString presetName_;
    QStringList factoryNames_;
    QStringList fileBaseNames_;
};
