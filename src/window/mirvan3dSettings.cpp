// The settings dialog, opened from the window. Whatever its result, the window's presets box is
// rebuilt afterwards and the start-up preset reloaded: the dialog may have saved, deleted or
// picked presets, and the settings store converts the values back to their declared kinds.
#include "window/mirvan3d.h"

#include "panels/SettingsDialog.h"
#include "window/PresetComboBox.h"

void mirvan3d::OnSettings()
{
    {
        SettingsDialog dialog(globals, this);
        dialog.exec();
    }
    if (presetBox) {
        presetBox->refreshList();
        presetBox->loadStartupPreset();
    }
}
