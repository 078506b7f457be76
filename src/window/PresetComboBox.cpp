/*
 * Fills a combo box with preset names and moves the chosen preset's values into the settings
 * service. refreshList builds the entries and the two name lists, presetIndexChanged takes the
 * user's choice, and loadPreset finds the file for presetName_ and loads it. The box's enabled
 * state doubles as a guard: index changes made while it is disabled are ignored by
 * presetIndexChanged, so code that only rebuilds or positions the list disables the box first.
 * init has to run before the other operations, as they use globals_ unchecked, apart from
 * changeEvent.
 */
#include "window/PresetComboBox.h"

#include <QCollator>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegExp>
#include <algorithm>

#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"
#include "settings/PresetFiles.h"

namespace {

constexpr int kPresetBoldWeight = 75;

// Natural order (".2." before ".10."); the C locale's collation knows no numeric mode.
QCollator numericCollator()
{
    const QLocale system;
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    collator.setNumericMode(true);
    return collator;
}

} // namespace

PresetComboBox::PresetComboBox(IGlobalObjects* globals, QWidget* parent) : QComboBox(parent)
{
    init(globals);
}

void PresetComboBox::init(IGlobalObjects* globals)
{
    globals_ = globals;
    if (isEditable())
        setCompleter(nullptr);
    // The unique connection keeps a second init from loading and announcing each choice twice.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PresetComboBox::presetIndexChanged, Qt::UniqueConnection);
    refreshList();
    loadStartupPreset();
}

QString PresetComboBox::customText() const
{
    return globals_->GetText(globalTables::TextCustom);
}

// The custom entry follows a language switch at once, as the rest of the window does.
void PresetComboBox::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    if (event->type() != QEvent::LanguageChange || !globals_ || count() == 0)
        return;
    const QString before = itemText(0);
    const QString now = customText();
    if (before == now)
        return;
    setItemText(0, now);
    if (!fileBaseNames_.isEmpty())
        fileBaseNames_[0] = now;
    // loadPreset looks its entry up by presetName_, so the name of the old language would no
    // longer be found.
    if (presetName_ == before)
        presetName_ = now;
}

// A box that adjusts to its contents works out its size hint afresh when a text changes, but
// keeps the smallest size it worked out first: made with a long text (German), it would never
// narrow again. Its texts are its smallest size too.
QSize PresetComboBox::minimumSizeHint() const
{
    return sizeHint();
}

QString PresetComboBox::userFile(const QString& name) const
{
    return presetFileForWriting(*globals_->GetSettings(), name);
}

QString PresetComboBox::readFile(const QString& name) const
{
    return presetFileForReading(*globals_->GetSettings(), name);
}

// Ignores letter case, so "soft" finds "Soft"; gives -1 when no entry matches.
int PresetComboBox::findEntry(const QString& text) const
{
    return findText(text, Qt::MatchFixedString);
}

void PresetComboBox::refreshList()
{
    // Read before clear() resets the index; an empty box, whose index is -1, goes to entry 0.
    int restore = count() > 1 ? currentIndex() : 0;
    // While the box is disabled, the index changes that clear, addItem and setCurrentIndex cause
    // do not load a preset.
    setEnabled(false);
    clear();
    addItem(customText());
    fileBaseNames_.clear();
    fileBaseNames_ << customText();

    // the user's presets and those an installed program ships, each name once
    QStringList names = presetNames(*globals_->GetSettings());
    const QCollator collator = numericCollator();
    std::sort(names.begin(), names.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });

    QFont bold = font();
    bold.setWeight(kPresetBoldWeight);
    setItemData(0, bold, Qt::FontRole);
    factoryNames_.clear();

    // A name such as ".2.Soft" matches: dropping the first dot leaves "2.Soft", and cutting after
    // the next one leaves "Soft" as the text shown.
    const QRegExp factoryPattern(QStringLiteral("(\\.\\d+\\.)(.*)"), Qt::CaseSensitive);
    QStringList shown;
    for (const QString& name : names) {
        // Takes the full name even when its display text is already listed; canRestoreDefault
        // recognises a user's version of a factory preset by the plain name in this list.
        fileBaseNames_ << name;
        QString display = name;
        const bool factory = factoryPattern.exactMatch(name);
        if (factory) {
            display = name.mid(1);
            display = display.mid(display.indexOf(QLatin1Char('.')) + 1);
            factoryNames_ << display;
        }
        if (shown.contains(display))
            continue;
        shown << display;
        addItem(display);
        if (factory)
            setItemData(count() - 1, bold, Qt::FontRole);
    }

    // The new list may be shorter: position 5 in a box that now has 4 entries becomes 3.
    restore = std::min(restore, count() - 1);
    setCurrentIndex(restore);
    presetName_ = itemText(restore);
    setEnabled(true);
}

