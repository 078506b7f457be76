/*
 * Moves settings between the store and the dialog's controls, as a whole or as a preset.
 * loadControls() fills the controls from stored or default values, ApplyPreset() writes them back,
 * and Apply() adds the colours and the preset name, saves the settings and closes. values_ holds
 * what no control can give back: the three colours and the kind of size filter. A change of preset
 * runs through OnPresetChanged(), which loads the controls anew. Index 0 of the preset box is the
 * custom preset and is treated apart throughout, and OnEnable() locks the processing controls
 * while the processor is busy.
 */
#include "panels/SettingsDialog.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <cmath>

#include "processing/IAlgorithmProcessor.h"
#include "services/IGlobalObjects.h"

namespace {

// The absolute face count shown when setting 9 holds 0 (the coefficient is in use).
constexpr int kDefaultAbsoluteFaces = 400000;
// The button stays disabled at least this long, so one click starts one association step.
constexpr int kAssociatePauseMs = 1000;

// Nearest integer, halves upward.
int roundHalfUp(float value)
{
    // 33.5 gives 34 and -2.5 gives -2, as floor() rounds towards minus infinity.
    return static_cast<int>(std::floor(value + 0.5f));
}

bool ticked(const QVariant& value)
{
    // Text that is no number converts to 0 and so counts as not ticked.
    return value.toUInt() != 0;
}

// A finite number, or `fallback` for text that is no number, NaN and the infinities.
double finite(const QVariant& value, double fallback)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

} // namespace

// The group titles are the processor's names for the stages; a group whose stage is not found
// keeps the title from the form.
void SettingsDialog::setStageTitles()
{
    IAlgorithmProcessor* processor = globals_->GetAlgorithmProcessor();
    const std::pair<QGroupBox*, int> titles[] = {{ui.gpFinalization, 4}, {ui.gpFiltering, 5}, {ui.gpRemeshing, 6},
                                                 {ui.gpSimplification, 7}, {ui.gpTexturing, 9}, {ui.gpFloor, 8},
                                                 {ui.gpBasement, 10}};
    for (const auto& [group, stage] : titles)
        if (const StageInfo* info = processor->GetStage(stage))
            group->setTitle(info->name);
}

// An open dialog follows a language switch; its controls keep their values.
void SettingsDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi() writes the form's own titles back, so the stage titles have to be set
        // after it.
        ui.retranslateUi(this);
        setStageTitles();
    }
    QDialog::changeEvent(event);
}

