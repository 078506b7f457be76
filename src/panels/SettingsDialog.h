// The settings dialog: the processing parameters (settings 5 to 33), the processing presets, the
// three display colours (settings 1 to 3) and the project-file association. It reads and writes
// the settings service by index; OK writes the controls, the colours and the preset name and
// saves the settings file, Cancel only closes (a preset picked meanwhile is already loaded).
// File failures are not reported. The services must outlive the dialog. GUI thread only.
#pragma once

#include <QDialog>
#include <QVariant>
#include <array>

#include "settings/ISettings.h"
#include "ui_SettingsDialog.h"

class IGlobalObjects;
class QLabel;

using Ui_SettingsDialog = Ui_Settings;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(IGlobalObjects* globals, QWidget* parent);

    Ui_SettingsDialog& widgets() { return ui; }
    // The program that re-registers the project file type when given "--associate": this
    // program itself unless set otherwise.
    void setAssociationProgram(const QString& program) { associationProgram_ = program; }
    // The working copy's colour of setting 1, 2 or 3 (as read or as picked, before OK).
    QVariant workingColour(int index) const { return values_[index]; }

    void loadControls(bool defaults);
    void chooseColor(int index, QLabel* swatch);
    void paintColorButton(int index, QLabel* swatch);

public slots:
    void LoadDefault();
    void Apply();
    void ApplyPreset();
    void OnChooseFrontSurfaceColor() { chooseColor(SettingFrontSurfaceColor, ui.labelFrontColor); }
    void OnChooseBackSurfaceColor() { chooseColor(SettingBackSurfaceColor, ui.labelBackColor); }
    void OnChooseScreenBkColor() { chooseColor(SettingScreenBkColor, ui.labelScreenBkColor); }
    void OnFileAssociate();
    void OnValueChanged();
    void OnFilterTypeChanged(bool on);
    void OnCheckAbsolute(bool on);
    void OnEnable();
    void OnFillHolesChanged(int index);
    void OnPresetChanged();
    void OnPresetCurrentTextChanged(const QString& text);
    void newPreset();
    void savePreset();
    void deletePreset();

protected:
    void changeEvent(QEvent* event) override;

private:
    // The processing groups carry the names of their stages.
    void setStageTitles();
    QVariant read(int index, bool defaults);
    void setValue(int index, const QVariant& value);

    std::array<QVariant, SettingCount> values_;
    IGlobalObjects* globals_;
    Ui_SettingsDialog ui;
    QString associationProgram_;
};