void PresetComboBox::loadDefaultPreset()
{
    ISettings* settings = globals_->GetSettings();
    // The end value is exclusive: SettingStageSwitchEnd itself is not reset.
    for (int i = SettingFirstPreset; i < SettingStageSwitchEnd; ++i) {
        QVariant value;
        settings->GetDefaultValue(i, value);
        settings->SetValue(i, value);
    }
}

void PresetComboBox::loadCustomPreset()
{
    globals_->GetSettings()->Load(QString(), SettingFirstPreset, SettingStageSwitchEnd);
}

void PresetComboBox::loadPreset()
{
    setEnabled(false);
    const int entry = findEntry(presetName_);
    // The defaults go in first, so they stay in force when the name has no entry (-1).
    loadDefaultPreset();
    if (entry == 0) {
        loadCustomPreset();
    } else if (entry > 0) {
        // The display name is tried first, so a user's "Soft" wins; without such a file the full
        // name, such as ".2.Soft", leads to the factory file.
        QString file = readFile(presetName_);
        if (!QFileInfo::exists(file) && entry < fileBaseNames_.size())
            file = readFile(fileBaseNames_.at(entry));
        globals_->GetSettings()->Load(file, SettingFirstPreset, SettingStageSwitchEnd);
        setCurrentIndex(entry);
    }
    setEnabled(true);
}

void PresetComboBox::presetIndexChanged(int index)
{
    // Besides the guarded changes this drops -1, which the box reports when it has no current
    // entry.
    if (!isEnabled() || index < 0)
        return;
    presetName_ = itemText(index);
    loadPreset();
    globals_->GetSettings()->SetValue(SettingPresetName, presetName_);
    emit presetChanged();
}

void PresetComboBox::loadStartupPreset()
{
    QVariant stored;
    globals_->GetSettings()->GetValue(SettingPresetName, stored);
    presetName_ = stored.toString();
    // A stored name without an entry puts the box on entry 0, while loadPreset misses the name as
    // well and loads the defaults only. Neither setting 0 nor presetChanged is touched here.
    const int entry = findEntry(presetName_);
    setEnabled(false);
    setCurrentIndex(entry < 0 ? 0 : entry);
    loadPreset();
    setEnabled(true);
}

void PresetComboBox::loadFactoryPreset()
{
    // Deleting the user's version lets loadPreset fall through to the factory file, and taking its
    // plain name off the list makes canRestoreDefault stop offering the way back.
    if (factoryNames_.contains(presetName_, Qt::CaseSensitive)) {
        QFile::remove(userFile(presetName_));
        fileBaseNames_.removeOne(presetName_);
    }
    // The custom entry takes the defaults, since loadPreset would load the custom values again
    // after them.
    if (currentIndex() != 0)
        loadPreset();
    else
        loadDefaultPreset();
    emit presetChanged();
}

void PresetComboBox::savePreset()
{
    const QString text = currentText();
    const int entry = findEntry(text);
    if (entry == 0)
        return;
    // the stored name takes the letter case just typed
    if (entry > 0)
        QFile::rename(userFile(itemText(entry)), userFile(text));
    // Saving under a factory preset's display name writes a file of the user's own, because the
    // factory file has its number in its name.
    globals_->GetSettings()->Save(userFile(text), SettingFirstPreset, SettingStageSwitchEnd);
    refreshList();
    // The box is enabled again here, so if the saved entry is not at the restored position, this
    // change runs presetIndexChanged, which loads the preset and records its name.
    setCurrentIndex(findEntry(text));
}

void PresetComboBox::deletePreset()
{
    const int index = currentIndex();
    // Neither the custom entry nor an empty choice (-1) can be deleted.
    if (index <= 0)
        return;
    QFile::remove(userFile(presetName_));
    if (factoryNames_.contains(presetName_, Qt::CaseSensitive)) {
        if (index < fileBaseNames_.size()) {
            QFile::remove(userFile(fileBaseNames_.at(index)));
            fileBaseNames_.removeAt(index);
        }
        factoryNames_.removeOne(presetName_);
    }
    // Removing the current entry makes the box choose another one, which presetIndexChanged then
    // loads and records.
    removeItem(index);
}

// A name passes only if removing the characters barred from file names changes nothing: "a:b"
// becomes "ab" and is refused. The custom entry's text is refused in any letter case, because
// findEntry ignores case and savePreset would return without saving.
bool PresetComboBox::isValidPresetName(const QString& text) const
{
    if (text.isEmpty())
        return false;
    QString stripped = text;
    stripped.remove(QRegExp(QStringLiteral("[\\\\/:\\*\\?\"<>\\|]")));
    return stripped == text && text.toLower() != customText().toLower();
}

// The custom entry can go back to the defaults; a factory preset qualifies only while a user's
// version hides it.
bool PresetComboBox::canRestoreDefault() const
{
    if (currentIndex() == 0)
        return true;
    return factoryNames_.contains(presetName_, Qt::CaseSensitive) &&
           fileBaseNames_.contains(presetName_, Qt::CaseSensitive);
}