// The handlers are connected before the first values are loaded, so that loading already adjusts
// the dependent controls, such as the hole radius and the two simplification boxes.
SettingsDialog::SettingsDialog(IGlobalObjects* globals, QWidget* parent)
    : QDialog(parent), globals_(globals), associationProgram_(QCoreApplication::applicationFilePath())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui.setupUi(this);
    // the target radius applies only while targets are removed
    connect(ui.checkRemoveTargets, &QAbstractButton::toggled, ui.label_5, &QWidget::setEnabled);
    connect(ui.checkRemoveTargets, &QAbstractButton::toggled, ui.spinTargetRadius, &QWidget::setEnabled);
    ui.tabSettings->setCurrentIndex(0);
    ui.pFileAssociate->setIcon(style()->standardIcon(QStyle::SP_VistaShield));
    ui.spinBoxSimplificationAbsolute->setGroupSeparatorShown(true);

    IAlgorithmProcessor* processor = globals_->GetAlgorithmProcessor();
    setStageTitles();

    connect(ui.pbDefault, &QAbstractButton::clicked, this, &SettingsDialog::LoadDefault);
    connect(ui.pbApply, &QAbstractButton::clicked, this, &SettingsDialog::Apply);
    connect(ui.pbCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(ui.pbChooseFrontSurfaceColor, &QAbstractButton::clicked, this, &SettingsDialog::OnChooseFrontSurfaceColor,
            Qt::DirectConnection);
    connect(ui.pbChooseBackSurfaceColor, &QAbstractButton::clicked, this, &SettingsDialog::OnChooseBackSurfaceColor,
            Qt::DirectConnection);
    connect(ui.pbChooseScreenBkColor, &QAbstractButton::clicked, this, &SettingsDialog::OnChooseScreenBkColor, Qt::DirectConnection);
    connect(ui.pFileAssociate, &QAbstractButton::clicked, this, &SettingsDialog::OnFileAssociate);
    // Both radio buttons lead to one slot, which tells them apart by sender().
    connect(ui.radioLeaveBiggest, &QAbstractButton::toggled, this, &SettingsDialog::OnFilterTypeChanged);
    connect(ui.radioRemoveLess, &QAbstractButton::toggled, this, &SettingsDialog::OnFilterTypeChanged);
    connect(ui.comboBoxFillHoles, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SettingsDialog::OnFillHolesChanged);
    connect(ui.checkAbsolute, &QAbstractButton::toggled, this, &SettingsDialog::OnCheckAbsolute);
    // StatusChanged also comes from worker threads when a task ends
    connect(processor->GetQObject(), &AlgorithmProcessorSignals::StatusChanged, this, &SettingsDialog::OnEnable,
            Qt::QueuedConnection);
    connect(ui.cbPreset, &PresetComboBox::presetChanged, this, &SettingsDialog::OnPresetChanged);
    connect(ui.cbPreset, &QComboBox::currentTextChanged, this, &SettingsDialog::OnPresetCurrentTextChanged);
    connect(ui.pbPresetNew, &QAbstractButton::clicked, this, &SettingsDialog::newPreset);
    connect(ui.pbPresetSave, &QAbstractButton::clicked, this, &SettingsDialog::savePreset);
    connect(ui.pbPresetDelete, &QAbstractButton::clicked, this, &SettingsDialog::deletePreset);
    // Goes straight to the preset box, with no slot of the dialog between them.
    connect(ui.pbPresetDefault, &QAbstractButton::clicked, ui.cbPreset, &PresetComboBox::loadFactoryPreset);
    // without remeshing the remesh length follows the resolution
    connect(
        ui.spinBoxIsoSurfaceResolution, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
        ui.spinBoxIsoSurfaceResolution,
        [this](double value) {
            // With remeshing off, a resolution of 0.8 also sets the remesh length to 0.8; with it
            // on, the length stays as entered.
            if (!ui.gpRemeshing->isChecked())
                ui.spinRemeshLength->setValue(value);
        },
        Qt::DirectConnection);

    ui.cbPreset->init(globals_);
    // Called directly, so the first load does not depend on init() having sent a change signal.
    OnPresetChanged();
    OnEnable();
    ui.spinBoxIsoSurfaceResolution->setFocus();
}

// Starts from an invalid QVariant: if the store does not fill it, the conversions in
// loadControls() give 0 or their fallback.
QVariant SettingsDialog::read(int index, bool defaults)
{
    QVariant value;
    ISettings* settings = globals_->GetSettings();
    if (defaults)
        settings->GetDefaultValue(index, value);
    else
        settings->GetValue(index, value);
    return value;
}

void SettingsDialog::setValue(int index, const QVariant& value)
{
    globals_->GetSettings()->SetValue(index, value);
}

// Fills the controls from the stored values, or from the defaults. Setting a control can fire its
// handler, so the order matters where one control drives another.
void SettingsDialog::loadControls(bool defaults)
{
    for (int index : {SettingFrontSurfaceColor, SettingBackSurfaceColor, SettingScreenBkColor})
        values_[index] = read(index, defaults);

    ui.spinBoxIsoSurfaceResolution->setValue(static_cast<float>(finite(read(SettingIsoSurfaceResolution, defaults), 0)));
    // Limited to the three entries of the box: a stored 7 selects 2, a stored -1 selects 0.
    ui.comboBoxFillHoles->setCurrentIndex(qBound(0, read(SettingFillHoles, defaults).toInt(), 2));

    // The coefficient is a divisor: a value that cannot divide 100 shows the default's percentage
    // instead, and OK then stores a sound value.
    double coefficient = finite(read(SettingSimplificationCoeff, defaults), 0);
    // Written as a negation so that 0 and negative numbers both go to the default.
    if (!(coefficient > 0))
        coefficient = finite(read(SettingSimplificationCoeff, true), 1.0);
    // The box shows a percentage: a coefficient of 4 gives 25, and 3 gives 33.3, shown as 33. A
    // coefficient so small that it becomes 0 as a float gives infinity, and 100 is shown instead.
    const float percent = 100.f / static_cast<float>(coefficient);
    ui.spinBoxSimplificationCoeff->setValue(std::isfinite(percent) && percent < 1e9f ? roundHalfUp(percent) : 100);

    // 0 means that the face count is not in use and the coefficient applies; the box then shows a
    // usable number while the check box stays off.
    const int absolute = read(SettingSimplificationAbsolute, defaults).toInt();
    ui.spinBoxSimplificationAbsolute->setValue(absolute == 0 ? kDefaultAbsoluteFaces : absolute);
    ui.checkAbsolute->setChecked(absolute != 0);
    setUpdatesEnabled(false);
    // Set here as well as in OnCheckAbsolute(), because toggled() is not sent when the check box
    // already had this state.
    ui.spinBoxSimplificationAbsolute->setVisible(ui.checkAbsolute->isChecked());
    ui.spinBoxSimplificationCoeff->setVisible(!ui.checkAbsolute->isChecked());
    setUpdatesEnabled(true);

    ui.spinBoxMaxHoleRadius->setValue(static_cast<float>(finite(read(SettingMaxHoleRadius, defaults), 0)));
    // Repaints the colour samples from the values_ entries read at the top.
    OnValueChanged();

    // The value 1 selects removal by size; any other one counts as keeping the biggest part.
    const bool removeLess = read(SettingFilteringBySizeType, defaults).toInt() == 1;
    (removeLess ? ui.radioRemoveLess : ui.radioLeaveBiggest)->setChecked(true);
    // The count box and values_ are set directly, since a radio button that was already on sends
    // no signal.
    ui.spinBoxRemoveLessCount->setEnabled(removeLess);
    values_[SettingFilteringBySizeType] = removeLess ? 1 : 0;

    ui.spinBoxRemoveLessCount->setValue(read(SettingRemovePartsSmallerThan, defaults).toInt());
    ui.comboBoxTextureSize->setCurrentIndex(read(SettingTextureSize, defaults).toInt());
    ui.spinBasementSides->setValue(read(SettingBasementSides, defaults).toInt());
    ui.spinBasementHeight->setValue(static_cast<float>(finite(read(SettingBasementHeight, defaults), 0)));
    ui.spinBasementRadius->setValue(static_cast<float>(finite(read(SettingBasementRadius, defaults), 0)));
    ui.spinFloorShift->setValue(static_cast<float>(finite(read(SettingBasementShift, defaults), 0)));

    // A stage's switch lies at SettingUseFirstStage plus the stage number, the same numbers
    // setStageTitles() uses.
    ui.gpFloor->setChecked(ticked(read(SettingUseFirstStage + 8, defaults)));
    ui.gpBasement->setChecked(ticked(read(SettingUseFirstStage + 10, defaults)));
    ui.gpFiltering->setChecked(ticked(read(SettingUseFirstStage + 5, defaults)));
    ui.gpRemeshing->setChecked(ticked(read(SettingUseFirstStage + 6, defaults)));
    ui.gpSimplification->setChecked(ticked(read(SettingUseFirstStage + 7, defaults)));
    ui.checkStatisticalFilter->setChecked(ticked(read(SettingUseFirstStage + 3, defaults)));
    ui.checkRemoveTargets->setChecked(ticked(read(SettingRemoveTargets, defaults)));

    ui.spinTargetRadius->setValue(static_cast<float>(finite(read(SettingTargetRadius, defaults), 0)));
    // The slider moves in half units: a sharpness of 1.5 stands at 3, and ApplyPreset() halves it
    // again. The bounds keep the conversion to int in range.
    ui.sliderSharpness->setValue(static_cast<int>(qBound(-1e6, finite(read(SettingSharpness, defaults), 0) * 2, 1e6)));
    // Has to come after the resolution: with remeshing off, setting that overwrites this box, and
    // the stored length would be lost.
    ui.spinRemeshLength->setValue(static_cast<float>(finite(read(SettingRemeshLength, defaults), 0)));
}

// Writes the controls to the settings, without the colours and the preset name, which belong to
// Apply(). Also used by savePreset().
void SettingsDialog::ApplyPreset()
{
    setValue(SettingIsoSurfaceResolution, ui.spinBoxIsoSurfaceResolution->value());
    setValue(SettingFillHoles, ui.comboBoxFillHoles->currentIndex());
    // Entry 2 derives the radius from the resolution and ignores the box: 0.8 gives 1.2.
    setValue(SettingMaxHoleRadius, ui.comboBoxFillHoles->currentIndex() == 2
                                       ? ui.spinBoxIsoSurfaceResolution->value() * 1.5
                                       : ui.spinBoxMaxHoleRadius->value());
    if (ui.checkAbsolute->isChecked()) {
        // The coefficient is left as it was, so it is still there when the absolute count is
        // switched off later.
        setValue(SettingSimplificationAbsolute, ui.spinBoxSimplificationAbsolute->value());
    } else {
        // The reverse of loadControls(): 25 percent is stored as 4. The absolute count must then
        // become 0, or the next load would tick the check box again.
        setValue(SettingSimplificationCoeff, 100.f / static_cast<float>(ui.spinBoxSimplificationCoeff->value()));
        setValue(SettingSimplificationAbsolute, 0);
    }
    // Taken from values_, which OnFilterTypeChanged() keeps in step with the radio buttons.
    setValue(SettingFilteringBySizeType, values_[SettingFilteringBySizeType]);
    setValue(SettingRemovePartsSmallerThan, ui.spinBoxRemoveLessCount->value());
    setValue(SettingTextureSize, ui.comboBoxTextureSize->currentIndex());
    setValue(SettingBasementSides, ui.spinBasementSides->value());
    setValue(SettingBasementHeight, static_cast<float>(ui.spinBasementHeight->value()));
    setValue(SettingBasementRadius, static_cast<float>(ui.spinBasementRadius->value()));
    setValue(SettingBasementShift, static_cast<float>(ui.spinFloorShift->value()));
    setValue(SettingRemoveTargets, ui.checkRemoveTargets->isChecked() ? 1 : 0);
    setValue(SettingTargetRadius, static_cast<float>(ui.spinTargetRadius->value()));
    setValue(SettingSharpness, static_cast<float>(ui.sliderSharpness->value() * 0.5));
    setValue(SettingRemeshLength, static_cast<float>(ui.spinRemeshLength->value()));

    // the stage switches the dialog does not show go back to their defaults
    for (int index = SettingUseFirstStage; index < SettingStageSwitchEnd; ++index)
        setValue(index, read(index, true));
    // Written after the loop above, which has just reset these six switches too; in the other
    // order the user's choices would be lost.
    const std::pair<int, bool> shown[] = {
        {SettingUseFirstStage + 8, ui.gpFloor->isChecked()},
        {SettingUseFirstStage + 10, ui.gpBasement->isChecked()},
        {SettingUseFirstStage + 3, ui.checkStatisticalFilter->isChecked()},
        {SettingUseFirstStage + 5, ui.gpFiltering->isChecked()},
        {SettingUseFirstStage + 7, ui.gpSimplification->isChecked()},
        {SettingUseFirstStage + 6, ui.gpRemeshing->isChecked()},
    };
    for (const auto& [index, on] : shown)
        setValue(index, on ? 1 : 0);
}

// The settings file keeps the custom preset's values with the name of the current preset and
// the colours; a named preset's values live in its own file.
void SettingsDialog::Apply()
{
    // Takes the name of the selected entry, not the text being typed into the box.
    setValue(SettingPresetName, ui.cbPreset->itemText(ui.cbPreset->currentIndex()));
    for (int index : {SettingFrontSurfaceColor, SettingBackSurfaceColor, SettingScreenBkColor})
        setValue(index, values_[index]);
    // Must come before savePreset(), which is given no values and so depends on the controls
    // having been written to the settings.
    ApplyPreset();
    ui.cbPreset->savePreset();
    ui.pbPresetSave->setEnabled(false);
    ISettings* settings = globals_->GetSettings();
    // A named preset is current: the custom values are loaded for the moment of saving, so that
    // they go into the settings file, and then the named preset's values are put back. For the
    // custom preset the settings already hold the right values.
    if (ui.cbPreset->currentIndex() != 0) {
        ui.cbPreset->loadCustomPreset();
        settings->Save(QString(), 0, SettingStageSwitchEnd);
        ui.cbPreset->loadPreset();
    } else {
        settings->Save(QString(), 0, SettingStageSwitchEnd);
    }
    accept();
}

// Stores the preset and leaves the dialog open; unlike Apply(), it writes neither the colours nor
// the preset name and does not call Save() on the settings.
void SettingsDialog::savePreset()
{
    ApplyPreset();
    ui.cbPreset->savePreset();
    ui.pbPresetSave->setEnabled(false);
}

void SettingsDialog::deletePreset()
{
    const int index = ui.cbPreset->currentIndex();
    // The custom preset cannot be deleted.
    if (index == 0)
        return;
    const QString name = ui.cbPreset->itemText(index);
    // Puts the entry's name back in case other text was typed, so the box shows the preset the
    // question is about.
    ui.cbPreset->setCurrentText(name);
    // The question is the status tip of the Delete button, whose text must therefore keep a place
    // for the name.
    const QString question = ui.pbPresetDelete->statusTip().arg(name);
    if (QMessageBox::question(this, QCoreApplication::applicationName(), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
        ui.cbPreset->deletePreset();
}

// Creates nothing yet: it selects the name for overtyping and shows the hint. The preset comes
// into being through Save, which OnPresetCurrentTextChanged() enables once the name is valid.
void SettingsDialog::newPreset()
{
    QLineEdit* edit = ui.cbPreset->lineEdit();
    if (!edit)
        return;
    // Trims the ends and reduces inner runs of white space to one blank.
    edit->setText(edit->text().simplified());
    edit->selectAll();
    edit->setFocus(Qt::OtherFocusReason);
    const int w = ui.cbPreset->width();
    // Placed relative to the box's width: 200 pixels put the tip 100 to the left of its corner and
    // 100 below.
    QToolTip::showText(ui.cbPreset->mapToGlobal(QPoint(-w / 2, w / 2)), ui.cbPreset->toolTip());
}

void SettingsDialog::OnPresetCurrentTextChanged(const QString& text)
{
    ui.pbPresetSave->setEnabled(ui.cbPreset->isValidPresetName(text));
}

// Reads the settings, not the preset box, so the preset's values have to be there before this
// runs.
void SettingsDialog::OnPresetChanged()
{
    const int index = ui.cbPreset->currentIndex();
    // Greater than 0 rules out the custom preset and also -1, the index of a box without a
    // selection.
    ui.pbPresetDelete->setEnabled(index > 0);
    ui.pbPresetSave->setEnabled(index > 0);
    ui.pbPresetDefault->setEnabled(ui.cbPreset->canRestoreDefault());
    loadControls(false);
}

void SettingsDialog::LoadDefault()
{
    // First, because changing the entry can run OnPresetChanged(), which loads stored values; the
    // defaults loaded afterwards replace them. They reach the settings when the user applies or
    // saves.
    ui.cbPreset->setCurrentIndex(0);
    loadControls(true);
}

void SettingsDialog::OnFillHolesChanged(int index)
{
    // The radius is the user's to set with entry 1 alone; for entry 2 ApplyPreset() computes it.
    ui.spinBoxMaxHoleRadius->setEnabled(index == 1);
    ui.labelMaxHoleRadius->setEnabled(index == 1);
}

void SettingsDialog::OnCheckAbsolute(bool on)
{
    // Painting is held back so that the state with both boxes or neither is not seen.
    setUpdatesEnabled(false);
    ui.spinBoxSimplificationAbsolute->setVisible(on);
    ui.spinBoxSimplificationCoeff->setVisible(!on);
    setUpdatesEnabled(true);
}

void SettingsDialog::OnFilterTypeChanged(bool on)
{
    // A switch sends toggled() from both radio buttons; the one going off is ignored, and the one
    // coming on does the work.
    if (!on)
        return;
    if (sender() == ui.radioLeaveBiggest) {
        ui.radioLeaveBiggest->setChecked(true);
        ui.spinBoxRemoveLessCount->setEnabled(false);
        // The value ApplyPreset() stores later; the settings themselves are not touched here.
        values_[SettingFilteringBySizeType] = 0;
    } else if (sender() == ui.radioRemoveLess) {
        ui.radioRemoveLess->setChecked(true);
        ui.spinBoxRemoveLessCount->setEnabled(true);
        values_[SettingFilteringBySizeType] = 1;
    }
}

// Asks the processor for its present state, so a signal that arrives late or twice still gives the
// right result. Cancel stays usable during processing.
void SettingsDialog::OnEnable()
{
    const bool busy = globals_->GetAlgorithmProcessor()->IsBusy();
    ui.wProcessing->setEnabled(!busy);
    ui.gbPreset->setEnabled(!busy);
    ui.pbApply->setEnabled(!busy);
}

// The choice goes to values_ and the colour sample; Apply() stores it, so cancelling the settings
// dialog discards it.
void SettingsDialog::chooseColor(int index, QLabel* swatch)
{
    const QRgb current = values_[index].toUInt();
    QColorDialog dialog(QColor(qRed(current), qGreen(current), qBlue(current)));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QColor chosen = dialog.currentColor();
    // Packed as 0xAARRGGBB with full opacity: red 255, green 128, blue 0 give 0xFFFF8000.
    values_[index] = static_cast<uint>(0xFF000000u | (static_cast<uint>(chosen.red()) << 16) |
                                       (static_cast<uint>(chosen.green()) << 8) | static_cast<uint>(chosen.blue()));
    paintColorButton(index, swatch);
}

void SettingsDialog::paintColorButton(int index, QLabel* swatch)
{
    const QRgb value = values_[index].toUInt();
    // name() yields "#rrggbb", so the alpha byte has no effect on the sample.
    swatch->setStyleSheet(QStringLiteral("background: %1").arg(QColor(qRed(value), qGreen(value), qBlue(value)).name()));
}

void SettingsDialog::OnValueChanged()
{
    paintColorButton(SettingFrontSurfaceColor, ui.labelFrontColor);
    paintColorButton(SettingBackSurfaceColor, ui.labelBackColor);
    paintColorButton(SettingScreenBkColor, ui.labelScreenBkColor);
}

// The association is this program's own step ("--associate"), started unelevated with an
// argument list; no shell sees the program's path. The process outlives the dialog.
void SettingsDialog::OnFileAssociate()
{
    ui.pFileAssociate->setEnabled(false);
    ui.pFileAssociate->repaint();
    // Lets the disabled state appear before the process is started.
    QCoreApplication::processEvents();
    // Owned by the application instead of the dialog, so closing the dialog does not end the step.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Two ways to clean up, since a process that fails to start does not send finished(). Other
    // errors are left to finished(), as a crash is reported there too.
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    process->start(associationProgram_, {QStringLiteral("--associate")}, QIODevice::ReadOnly);
    // The button comes back after 1000 ms, whether or not the step has ended. With the dialog as
    // context the timer call is dropped once the dialog is gone, and the QPointer covers the
    // button itself.
    QPointer<QPushButton> button = ui.pFileAssociate;
    QTimer::singleShot(kAssociatePauseMs, this, [button] {
        if (button)
            button->setEnabled(true);
    });
}
